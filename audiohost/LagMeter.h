// The lag of a duplex pass as the server's timing tells it, beside the rate controller that holds it:
// readings go in as they are taken, one figure a second comes out, and a step of the lag (the sink found
// past all that was written, so that writes land in time already played) is told once, where it is
// found.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

// The sink found past all that was written for this long on end: the writes land in time already
// played, and the next is placed a target ahead at once.
constexpr double kBehindStepUs = 100000.0;

class CLagMeter {
public:
  // A reading, at a time on a clock in microseconds: the playback stream's latency, the sink's, and the
  // record stream's. True when it finds a step: every reading has found the sink behind for kBehindStepUs.
  // The second it falls in is then not taken.
  bool Add(double dPlaybackUs, double dSinkUs, double dRecordUs, double dNowUs);
  // A new start: what was read before it is forgotten.
  void Restart();
  // A glitch the pass knows of moved the lag: the second's readings straddle it and are not taken.
  void SkipSecond() { m_bSkip = true; }

  struct SECOND {
    std::optional<double> lagUs;  // the median of the second's readings; none when it had none or was not taken
    bool bStep = false;           // every reading of the second found the sink behind: a step, told here once
  };
  // Ends a second: its figure, taken only once the sink has begun to take the playback stream.
  SECOND EndSecond(bool bStarted);
  // The record stream's latency: the median over the last second taken.
  std::optional<double> RecordLatencyUs() const { return m_recordLatencyUs; }
  // The playback stream's timing from before a change of its rate would count what played at the new
  // rate: no reading is taken until a timing after the change has come.
  void SetTimingStale(bool bStale) { m_bTimingStale = bStale; }
  bool IsTimingStale() const { return m_bTimingStale; }

private:
  std::vector<double> m_aLagUs;     // the playback stream's latency, read after each write
  std::vector<double> m_aRecordUs;  // the record stream's, at the same times
  std::optional<double> m_recordLatencyUs;
  bool m_bTimingStale = false;
  bool m_bSkip = false;
  int m_nReadings = 0;        // this second's
  int m_nReadingsBehind = 0;  // of which found the sink past all that was written
  std::optional<double> m_behindSinceUs;
};
