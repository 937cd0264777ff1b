// A test client on a PulseAudio-compatible server: it plays a known signal into one null sink and
// records the monitors of the others, each stream on a thread of its own.
#pragma once

#include <RtAudio.h>

#include <pulse/simple.h>
#include <cstddef>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// The signal played on a channel at a frame, on the sample grid of the stream format under test, so
// that a stream in that format carries it unchanged through the server's 32-bit float; below 0.5 in
// magnitude.
float GridSignal(RtAudioFormat format, int nChannel, size_t nFrame);

// Records a sink's monitor in two float channels, on the server given or the one this process is
// pointed at.
class CMonitorRecorder {
public:
  CMonitorRecorder(const std::string& strSink, size_t nFrames, const std::string& strServer = {});
  ~CMonitorRecorder();
  size_t Recorded() const { return m_nRecorded.load(std::memory_order_acquire); }
  float Sample(int nChannel, size_t nFrame) const { return m_aRecord[nFrame * 2 + static_cast<size_t>(nChannel)]; }
  // The first frame at or after nFrom that is not silence, if any.
  std::optional<size_t> FirstSound(size_t nFrom) const;

private:
  void Run();

  pa_simple* m_pStream = nullptr;
  std::vector<float> m_aRecord;
  std::atomic<size_t> m_nRecorded{0};
  std::atomic<bool> m_bQuit{false};
  std::thread m_thread;
};

// Plays the signal for a format into a sink until it goes, on the server given or the one this process
// is pointed at.
class CSignalPlayer {
public:
  CSignalPlayer(const std::string& strSink, RtAudioFormat format, const std::string& strServer = {});
  ~CSignalPlayer();

private:
  void Run();

  pa_simple* m_pStream = nullptr;
  RtAudioFormat m_format;
  std::atomic<bool> m_bQuit{false};
  std::thread m_thread;
};

// Plays the signal into the input sink and records all three sinks; ready once the recordings flow
// and the signal can be heard on the input sink's monitor.
class CPulseTestClient {
public:
  // The servers the input sink (played into and recorded) and the output sink are on, as on two
  // machines; empty for the one this process is pointed at, which the default sink is recorded on.
  struct SERVERS {
    std::string strInput;
    std::string strOutput;
  };
  explicit CPulseTestClient(RtAudioFormat format, SERVERS servers = {});
  const CMonitorRecorder& Output() const { return *m_pOutput; }
  // Records the output sink's monitor anew, as after the sink was made again; its frames are matched
  // against the signal from about where it is played now.
  void RecordOutputAgain();
  const CMonitorRecorder& Spare() const { return *m_pSpare; }

  struct EXACT_RUN {
    std::ptrdiff_t nLag;
    size_t nFrames;
  };
  // The delay within ±nMaxLag at which the output repeats the signal sample for sample on both channels
  // for the most frames from nFrom on, counting up to nFrames. The delay is the output recording's frame
  // count less the signal's: the recording starts before the signal, but loses frames of its own while
  // a server reshapes its graph, so the count can fall below zero.
  EXACT_RUN LongestExactRun(size_t nFrom, size_t nFrames, size_t nMaxLag) const;
  // The delay, from 0 to nMaxLag, at which the output follows the signal for nFrames frames from nFrom
  // on as a resampled copy of it does, its sample values changed: the correlation with the signal is at
  // least 0.6 on both channels (a copy half a frame off has 0.64). The signal is noise, which a delay
  // of a frame more or less no longer matches, so the stretch must be short beside the frames a
  // resampler drifts by (one in a thousand at most): 512 frames do. None when no delay does.
  std::optional<std::ptrdiff_t> CarriedLag(size_t nFrom, size_t nFrames, size_t nMaxLag) const;
  // The same for the input sink's monitor, which the signal reaches without Zelvo.
  EXACT_RUN LongestExactInputRun(size_t nFrom, size_t nFrames, size_t nMaxLag) const;
  const CMonitorRecorder& Input() const { return *m_pInput; }
  // Waits for sound on the output from nFrom on, then for a stretch of it that repeats the signal
  // exactly within the first seconds; hiccups of the server may spoil some stretches, not all.
  void ExpectSignalFrom(size_t nFrom, size_t nStretch = 8192) const;
  // Waits out a stop with the worker's pause, then checks that only silence comes back.
  void ExpectSilenceAfterStop() const;

private:
  EXACT_RUN LongestExactRunIn(const CMonitorRecorder& recorder, size_t nBase, size_t nFrom, size_t nFrames, size_t nMaxLag) const;
  // Handles the toolkit's events until the output holds nFrames frames; true when it does in time.
  bool WaitForOutput(size_t nFrames) const;

  RtAudioFormat m_format;
  SERVERS m_servers;
  std::unique_ptr<CMonitorRecorder> m_pInput;
  std::unique_ptr<CMonitorRecorder> m_pOutput;
  size_t m_nOutputBase = 0;  // the input's recorded frames when the output's recording began
  std::unique_ptr<CMonitorRecorder> m_pSpare;
  std::unique_ptr<CSignalPlayer> m_pPlayer;
};
