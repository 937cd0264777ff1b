// Running the sound servers' own tools (pactl, pw-link, pw-metadata) from the benchmarks.
#pragma once

#include <string>

// Runs a command and gives the first line it prints; throws std::runtime_error when it fails. What it
// prints on its standard error stays out of the report.
std::string RunTool(const std::string& strCommand);
