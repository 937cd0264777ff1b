// The real-sound tests' signal, and finding it again in a recording made by another program or on
// another server, whose frames are counted from a start of its own.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>

// A fixed pseudo-random sequence per channel, below 0.5 in magnitude: no period, so the delay at which
// a recording repeats it is unique.
inline float TestSignal(int nChannel, size_t nFrame) {
  uint32_t x = static_cast<uint32_t>(nFrame) * 2U + static_cast<uint32_t>(nChannel) + 1U;
  x ^= x >> 16;
  x *= 0x7feb352dU;
  x ^= x >> 15;
  x *= 0x846ca68bU;
  x ^= x >> 16;
  return (static_cast<float>(x % 65536U) / 65536.0f - 0.5f) * 0.9f;
}

// The shift at which a two-channel recording (its Recorded() frames, its Sample(channel, frame)) repeats
// the signal within the tolerance from frame nFrom on for nFrames frames, recorded frame i being the
// signal's frame i + shift; nullopt when the frames are not there yet or no shift within nMaxShift
// either way does.
template <class RECORDING>
std::optional<std::ptrdiff_t> FindShift(const RECORDING& recording, size_t nFrom, size_t nFrames, float tolerance,
                                        std::ptrdiff_t nMaxShift) {
  if (recording.Recorded() < nFrom + nFrames) return std::nullopt;
  const auto matches = [&](std::ptrdiff_t nShift, size_t nCount) {
    for (size_t i = nFrom; i < nFrom + nCount; ++i) {
      const std::ptrdiff_t nPlayed = static_cast<std::ptrdiff_t>(i) + nShift;
      if (nPlayed < 0) return false;
      for (int c = 0; c < 2; ++c)
        if (std::fabs(recording.Sample(c, i) - TestSignal(c, static_cast<size_t>(nPlayed))) > tolerance) return false;
    }
    return true;
  };
  for (std::ptrdiff_t nShift = -nMaxShift; nShift <= nMaxShift; ++nShift)
    if (matches(nShift, 8) && matches(nShift, nFrames)) return nShift;
  return std::nullopt;
}
