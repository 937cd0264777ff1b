// What the server bench prints: a row for each run, the comparisons of a pass with the server's own
// loopback, a soak's drift and the machine's stalls beside its dropouts, and the notes on how to read
// them. A run whose rig failed its own check prints void and the reason, never a figure.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "bench/LagAnalysis.h"
#include "bench/Peers.h"
#include "bench/ProcessCpu.h"
#include "bench/StallWatch.h"

struct RESULT {
  std::string strApi;     // the back end the program said it passes sound with
  double dPeerCpu = 0;    // percent of one core
  double dServerCpu = 0;  // percent of one core
  RIG_READING rig;
  PASS_READING pass;
  // The measured stretch, and when each dropout in it was due, from its place in the out recording.
  std::chrono::steady_clock::time_point start;
  std::chrono::steady_clock::time_point end;
  std::vector<std::chrono::steady_clock::time_point> aDropoutTimes;
  std::vector<STALL> aStallsMade;  // stalls the bench made while it passed
  bool IsVoid() const { return !rig.strVoid.empty(); }
  double TotalCpu() const { return dPeerCpu + dServerCpu; }
};

// What the rig's own check found over all the runs, for the notes.
struct RIG_CHECK {
  double dAlignmentError = 0;
  size_t nBad = 0;
  size_t nChecked = 0;
  size_t nRuns = 0;
  size_t nVoid = 0;
  void Add(const RESULT& result);
};

// The machine's stalls are noted from this long; a dropout this close to one is put down to it.
constexpr double kStallMs = 5.0;
constexpr std::chrono::milliseconds kStallMargin(50);

void PrintHeader();
// dIdle: the total CPU the row's total is counted over; none for a row measured before the idle one.
void PrintRow(const PEER& peer, const RESULT& result, const std::optional<double>& dIdle);
// nQuantum > 0: the graph is held at so many frames, and the lags are compared in quanta too.
void PrintComparison(const std::string& strLabel, const RESULT& ours, const char* pszPeer, const RESULT& loopback, double dIdle,
                     unsigned int nQuantum);
// bOwnClocks: the sinks keep time each on its own, as PulseAudio's do. PipeWire drives them both from one
// driver, and its timing of them jumps as it reshapes the graph, so no rate between them is told there.
void PrintDrift(const RESULT& result, const RESULT& idle, double dSeconds, bool bOwnClocks);
// The machine's stalls in the measured stretch, and the dropouts that came beside one, with the longest
// stall beside each; the others by when they came.
void PrintStalls(const CStallWatch& watch, const RESULT& result);
void PrintNotes(const std::vector<SERVER_PROCESS>& servers, double dSeconds, const RIG_CHECK& rigCheck);
