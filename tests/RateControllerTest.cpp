// The playback rate controller on a simulated pair of clocks: a capture clock running dSkewPpm fast
// against the playback clock, the queue between them filling at the capture rate and draining at the
// rate the controller sets, its lag measured once a second with jitter from a fixed-seed generator.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <random>
#include <utility>
#include <vector>

#include "audiohost/RateController.h"

namespace {

constexpr unsigned int kNominal = 48000;
constexpr double kTargetUs = 20000.0;
constexpr int kStepsPerSecond = 100;
constexpr double kToleranceUs = 2000.0;
constexpr unsigned int kMaxStepHz = kNominal * 2 / 1000;
constexpr unsigned int kLowestRate = kNominal * 99 / 100;
constexpr unsigned int kHighestRate = kNominal * 101 / 100;

struct TRACE {
  std::vector<double> errorsUs;     // true lag minus target, kStepsPerSecond times a second
  std::vector<unsigned int> rates;  // every rate played, in turn: the rate set, and a catch-up's
  int nSkippedFrames = 0;           // frames skipped or written as silence, all told
};

// How the lag moves: dJumpUs of it appear at once at the start of second nJumpAt (just after a
// measurement, so the controller sees it as late as it can); bGlitch says the playback side knew of it.
struct JUMP {
  int nAt = -1;
  double dUs = 0.0;
  bool bGlitch = false;
};

// Runs nSeconds. bFixedRate: the server matches the clocks, so the controller may only skip or pad.
TRACE Simulate(double dSkewPpm, double dJitterUs, int nSeconds, JUMP jump = {}, bool bFixedRate = false,
               double dBandUs = kLagDeadBandUs) {
  std::mt19937 generator(20240611);
  std::uniform_real_distribution<double> jitter(-dJitterUs, dJitterUs);
  RATE_CONTROL control;
  control.bFixedRate = bFixedRate;
  control.dBandUs = dBandUs;
  TRACE trace;
  trace.rates.push_back(kNominal);
  double dLagUs = kTargetUs;
  LAG_CORRECTION correction{kNominal, 0, 0, 0.0};
  for (int nSecond = 0; nSecond < nSeconds; ++nSecond) {
    if (nSecond == jump.nAt) {
      dLagUs += jump.dUs;
      control.bAfterStep = jump.bGlitch;
    }
    for (int nStep = 0; nStep < kStepsPerSecond; ++nStep) {
      const bool bCatchingUp = correction.dCatchUpSeconds * kStepsPerSecond > nStep;
      const unsigned int nRate = bCatchingUp ? correction.nCatchUpRate : correction.nRate;
      if (nRate != trace.rates.back()) trace.rates.push_back(nRate);
      dLagUs += (kNominal * (1.0 + dSkewPpm * 1e-6) - nRate) / kNominal * 1e6 / kStepsPerSecond;
      trace.errorsUs.push_back(dLagUs - kTargetUs);
    }
    correction = AdaptPlaybackRate(control, dLagUs + jitter(generator), kTargetUs, kNominal, 1.0);
    dLagUs -= correction.nSkipFrames * 1e6 / kNominal;
    trace.nSkippedFrames += std::abs(correction.nSkipFrames);
  }
  return trace;
}

double WorstErrorUs(const TRACE& trace, int nFromSecond) {
  double dWorst = 0.0;
  for (size_t i = nFromSecond * kStepsPerSecond; i < trace.errorsUs.size(); ++i)
    dWorst = std::max(dWorst, std::abs(trace.errorsUs[i]));
  return dWorst;
}

// Seconds from nFromSecond until the lag is within the tolerance for the rest of the run.
double SecondsToSettle(const TRACE& trace, int nFromSecond) {
  size_t nSettled = nFromSecond * kStepsPerSecond;
  for (size_t i = nSettled; i < trace.errorsUs.size(); ++i)
    if (std::abs(trace.errorsUs[i]) > kToleranceUs) nSettled = i + 1;
  return static_cast<double>(nSettled) / kStepsPerSecond - nFromSecond;
}

void ExpectRatesWithinLimits(const TRACE& trace) {
  unsigned int nLast = kNominal;
  for (size_t i = 0; i < trace.rates.size(); ++i) {
    const unsigned int nRate = trace.rates[i];
    EXPECT_GE(nRate, kLowestRate) << "rate " << i;
    EXPECT_LE(nRate, kHighestRate) << "rate " << i;
    EXPECT_LE(std::abs(static_cast<int>(nRate) - static_cast<int>(nLast)), static_cast<int>(kMaxStepHz)) << "rate " << i;
    nLast = nRate;
  }
}

bool AlwaysNominal(const TRACE& trace) {
  return std::all_of(trace.rates.begin(), trace.rates.end(), [](unsigned int nRate) { return nRate == kNominal; });
}

TEST(RateControl, HoldsTheLagForTenMinutesWhateverTheSkew) {
  constexpr int kSettleSeconds = 60;
  constexpr double kSmallJitterUs = kLagDeadBandUs * 2 / 3;
  const double skewsPpm[] = {0.0, 50.0, -50.0, 200.0, -200.0, 500.0, -500.0};
  for (double dJitterUs : {kSmallJitterUs, 2000.0}) {
    for (double dSkewPpm : skewsPpm) {
      SCOPED_TRACE(testing::Message() << dSkewPpm << " ppm, jitter " << dJitterUs << " us");
      const TRACE trace = Simulate(dSkewPpm, dJitterUs, kSettleSeconds + 600);
      EXPECT_LE(WorstErrorUs(trace, kSettleSeconds), kToleranceUs);
      ExpectRatesWithinLimits(trace);
      // One clock: the jitter stays inside the dead band, so the pass is never resampled.
      if (dSkewPpm == 0.0 && dJitterUs < kLagDeadBandUs) {
        EXPECT_TRUE(AlwaysNominal(trace));
      }
    }
  }
}

// A network device's readings wander by milliseconds on one clock: its wider band keeps the pass
// unresampled through them, and on two clocks the lag still stays within the band.
TEST(RateControl, ANetworkDevicesBandRidesOutItsJitterAndStillFollowsTheClocks) {
  constexpr int kSettleSeconds = 60;
  constexpr double kJitterUs = 6000.0;
  EXPECT_FALSE(AlwaysNominal(Simulate(0.0, kJitterUs, 600))) << "the jitter is too small to show the band's worth";
  EXPECT_TRUE(AlwaysNominal(Simulate(0.0, kJitterUs, 600, {}, false, kNetworkLagDeadBandUs)));
  for (double dSkewPpm : {50.0, -50.0, 500.0}) {
    SCOPED_TRACE(testing::Message() << dSkewPpm << " ppm");
    const TRACE trace = Simulate(dSkewPpm, kJitterUs, kSettleSeconds + 600, {}, false, kNetworkLagDeadBandUs);
    EXPECT_LE(WorstErrorUs(trace, kSettleSeconds), kNetworkLagDeadBandUs + kToleranceUs);
    ExpectRatesWithinLimits(trace);
  }
}

TEST(RateControl, PutsTheLagBackWithinFiveSecondsOfAStall) {
  constexpr int kStallAt = 120;
  constexpr double kJitterUs = kLagDeadBandUs / 2;
  const std::pair<double, bool> clocks[] = {{0.0, false}, {500.0, false}, {-500.0, false}, {0.0, true}};
  for (auto [dSkewPpm, bFixedRate] : clocks) {
    for (double dJumpUs : {50000.0, -50000.0}) {
      SCOPED_TRACE(testing::Message() << dSkewPpm << " ppm, jump " << dJumpUs << " us" << (bFixedRate ? ", fixed rate" : ""));
      const TRACE trace = Simulate(dSkewPpm, kJitterUs, kStallAt + 60, {kStallAt, dJumpUs}, bFixedRate);
      EXPECT_LE(SecondsToSettle(trace, kStallAt), 5.0);
      ExpectRatesWithinLimits(trace);
      if (dSkewPpm == 0.0) {
        EXPECT_TRUE(AlwaysNominal(trace));
      }
    }
  }
}

// A glitch's step of up to 7 ms (a reseat lands anywhere in the sink's period) is caught up by the rate
// within five seconds, on one clock or two, with no frame skipped and no silence written; at a fixed rate
// it is put right in frames, and the rate stays nominal.
TEST(RateControl, AGlitchIsCaughtUpByTheRate) {
  constexpr int kGlitchAt = 120;
  constexpr double kJitterUs = kLagDeadBandUs / 2;
  const std::pair<double, bool> clocks[] = {{70.0, false}, {500.0, false}, {-500.0, false}, {0.0, false}, {0.0, true}};
  for (auto [dSkewPpm, bFixedRate] : clocks) {
    for (double dStepUs : {7000.0, -7000.0, -2000.0, 1500.0}) {
      SCOPED_TRACE(testing::Message() << dSkewPpm << " ppm, step " << dStepUs << " us" << (bFixedRate ? ", fixed rate" : ""));
      const TRACE trace = Simulate(dSkewPpm, kJitterUs, kGlitchAt + 60, {kGlitchAt, dStepUs, true}, bFixedRate);
      EXPECT_LE(SecondsToSettle(trace, kGlitchAt), 5.0);
      ExpectRatesWithinLimits(trace);
      EXPECT_EQ(trace.nSkippedFrames == 0, !bFixedRate);
      if (bFixedRate) {
        EXPECT_NEAR(trace.nSkippedFrames, std::abs(dStepUs) * kNominal / 1e6, kJitterUs * kNominal / 1e6);
        EXPECT_TRUE(AlwaysNominal(trace));
      }
    }
  }
}

// An outlier, as the very first measurement or later, neither skips frames nor moves the rate, then or
// afterwards.
TEST(RateControl, OneMeasurementFarOffChangesNothing) {
  for (int nBefore : {0, 10}) {
    for (double dOutlierUs : {50000.0, -50000.0}) {
      SCOPED_TRACE(testing::Message() << nBefore << " measurements before, outlier " << dOutlierUs << " us");
      RATE_CONTROL control;
      for (int nSecond = 0; nSecond < nBefore; ++nSecond) AdaptPlaybackRate(control, kTargetUs, kTargetUs, kNominal, 1.0);
      std::vector<LAG_CORRECTION> corrections = {AdaptPlaybackRate(control, kTargetUs + dOutlierUs, kTargetUs, kNominal, 1.0)};
      for (int nSecond = 0; nSecond < 10; ++nSecond)
        corrections.push_back(AdaptPlaybackRate(control, kTargetUs, kTargetUs, kNominal, 1.0));
      for (const LAG_CORRECTION& correction : corrections) {
        EXPECT_EQ(correction.nRate, kNominal);
        EXPECT_EQ(correction.nSkipFrames, 0);
      }
    }
  }
}

// After a glitch the playback side knows of, the lag error it left is put right at once, with the rate set
// and the skew learnt left as they were; an error inside the band moves nothing. A step a catch-up can take
// is taken by one: the rate leaves the one set by a step at most, in the step's direction, for as long as
// takes the step away. At a fixed rate, or for a step too large, it is put right in frames.
TEST(RateControl, AStepAfterAGlitchIsPutRightAtOnceAndTeachesNothing) {
  const double stepsUs[] = {5000.0, -5000.0, kLagDeadBandUs + 600.0, kLagJumpUs + 5000.0, kLagDeadBandUs / 2};
  for (bool bFixedRate : {false, true}) {
    for (double dStepUs : stepsUs) {
      SCOPED_TRACE(testing::Message() << dStepUs << " us" << (bFixedRate ? ", fixed rate" : ""));
      RATE_CONTROL control;
      control.bFixedRate = bFixedRate;
      // Two minutes at a constant error past the band, so that a free controller has moved the rate.
      for (int nSecond = 0; nSecond < 120; ++nSecond) AdaptPlaybackRate(control, kTargetUs + 3000.0, kTargetUs, kNominal, 1.0);
      const RATE_CONTROL before = control;
      ASSERT_EQ(before.nRate == kNominal, bFixedRate);
      control.bAfterStep = true;
      const LAG_CORRECTION correction = AdaptPlaybackRate(control, kTargetUs + dStepUs, kTargetUs, kNominal, 1.0);
      EXPECT_FALSE(control.bAfterStep);
      EXPECT_EQ(correction.nRate, before.nRate);
      EXPECT_EQ(control.dSkew, before.dSkew);
      if (std::abs(dStepUs) <= kLagDeadBandUs) {
        EXPECT_EQ(correction.nSkipFrames, 0);
        EXPECT_EQ(correction.dCatchUpSeconds, 0.0);
        continue;
      }
      EXPECT_EQ(control.dErrorUs, 0.0);
      if (bFixedRate || std::abs(dStepUs) > kLagJumpUs) {
        EXPECT_EQ(correction.nSkipFrames, std::lround(dStepUs * kNominal / 1e6));
        EXPECT_EQ(correction.dCatchUpSeconds, 0.0);
        continue;
      }
      EXPECT_EQ(correction.nSkipFrames, 0);
      const int nCatchUpHz = static_cast<int>(correction.nCatchUpRate) - static_cast<int>(before.nRate);
      EXPECT_GT(nCatchUpHz * dStepUs, 0.0);
      EXPECT_LE(std::abs(nCatchUpHz), static_cast<int>(kMaxStepHz));
      EXPECT_GT(correction.dCatchUpSeconds, 0.0);
      EXPECT_LE(correction.dCatchUpSeconds, kCatchUpSeconds);
      EXPECT_NEAR(nCatchUpHz * correction.dCatchUpSeconds / kNominal * 1e6, dStepUs, 1.0);
    }
  }
}

// After a glitch's step the lag settles anew, second by second, to where it will stay: meanwhile nothing
// new is put right; once it has settled, an error beyond the band is put right, once, and one within it is
// left. The put-right is by a catch-up on one clock or two, in frames at a fixed rate; the glitch's own
// step is put right the same way first. The rate set and the skew learnt stay as they were until then,
// and on one clock throughout.
TEST(RateControl, WhatAGlitchLeavesOnceSettledIsPutRight) {
  constexpr double kGlitchUs = 6000.0;
  const double settledUs[] = {8000.0, -8000.0, kLagDeadBandUs + 500.0, -(kLagDeadBandUs + 500.0), kLagDeadBandUs - 300.0};
  const std::pair<double, bool> clocks[] = {{0.0, false}, {200.0, false}, {0.0, true}};
  for (auto [dSkewPpm, bFixedRate] : clocks) {
    for (double dSettledUs : settledUs) {
      SCOPED_TRACE(testing::Message() << dSettledUs << " us, " << dSkewPpm << " ppm" << (bFixedRate ? ", fixed rate" : ""));
      // The lag the clocks and the rates played move, over a second after a correction: two clocks 200 ppm
      // apart make the controller move the rate, one clock does not.
      const double dSkew = dSkewPpm * 1e-6;
      const auto clocksMoveUs = [dSkew](const LAG_CORRECTION& correction) {
        const double dCatchUpSeconds = std::min(1.0, correction.dCatchUpSeconds);
        const auto moveUs = [dSkew](double dRate) { return (kNominal * (1.0 + dSkew) - dRate) / kNominal * 1e6; };
        return moveUs(correction.nCatchUpRate) * dCatchUpSeconds + moveUs(correction.nRate) * (1.0 - dCatchUpSeconds);
      };
      RATE_CONTROL control;
      control.bFixedRate = bFixedRate;
      double dClocksUs = 0.0;
      for (int nSecond = 0; nSecond < 120; ++nSecond) {
        const LAG_CORRECTION correction = AdaptPlaybackRate(control, kTargetUs + dClocksUs, kTargetUs, kNominal, 1.0);
        dClocksUs += clocksMoveUs(correction) - correction.nSkipFrames * 1e6 / kNominal;
      }
      const RATE_CONTROL before = control;
      ASSERT_EQ(before.bMoved, dSkewPpm != 0.0);
      control.bAfterStep = true;
      // The lag: the glitch's step, then from there to where it settles, then it stays, less the frames put
      // right since, and as the clocks and the rates played, catch-ups among them, move it.
      double dFramesUs = 0.0;
      for (int nSecond = 0; nSecond <= kSettlingMeasurements + 10; ++nSecond) {
        const double dErrorUs =
            dClocksUs + kGlitchUs + dSettledUs * std::min(nSecond, kSettlingMeasurements) / kSettlingMeasurements - dFramesUs;
        const LAG_CORRECTION correction = AdaptPlaybackRate(control, kTargetUs + dErrorUs, kTargetUs, kNominal, 1.0);
        const bool bPutRight = nSecond == 0 || (nSecond == kSettlingMeasurements && std::abs(dSettledUs) > kLagDeadBandUs);
        const double dWantedUs = nSecond == 0 ? kGlitchUs : dSettledUs;
        const double dCatchUpHz = static_cast<double>(correction.nCatchUpRate) - correction.nRate;
        if (!bPutRight) {
          EXPECT_EQ(correction.nSkipFrames, 0) << "second " << nSecond;
        } else if (!bFixedRate) {
          EXPECT_EQ(correction.nSkipFrames, 0) << "second " << nSecond;
          EXPECT_NEAR(dCatchUpHz * correction.dCatchUpSeconds / kNominal * 1e6, dWantedUs, kLagDeadBandUs / 2)
              << "second " << nSecond;
        } else {
          EXPECT_NEAR(correction.nSkipFrames, dWantedUs * kNominal / 1e6, 1.0) << "second " << nSecond;
        }
        if (nSecond <= kSettlingMeasurements || dSkewPpm == 0.0) {
          EXPECT_EQ(correction.nRate, before.nRate) << "second " << nSecond;
          EXPECT_EQ(control.dSkew, before.dSkew) << "second " << nSecond;
        }
        dFramesUs += correction.nSkipFrames * 1e6 / kNominal;
        dClocksUs += clocksMoveUs(correction);
      }
      EXPECT_LE(std::abs(dClocksUs + kGlitchUs + dSettledUs - dFramesUs), kLagDeadBandUs);
    }
  }
}

// On two clocks, once the skew is learnt, the lag stays at its target: the median error of every minute
// of ten is well inside the band, where a rate held inside the band swung the lag from edge to edge.
TEST(RateControl, OnTwoClocksTheLagStaysAtItsTarget) {
  constexpr int kSettleSeconds = 60;
  for (double dSkewPpm : {61.0, -76.0, 200.0, -500.0}) {
    SCOPED_TRACE(testing::Message() << dSkewPpm << " ppm");
    const TRACE trace = Simulate(dSkewPpm, kLagDeadBandUs * 2 / 3, kSettleSeconds + 600);
    for (int nMinute = 1; nMinute <= 10; ++nMinute) {
      const auto first = trace.errorsUs.begin() + nMinute * 60 * kStepsPerSecond;
      std::vector<double> minute(first, first + 60 * kStepsPerSecond);
      std::nth_element(minute.begin(), minute.begin() + static_cast<std::ptrdiff_t>(minute.size() / 2), minute.end());
      EXPECT_LE(std::abs(minute[minute.size() / 2]), kLagDeadBandUs / 3) << "minute " << nMinute;
    }
  }
}

// A lag error just short of a jump that stays however the rate moves drives the rate to its bound, and
// no further.
TEST(RateControl, AnErrorThatDoesNotGoTakesTheRateToItsBound) {
  const std::pair<double, unsigned int> cases[] = {{kLagJumpUs - 1000.0, kHighestRate}, {1000.0 - kLagJumpUs, kLowestRate}};
  for (auto [dErrorUs, nBound] : cases) {
    RATE_CONTROL control;
    TRACE trace;
    for (int nSecond = 0; nSecond < 120; ++nSecond)
      trace.rates.push_back(AdaptPlaybackRate(control, kTargetUs + dErrorUs, kTargetUs, kNominal, 1.0).nRate);
    ExpectRatesWithinLimits(trace);
    EXPECT_EQ(trace.rates.back(), nBound) << dErrorUs;
  }
}

// Where the server matches the clocks, an error short of a jump that stays moves nothing: the pass is
// never resampled.
TEST(RateControl, AFixedRateStaysNominalWhateverTheError) {
  for (double dErrorUs : {kLagJumpUs - 1000.0, 1000.0 - kLagJumpUs}) {
    RATE_CONTROL control;
    control.bFixedRate = true;
    for (int nSecond = 0; nSecond < 120; ++nSecond) {
      const LAG_CORRECTION correction = AdaptPlaybackRate(control, kTargetUs + dErrorUs, kTargetUs, kNominal, 1.0);
      ASSERT_EQ(correction.nRate, kNominal) << dErrorUs << " us, second " << nSecond;
      ASSERT_EQ(correction.nSkipFrames, 0) << dErrorUs << " us, second " << nSecond;
    }
  }
}

// A lag error swinging every ten seconds from one side of the target to the other by nearly a jump asks
// for more than a step at each swing; the rate moves by 2 per mille and no more.
TEST(RateControl, ASwingingLagMovesTheRateByAStepAtMost) {
  RATE_CONTROL control;
  TRACE trace;
  for (int nSecond = 0; nSecond < 60; ++nSecond) {
    const double dErrorUs = nSecond / 10 % 2 ? kLagJumpUs - 1000.0 : 1000.0 - kLagJumpUs;
    trace.rates.push_back(AdaptPlaybackRate(control, kTargetUs + dErrorUs, kTargetUs, kNominal, 1.0).nRate);
  }
  ExpectRatesWithinLimits(trace);
  int nLargestStep = 0;
  for (size_t i = 1; i < trace.rates.size(); ++i)
    nLargestStep = std::max(nLargestStep, std::abs(static_cast<int>(trace.rates[i]) - static_cast<int>(trace.rates[i - 1])));
  EXPECT_EQ(nLargestStep, static_cast<int>(kMaxStepHz));
}

// The lag to hold after a start, second by second: the settling seconds and seconds without a reading
// are passed over, and a glitch either ends the settling with the readings before it (and is then put
// right against them) or, with none yet, starts it again, once.
TEST(LagTarget, IsTheMeanOfTheSettledReadingsBeforeAnyGlitch) {
  constexpr double kNone = -1.0;    // a second without a reading
  constexpr double kGlitch = -2.0;  // a glitch moved the lag in this second
  constexpr double kSettle = -3.0;  // the settling seconds, each reading 50 ms
  struct CASE {
    const char* pszName;
    std::vector<double> aSecondsMs;
    double dTargetMs;      // 0: not known after these seconds
    bool bPutRightAtOnce;  // what the last second returned
  };
  const CASE cases[] = {
      {"settled", {kSettle, 10, 11, 12, 13, 14}, 12, false},
      {"not yet", {kSettle, 10, 11, 12, 13}, 0, false},
      {"seconds without a reading", {kNone, kSettle, kNone, 10, 11, kNone, 12, 13, 14}, 12, false},
      {"glitch after readings", {kSettle, 10, 12, kGlitch}, 11, true},
      {"glitch while settling", {50, kGlitch, kSettle, 20, 20, 20, 20, 20}, 20, false},
      {"glitch before a reading", {kSettle, kGlitch, kSettle, 20, 20, 20, 20}, 0, false},
      {"glitches that keep coming", {50, kGlitch, 50, kGlitch, kSettle, 20, 20, 20, 20}, 26, false},
  };
  for (const CASE& c : cases) {
    LAG_TARGET target;
    bool bPutRight = false;
    for (double dMs : c.aSecondsMs) {
      const int nRepeat = dMs == kSettle ? kSettlingMeasurements : 1;
      for (int i = 0; i < nRepeat; ++i) {
        const double dReadingMs = dMs == kSettle ? 50 : dMs;
        bPutRight = SettleLagTarget(target, dReadingMs >= 0 ? std::optional<double>(dReadingMs * 1000) : std::nullopt,
                                    dReadingMs == kGlitch);
      }
    }
    EXPECT_DOUBLE_EQ(target.dTargetUs, c.dTargetMs * 1000) << c.pszName;
    EXPECT_EQ(bPutRight, c.bPutRightAtOnce) << c.pszName;
  }
}

// With a queue of 17.4 ms and a sink period of 5.8 ms, the target is held between 20.3 and 23.2 ms; one
// within the dead band of that range is left as it landed.
TEST(LagTarget, IsKeptWithinWhatThePlaybackStreamAskedFor) {
  struct CASE {
    double dTakenMs, dHeldMs;
  };
  const CASE cases[] = {{21.5, 21.5}, {14.0, 20.3}, {19.5, 19.5}, {30.4, 23.2}, {24.0, 24.0}, {-3.0, 20.3}};
  for (const CASE& c : cases)
    EXPECT_NEAR(LagTargetWithinAsked(c.dTakenMs * 1000, 17400, 5800), c.dHeldMs * 1000, 1e-6) << c.dTakenMs;
}

}  // namespace
