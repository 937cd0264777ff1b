// A client of a PulseAudio server (PulseAudio itself or PipeWire's) for watching a pass across the loss
// and return of its output sink: it plays the known signal of CPulseRig into one sink, records that
// sink's monitor twice and a spare sink's monitor for the whole run, and records the output sink's
// monitor afresh after each return. Each recording notes when every chunk of it arrived, so that a
// frame's arrival, and the lag between two monitors, can be told in wall time.
#pragma once

#include <pulse/pulseaudio.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using HealClock = std::chrono::steady_clock;

// Interleaved stereo frames appended by the server's thread, with the arrival of each chunk; frames
// below Frames() stay where they are.
class CTimedRecording {
public:
  struct CHUNK {
    size_t nEnd;  // the frames recorded once the chunk was in
    HealClock::time_point at;
  };

  explicit CTimedRecording(size_t nCapacityFrames);
  size_t Frames() const { return m_nFrames.load(std::memory_order_acquire); }
  const float* Data() const { return m_pData.get(); }
  bool IsFull() const { return m_bFull.load(); }
  // Holes the server reported in the recording, filled with silence.
  size_t HoleFrames() const { return m_nHoleFrames.load(); }
  std::vector<CHUNK> Chunks() const;
  // nullptr appends silence for a hole.
  void Append(const float* pSamples, size_t nFrames, HealClock::time_point at);

private:
  size_t m_nCapacity;
  std::unique_ptr<float[]> m_pData;
  std::atomic<size_t> m_nFrames{0};
  std::atomic<size_t> m_nHoleFrames{0};
  std::atomic<bool> m_bFull{false};
  mutable std::mutex m_mutex;
  std::vector<CHUNK> m_aChunks;
};

class CHealRig {
public:
  static constexpr unsigned int kRate = 48000;

  // Connects to the server the environment names, plays into strInSink and records its monitor twice and
  // strSpareSink's monitor, each with room for the seconds given; throws std::runtime_error when the
  // server or a sink is not there.
  CHealRig(const std::string& strInSink, const std::string& strSpareSink, double dCapacitySeconds);
  ~CHealRig();
  CHealRig(const CHealRig&) = delete;
  CHealRig& operator=(const CHealRig&) = delete;

  // Waits, up to the seconds given, until the recordings of the in and spare monitors hold a quarter
  // second each; false when they do not.
  bool WaitForRecordings(double dSeconds);
  // Plays the first frames of the signal into a sink and waits until they have been played; false when
  // the sink did not take them.
  bool PlayBurst(const std::string& strSink, size_t nFrames);
  // Starts recording a sink's monitor into a new recording with room for the seconds given, trying for
  // up to the seconds given while the server does not know the monitor yet; false when it never did.
  bool StartOut(const std::string& strSink, double dCapacitySeconds, double dTrySeconds);
  // Ends the recording of the output sink's monitor and hands it over.
  std::unique_ptr<CTimedRecording> StopOut();
  const CTimedRecording* Out() const { return m_pOut.get(); }
  // Plays the signal into a sink at once and records its monitor into a new recording with room for
  // the seconds given: how soon a client that plays as a sink appears is heard there. False when the sink
  // could not be played into or recorded.
  bool StartFloor(const std::string& strSink, double dCapacitySeconds);
  std::unique_ptr<CTimedRecording> StopFloor();

  const CTimedRecording& In() const { return m_in; }
  const CTimedRecording& Reference() const { return m_reference; }
  const CTimedRecording& Spare() const { return m_spare; }
  // The signal frames written so far; the in monitor's frames are these, from some frame on.
  size_t Played() const { return m_nPlayed.load(); }

private:
  void Open(const std::string& strInSink, const std::string& strSpareSink);
  void Close();
  pa_stream* ConnectRecorder(const char* pszName, const std::string& strMonitor, CTimedRecording* pRecording);
  pa_stream* ConnectPlayer(const char* pszName, const std::string& strSink, const pa_buffer_attr& attr);
  static void Disconnect(pa_stream* pStream);
  bool WaitReady(pa_stream* pStream);
  static void OnSignal(pa_context*, void* pUser);
  static void OnStreamSignal(pa_stream*, void* pUser);
  static void OnWrite(pa_stream* pStream, size_t nBytes, void* pUser);
  static void OnFloorWrite(pa_stream* pStream, size_t nBytes, void* pUser);
  static void WriteSignal(pa_stream* pStream, size_t nBytes, std::atomic<size_t>& nPlayed);
  static void OnRead(pa_stream* pStream, size_t nBytes, void* pUser);

  CTimedRecording m_in;
  CTimedRecording m_reference;
  CTimedRecording m_spare;
  std::unique_ptr<CTimedRecording> m_pOut;
  pa_threaded_mainloop* m_pLoop = nullptr;
  pa_context* m_pContext = nullptr;
  pa_stream* m_pPlayer = nullptr;
  pa_stream* m_apRecorders[3] = {};
  pa_stream* m_pOutRecorder = nullptr;
  std::unique_ptr<CTimedRecording> m_pFloor;
  pa_stream* m_pFloorRecorder = nullptr;
  pa_stream* m_pFloorPlayer = nullptr;
  std::atomic<size_t> m_nFloorPlayed{0};
  std::atomic<size_t> m_nPlayed{0};
};
