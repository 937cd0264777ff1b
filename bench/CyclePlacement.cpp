#include "bench/CyclePlacement.h"

#include <cstdlib>

PLACEMENT PlaceBuffer(const std::optional<CYCLE_CLOCK>& last, size_t nLastFrames, CYCLE_CLOCK now, size_t nFrames,
                      int64_t nWokeNs, unsigned int nRate) {
  // How far the clock's time may stray from its position: the graph's rate is adjusted by parts per
  // million, so a millisecond is far beyond any drift over a stall and far below a cycle of another clock.
  constexpr int64_t kSlackNs = 1'000'000;
  const auto FramesNs = [nRate](uint64_t nCount) { return static_cast<int64_t>(nCount * 1'000'000'000ULL / nRate); };
  const bool bOnTime = nWokeNs - now.nNs <= FramesNs(nFrames);
  if (!last) return {true, 0, bOnTime};
  if (now.nTicks == last->nTicks) return {false, 0, false};
  const uint64_t nExpected = last->nTicks + nLastFrames;
  if (now.nTicks <= nExpected || std::llabs(now.nNs - last->nNs - FramesNs(now.nTicks - last->nTicks)) > kSlackNs)
    return {true, 0, bOnTime};
  return {true, static_cast<size_t>(now.nTicks - nExpected), false};
}
