// Tells when the devices a server offers may have changed: a device or a client came or went, or the
// server itself came back. It follows the server's own events where it has them, and looks twice a
// second where it has none (ALSA, or a server that is gone), so that nothing spins while it waits.
#pragma once

#include <functional>
#include <memory>

#include "audiohost/AudioApi.h"

class CDeviceWatch {
public:
  virtual ~CDeviceWatch() = default;
};

// Watches the server of the interface given from now until the watch goes; onChange is called on a
// thread of the watch's own, and never after the watch is gone.
std::unique_ptr<CDeviceWatch> WatchDevices(AUDIO_API api, std::function<void()> onChange);

// Made by WatchDevices for the servers with events of their own.
std::unique_ptr<CDeviceWatch> WatchPipeWire(std::function<void()> onChange);
std::unique_ptr<CDeviceWatch> WatchPulseAudio(std::function<void()> onChange);
