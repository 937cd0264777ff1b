// How a PipeWire server's audio nodes and clock become the audio library's device records.
#pragma once

#include <RtAudio.h>

#include <cstdint>
#include <string>
#include <vector>

// An audio device node as the server lists it.
struct PW_NODE {
  uint32_t nId = 0;
  std::string strName;         // node.name: stable, what a stream is pinned to
  std::string strDescription;  // node.description: what people read
  bool bSink = false;          // plays: media.class Audio/Sink or Audio/Duplex
  bool bSource = false;        // records: Audio/Source... or Audio/Duplex
  unsigned int nChannels = 0;
};

// The graph's clock, from the server's "settings" metadata; 0 and empty where it says nothing.
struct GRAPH_CLOCK {
  unsigned int nRate = 0;             // clock.rate
  unsigned int nForceRate = 0;        // clock.force-rate
  std::vector<unsigned int> allowed;  // clock.allowed-rates
};

// A device record and what a stream opens for it: a node, or the monitor of a sink node.
struct PW_DEVICE {
  RtAudio::DeviceInfo info;
  std::string strNode;
  bool bMonitor = false;
};

// The rates the graph runs at without resampling, ascending: the forced rate alone where one is set,
// else the clock's rate and its allowed rates; 48000 where the server says nothing.
std::vector<unsigned int> GraphRates(const GRAPH_CLOCK& clock);
// The rates in a clock.allowed-rates value, "[ 44100 48000 ]"; what is not a rate is skipped.
std::vector<unsigned int> ParseRateList(const std::string& strValue);
// The node name in a default device's metadata value, {"name":"alsa_output.pci"}; empty if none.
std::string ParseDefaultNodeName(const std::string& strValue);
// Gives each repeated name a suffix, " (2)", " (3)", in order, that no other name has.
void MakeNamesUnique(std::vector<std::string>& names);
// One device per node, in the order given, each sink followed by its monitor as an input named
// "Monitor of" and the sink's description; every name unique. The defaults are the nodes of those
// names; a default source that names a sink is the sink's monitor.
std::vector<PW_DEVICE> ListPipeWireDevices(const std::vector<PW_NODE>& nodes, const GRAPH_CLOCK& clock,
                                           const std::string& strDefaultSink, const std::string& strDefaultSource);
