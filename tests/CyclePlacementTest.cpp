// Where the PipeWire rig puts a buffer in its recording, from the graph's clock at the buffer's cycle.
#include <gtest/gtest.h>

#include <optional>

#include "bench/CyclePlacement.h"

namespace {

constexpr unsigned int kRate = 48000;
constexpr int64_t kCycleNs = 128LL * 1'000'000'000 / kRate;  // 128 frames

struct PLACEMENT_CASE {
  const char* pszName;
  std::optional<CYCLE_CLOCK> last;
  CYCLE_CLOCK now;
  int64_t nWokeAfterNs;  // after the cycle began
  PLACEMENT placement;
};

TEST(CyclePlacement, ABufferGoesWhereItsCycleLies) {
  constexpr int64_t kSoon = 300'000;
  const CYCLE_CLOCK last{1'000'000, 5'000'000'000};
  const CYCLE_CLOCK next{last.nTicks + 128, last.nNs + kCycleNs};
  const PLACEMENT_CASE cases[] = {
      {"the first buffer", std::nullopt, last, kSoon, {true, 0, true}},
      {"the next cycle", last, next, kSoon, {true, 0, true}},
      {"the next cycle, taken a cycle late", last, next, kCycleNs + 1, {true, 0, false}},
      {"the same cycle handed over again", last, last, kSoon, {false, 0, false}},
      {"two cycles missed while the machine stalled",
       last,
       {last.nTicks + 384, last.nNs + 3 * kCycleNs},
       kSoon,
       {true, 256, false}},
      {"a cycle missed, its time adjusted by the graph's rate",
       last,
       {last.nTicks + 256, last.nNs + 2 * kCycleNs + 40'000},
       kSoon,
       {true, 128, false}},
      {"another driver's clock, far ahead", last, {900'000'000, last.nNs + kCycleNs}, kSoon, {true, 0, true}},
      {"another driver's clock, behind", last, {5'000, last.nNs + kCycleNs}, kSoon, {true, 0, true}},
      {"a clock ahead by more than its time moved", last, {last.nTicks + 4096, last.nNs + kCycleNs}, kSoon, {true, 0, true}},
  };
  for (const PLACEMENT_CASE& c : cases) {
    SCOPED_TRACE(c.pszName);
    const PLACEMENT placement = PlaceBuffer(c.last, 128, c.now, 128, c.now.nNs + c.nWokeAfterNs, kRate);
    EXPECT_EQ(placement.bRecord, c.placement.bRecord);
    EXPECT_EQ(placement.nMissed, c.placement.nMissed);
    EXPECT_EQ(placement.bSeen, c.placement.bSeen);
  }
}

}  // namespace
