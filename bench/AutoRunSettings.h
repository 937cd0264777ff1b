// Zelvo's stored choices for the benchmarks that start the program itself: zelvo_in's monitor to
// zelvo_out, float32 at 48000 Hz, started at once ("AutoRun").
#pragma once

#include <filesystem>

// Writes them into the configuration folder given (the program's XDG_CONFIG_HOME); throws
// std::runtime_error when they cannot be stored.
void StoreAutoRunSettings(const std::filesystem::path& config);
