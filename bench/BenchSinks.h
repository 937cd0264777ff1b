// The null sinks bench/servers.sh makes on each server: the rig plays into the first, whose monitor is
// the passing program's input, and the program plays into the second.
#pragma once

constexpr const char* kInSink = "zelvo_in";
constexpr const char* kOutSink = "zelvo_out";
