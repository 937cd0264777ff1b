// Finding a passed stereo signal again in a recording, and checking that it came through whole: every
// frame of the out recording equals the in recording's frame a constant shift earlier.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

// A stretch of a recording's frames [nFrom, nTo) that the recorder never saw: the graph ran those cycles
// while the recorder's process did not, so they hold zeros that stand for nothing.
struct HOLE {
  size_t nFrom, nTo;
};

// Interleaved stereo frames, with the holes among them in order.
struct FRAMES {
  const float* pData;
  size_t nFrames;
  const HOLE* pHoles = nullptr;
  size_t nHoles = 0;
};

// Whether frame n lies in one of the holes.
bool IsUnseen(FRAMES frames, size_t n);

// The shift k, from kMin to kMax, at which out frames [nOutFrom, nOutFrom + nFrames) equal in frames
// k earlier within the tolerance on both channels; nullopt when none does, or when the in frames there
// are silence, which any silence would match.
std::optional<long long> FindShift(FRAMES in, FRAMES out, size_t nOutFrom, size_t nFrames, long long kMin, long long kMax,
                                   float tolerance);

// The shift, from kMin to kMax, at which out frames [nOutFrom, nOutFrom + nFrames) correlate best with the
// in frames k earlier, on the first channel: for output that is not the input frame for frame, as a
// resampler makes it. nullopt when even the best correlation is weak.
std::optional<long long> FindShiftByCorrelation(FRAMES in, FRAMES out, size_t nOutFrom, size_t nFrames, long long kMin,
                                                long long kMax);

struct CONTINUITY {
  size_t nChecked = 0;
  // Out frames not checked because a hole of either recording hides them.
  size_t nUnseen = 0;
  // Out frames that did not hold the in frame at the shift in force, silence included.
  size_t nBad = 0;
  // Stretches of silence where sound was due, by their first out frame: the passing program's output ran
  // dry.
  std::vector<size_t> aDropouts;
  // Times the shift changed: frames skipped or repeated.
  size_t nShiftChanges = 0;
  long long kLast = 0;
};

// Checks out frames [nFrom, nTo) against the in frames at shift k; after a frame that does not match,
// finds the shift again within nSearch frames either way and goes on from there. Frames in a hole of
// either recording are passed over, neither good nor bad.
CONTINUITY CheckContinuity(FRAMES in, FRAMES out, size_t nFrom, size_t nTo, long long k, float tolerance, long long nSearch);

// Stretches of silence in out frames [nFrom, nTo), by their first frame, holes passed over: for output
// that is not the input frame for frame, the gaps are still these.
std::vector<size_t> SilentStretches(FRAMES out, size_t nFrom, size_t nTo);
