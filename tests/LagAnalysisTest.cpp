// The benchmarks' reading of a pass from the rig's recordings, on recordings made up here: the rig's
// signal, and what a pass made of it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bench/LagAnalysis.h"

namespace {

constexpr size_t kRate = kAnalysisRate;
constexpr double kSeconds = 4;
constexpr size_t kInFrames = static_cast<size_t>(kSeconds * kRate) + kRate;  // the run, and a second for the lag
constexpr double kAlignment = 1200;       // the server's timing: the out recording stands so many frames after the in one
constexpr long long kDelay = 1200 + 960;  // 20 ms of lag

// The rig's kind of signal: noise, no two stretches alike.
float Noise(size_t nSample) {
  uint64_t h = nSample * 0x9E3779B97F4A7C15ull + 1;
  h = (h ^ (h >> 30)) * 0xBF58476D1CE4E5B9ull;
  h = (h ^ (h >> 27)) * 0x94D049BB133111EBull;
  h ^= h >> 31;
  return (static_cast<float>(h >> 40) / 16777216.0f - 0.5f) * 0.9f;
}

std::vector<float> InRecording(size_t nFrames = kInFrames) {
  std::vector<float> in(nFrames * 2);
  for (size_t i = 0; i < in.size(); ++i) in[i] = Noise(i);
  return in;
}

// The out recording: frame n of the run holds what the pass made of the in frames, silence before the
// first of them.
std::vector<float> OutRecording(const std::vector<float>& in, const std::function<double(size_t)>& inFrameOf) {
  std::vector<float> out(kInFrames * 2, 0.0f);
  for (size_t n = 0; n < kInFrames; ++n) {
    const double dIn = inFrameOf(n);
    if (dIn < 0 || dIn + 1 >= kInFrames) continue;
    const auto nIn = static_cast<size_t>(dIn);
    const auto fraction = static_cast<float>(dIn - static_cast<double>(nIn));
    for (size_t c = 0; c < 2; ++c)
      out[n * 2 + c] = in[nIn * 2 + c] * (1 - fraction) + (fraction > 0 ? in[(nIn + 1) * 2 + c] * fraction : 0.0f);
  }
  return out;
}

// A run of kSeconds from 0.1 s into the out recording, once the pass plays, alignments taken every 100 ms.
constexpr size_t kOutFrom = kRate / 10;
WINDOW Window() {
  WINDOW window;
  window.nOutFrom = kOutFrom;
  window.nOutTo = kOutFrom + static_cast<size_t>(kSeconds * kRate);
  for (double dAt = 0; dAt < kSeconds; dAt += 0.1) {
    window.aOut.push_back(kAlignment);
    window.aReference.push_back(0);
    window.aSeconds.push_back(dAt);
    window.aOutFrames.push_back(static_cast<double>(kOutFrom) + dAt * kRate);
  }
  return window;
}

FRAMES Frames(const std::vector<float>& samples) { return {samples.data(), samples.size() / 2}; }

struct PASS_CASE {
  const char* pszName;
  std::function<double(size_t)> inFrameOf;          // the in frame an out frame holds; < 0: silence
  std::function<void(std::vector<float>&)> damage;  // what the pass lost afterwards
  double dLagMs, dLagEndMs;
  size_t nDropouts, nShifts;
  std::optional<double> dFirstDropoutSeconds;  // from the start of the run
  std::vector<HOLE> aOutHoles = {};            // cycles the out recorder missed, zeros in the recording
  size_t nUnseen = 0;
};

// Zeros where a recorder missed cycles, as the rig leaves them.
void Punch(std::vector<float>& samples, const std::vector<HOLE>& holes) {
  for (const HOLE& hole : holes)
    std::fill(samples.begin() + static_cast<std::ptrdiff_t>(2 * hole.nFrom),
              samples.begin() + static_cast<std::ptrdiff_t>(2 * hole.nTo), 0.0f);
}

FRAMES Frames(const std::vector<float>& samples, const std::vector<HOLE>& holes) {
  return {samples.data(), samples.size() / 2, holes.data(), holes.size()};
}

TEST(LagAnalysis, ReadsTheLagAndTheGapsOfAPass) {
  const auto delayed = [](size_t n) { return static_cast<double>(n) - kDelay; };
  const auto none = [](std::vector<float>&) {};
  const PASS_CASE cases[] = {
      {"a known delay", delayed, none, 20.0, 20.0, 0, 0, std::nullopt},
      {"a dropout of 10 ms at 1 s", delayed,
       [](std::vector<float>& out) { std::fill(out.begin() + 2 * kRate, out.begin() + 2 * kRate + 960, 0.0f); }, 20.0, 20.0, 1, 0,
       0.9},
      {"100 frames played twice after 2 s", [](size_t n) { return static_cast<double>(n) - kDelay - (n >= 2 * kRate ? 100 : 0); },
       none, 20.0, 20.0 + 100.0 / 48, 0, 1, std::nullopt},
      {"an output that starts 0.5 s late", [](size_t n) { return n < kRate / 2 ? -1.0 : static_cast<double>(n) - kDelay; }, none,
       20.0, 20.0, 1, 0, 0.0},
      // The lag grows by a millisecond a second: the first and last tenths of the run are told by their middles.
      {"resampled, 1000 ppm slow", [](size_t n) { return static_cast<double>(n) * 0.999 - kDelay; }, none, 20.28, 23.92, 0, 0,
       std::nullopt},
      // Two cycles the recorder missed, one where the sound was the pass's and one in its own dropout.
      {"holes in the out recording",
       delayed,
       [](std::vector<float>& out) { std::fill(out.begin() + 6 * kRate, out.begin() + 6 * kRate + 960, 0.0f); },
       20.0,
       20.0,
       1,
       0,
       2.9,
       {{2 * kRate, 2 * kRate + 512}, {3 * kRate + 480, 3 * kRate + 992}},
       1024},
  };
  const std::vector<float> in = InRecording();
  for (const PASS_CASE& c : cases) {
    SCOPED_TRACE(c.pszName);
    std::vector<float> out = OutRecording(in, c.inFrameOf);
    c.damage(out);
    Punch(out, c.aOutHoles);
    const PASS_READING reading = ReadPass(Frames(in), Frames(out, c.aOutHoles), Window(), kSeconds, 0, false);
    ASSERT_TRUE(reading.dLagMs && reading.dLagEndMs);
    EXPECT_NEAR(*reading.dLagMs, c.dLagMs, 0.5);
    EXPECT_NEAR(*reading.dLagEndMs, c.dLagEndMs, 0.5);
    EXPECT_EQ(reading.continuity.aDropouts.size(), c.nDropouts);
    EXPECT_EQ(reading.continuity.nShiftChanges, c.nShifts);
    EXPECT_EQ(reading.continuity.nUnseen, c.nUnseen);
    if (c.dFirstDropoutSeconds) {
      ASSERT_FALSE(reading.aDropoutSeconds.empty());
      EXPECT_NEAR(reading.aDropoutSeconds[0], *c.dFirstDropoutSeconds, 0.01);
    }
  }
}

struct RIG_CASE {
  const char* pszName;
  std::function<void(std::vector<float>& reference)> damage;
  size_t nInFrames;     // how much of the in recording there is
  size_t nOutFrames;    // how many out frames the run recorded
  const char* pszVoid;  // how the void reason begins; empty: the rig checked out
  // Cycles the reference and the out recorder missed, from the run's start.
  std::vector<HOLE> aReferenceHoles = {};
  std::vector<HOLE> aOutHoles = {};
};

// The rig's recordings start seconds before the run does: the peer is started and the stream settles.
TEST(LagAnalysis, TheRigChecksItselfAndAFailedCheckVoidsTheRun) {
  constexpr size_t kRun = static_cast<size_t>(kSeconds * kRate);
  constexpr size_t kRunFrom = 5 * kRate;
  constexpr size_t kRecorded = kRunFrom + kRun + kRate;
  // Samples of the reference recording at a frame from the run's start.
  const auto at = [](std::vector<float>& r, size_t nFrame) {
    return r.begin() + static_cast<std::ptrdiff_t>(2 * (kRunFrom + nFrame));
  };
  const auto none = [](std::vector<float>&) {};
  const RIG_CASE cases[] = {
      {"two recordings alike, covering the run", none, kRecorded, kRun, ""},
      {"one recording starts with a block of silence, before the run",
       [](std::vector<float>& r) { std::fill_n(r.begin(), 1024, 0.0f); }, kRecorded, kRun, ""},
      {"one recording starts with a block of silence, just before the run",
       [&](std::vector<float>& r) { std::fill(r.begin(), at(r, 0), 0.0f); }, kRecorded, kRun, ""},
      {"one recording falls silent for a block in the run", [&](std::vector<float>& r) { std::fill_n(at(r, kRate), 2048, 0.0f); },
       kRecorded, kRun, "the rig's two recordings of the in monitor differ in 1024 of"},
      {"the recordings differ in 41 frames", [&](std::vector<float>& r) { std::fill_n(at(r, kRate), 82, 0.5f); }, kRecorded, kRun,
       "the rig's two recordings of the in monitor differ in 41 of"},
      {"one recording skips 480 frames", [&](std::vector<float>& r) { std::copy(at(r, kRate + 480), r.end(), at(r, kRate)); },
       kRecorded, kRun, "the rig's two recordings of the in monitor differ"},
      {"one recording holds other sound", [](std::vector<float>& r) { std::fill(r.begin(), r.end(), 0.25f); }, kRecorded, kRun,
       "the rig's two recordings of the in monitor hold different sound"},
      {"the out recording's last fragment not yet in", none, kRecorded, kRun - kRate / 5, ""},
      {"the out recording lost a second", none, kRecorded, kRun - kRate,
       "the out monitor's recording holds 3.00 s of a 4.00 s run"},
      {"the in recordings end early", none, kRunFrom + kRun - kRate, kRun, "the in monitor's recordings end"},
      {"each recording missed cycles, a hundredth of the run",
       none,
       kRecorded,
       kRun,
       "",
       {{kRate, kRate + 1920}},
       {{2 * kRate, 2 * kRate + 1920}}},
      {"the reference recording's holes hide more than a hundredth of the run",
       none,
       kRecorded,
       kRun,
       "the rig's holes hide 2048 frames of the in monitor and 0 of the out one",
       {{kRate, kRate + 1024}, {3 * kRate, 3 * kRate + 1024}}},
      {"the out recording's holes do",
       none,
       kRecorded,
       kRun,
       "the rig's holes hide 0 frames of the in monitor and 2048 of the out one",
       {},
       {{kRate, kRate + 2048}}},
  };
  for (const RIG_CASE& c : cases) {
    SCOPED_TRACE(c.pszName);
    const std::vector<float> in = InRecording(c.nInFrames);
    std::vector<float> reference = in;
    c.damage(reference);
    const auto fromRunStart = [](std::vector<HOLE> holes) {
      for (HOLE& hole : holes) hole = {kRunFrom + hole.nFrom, kRunFrom + hole.nTo};
      return holes;
    };
    const std::vector<HOLE> referenceHoles = fromRunStart(c.aReferenceHoles), outHoles = fromRunStart(c.aOutHoles);
    Punch(reference, referenceHoles);
    WINDOW window = Window();
    window.nOutFrom = kRunFrom;
    window.nOutTo = kRunFrom + c.nOutFrames;
    const std::vector<float> noOut;
    const RIG_READING rig = CheckRig(Frames(in), Frames(reference, referenceHoles),
                                     {noOut.data(), window.nOutTo, outHoles.data(), outHoles.size()}, window, kSeconds);
    EXPECT_EQ(rig.strVoid.substr(0, std::string(c.pszVoid).size()), c.pszVoid) << rig.strVoid;
    EXPECT_EQ(rig.strVoid.empty(), *c.pszVoid == '\0') << rig.strVoid;
  }
}

}  // namespace
