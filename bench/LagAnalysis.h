// Reading a pass back from the rig's recordings of the two monitors: the lag at the start and at the
// end of the run, its gaps, and the lag along the run where the output is not the input frame for
// frame; and the rig's check of itself, without which no figure of the run stands.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "bench/SignalMatch.h"

// The rate of the rig's sinks and recordings.
constexpr unsigned int kAnalysisRate = 48000;

// The stretch of out frames measured, and the server's alignments of the recordings meanwhile: how many
// frames the out and the reference recording stand after the in recording, as the server's timing tells.
struct WINDOW {
  size_t nOutFrom = 0;
  size_t nOutTo = 0;
  std::vector<double> aOut;
  std::vector<double> aReference;
  // When each alignment was taken, in seconds from the start of the stretch, and the out frames recorded
  // by then.
  std::vector<double> aSeconds;
  std::vector<double> aOutFrames;
};

struct PASS_READING {
  std::optional<double> dLagMs;     // at the start of the stretch
  std::optional<double> dLagEndMs;  // at its end, after any shifts
  // For output that is not the input frame for frame: the median lag of each tenth of the run, none where
  // nothing correlated.
  std::vector<std::optional<double>> aLagTenthsMs;
  // How much faster the out sink plays than the in sink, from the server's timing across the run.
  std::optional<double> dOutClockPpm;
  CONTINUITY continuity;
  // When each dropout was due, in seconds from the start of the stretch.
  std::vector<double> aDropoutSeconds;
};

// bOwnClocks: the sinks keep time each on its own, as PulseAudio's do; PipeWire drives both from one
// driver. tolerance: how far a sample may stray from the input's in the pass's format.
PASS_READING ReadPass(FRAMES in, FRAMES out, const WINDOW& window, double dWallSeconds, float tolerance, bool bOwnClocks);

struct RIG_READING {
  double dAlignmentErrorFrames = 0;  // the server's alignment of the two in recordings, against their frames
  CONTINUITY check;                  // the two recordings of the in monitor against each other
  size_t nOutUnseen = 0;             // frames of the stretch in holes of the out recording
  std::string strVoid;               // why no figure of the run stands; empty when the rig checked out
};

// The rig checks itself: its two recordings of the in monitor agree frame for frame, and the recordings
// cover the whole stretch, the out recording with every frame of the wall time and the in recordings up
// to the frame the last out frame came from. Holes, where a recorder missed the graph's cycles while the
// machine stalled, stand in their place: the frames in them are known not to have been seen, and they may
// make up at most a hundredth of the stretch.
RIG_READING CheckRig(FRAMES in, FRAMES reference, FRAMES out, const WINDOW& window, double dWallSeconds);

double Median(std::vector<double> values);
