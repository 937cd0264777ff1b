#include "audiohost/RateController.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

constexpr double kSmoothing = 0.2;        // weight of a new measurement in the smoothed error
constexpr double kProportional = 0.3e-6;  // relative rate offset per microsecond past the band
constexpr double kIntegral = 0.015e-6;    // learnt skew per microsecond past the band per second
constexpr double kMaxOffset = 0.01;       // bound of the rate, relative to nominal
constexpr double kMaxStep = 0.002;        // largest move of the rate per update, relative to nominal

// The error beyond the dead band, signed; 0 inside it.
double ErrorPastBand(double dErrorUs, double dBandUs) {
  if (std::abs(dErrorUs) <= dBandUs) return 0.0;
  return dErrorUs > 0 ? dErrorUs - dBandUs : dErrorUs + dBandUs;
}

// The whole-hertz rate for a relative offset, within a step of the last rate and the bound.
unsigned int LimitRate(double dOffset, unsigned int nLastRate, unsigned int nNominalRate) {
  const double dNominal = nNominalRate;
  const double dStep = std::floor(dNominal * kMaxStep);
  const double dWanted = std::round(dNominal * (1.0 + dOffset));
  const double dStepped = std::clamp(dWanted, nLastRate - dStep, nLastRate + dStep);
  const double dBound = std::floor(dNominal * kMaxOffset);
  return static_cast<unsigned int>(std::clamp(dStepped, dNominal - dBound, dNominal + dBound));
}

// The frames that make up a lag error.
int FramesFor(double dErrorUs, unsigned int nNominalRate) {
  return static_cast<int>(std::lround(dErrorUs * 1e-6 * nNominalRate));
}

// The rate set, and the catch-up under way if there is one.
LAG_CORRECTION Keep(const RATE_CONTROL& state) { return {state.nRate, 0, state.nCatchUpRate, state.dCatchUpSeconds}; }

void EndCatchUp(RATE_CONTROL& state) {
  state.nCatchUpRate = 0;
  state.dCatchUpUs = 0.0;
  state.dCatchUpSeconds = 0.0;
}

// Moves a catch-up under way on by an interval.
void AdvanceCatchUp(RATE_CONTROL& state, double dSeconds) {
  if (state.dCatchUpSeconds <= 0.0) return;
  state.dCatchUpUs -= state.dCatchUpUs * std::min(1.0, dSeconds / state.dCatchUpSeconds);
  state.dCatchUpSeconds = std::max(0.0, state.dCatchUpSeconds - dSeconds);
  if (state.dCatchUpSeconds == 0.0) EndCatchUp(state);
}

// A step in the lag is being put right: the error, the counts and a catch-up under way start anew; the
// rate and the skew learnt stay as they are.
void StartAnew(RATE_CONTROL& state) {
  state.bBeyondJump = false;
  state.dErrorUs = 0.0;
  state.nBeyondBand = 0;
  EndCatchUp(state);
}

// A step in the lag put right at once in frames.
LAG_CORRECTION PutRightInFrames(RATE_CONTROL& state, double dErrorUs, unsigned int nNominalRate) {
  StartAnew(state);
  return {state.nRate, FramesFor(dErrorUs, nNominalRate), 0, 0.0};
}

// A step in the lag put right by a catch-up where it can be, else in frames. A catch-up moves the rate by
// a whole step, so that it is over as soon as can be.
LAG_CORRECTION PutRight(RATE_CONTROL& state, double dErrorUs, unsigned int nNominalRate) {
  const double dFrames = dErrorUs * 1e-6 * nNominalRate;
  const double dNominal = nNominalRate;
  const double dStep = std::floor(dNominal * kMaxStep);
  const double dCatchUpRate = state.nRate + std::copysign(dStep, dFrames);
  const double dSeconds = std::abs(dFrames) / dStep;
  if (state.bFixedRate || dSeconds > kCatchUpSeconds || std::abs(dCatchUpRate - dNominal) > std::floor(dNominal * kMaxOffset))
    return PutRightInFrames(state, dErrorUs, nNominalRate);
  StartAnew(state);
  state.bMoved = true;
  state.nCatchUpRate = static_cast<unsigned int>(dCatchUpRate);
  state.dCatchUpUs = dErrorUs;
  state.dCatchUpSeconds = dSeconds;
  return Keep(state);
}

}  // namespace

LAG_CORRECTION AdaptPlaybackRate(RATE_CONTROL& state, double dLagUs, double dTargetLagUs, unsigned int nNominalRate,
                                 double dSecondsSinceLast) {
  const double dMeasuredUs = dLagUs - dTargetLagUs;
  if (state.nRate == 0) state.nRate = nNominalRate;
  AdvanceCatchUp(state, dSecondsSinceLast);
  if (std::exchange(state.bAfterStep, false)) {
    // The glitch placed the lag anew: what a catch-up under way had still to do no longer applies.
    EndCatchUp(state);
    state.nSettling = kSettlingMeasurements;
    if (std::abs(dMeasuredUs) > state.dBandUs) return PutRight(state, dMeasuredUs, nNominalRate);
  }
  if (std::abs(dMeasuredUs) > kLagJumpUs) {
    if (!state.bBeyondJump) {
      state.bBeyondJump = true;
      return Keep(state);
    }
    return PutRightInFrames(state, dMeasuredUs, nNominalRate);
  }
  state.bBeyondJump = false;
  // The error the lag will have once a catch-up under way is over: the smoothed error is that one.
  const double dLeftUs = dMeasuredUs - state.dCatchUpUs;
  if (state.nSettling > 0) {
    if (--state.nSettling > 0) return Keep(state);
    if (std::abs(dLeftUs) > state.dBandUs) return PutRight(state, dMeasuredUs, nNominalRate);
    // The smoothed error starts again from where the lag settled.
    state.dErrorUs = dLeftUs;
    state.nBeyondBand = 0;
    return Keep(state);
  }
  if (state.bFixedRate) return Keep(state);

  const double dOffset = (static_cast<double>(state.nRate) - nNominalRate) / nNominalRate;
  const double dPredictedUs = state.dErrorUs + (state.dSkew - dOffset) * dSecondsSinceLast * 1e6;
  state.dErrorUs = dPredictedUs + kSmoothing * (dLeftUs - dPredictedUs);

  // Once a skew is learnt the pass is resampled for good, and the law acts on the whole error: held only
  // past the band, the lag would wander from one edge of it to the other.
  const double dPastUs = state.dSkew != 0.0 ? state.dErrorUs : ErrorPastBand(state.dErrorUs, state.dBandUs);
  state.nBeyondBand = dPastUs == 0.0 ? 0 : state.nBeyondBand + 1;
  if (dPastUs == 0.0 || (!state.bMoved && state.nBeyondBand < kPatience)) return Keep(state);
  state.bMoved = true;
  state.dSkew = std::clamp(state.dSkew + kIntegral * dPastUs * dSecondsSinceLast, -kMaxOffset, kMaxOffset);
  state.nRate = LimitRate(state.dSkew + kProportional * dPastUs, state.nRate, nNominalRate);
  return Keep(state);
}

double LagTargetWithinAsked(double dTakenUs, double dQueueUs, double dSinkUs) {
  const double dHeldUs = std::clamp(dTakenUs, dQueueUs + dSinkUs / 2, dQueueUs + dSinkUs);
  return std::abs(dHeldUs - dTakenUs) > kLagDeadBandUs ? dHeldUs : dTakenUs;
}

bool SettleLagTarget(LAG_TARGET& target, std::optional<double> lagUs, bool bAfterStep) {
  if (bAfterStep) {
    if (target.nMeasurements <= kSettlingMeasurements) {
      if (!target.bSettledAnew) target = {.bSettledAnew = true};
      return false;
    }
  } else {
    if (!lagUs || ++target.nMeasurements <= kSettlingMeasurements) return false;
    target.dSumUs += *lagUs;
    if (target.nMeasurements < kSettlingMeasurements + kTargetMeasurements) return false;
  }
  target.dTargetUs = std::max(target.dSumUs / (target.nMeasurements - kSettlingMeasurements), 1.0);
  return bAfterStep;
}
