// Where the PipeWire rig puts a buffer in its recording, from the graph's clock at the buffer's cycle.
#include <gtest/gtest.h>

#include <optional>

#include "bench/CyclePlacement.h"

namespace {

constexpr unsigned int kRate = 48000;
// 128 frames at 48000 Hz: 128 × 1 000 000 000 / 48000 = 2 666 666 ns after integer division.
constexpr int64_t kCycleNs = 128LL * 1'000'000'000 / kRate;  // 128 frames
constexpr int64_t kSoon = 300'000;                           // a wake-up in good time after the cycle began

// One case: the previous buffer if there is one, this buffer's clock, how late it was taken,
// whether it was empty, and the placement expected.
struct PLACEMENT_CASE {
  const char* pszName;
  std::optional<LAST_BUFFER> last;
  CYCLE_CLOCK now;
  int64_t nWokeAfterNs;  // after the cycle began
  bool bEmpty;
  PLACEMENT placement;
};

TEST(CyclePlacement, ABufferGoesWhereItsCycleLiesAndADisturbedOneAndTheNextAreHoles) {
  const CYCLE_CLOCK clock{1'000'000, 5'000'000'000};
  const LAST_BUFFER last{clock, 128, false};
  const LAST_BUFFER disturbed{clock, 128, true};
  // The next cycle moves the clock by exactly 128 ticks and one cycle of time.
  const CYCLE_CLOCK next{clock.nTicks + 128, clock.nNs + kCycleNs};
  // "Two cycles missed" moves 384 ticks, three cycles, so the 256 frames in between are holes. "A
  // cycle missed" moves 256 ticks plus 40 000 ns, and the missed frames still come from the ticks,
  // 128. Clocks that jump far ahead, fall back, or move further than their time did count as an
  // ordinary next cycle.
  const PLACEMENT_CASE cases[] = {
      {"the first buffer", std::nullopt, clock, kSoon, false, {true, 0, true, false}},
      {"the next cycle", last, next, kSoon, false, {true, 0, true, false}},
      {"the next cycle, taken a cycle late", last, next, kCycleNs + 1, false, {true, 0, false, true}},
      {"the next cycle, empty where sound is due", last, next, kSoon, true, {true, 0, false, true}},
      {"the cycle after a disturbed one", disturbed, next, kSoon, false, {true, 0, false, false}},
      {"the same cycle handed over again", last, clock, kSoon, false, {false, 0, false, false}},
      {"two cycles missed while the machine stalled",
       last,
       {clock.nTicks + 384, clock.nNs + 3 * kCycleNs},
       kSoon,
       false,
       {true, 256, false, true}},
      {"a cycle missed, its time adjusted by the graph's rate",
       last,
       {clock.nTicks + 256, clock.nNs + 2 * kCycleNs + 40'000},
       kSoon,
       false,
       {true, 128, false, true}},
      {"another driver's clock, far ahead", last, {900'000'000, clock.nNs + kCycleNs}, kSoon, false, {true, 0, true, false}},
      {"another driver's clock, behind", last, {5'000, clock.nNs + kCycleNs}, kSoon, false, {true, 0, true, false}},
      {"a clock ahead by more than its time moved",
       last,
       {clock.nTicks + 4096, clock.nNs + kCycleNs},
       kSoon,
       false,
       {true, 0, true, false}},
  };
  for (const PLACEMENT_CASE& c : cases) {
    SCOPED_TRACE(c.pszName);
    // The wake-up time is the cycle's start plus the case's delay; kCycleNs + 1 puts it just past
    // a whole cycle late.
    const PLACEMENT placement = PlaceBuffer(c.last, {c.now, 128, c.now.nNs + c.nWokeAfterNs, c.bEmpty}, kRate);
    EXPECT_EQ(placement.bRecord, c.placement.bRecord);
    EXPECT_EQ(placement.nMissed, c.placement.nMissed);
    EXPECT_EQ(placement.bSeen, c.placement.bSeen);
    EXPECT_EQ(placement.bDisturbed, c.placement.bDisturbed);
  }
}

}  // namespace
