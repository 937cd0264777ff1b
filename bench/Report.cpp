/*
 * Prints the benchmark's results to standard output: a header and one row per run, a client set
 * against a loopback, notes explaining the columns, the drift of one long run, and the machine
 * stalls around its dropouts. Rows and comparisons are flushed as printed, so each shows as its
 * run ends. RIG_CHECK gathers the rig's self-check over runs for the notes.
 */
#include "bench/Report.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "bench/MonitorRig.h"

namespace {

std::string FormatLag(const std::optional<double>& dLagMs, const char* pszNone) {
  char szLag[16];
  // Formatted from value_or(0) either way, but used only when a lag is there, else pszNone: 12.345
  // prints "12.3".
  std::snprintf(szLag, sizeof(szLag), "%.1f", dLagMs.value_or(0));
  return dLagMs ? szLag : pszNone;
}

std::string FormatPercent(const std::optional<double>& dPercent) {
  char szPercent[16];
  std::snprintf(szPercent, sizeof(szPercent), "%.1f%%", dPercent.value_or(0));
  // The same rule with a percent sign, and "-" for none.
  return dPercent ? szPercent : "-";
}

// "a / b = r", or no ratio where b is within the CPU time's resolution of nothing.
std::string FormatRatio(double dOurs, double dTheirs) {
  char szRatio[64];
  // Below 0.05 percent a ratio would rest on time too small to measure: 3.0 against 1.5 prints
  // "3.0% / 1.5% = 2.00x", against 0.02 "(no ratio)".
  if (dTheirs < 0.05)
    std::snprintf(szRatio, sizeof(szRatio), "%.1f%% / %.1f%% (no ratio)", dOurs, dTheirs);
  else
    std::snprintf(szRatio, sizeof(szRatio), "%.1f%% / %.1f%% = %.2fx", dOurs, dTheirs, dOurs / dTheirs);
  return szRatio;
}

}  // namespace

void RIG_CHECK::Add(const RESULT& result) {
  // Void runs count in nRuns as well as nVoid.
  ++nRuns;
  nVoid += result.IsVoid() ? 1 : 0;
  // The worst alignment error over runs, by magnitude, in frames.
  dAlignmentError = std::max(dAlignmentError, std::fabs(result.rig.dAlignmentErrorFrames));
  nBad += result.rig.check.nBad;
  nChecked += result.rig.check.nChecked;
}

void PrintHeader() {
  // The widths match PrintRow's format column for column.
  std::printf("%-38s %9s %9s %9s %9s %9s %9s %11s %7s %8s %7s %7s\n", "program", "prog CPU", "server", "total", "over idle",
              "lag ms", "end lag", "frames", "bad", "dropout", "shifts", "unseen");
}

void PrintRow(const PEER& peer, const RESULT& result, const std::optional<double>& dIdle) {
  if (result.IsVoid()) {
    // A void run prints its reason instead of figures.
    std::printf("%-38s void: %s\n", peer.Label(result.strApi).c_str(), result.rig.strVoid.c_str());
    std::fflush(stdout);
    return;
  }
  const bool bPasses = peer.Passes();
  std::printf("%-38s %8.1f%% %8.1f%% %8.1f%% %9s %9s %9s %11zu %7zu %8zu %7zu %7zu\n", peer.Label(result.strApi).c_str(),
              result.dPeerCpu, result.dServerCpu, result.TotalCpu(),
              FormatPercent(dIdle ? std::optional(result.TotalCpu() - *dIdle) : std::nullopt).c_str(),
              FormatLag(result.pass.dLagMs, bPasses ? "no signal" : "-").c_str(), FormatLag(result.pass.dLagEndMs, "-").c_str(),
              result.pass.continuity.nChecked, result.pass.continuity.nBad, result.pass.continuity.aDropouts.size(),
              result.pass.continuity.nShiftChanges, result.pass.continuity.nUnseen);
  std::fflush(stdout);
}

void PrintComparison(const std::string& strLabel, const RESULT& ours, const char* pszPeer, const RESULT& loopback, double dIdle,
                     unsigned int nQuantum) {
  if (ours.IsVoid() || loopback.IsVoid()) {
    // The reason shown is ours when ours is void, else the loopback's.
    std::printf("%s / %s: void: %s\n", strLabel.c_str(), pszPeer, (ours.IsVoid() ? ours : loopback).rig.strVoid.c_str());
    std::fflush(stdout);
    return;
  }
  std::printf("%s / %s: client CPU %s; client + server over idle %s;\n", strLabel.c_str(), pszPeer,
              FormatRatio(ours.dPeerCpu, loopback.dPeerCpu).c_str(),
              FormatRatio(ours.TotalCpu() - dIdle, loopback.TotalCpu() - dIdle).c_str());
  std::printf("  lag %s / %s ms", FormatLag(ours.pass.dLagMs, "none").c_str(), FormatLag(loopback.pass.dLagMs, "none").c_str());
  if (ours.pass.dLagMs && loopback.pass.dLagMs && nQuantum)
    std::printf(", %+.2f quanta apart", (*ours.pass.dLagMs - *loopback.pass.dLagMs) / (nQuantum * 1000.0 / CMonitorRig::kRate));
  std::printf("; gaps: %zu / %zu bad frames, %zu / %zu dropouts, %zu / %zu shifts; %zu / %zu frames unseen\n",
              ours.pass.continuity.nBad, loopback.pass.continuity.nBad, ours.pass.continuity.aDropouts.size(),
              loopback.pass.continuity.aDropouts.size(), ours.pass.continuity.nShiftChanges,
              loopback.pass.continuity.nShiftChanges, ours.pass.continuity.nUnseen, loopback.pass.continuity.nUnseen);
  std::fflush(stdout);
}

void PrintNotes(const std::vector<SERVER_PROCESS>& servers, double dSeconds, const RIG_CHECK& rigCheck) {
  // The tick rate shown is the one ProcessCpuSeconds divides by.
  std::printf(
      "CPU: CPU time (user + system, from /proc/<pid>/stat, %ld ticks a second) used per second of wall time over %.0f s,\n"
      "in percent of one core; time spent waiting for a core on this loaded machine is not counted. Server:",
      sysconf(_SC_CLK_TCK), dSeconds);
  for (const SERVER_PROCESS& server : servers) std::printf(" %s", server.strName.c_str());
  // The alignment error is printed in frames and in ms, frames × 1000 / kRate.
  std::printf(
      ".\nover idle: the total less that of the idle row of the same table, the rig alone unless it says otherwise.\n"
      "Lag: from zelvo_in playing a frame to zelvo_out playing it, as the server's timing of the recordings of their\n"
      "monitors tells, at the start and at the end of the run; that alignment, checked on two recordings of one\n"
      "monitor, was off by at most %.1f frames (%.2f ms). Where the output is not the input frame for frame (a\n"
      "loopback that resamples, or a pass whose rate was adapted), the lag is found by correlation over 10 ms at 100\n"
      "places along the run, each against the alignment within 2 s of it; the lag at the start and at the end are\n"
      "the medians of the first and the last tenth. A resampling loopback's frames are not checked, only its\n"
      "silences counted as dropouts.\n"
      "frames: frames checked one by one against the signal at one lag; bad: frames that differ; dropout: stretches\n"
      "of silence where sound was due; shifts: times the lag changed (frames skipped or repeated); end lag: the lag\n"
      "after the last shift; unseen: frames not checked, as a recording of the rig's has a hole there, where its\n"
      "recorder missed the graph's cycles while the machine stalled. The rig's two recordings of zelvo_in's monitor\n"
      "differed in %zu of %zu frames.\n"
      "void: a run whose rig failed its own check (its two recordings of zelvo_in's monitor differ, or the recordings\n"
      "do not cover the run, or their holes hide more than a hundredth of it), for which no figure is given: %zu of\n"
      "%zu runs.\n",
      rigCheck.dAlignmentError, rigCheck.dAlignmentError * 1000.0 / CMonitorRig::kRate, rigCheck.nBad, rigCheck.nChecked,
      rigCheck.nVoid, rigCheck.nRuns);
}

void PrintDrift(const RESULT& result, const RESULT& idle, double dSeconds, bool bOwnClocks) {
  if (result.IsVoid()) {
    std::printf("void: %s\n", result.rig.strVoid.c_str());
    return;
  }
  std::printf("lag at start %s ms, at end %s ms", FormatLag(result.pass.dLagMs, "none").c_str(),
              FormatLag(result.pass.dLagEndMs, "none").c_str());
  // Drift is the end lag less the start lag, printed only when both exist.
  if (result.pass.dLagMs && result.pass.dLagEndMs)
    std::printf(": drift %+.2f ms over %.0f s", *result.pass.dLagEndMs - *result.pass.dLagMs, dSeconds);
  // The out sink's clock rate is shown only when bOwnClocks.
  if (result.pass.dOutClockPpm && bOwnClocks)
    std::printf("; the out sink plays %+.0f ppm against the in sink", *result.pass.dOutClockPpm);
  if (!result.pass.aLagTenthsMs.empty()) {
    std::printf("\nlag along the run, the median of each tenth, ms:");
    // A tenth with no lag prints "-".
    for (const std::optional<double>& dTenthMs : result.pass.aLagTenthsMs) std::printf(" %s", FormatLag(dTenthMs, "-").c_str());
  }
  std::printf(
      "\ngaps: %zu bad frames of %zu checked, %zu dropouts, %zu shifts; %zu frames unseen\n"
      "CPU: client %.1f%%, client + server %.1f%%, %.1f%% over idle\n",
      result.pass.continuity.nBad, result.pass.continuity.nChecked, result.pass.continuity.aDropouts.size(),
      result.pass.continuity.nShiftChanges, result.pass.continuity.nUnseen, result.dPeerCpu, result.TotalCpu(),
      result.TotalCpu() - idle.TotalCpu());
}

void PrintStalls(const CStallWatch& watch, const RESULT& result) {
  std::vector<STALL> stalls = watch.Stalls();
  // Only stalls that end within the run count.
  std::erase_if(stalls, [&](const STALL& stall) { return stall.end < result.start || stall.end > result.end; });
  // Long stalls last at least four times kStallMs.
  const auto nLong = std::count_if(stalls.begin(), stalls.end(), [](const STALL& stall) { return stall.dMs >= 4 * kStallMs; });
  double dLongest = 0;
  for (const STALL& stall : stalls) dLongest = std::max(dLongest, stall.dMs);
  std::printf(
      "machine stalls (a thread on each processor at the highest real-time priority%s woke late from a 1 ms sleep):\n"
      "  %zu of %.0f ms or more, %td of %.0f ms or more, the longest %.1f ms\n",
      watch.IsRealTime() ? "" : " (NOT TAKEN)", stalls.size(), kStallMs, nLong, 4 * kStallMs, dLongest);
  // A dropout beside a stall the bench made is put down to it as to one of the machine's.
  stalls.insert(stalls.end(), result.aStallsMade.begin(), result.aStallsMade.end());
  std::string strBeside, strOthers;
  size_t nBeside = 0;
  for (const auto at : result.aDropoutTimes) {
    // Each dropout gets the longest stall within kStallMargin of it; 0 means none, and the dropout
    // is listed by its time in seconds from the run's start instead.
    const double dStallMs = LongestStallBeside(at, stalls, kStallMargin);
    char szItem[32];
    if (dStallMs > 0) {
      std::snprintf(szItem, sizeof(szItem), " %.0f", dStallMs);
      strBeside += szItem;
      ++nBeside;
    } else {
      std::snprintf(szItem, sizeof(szItem), " %.1f", std::chrono::duration<double>(at - result.start).count());
      strOthers += szItem;
    }
  }
  std::printf("dropouts within %lld ms of a stall: %zu (its length, ms:%s); with none: %zu (at s:%s)\n",
              static_cast<long long>(kStallMargin.count()), nBeside, strBeside.c_str(), result.aDropoutTimes.size() - nBeside,
              strOthers.c_str());
}

// nQuantum > 0 holds the PipeWire graph at that many frames for the whole soak.
