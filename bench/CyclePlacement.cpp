#include "bench/CyclePlacement.h"

#include <cstdlib>

PLACEMENT PlaceBuffer(const std::optional<LAST_BUFFER>& last, const TAKEN_BUFFER& taken, unsigned int nRate) {
  // How far the clock's time may stray from its position: the graph's rate is adjusted by parts per
  // million, so a millisecond is far beyond any drift over a stall and far below a cycle of another clock.
  constexpr int64_t kSlackNs = 1'000'000;
  const auto FramesNs = [nRate](uint64_t nCount) { return static_cast<int64_t>(nCount * 1'000'000'000ULL / nRate); };
  const CYCLE_CLOCK& now = taken.clock;
  if (last && now.nTicks == last->clock.nTicks) return {false, 0, false, last->bDisturbed};
  size_t nMissed = 0;
  if (last) {
    const uint64_t nExpected = last->clock.nTicks + last->nFrames;
    if (now.nTicks > nExpected && std::llabs(now.nNs - last->clock.nNs - FramesNs(now.nTicks - last->clock.nTicks)) <= kSlackNs)
      nMissed = static_cast<size_t>(now.nTicks - nExpected);
  }
  const bool bDisturbed = nMissed > 0 || taken.bEmpty || taken.nWokeNs - now.nNs > FramesNs(taken.nFrames);
  return {true, nMissed, !bDisturbed && !(last && last->bDisturbed), bDisturbed};
}
