// What a PipeWire server says of its graph's clock and its default devices.
#pragma once

#include <string>
#include <vector>

// The graph's clock, from the server's "settings" metadata; 0 and empty where it says nothing.
struct GRAPH_CLOCK {
  unsigned int nRate = 0;             // clock.rate
  unsigned int nForceRate = 0;        // clock.force-rate
  std::vector<unsigned int> allowed;  // clock.allowed-rates
};

// The rates the graph runs at without resampling, ascending: the forced rate alone where one is set,
// else the clock's rate and its allowed rates; 48000 where the server says nothing.
std::vector<unsigned int> GraphRates(const GRAPH_CLOCK& clock);
// The rate the graph runs at now: the forced rate, else the clock's, else the highest it may run at.
unsigned int GraphRate(const GRAPH_CLOCK& clock);
// The rates in a clock.allowed-rates value, "[ 44100 48000 ]"; what is not a rate is skipped.
std::vector<unsigned int> ParseRateList(const std::string& strValue);
// The node name in a default device's metadata value, {"name":"alsa_output.pci"}; empty if none.
std::string ParseDefaultNodeName(const std::string& strValue);
