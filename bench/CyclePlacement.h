// Where a buffer that a capture stream takes from a PipeWire graph belongs in its recording. The graph's
// clock counts every cycle, also those it ran while the recorder's process stood still (a machine that
// stalls, then catches up). A recorder that wakes late can be handed the same cycle twice, or the cycle
// before the one the clock shows by then, or a buffer the graph filled with silence for want of the
// monitor's own, and so can the cycle after. Placed by that clock, with such buffers left as holes, two
// recordings of one monitor agree frame for frame around a stall, instead of one standing a cycle after
// the other from there on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

// The graph's clock at a buffer's cycle: its position in frames and its time in nanoseconds.
struct CYCLE_CLOCK {
  uint64_t nTicks;
  int64_t nNs;
};

// A buffer as the recorder took it.
struct TAKEN_BUFFER {
  CYCLE_CLOCK clock;
  size_t nFrames;
  int64_t nWokeNs;  // when the recorder got it
  bool bEmpty;      // marked empty where the monitor plays sound throughout
};

// The last buffer recorded.
struct LAST_BUFFER {
  CYCLE_CLOCK clock;
  size_t nFrames;
  bool bDisturbed;  // taken late, empty, or after a miss
};

struct PLACEMENT {
  bool bRecord;     // false: the cycle was recorded already
  size_t nMissed;   // frames of cycles missed just before this one, to leave as a hole
  bool bSeen;       // false: the buffer's frames may belong to another cycle, and are left as a hole too
  bool bDisturbed;  // for the next buffer's placement
};

// A clock that jumps as far as its time moved counts missed cycles; one that jumps otherwise was replaced
// (another driver took over the graph), and the recording goes on without a hole. nRate: the clock's.
PLACEMENT PlaceBuffer(const std::optional<LAST_BUFFER>& last, const TAKEN_BUFFER& taken, unsigned int nRate);
