// Holds the lag between a record stream and a playback stream steady when their devices run on two
// clocks, by the playback stream's sample rate, as the server's own loopback does.
//
// Once a measurement (about once a second) of the lag between the streams:
// - The error (lag minus target) is smoothed: the last estimate is carried forward by what the rates
//   imply over the interval (the skew learnt minus the offset set), then moved a fifth of the way to
//   the measurement. This averages the server's timing jitter down to about a third without the delay
//   a plain average would add to the loop.
// - Until a skew has been learnt, inside a dead band around the target (kLagDeadBandUs, or
//   kNetworkLagDeadBandUs where a device of the pass is on another machine) nothing is learnt
//   and the rate is held, so on one clock the rate stays exactly nominal (and the pass bit-exact) while
//   the jitter stays below it.
// - The rate first leaves nominal only once the error has stayed beyond the band for kPatience
//   measurements in a row: leaving it means resampling from then on, and the lag measured on one clock
//   wanders for seconds at a time as the server retunes its devices' latencies.
// - Beyond the band, a proportional-integral law acts on the error past the band's edge: the integral
//   learns the relative rate that matches the clocks (the skew), the proportional part moves the lag
//   back. Both are gentle enough that a step stays small and the lag does not overshoot.
// - Once a skew has been learnt the band no longer applies: the pass is resampled from then on, and the
//   law acts on the whole error. Were the rate held inside the band, the proportional part it left the
//   band with would carry the lag over to the far edge, and the lag would swing across the band, a
//   millisecond each way, for good. Rates are whole hertz (about 21 ppm at 48 kHz), so the rate moves
//   between neighbours of the exact one, a hertz or a few at a time.
// - Each update moves the rate by at most 2 per mille of nominal, and never beyond 1 % off nominal.
// - Where the server itself matches the devices' clocks (PipeWire's graph resamples every device to one
//   driver), the rate is left nominal and only jumps are put right.
// - A stall adds or removes lag at once. By rate alone that takes long: at 1 % off nominal 10 ms go per
//   second, and with 2 per mille steps only 30 ms in the first 5 s. So when two measurements in a row
//   are off by more than kLagJumpUs the playback side skips captured frames or writes silence to put
//   the lag back at once; the learnt skew is kept, as the clocks have not changed. A single such
//   measurement is taken for an outlier and ignored.
// - A glitch the playback side knows of (its queue ran dry or overflowed) may move the lag in one step,
//   and steps are not drift: the first measurement after one that is beyond the band is put right at once.
//   The lag then settles for kSettlingMeasurements, as after a start (the server's timing of the stream
//   catches up over seconds), while nothing is learnt and the patience does not count; what is left
//   beyond the band once it has settled is put right too, and not taken for drift.
// - Such a step is put right by a catch-up where it can be: the playback rate leaves the one set by a
//   step, for just long enough to take the step away (kCatchUpSeconds at most: 10 ms at 2 per mille), and
//   then returns. Frames skipped or silence written would be heard as a second gap, a catch-up is not; so
//   a glitch on one clock, too, leaves the pass resampled for the catch-up rather than gapped twice (the
//   playback side then goes back to a stream the server does not resample, while no skew is learnt). At
//   a fixed rate, and for a step too large for a catch-up, frames are skipped or silence written instead.
#pragma once

#include <optional>

// Lag errors within this of the target leave the rate as it is.
constexpr double kLagDeadBandUs = 900.0;
// The same where a device of the pass is on another machine: a network sink's or source's latency, as
// its server reports it, wanders by a few milliseconds from one second to the next on a single clock.
constexpr double kNetworkLagDeadBandUs = 4000.0;
// Measurements in a row beyond the band before the rate first leaves nominal.
constexpr int kPatience = 10;
// Lag errors beyond this, twice in a row, are put right by skipping frames or writing silence.
constexpr double kLagJumpUs = 20000.0;

// What the controller keeps between measurements.
struct RATE_CONTROL {
  unsigned int nRate = 0;           // the playback rate last set, hertz; 0 before the first measurement
  double dErrorUs = 0.0;            // the smoothed lag error; a new controller takes the lag as on target
  double dSkew = 0.0;               // the relative rate offset learnt to match the clocks
  bool bBeyondJump = false;         // the last measurement was off by more than kLagJumpUs
  bool bFixedRate = false;          // the server matches the clocks: the rate stays nominal
  double dBandUs = kLagDeadBandUs;  // the dead band: lag errors within it leave the rate as it is
  int nBeyondBand = 0;              // measurements in a row beyond the band before the rate first moved
  bool bMoved = false;              // the rate has left nominal at least once
  bool bAfterStep = false;          // set by the caller: a glitch moved the lag since the last measurement
  int nSettling = 0;                // measurements left before the lag has settled after a glitch
  unsigned int nCatchUpRate = 0;    // the rate of a catch-up under way
  double dCatchUpUs = 0.0;          // the lag error it has still to take away
  double dCatchUpSeconds = 0.0;     // how long it still runs; 0 when none does
};

// What the playback side does after a measurement.
struct LAG_CORRECTION {
  unsigned int nRate;         // the playback stream's rate, whole hertz
  int nSkipFrames;            // > 0: drop so many captured frames now; < 0: write so many frames of silence
  unsigned int nCatchUpRate;  // with dCatchUpSeconds > 0: play at this rate for so long, then at nRate
  double dCatchUpSeconds;
};

// The longest a catch-up runs.
constexpr double kCatchUpSeconds = 5.0;

// The lag to hold, taken after a start: the streams settle for kSettlingMeasurements (a new stream's
// timing wanders by a few milliseconds for about that long), then the mean of the next
// kTargetMeasurements is the target. A glitch in that time moves the lag in a step that is not
// the pass's own: the readings before it are the target, and the step is put right at once; with none
// yet, the lag settles anew from the glitch on, once: where glitches keep coming (a machine that stalls
// every second), settling anew at each would keep the pass from ever taking a target, and so from ever
// holding its lag.
constexpr int kSettlingMeasurements = 6;
constexpr int kTargetMeasurements = 5;

struct LAG_TARGET {
  int nMeasurements = 0;      // measurements counted since the start, or since a glitch while settling
  double dSumUs = 0.0;        // the sum of those taken for the target
  double dTargetUs = 0.0;     // 0 until known
  bool bSettledAnew = false;  // a glitch while settling has started the settling again
};

// Takes one second's measurement while the target is not known: lagUs is empty when the second had no
// reading; bAfterStep says a glitch moved the lag since the last one. True when the glitch is to be put
// right at once, against the target just taken.
bool SettleLagTarget(LAG_TARGET& target, std::optional<double> lagUs, bool bAfterStep);

// The lag to hold, once taken, within what the playback stream asked of the server. A start or a glitch's
// reseat lands anywhere in the sink's cycle, so the playback latency settles anywhere from its queue alone
// to the queue and a whole sink period, and a reseat's burst can put it further. The target is kept
// between the queue with half the sink's period and the queue with all of it: one that landed short would
// leave the queue too thin to ride out a stall, one that landed long would add lag for good. A target
// within the dead band of that range is left as it is.
double LagTargetWithinAsked(double dTakenUs, double dQueueUs, double dSinkUs);

// Takes one measurement of the lag, dSecondsSinceLast after the one before, and says what to set.
LAG_CORRECTION AdaptPlaybackRate(RATE_CONTROL& state, double dLagUs, double dTargetLagUs, unsigned int nNominalRate,
                                 double dSecondsSinceLast);
