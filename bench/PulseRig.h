// A client of a PulseAudio server (PulseAudio itself or PipeWire's) that plays a known signal into one
// sink and records the monitors of that sink and of another, so that what a program passing sound from
// the first sink's monitor to the second sink did can be read back: the lag, and every frame.
// The signal is queued well ahead but the first sink keeps little of it, so that, like a microphone, it
// has a frame ready soon after it plays it. The second sink's monitor is recorded only while a program passes sound:
// a null sink with a recorder and no stream renders far ahead, and then cannot take that back when a
// stream arrives, which would add that lead to the lag.
#pragma once

#include <pulse/pulseaudio.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>

// Interleaved stereo frames appended by the server's thread and read by another: frames below Frames()
// stay where they are.
class CRecording {
public:
  explicit CRecording(size_t nCapacityFrames);
  size_t Frames() const { return m_nFrames.load(std::memory_order_acquire); }
  const float* Data() const { return m_pData.get(); }
  bool IsFull() const { return m_bFull.load(); }
  // Appends interleaved stereo samples; nullptr appends silence (a hole the server reported).
  void Append(const float* pSamples, size_t nFrames);

private:
  size_t m_nCapacity;
  std::unique_ptr<float[]> m_pData;
  std::atomic<size_t> m_nFrames{0};
  std::atomic<bool> m_bFull{false};
};

class CPulseRig {
public:
  static constexpr unsigned int kRate = 48000;

  // The signal on a channel at a frame: noise below 0.45 in magnitude, different on each channel.
  static float Signal(int nChannel, size_t nFrame);

  // Connects to the server the environment names, starts playing into strInSink and recording its
  // monitor; throws std::runtime_error when the server or a sink is not there.
  CPulseRig(const std::string& strInSink, const std::string& strOutSink, double dCapacitySeconds);
  ~CPulseRig();
  CPulseRig(const CPulseRig&) = delete;
  CPulseRig& operator=(const CPulseRig&) = delete;

  // Waits, up to the seconds given, until both recordings of the in monitor hold a quarter second; false
  // when they do not. Through PipeWire's PulseAudio server a recording can start seconds after it was
  // connected.
  bool WaitForInRecordings(double dSeconds);
  // Waits, up to the seconds given, until a stream plays into the out sink; false when none does.
  bool WaitForOutStream(double dSeconds);
  // Starts recording the out sink's monitor, once, with room for the seconds given.
  void StartOut(double dCapacitySeconds);

  // The monitor of the sink played into, the same monitor recorded a second time (to calibrate the
  // alignment below), and the monitor of the sink the passing program plays into.
  const CRecording& In() const { return m_in; }
  const CRecording& Reference() const { return m_reference; }
  const CRecording& Out() const { return *m_pOut; }

  // From the server's timing: the frame index of the out recording that the sink behind it plays at an
  // instant, minus that of the in recording at the same instant; and the same for the reference
  // recording. Empty when the timing is not known or the out monitor is not being recorded.
  struct OFFSETS {
    bool bKnown = false;
    double dOut = 0;
    double dReference = 0;
  };
  OFFSETS SampleOffsets();

private:
  void Open(const std::string& strInSink);
  void Close();
  // A recording stream when pRecording is given, else the signal's playback stream.
  pa_stream* Connect(const char* pszName, const std::string& strDevice, CRecording* pRecording);
  static void Disconnect(pa_stream* pStream);
  bool WaitReady(pa_stream* pStream);
  static void OnContextState(pa_context* pContext, void* pUser);
  static void OnStreamState(pa_stream* pStream, void* pUser);
  static void OnTimingUpdated(pa_stream* pStream, int nSuccess, void* pUser);
  static void OnSinkInfo(pa_context* pContext, const pa_sink_info* pInfo, int nEnd, void* pUser);
  static void OnWrite(pa_stream* pStream, size_t nBytes, void* pUser);
  static void OnRead(pa_stream* pStream, size_t nBytes, void* pUser);

  std::string m_strOutSink;
  CRecording m_in;
  CRecording m_reference;
  std::unique_ptr<CRecording> m_pOut;
  pa_threaded_mainloop* m_pLoop = nullptr;
  pa_context* m_pContext = nullptr;
  pa_stream* m_pPlayer = nullptr;
  // Recording the in, reference and out monitors.
  pa_stream* m_apRecorders[3] = {};
  size_t m_nPlayed = 0;
  bool m_bOutRunning = false;
};
