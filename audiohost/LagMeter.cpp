#include "audiohost/LagMeter.h"

#include <algorithm>
#include <utility>

namespace {

// The middle of the samples, which it reorders; there is at least one.
double Median(std::vector<double>& aSamples) {
  const auto middle = aSamples.begin() + static_cast<std::ptrdiff_t>(aSamples.size() / 2);
  std::nth_element(aSamples.begin(), middle, aSamples.end());
  return *middle;
}

}  // namespace

void CLagMeter::Restart() {
  m_aLagUs.clear();
  m_aRecordUs.clear();
  m_recordLatencyUs.reset();
  m_bSkip = false;
  m_nReadings = 0;
  m_nReadingsBehind = 0;
  m_behindSinceUs.reset();
}

bool CLagMeter::Add(double dPlaybackUs, double dSinkUs, double dRecordUs, double dNowUs) {
  ++m_nReadings;
  bool bStep = false;
  if (dPlaybackUs <= dSinkUs) {
    ++m_nReadingsBehind;
    if (!m_behindSinceUs) {
      m_behindSinceUs = dNowUs;
    } else if (dNowUs - *m_behindSinceUs >= kBehindStepUs) {
      m_behindSinceUs.reset();
      m_bSkip = true;
      bStep = true;
    }
  } else {
    m_behindSinceUs.reset();
  }
  // A playback latency of nothing or less means the stream's clock has run past all that was written:
  // after a glitch, until the next write lands. It is not the lag.
  if (dPlaybackUs > 0.0) {
    // The lag held is the playback stream's latency. The record stream is read as soon as audio arrives,
    // so what two clocks drift apart gathers in the playback queue alone; and the record stream's reading,
    // interpolated by the client, wanders by several milliseconds for tens of seconds after a start while
    // the sound itself keeps one lag.
    m_aLagUs.push_back(dPlaybackUs);
    m_aRecordUs.push_back(dRecordUs);
  }
  return bStep;
}

CLagMeter::SECOND CLagMeter::EndSecond(bool bStarted) {
  SECOND second;
  // Every reading of the second found the sink past all that was written: the server played on through
  // time whose audio never reached the stream (captured while the pass was held up for longer than the
  // record queue holds, or passed over by PipeWire's server with a cycle of silence). Each write then
  // lands in time already played, and with no more written than plays, none ever catches up.
  second.bStep = m_nReadings > 0 && m_nReadingsBehind == m_nReadings;
  const bool bSkip = std::exchange(m_bSkip, false) || second.bStep;
  if (!m_aLagUs.empty() && !bSkip && bStarted) {
    // The median of the second's readings: a single reading jitters by as much as the devices' periods,
    // and a stall of the server's thread makes a few readings far off.
    second.lagUs = Median(m_aLagUs);
    m_recordLatencyUs = Median(m_aRecordUs);
  }
  m_aLagUs.clear();
  m_aRecordUs.clear();
  m_nReadings = 0;
  m_nReadingsBehind = 0;
  return second;
}
