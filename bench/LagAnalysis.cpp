#include "bench/LagAnalysis.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>

namespace {

// The longest lag a pass is looked for at.
constexpr long long kMaxLagFrames = 3LL * kAnalysisRate;

// The median of the first or the last tenth of the values, at least one of them.
double MedianOfTenth(const std::vector<double>& values, bool bLast) {
  const auto nCount = static_cast<std::ptrdiff_t>(std::max<size_t>(values.size() / 10, 1));
  if (values.empty()) return 0;
  return bLast ? Median({values.end() - nCount, values.end()}) : Median({values.begin(), values.begin() + nCount});
}

// The server's alignment at the start and at the end of the run, from the medians of its first and last
// tenths. Each median stands for the middle of its tenth. Where the sinks keep time each on its own, as
// PulseAudio's do, the alignment moves steadily along the run as their clocks part, and it is carried on
// the half tenth to the edge along the line through both tenths: taken as it is, it would add the clocks'
// parting over a tenth of the run to the lag's drift (2.8 ms in ten minutes at 46 ppm). PipeWire's
// alignment jumps as its graph changes, so there the median is taken as it is.
struct EDGES {
  double dStart, dEnd;
};
EDGES AlignmentAtEdges(const EDGES& tenths, bool bOwnClocks) {
  const double dHalfTenth = bOwnClocks ? (tenths.dEnd - tenths.dStart) / 18 : 0.0;
  return {tenths.dStart - dHalfTenth, tenths.dEnd + dHalfTenth};
}

// The shift between two recordings somewhere in the stretch of out frames, tried at a few places, for a
// lag from -0.1 s to 3 s about the alignment given.
std::optional<long long> FindShiftIn(FRAMES in, FRAMES out, size_t nFrom, size_t nTo, double dAlignment, float tolerance) {
  const auto kMin = static_cast<long long>(std::floor(dAlignment)) - kAnalysisRate / 10;
  const auto kMax = static_cast<long long>(std::ceil(dAlignment)) + kMaxLagFrames;
  for (size_t nAt = nFrom; nAt + 4096 < nTo; nAt += (nTo - nFrom) / 8)
    if (const std::optional<long long> k = FindShift(in, out, nAt, 4096, kMin, kMax, tolerance)) return k;
  return std::nullopt;
}

// When out frames were recorded, in seconds from the start of the stretch: the line through the frames
// recorded by each alignment taken, not the nominal rate. Null sinks play tens of ppm fast or more, which
// at the nominal rate puts a frame late in a ten-minute run tens of milliseconds from when it came: a
// dropout away from the stall beside it.
struct FRAME_CLOCK {
  double dSeconds = 0;
  double dFrames = 0;
  double dFramesPerSecond = kAnalysisRate;
  double SecondsOf(size_t nFrame) const { return dSeconds + (static_cast<double>(nFrame) - dFrames) / dFramesPerSecond; }
};
FRAME_CLOCK OutFrameClock(const WINDOW& window) {
  const auto nCount = static_cast<double>(window.aSeconds.size());
  FRAME_CLOCK clock{0, static_cast<double>(window.nOutFrom)};
  if (nCount < 2) return clock;
  clock.dSeconds = std::accumulate(window.aSeconds.begin(), window.aSeconds.end(), 0.0) / nCount;
  clock.dFrames = std::accumulate(window.aOutFrames.begin(), window.aOutFrames.end(), 0.0) / nCount;
  double dCovariance = 0, dVariance = 0;
  for (size_t i = 0; i < window.aSeconds.size(); ++i) {
    dCovariance += (window.aSeconds[i] - clock.dSeconds) * (window.aOutFrames[i] - clock.dFrames);
    dVariance += (window.aSeconds[i] - clock.dSeconds) * (window.aSeconds[i] - clock.dSeconds);
  }
  if (dVariance > 0) clock.dFramesPerSecond = dCovariance / dVariance;
  return clock;
}

// The server's alignment about a moment of the stretch: the median of those taken within 2 s of it, which
// follows the sinks' clocks as they part and PipeWire's timing as it jumps.
double AlignmentAround(const WINDOW& window, double dSeconds) {
  std::vector<double> aNear;
  for (size_t i = 0; i < window.aSeconds.size(); ++i)
    if (std::fabs(window.aSeconds[i] - dSeconds) <= 2.0) aNear.push_back(window.aOut[i]);
  return Median(aNear.empty() ? window.aOut : aNear);
}

// The lag along the stretch for output that is not the input frame for frame: by correlation over 10 ms
// of out frames at 100 places, each against the alignment about it; the median of each tenth. The first
// place found is searched for lags from -0.1 s to 3 s, the others within 0.1 s of the last lag found.
std::vector<std::optional<double>> LagTenthsMs(FRAMES in, FRAMES out, const WINDOW& window, const FRAME_CLOCK& clock) {
  constexpr size_t kPlaces = 100;
  constexpr long long kNear = kAnalysisRate / 10;
  std::vector<std::optional<double>> aTenthsMs;
  if (window.nOutTo - window.nOutFrom <= kAnalysisRate / 100) return aTenthsMs;
  const size_t nSpan = window.nOutTo - window.nOutFrom - kAnalysisRate / 100;
  std::optional<long long> nLastLag;
  std::vector<double> aTenthMs;
  for (size_t i = 0; i < kPlaces; ++i) {
    const size_t nAt = window.nOutFrom + nSpan * i / (kPlaces - 1);
    const auto dAlignment = AlignmentAround(window, clock.SecondsOf(nAt));
    const auto kAligned = static_cast<long long>(std::lround(dAlignment));
    const long long kMin = nLastLag ? kAligned + *nLastLag - kNear : kAligned - kNear;
    const long long kMax = nLastLag ? kAligned + *nLastLag + kNear : kAligned + kMaxLagFrames;
    if (const std::optional<long long> k = FindShiftByCorrelation(in, out, nAt, kAnalysisRate / 100, kMin, kMax)) {
      nLastLag = *k - kAligned;
      aTenthMs.push_back((static_cast<double>(*k) - dAlignment) * 1000.0 / kAnalysisRate);
    }
    if ((i + 1) % (kPlaces / 10) == 0) {
      aTenthsMs.push_back(aTenthMs.empty() ? std::nullopt : std::optional(Median(aTenthMs)));
      aTenthMs.clear();
    }
  }
  return aTenthsMs;
}

// The out frames recorded over the stretch may fall short of its wall time by this share and this
// time: the server's clocks run tens of ppm apart, and a recording arrives in fragments of a few hundred
// milliseconds at either end. A recording that lost its frames falls short by far more.
constexpr double kOutClockSlack = 0.001;
constexpr double kOutFragmentSeconds = 0.5;
// The share of a stretch's frames that the rig's holes may hide before its figures stand for too little.
// A machine that stalls for 30 ms a few times a minute hides a quarter of that at a quantum of 128.
constexpr double kUnseenShare = 0.01;

size_t UnseenFrames(FRAMES frames, size_t nFrom, size_t nTo) {
  size_t nUnseen = 0;
  for (size_t i = 0; i < frames.nHoles; ++i) {
    const HOLE& hole = frames.pHoles[i];
    if (hole.nTo > nFrom && hole.nFrom < nTo) nUnseen += std::min(hole.nTo, nTo) - std::max(hole.nFrom, nFrom);
  }
  return nUnseen;
}

}  // namespace

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2), values.end());
  return values[values.size() / 2];
}

PASS_READING ReadPass(FRAMES in, FRAMES out, const WINDOW& window, double dWallSeconds, float tolerance, bool bOwnClocks) {
  PASS_READING reading;
  const double dOut = Median(window.aOut);
  // The medians of the first and last tenths of the alignments, which lie nine tenths of the run apart.
  const EDGES tenths = {MedianOfTenth(window.aOut, false), MedianOfTenth(window.aOut, true)};
  if (window.aOut.size() >= 20) reading.dOutClockPpm = (tenths.dEnd - tenths.dStart) / (kAnalysisRate * 0.9 * dWallSeconds) * 1e6;
  const std::optional<long long> k = FindShiftIn(in, out, window.nOutFrom, window.nOutTo, dOut, tolerance);
  // A loopback that resamples has frames that are not checked, only its silences counted.
  if (k)
    reading.continuity = CheckContinuity(in, out, window.nOutFrom, window.nOutTo, *k, tolerance, kAnalysisRate);
  else
    reading.continuity.aDropouts = SilentStretches(out, window.nOutFrom, window.nOutTo);
  const FRAME_CLOCK clock = OutFrameClock(window);
  if (k && reading.continuity.nBad == 0) {
    // The server's alignment at the start and at the end, so that a lag that grows without a frame lost
    // shows too.
    const EDGES alignment = AlignmentAtEdges(tenths, bOwnClocks);
    reading.dLagMs = (static_cast<double>(*k) - alignment.dStart) * 1000.0 / kAnalysisRate;
    reading.dLagEndMs = (static_cast<double>(reading.continuity.kLast) - alignment.dEnd) * 1000.0 / kAnalysisRate;
  } else {
    // Output that is not the input frame for frame, from the start or once its rate was adapted: its lag
    // is told along the run, so that no single stretch of frames or reading of the alignment decides it.
    // The first and the last tenth that has sound tell it: an output that started late, or ran dry at
    // the end, still has a lag, and its silence is counted as a dropout.
    reading.aLagTenthsMs = LagTenthsMs(in, out, window, clock);
    const auto told = [](const std::optional<double>& dTenthMs) { return dTenthMs.has_value(); };
    if (const auto first = std::find_if(reading.aLagTenthsMs.begin(), reading.aLagTenthsMs.end(), told);
        first != reading.aLagTenthsMs.end()) {
      reading.dLagMs = *first;
      reading.dLagEndMs = *std::find_if(reading.aLagTenthsMs.rbegin(), reading.aLagTenthsMs.rend(), told);
    }
  }
  for (size_t nFrame : reading.continuity.aDropouts) reading.aDropoutSeconds.push_back(clock.SecondsOf(nFrame));
  return reading;
}

RIG_READING CheckRig(FRAMES in, FRAMES reference, FRAMES out, const WINDOW& window, double dWallSeconds) {
  RIG_READING rig;
  const double dReference = Median(window.aReference);
  const std::optional<long long> k = FindShiftIn(in, reference, reference.nFrames / 2, reference.nFrames, dReference, 0);
  if (!k) {
    rig.strVoid = "the rig's two recordings of the in monitor hold different sound";
    return rig;
  }
  rig.dAlignmentErrorFrames = static_cast<double>(*k) - dReference;
  // The in frames the run's out frames can have come from, at a lag of up to kMaxLagFrames; what came
  // before them is no part of the run.
  const double dLastIn = static_cast<double>(window.nOutTo) - Median(window.aOut);
  const double dFirstIn = static_cast<double>(window.nOutFrom) - Median(window.aOut) - static_cast<double>(kMaxLagFrames);
  const auto ReferenceFrame = [&](double dIn) {
    return static_cast<size_t>(std::clamp(dIn + static_cast<double>(*k), 0.0, static_cast<double>(reference.nFrames)));
  };
  // Nor is the silence a recording starts with before the sound reaches it.
  size_t nFrom = ReferenceFrame(dFirstIn);
  const auto silent = [](FRAMES frames, long long n) {
    return n < 0 || static_cast<size_t>(n) >= frames.nFrames ||
           (frames.pData[static_cast<size_t>(n) * 2] == 0.0f && frames.pData[static_cast<size_t>(n) * 2 + 1] == 0.0f);
  };
  while (nFrom < reference.nFrames &&
         (silent(reference, static_cast<long long>(nFrom)) || silent(in, static_cast<long long>(nFrom) - *k)))
    ++nFrom;
  rig.check = CheckContinuity(in, reference, nFrom, std::max(nFrom, ReferenceFrame(dLastIn)), *k, 0, kAnalysisRate);
  rig.nOutUnseen = UnseenFrames(out, window.nOutFrom, window.nOutTo);
  const size_t nRun = window.nOutTo - window.nOutFrom;
  const double dRecorded = static_cast<double>(nRun) / kAnalysisRate;
  char szVoid[160] = {};
  if (rig.check.nBad || rig.check.nShiftChanges)
    std::snprintf(szVoid, sizeof(szVoid),
                  "the rig's two recordings of the in monitor differ in %zu of %zu frames, with %zu shifts", rig.check.nBad,
                  rig.check.nChecked, rig.check.nShiftChanges);
  else if (dRecorded < dWallSeconds * (1 - kOutClockSlack) - kOutFragmentSeconds)
    std::snprintf(szVoid, sizeof(szVoid), "the out monitor's recording holds %.2f s of a %.2f s run", dRecorded, dWallSeconds);
  else if (static_cast<double>(std::min(in.nFrames, reference.nFrames)) < dLastIn)
    std::snprintf(szVoid, sizeof(szVoid), "the in monitor's recordings end %.2f s before the run's last frame came in",
                  (dLastIn - static_cast<double>(std::min(in.nFrames, reference.nFrames))) / kAnalysisRate);
  else if (static_cast<double>(std::max(rig.check.nUnseen, rig.nOutUnseen)) > kUnseenShare * static_cast<double>(nRun))
    std::snprintf(szVoid, sizeof(szVoid), "the rig's holes hide %zu frames of the in monitor and %zu of the out one, of %zu",
                  rig.check.nUnseen, rig.nOutUnseen, nRun);
  rig.strVoid = szVoid;
  return rig;
}
