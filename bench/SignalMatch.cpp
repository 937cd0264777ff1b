/*
 * Compares an out recording with an in recording of interleaved stereo frames, where out frame j
 * should equal in frame j − k for a shift k. The two FindShift functions search a range of shifts,
 * exactly within a tolerance or by correlation. CheckContinuity walks a range at a known shift and
 * calls FindShift to resynchronize after a mismatch. Hole lists must be sorted for IsUnseen's
 * binary search.
 */
#include "bench/SignalMatch.h"

#include <algorithm>
#include <cmath>

namespace {

// A shift must first match this many frames before the full stretch is checked, so most wrong
// shifts are rejected cheaply.
constexpr size_t kProbeFrames = 16;
constexpr float kSilence = 1e-6f;

bool Matches(FRAMES in, FRAMES out, size_t nOut, long long k, float tolerance) {
  const long long nIn = static_cast<long long>(nOut) - k;
  // Frames outside either recording or inside a hole never match; e.g. nOut 100 at k 30 compares
  // in frame 70.
  if (nIn < 0 || nIn >= static_cast<long long>(in.nFrames) || nOut >= out.nFrames) return false;
  if (IsUnseen(out, nOut) || IsUnseen(in, static_cast<size_t>(nIn))) return false;
  const float* pIn = in.pData + static_cast<size_t>(nIn) * 2;
  const float* pOut = out.pData + nOut * 2;
  return std::fabs(pIn[0] - pOut[0]) <= tolerance && std::fabs(pIn[1] - pOut[1]) <= tolerance;
}

bool IsSilent(FRAMES frames, size_t n) {
  return std::fabs(frames.pData[n * 2]) <= kSilence && std::fabs(frames.pData[n * 2 + 1]) <= kSilence;
}

bool MatchesStretch(FRAMES in, FRAMES out, size_t nOutFrom, size_t nFrames, long long k, float tolerance) {
  for (size_t i = 0; i < nFrames; ++i)
    if (!Matches(in, out, nOutFrom + i, k, tolerance)) return false;
  return true;
}

// In frames before the start or past the end are ignored, so a stretch that maps wholly outside
// the in recording counts as silent.
bool InIsSilent(FRAMES in, size_t nOutFrom, size_t nFrames, long long k) {
  for (size_t i = 0; i < nFrames; ++i) {
    const long long nIn = static_cast<long long>(nOutFrom + i) - k;
    if (nIn >= 0 && nIn < static_cast<long long>(in.nFrames) && !IsSilent(in, static_cast<size_t>(nIn))) return false;
  }
  return true;
}

}  // namespace

bool IsUnseen(FRAMES frames, size_t n) {
  const HOLE* pEnd = frames.pHoles + frames.nHoles;
  // Finds the first hole ending after n, and n is unseen only if that hole also starts at or
  // before it: with holes [10,20) and [30,40), n 20 is seen and n 35 unseen.
  const HOLE* pAfter = std::upper_bound(frames.pHoles, pEnd, n, [](size_t nAt, const HOLE& hole) { return nAt < hole.nTo; });
  return pAfter != pEnd && pAfter->nFrom <= n;
}

std::optional<long long> FindShift(FRAMES in, FRAMES out, size_t nOutFrom, size_t nFrames, long long kMin, long long kMax,
                                   float tolerance) {
  if (nOutFrom + nFrames > out.nFrames) return std::nullopt;
  for (long long k = kMin; k <= kMax; ++k) {
    if (!MatchesStretch(in, out, nOutFrom, std::min(nFrames, kProbeFrames), k, tolerance)) continue;
    if (MatchesStretch(in, out, nOutFrom, nFrames, k, tolerance) && !InIsSilent(in, nOutFrom, nFrames, k)) return k;
  }
  return std::nullopt;
}

std::optional<long long> FindShiftByCorrelation(FRAMES in, FRAMES out, size_t nOutFrom, size_t nFrames, long long kMin,
                                                long long kMax) {
  // Noise delayed by a fraction of a frame and filtered keeps well above this; unrelated noise stays near 0.
  constexpr double kWeakest = 0.5;
  if (nOutFrom + nFrames > out.nFrames) return std::nullopt;
  // Keeps every in index in range: e.g. nOutFrom 100, nFrames 50 and 120 in frames give k from 30
  // to 100.
  kMin = std::max(kMin, static_cast<long long>(nOutFrom + nFrames) - static_cast<long long>(in.nFrames));
  kMax = std::min(kMax, static_cast<long long>(nOutFrom));
  double dOutEnergy = 0;
  for (size_t i = 0; i < nFrames; ++i)
    dOutEnergy += static_cast<double>(out.pData[(nOutFrom + i) * 2]) * out.pData[(nOutFrom + i) * 2];
  std::optional<long long> best;
  // Only a correlation above 0.5 is returned, and on equal correlations the smaller k stays.
  double dBest = kWeakest;
  for (long long k = kMin; k <= kMax; ++k) {
    const float* pIn = in.pData + static_cast<size_t>(static_cast<long long>(nOutFrom) - k) * 2;
    const float* pOut = out.pData + nOutFrom * 2;
    double dProduct = 0, dInEnergy = 0;
    for (size_t i = 0; i < nFrames; ++i) {
      dProduct += static_cast<double>(pIn[i * 2]) * pOut[i * 2];
      dInEnergy += static_cast<double>(pIn[i * 2]) * pIn[i * 2];
    }
    // A stretch that is all zeros has no defined correlation and is skipped.
    if (dInEnergy <= 0 || dOutEnergy <= 0) continue;
    const double dCorrelation = dProduct / std::sqrt(dInEnergy * dOutEnergy);
    if (dCorrelation > dBest) {
      dBest = dCorrelation;
      best = k;
    }
  }
  return best;
}

CONTINUITY CheckContinuity(FRAMES in, FRAMES out, size_t nFrom, size_t nTo, long long k, float tolerance, long long nSearch) {
  constexpr size_t kResyncFrames = 256;
  CONTINUITY result;
  bool bInDropout = false;
  // After a search that found nothing, the next frames are counted without searching again.
  size_t nSearchFrom = 0;
  nTo = std::min(nTo, out.nFrames);
  for (size_t j = nFrom; j < nTo; ++j) {
    const long long nIn = static_cast<long long>(j) - k;
    // Stops at the first out frame whose in frame lies past the in recording's end.
    if (nIn >= static_cast<long long>(in.nFrames)) break;
    if (IsUnseen(out, j) || (nIn >= 0 && IsUnseen(in, static_cast<size_t>(nIn)))) {
      ++result.nUnseen;
      bInDropout = false;
      continue;
    }
    ++result.nChecked;
    // Out frames before the in recording starts are counted as checked but never bad.
    if (nIn < 0 || Matches(in, out, j, k, tolerance)) {
      bInDropout = false;
      continue;
    }
    ++result.nBad;
    if (IsSilent(out, j)) {
      // A run of silent mismatches is one dropout, recorded by its first frame.
      if (!bInDropout) result.aDropouts.push_back(j);
      bInDropout = true;
      continue;
    }
    bInDropout = false;
    if (j < nSearchFrom) continue;
    if (const std::optional<long long> kNew = FindShift(in, out, j, kResyncFrames, k - nSearch, k + nSearch, tolerance)) {
      ++result.nShiftChanges;
      k = *kNew;
      // The resync takes back this frame's bad count, since FindShift matched it at the new shift.
      --result.nBad;
    } else {
      nSearchFrom = j + kResyncFrames;
    }
  }
  result.kLast = k;
  return result;
}

std::vector<size_t> SilentStretches(FRAMES out, size_t nFrom, size_t nTo) {
  std::vector<size_t> aStretches;
  bool bInSilence = false;
  // A hole ends the current stretch, so silence that goes on after it starts a new entry.
  for (size_t j = nFrom; j < std::min(nTo, out.nFrames); ++j) {
    if (IsUnseen(out, j)) {
      bInSilence = false;
      continue;
    }
    const bool bSilent = IsSilent(out, j);
    if (bSilent && !bInSilence) aStretches.push_back(j);
    bInSilence = bSilent;
  }
  return aStretches;
}
