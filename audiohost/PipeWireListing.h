// Reading a PipeWire server's audio nodes, clock and default devices, once, on the caller's thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "audiohost/PipeWireDevices.h"
#include "audiohost/ServerDevices.h"

struct PW_GRAPH {
  std::vector<SERVER_NODE> nodes;  // their rates not yet filled in: the clock says them
  GRAPH_CLOCK clock;
  std::string strDefaultSink;  // node names; empty where the server names none
  std::string strDefaultSource;
};

// Sets the PipeWire library up, the first time only, and keeps one idle context for the process's life.
void InitPipeWireOnce();
// What the server lists now; nullopt when no server answers in time.
std::optional<PW_GRAPH> ReadPipeWireGraph();
