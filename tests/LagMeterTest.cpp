/*
 * Tests CLagMeter, which is fed readings of playback, sink and record times with the time each was
 * taken, and which at EndSecond gives one lag figure for the second, or none. The cases expect the
 * lag to be the middle value of the second's usable playback readings. For example, 19800, 20000,
 * 20100, 20200 and 90000 give 20100. A reading below zero counts for nothing. A playback reading
 * under the sink's is the sink behind, and 100 ms of that is reported by Add as one step.
 * SkipSecond, Restart and SetTimingStale decide what a second or a restart keeps.
 */
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "audiohost/LagMeter.h"

namespace {

// One reading, every value in microseconds; dNowUs is when it was taken.
struct READING {
  double dPlaybackUs, dSinkUs, dRecordUs, dNowUs;
};

// One second's readings and what EndSecond and RecordLatencyUs are expected to give for them; an
// empty optional means no figure is expected.
struct SECOND_CASE {
  const char* pszName;
  std::vector<READING> readings;
  bool bSkipped;  // a glitch the pass knew of fell in the second
  // Passed to EndSecond; false is the case where the sink has not yet taken the stream, and it
  // gives no figure.
  bool bStarted;
  std::optional<double> lagUs;
  std::optional<double> recordUs;
  bool bStep;
};

TEST(LagMeter, OneFigureASecondFromItsReadings) {
  const SECOND_CASE cases[] = {
      {"steady",
       {{20000, 5000, 8000, 0}, {20100, 5000, 8100, 10000}, {19900, 5000, 7900, 20000}},
       false,
       true,
       20000,
       8000,
       false},
      {"a stall's readings far off are outvoted",
       {{20000, 5000, 8000, 0},
        {90000, 5000, 60000, 10000},
        {20200, 5000, 8000, 20000},
        {19800, 5000, 8000, 30000},
        {20100, 5000, 8000, 40000}},
       false,
       true,
       20100,
       8000,
       false},
      {"readings past all that was written are no lag",
       {{-300, 5000, 8000, 0}, {20000, 5000, 8000, 10000}},
       false,
       true,
       20000,
       8000,
       false},
      {"a second with no reading", {}, false, true, std::nullopt, std::nullopt, false},
      {"a second a glitch fell in", {{20000, 5000, 8000, 0}}, true, true, std::nullopt, std::nullopt, false},
      {"before the sink takes the stream", {{20000, 5000, 8000, 0}}, false, false, std::nullopt, std::nullopt, false},
      {"every reading found the sink behind",
       {{4000, 5000, 8000, 0}, {3000, 5000, 8000, 50000}},
       false,
       true,
       std::nullopt,
       std::nullopt,
       true},
  };
  // Each case gets a fresh meter, so no case sees another's readings.
  for (const SECOND_CASE& c : cases) {
    SCOPED_TRACE(c.pszName);
    CLagMeter meter;
    // Add returns true only when it reports a step, and none of these readings reaches 100 ms
    // behind.
    for (const READING& r : c.readings) EXPECT_FALSE(meter.Add(r.dPlaybackUs, r.dSinkUs, r.dRecordUs, r.dNowUs));
    if (c.bSkipped) meter.SkipSecond();
    const CLagMeter::SECOND second = meter.EndSecond(c.bStarted);
    EXPECT_EQ(second.lagUs, c.lagUs);
    EXPECT_EQ(second.bStep, c.bStep);
    EXPECT_EQ(meter.RecordLatencyUs(), c.recordUs);
    // The next second is taken anew.
    EXPECT_FALSE(meter.Add(21000, 5000, 8000, 900000));
    // A lone reading of 21000 must give exactly 21000, which holds only if EndSecond left nothing
    // of the case's readings behind.
    EXPECT_EQ(meter.EndSecond(true).lagUs, 21000);
  }
}

// The sink is behind from 10000 on, so the step is expected at 110000 and not again at 120000
// through 150000 while the same episode lasts.
TEST(LagMeter, TheSinkBehindForATenthOfASecondIsOneStepAndItsSecondIsNotTaken) {
  CLagMeter meter;
  EXPECT_FALSE(meter.Add(20000, 5000, 8000, 0));
  // Behind from 10 ms on: the step is told at the reading 100 ms later, once.
  std::vector<double> aStepsAtUs;
  for (double dNowUs = 10000; dNowUs <= 150000; dNowUs += 10000)
    if (meter.Add(4000, 5000, 8000, dNowUs)) aStepsAtUs.push_back(dNowUs);
  EXPECT_EQ(aStepsAtUs, std::vector<double>{110000});
  // Ahead again, and behind again: a new episode counts from its own start.
  EXPECT_FALSE(meter.Add(20000, 5000, 8000, 160000));
  EXPECT_FALSE(meter.Add(4000, 5000, 8000, 170000));
  EXPECT_FALSE(meter.Add(4000, 5000, 8000, 260000));
  EXPECT_TRUE(meter.Add(4000, 5000, 8000, 270000));
  const CLagMeter::SECOND second = meter.EndSecond(true);
  // The second in which a step was reported yields no lag figure.
  EXPECT_EQ(second.lagUs, std::nullopt);
  EXPECT_FALSE(second.bStep);  // some readings found the sink ahead
}

TEST(LagMeter, ARestartForgetsTheReadingsButNotAStaleTiming) {
  CLagMeter meter;
  meter.Add(20000, 5000, 8000, 0);
  meter.EndSecond(true);
  meter.SetTimingStale(true);
  meter.Add(4000, 5000, 8000, 10000);
  meter.Restart();
  // The 8000 that the first EndSecond took as record latency is gone after Restart.
  EXPECT_EQ(meter.RecordLatencyUs(), std::nullopt);
  // The stale flag set before the restart survives it.
  EXPECT_TRUE(meter.IsTimingStale());
  EXPECT_FALSE(meter.Add(4000, 5000, 8000, 60000));  // the episode before the restart is forgotten
  // EXPECT_FALSE on an optional passes only when it holds no value.
  EXPECT_FALSE(meter.EndSecond(true).lagUs);
}

}  // namespace
