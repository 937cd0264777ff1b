// How a sound server's sinks and sources become the audio library's device records.
#pragma once

#include <RtAudio.h>

#include <string>
#include <vector>

// A sink or source as the server lists it.
struct SERVER_NODE {
  std::string strName;         // stable: what a stream is pinned to
  std::string strDescription;  // what people read
  bool bSink = false;          // plays
  bool bSource = false;        // records
  unsigned int nChannels = 0;
  std::vector<unsigned int> rates;  // ascending: those it runs at without resampling
  unsigned int nPreferredRate = 0;
  // The source that records what a sink plays, where the server names one; empty where a sink's
  // monitor is recorded by the sink's own name.
  std::string strMonitor;
  bool bNetwork = false;  // carries sound to or from another machine, as a tunnel does
};

// A device record and what a stream opens for it: a node, or the monitor of a sink.
struct SERVER_DEVICE {
  RtAudio::DeviceInfo info;
  std::string strNode;    // the name to open
  bool bMonitor = false;  // records what the sink of that name plays
  bool bNetwork = false;  // carries sound to or from another machine; a monitor of such a sink does not
};

// Gives each repeated name a suffix, " (2)", " (3)", that no other name has. Among devices of one name
// the suffixes follow the order of their keys, what the server knows each device by, not the order in
// which it lists them, so that a stored name finds the same device after a restart or a replug.
void MakeNamesUnique(std::vector<std::string>& names, const std::vector<std::string>& keys);
// What a stream opens a device by, unique on the server: a node's name, and for a sink's monitor the
// sink's name marked as its monitor.
std::string ServerDeviceKey(const SERVER_DEVICE& device);
// One device per node, in the order given, each sink followed by its monitor as an input named
// "Monitor of" and the sink's description; every name unique, numbered by key. The defaults are the nodes of those
// names; a default source that names a sink, or a sink's monitor source, is the sink's monitor.
std::vector<SERVER_DEVICE> ListServerDevices(const std::vector<SERVER_NODE>& nodes, const std::string& strDefaultSink,
                                             const std::string& strDefaultSource);
