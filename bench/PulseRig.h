// The rig as a client of a PulseAudio server (PulseAudio itself or PipeWire's).
// The signal is queued well ahead but the first sink keeps little of it, so that, like a microphone, it
// has a frame ready soon after it plays it. The second sink's monitor is recorded only while a program passes sound:
// a null sink with a recorder and no stream renders far ahead, and then cannot take that back when a
// stream arrives, which would add that lead to the lag.
#pragma once

#include <pulse/pulseaudio.h>

#include <cstddef>
#include <string>

#include "bench/MonitorRig.h"

class CPulseRig : public CMonitorRig {
public:
  // Connects to the server the environment names, starts playing into strInSink and recording its
  // monitor; throws std::runtime_error when the server or a sink is not there.
  CPulseRig(const std::string& strInSink, const std::string& strOutSink, double dCapacitySeconds);
  ~CPulseRig() override;
  CPulseRig(const CPulseRig&) = delete;
  CPulseRig& operator=(const CPulseRig&) = delete;

  bool WaitForOutStream(double dSeconds) override;
  void StartOut(double dCapacitySeconds) override;
  OFFSETS SampleOffsets() override;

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
  pa_threaded_mainloop* m_pLoop = nullptr;
  pa_context* m_pContext = nullptr;
  pa_stream* m_pPlayer = nullptr;
  // Recording the in, reference and out monitors.
  pa_stream* m_apRecorders[3] = {};
  size_t m_nPlayed = 0;
  bool m_bOutRunning = false;
};
