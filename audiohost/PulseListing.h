// Reading a PulseAudio server's sinks, sources and defaults, once, on the caller's thread.
#pragma once

#include <pulse/mainloop.h>

#include <chrono>
#include <functional>
#include <optional>

#include "audiohost/ServerBackend.h"

// Runs the loop until done() holds or the deadline passes, waking at least every tenth of a second;
// false when it does not hold by then or the loop fails.
bool RunPulseLoopUntil(pa_mainloop* pLoop, const std::function<bool()>& done, std::chrono::steady_clock::time_point deadline);
// What the server lists now, each device at its own rate; nullopt when no server answers in time.
std::optional<SERVER_LIST> ReadPulseServer();
