// Where a buffer that a capture stream takes from a PipeWire graph belongs in its recording. The graph's
// clock counts every cycle, also those it ran while the recorder's process stood still (a machine that
// stalls, then catches up). A recorder that wakes late can be handed the same cycle twice, or the cycle
// before the one the clock shows by then, or a buffer the graph filled with silence for want of the
// monitor's own. Placed by that clock, with such a buffer left as a hole, two recordings of one monitor
// agree frame for frame around a stall, instead of one standing a cycle after the other from there on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

// The graph's clock at a buffer's cycle: its position in frames and its time in nanoseconds.
struct CYCLE_CLOCK {
  uint64_t nTicks;
  int64_t nNs;
};

struct PLACEMENT {
  bool bRecord;    // false: the cycle was recorded already
  size_t nMissed;  // frames of cycles missed just before this one, to leave as a hole
  bool bSeen;      // false: the buffer's frames may belong to another cycle, and are left as a hole too
};

// The buffer of nFrames taken at a cycle's clock, nWokeNs when the recorder got it, after the last buffer
// recorded (none before the first), which held nLastFrames. A clock that jumps as far as its time moved
// counts missed cycles; one that jumps otherwise was replaced (another driver took over the graph), and
// the recording goes on without a hole.
PLACEMENT PlaceBuffer(const std::optional<CYCLE_CLOCK>& last, size_t nLastFrames, CYCLE_CLOCK now, size_t nFrames,
                      int64_t nWokeNs, unsigned int nRate);
