/*
 * Measures on PipeWire how long a program takes from launch until it first plays the rig's signal
 * exactly into the out sink, alternating the program under test with a loopback peer in pairs.
 * Each measurement builds a fresh rig, waits for its recordings and samples the out lag for an
 * alignment. It then launches the peer and polls FirstExactFrame until a match or the timeout. The
 * matched frame's graph time minus the launch time is the start time. The rig's own check can void
 * a run, and a pair counts only when both sides were measured and neither was voided.
 */
#include "bench/FirstSound.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/LagAnalysis.h"
#include "bench/Peers.h"
#include "bench/PipeWireRig.h"
#include "bench/SignalMatch.h"

namespace {

constexpr double kWaitSeconds = 10.0;
constexpr size_t kStretch = 256;  // out frames that must equal the signal at one lag

// The first out frame from nFrom on that begins the signal played exactly, once the newest out frames
// are the signal at a lag of up to 3 s about the alignment; none yet.
std::optional<size_t> FirstExactFrame(const CMonitorRig& rig, size_t nFrom, double dAlignment) {
  const FRAMES in = Frames(rig.In());
  const FRAMES out = Frames(rig.Out());
  // A match needs kStretch out frames past nFrom.
  if (out.nFrames < nFrom + kStretch) return std::nullopt;
  const size_t nAt = out.nFrames - kStretch;
  const long long kAligned = std::llround(dAlignment);
  // Searches lags from a tenth of a second below the rounded alignment to three seconds above it,
  // matching only the newest kStretch frames.
  const std::optional<long long> k =
      FindShift(in, out, nAt, kStretch, kAligned - CMonitorRig::kRate / 10, kAligned + 3LL * CMonitorRig::kRate, 0.0f);
  if (!k) return std::nullopt;
  const auto equal = [&](size_t n) {
    const long long nIn = static_cast<long long>(n) - *k;
    return nIn >= 0 && static_cast<size_t>(nIn) < in.nFrames && out.pData[n * 2] == in.pData[nIn * 2] &&
           out.pData[n * 2 + 1] == in.pData[nIn * 2 + 1];
  };
  size_t nFirst = nAt;
  while (nFirst > nFrom && equal(nFirst - 1)) --nFirst;
  return nFirst;
}

struct START {
  std::optional<double> dMs;  // none when nothing came exactly in time
  std::string strVoid;        // why the run's rig failed its own check
};

START MeasureStart(const char* pszSelf, const PEER& peer) {
  CPipeWireRig rig(kInSink, kOutSink, kWaitSeconds + 30);
  if (!rig.WaitForInRecordings(20)) throw std::runtime_error("the rig's recordings of the in monitor did not start");
  rig.StartOut(kWaitSeconds + 30);
  WINDOW window;
  const auto sample = [&] {
    if (const CMonitorRig::OFFSETS offsets = rig.SampleOffsets(); offsets.bKnown) {
      window.aOut.push_back(offsets.dOut);
      window.aReference.push_back(offsets.dReference);
    }
  };
  // Up to 100 tries 20 ms apart, about two seconds, to gather five lag samples before the peer
  // starts; their median is the first alignment.
  for (int i = 0; i < 100 && window.aOut.size() < 5; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    sample();
  }
  if (window.aOut.empty()) throw std::runtime_error("the out monitor's recording did not start");
  START start;
  // Frames recorded before the launch are kept out of the search.
  window.nOutFrom = rig.Out().Frames();
  const int64_t nStartNs = CPipeWireRig::NowNs();
  const CPeerProcess process(pszSelf, peer);
  std::optional<size_t> nFirst;
  // Polls every 5 ms for up to kWaitSeconds, sampling again each time, so the alignment follows
  // the median of all samples so far.
  while (!nFirst && CPipeWireRig::NowNs() - nStartNs < static_cast<int64_t>(kWaitSeconds * 1e9)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    sample();
    nFirst = FirstExactFrame(rig, window.nOutFrom, Median(window.aOut));
  }
  window.nOutTo = rig.Out().Frames();
  // The in recordings are written in the same cycles, but may be a cycle behind at this instant.
  const double dLastIn = static_cast<double>(window.nOutTo) - Median(window.aOut);
  // Waits up to about a second for both in recordings to reach the last out frame minus the lag,
  // so the rig's check sees them cover the window.
  for (int i = 0; i < 100 && static_cast<double>(std::min(rig.In().Frames(), rig.Reference().Frames())) < dLastIn; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // A matched frame with no known graph time leaves dMs empty, which counts the same as no match.
  if (nFirst)
    if (const std::optional<int64_t> nPlayedNs = rig.OutFrameNs(*nFirst))
      start.dMs = static_cast<double>(*nPlayedNs - nStartNs) / 1e6;
  const double dWallSeconds = static_cast<double>(CPipeWireRig::NowNs() - nStartNs) / 1e9;
  start.strVoid = CheckRig(Frames(rig.In()), Frames(rig.Reference()), Frames(rig.Out()), window, dWallSeconds).strVoid;
  return start;
}

std::string Describe(const PEER& peer, const START& start) {
  if (!start.strVoid.empty()) return peer.Label("") + " void: " + start.strVoid;
  char szTime[64];
  std::snprintf(szTime, sizeof(szTime), " %.0f ms", start.dMs.value_or(0));
  return peer.Label("") + (start.dMs ? szTime : " nothing exact within 10 s");
}

}  // namespace

int RunFirstSound(const char* pszSelf, int nPairs) {
  const PEER zelvo{.pKind = &PeerKind("zelvo")};
  const PEER loopback{.pKind = &PeerKind("pw-loopback")};
  std::printf(
      "pipewire at the quantum the graph chooses: from a program's start to the first frame of the signal it plays\n"
      "exactly into zelvo_out (when the out sink played it, by the graph's time); the two take turns\n");
  std::vector<double> aZelvoMs, aLoopbackMs;
  int nFailed = 0;
  for (int i = 0; i < nPairs; ++i) {
    const START ours = MeasureStart(pszSelf, zelvo);
    const START theirs = MeasureStart(pszSelf, loopback);
    std::printf("pair %d: %s; %s\n", i + 1, Describe(zelvo, ours).c_str(), Describe(loopback, theirs).c_str());
    std::fflush(stdout);
    // Either side voided or unmeasured leaves the whole pair out, so both medians come from the
    // same pairs.
    if (!ours.strVoid.empty() || !theirs.strVoid.empty() || !ours.dMs || !theirs.dMs) {
      ++nFailed;
      continue;
    }
    aZelvoMs.push_back(*ours.dMs);
    aLoopbackMs.push_back(*theirs.dMs);
  }
  if (aZelvoMs.empty()) {
    std::printf("void: no pair whose rig checked out and passed the signal\n");
    return 1;
  }
  const double dOurs = Median(aZelvoMs);
  const double dTheirs = Median(aLoopbackMs);
  std::printf("median of %zu pairs: %s %.0f ms, %s %.0f ms, ratio %.2f; %d pairs left out\n", aZelvoMs.size(),
              zelvo.Label("").c_str(), dOurs, loopback.Label("").c_str(), dTheirs, dOurs / dTheirs, nFailed);
  // Returns 1 when any pair was left out, even though medians were printed.
  return nFailed == 0 ? 0 : 1;
}
