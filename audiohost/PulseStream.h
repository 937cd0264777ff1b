// A duplex stream on a PulseAudio server: each fragment the record stream delivers is handed to the
// callback at once and what it gives back is written to the playback stream, whose buffer is the
// only queue between the two. Its fill is held steady by the playback rate, so that two devices on
// two clocks neither drift apart nor run dry.
#pragma once

#include <pulse/pulseaudio.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "audiohost/LagMeter.h"
#include "audiohost/RateController.h"
#include "audiohost/ServerBackend.h"

class CPulseDuplex : public CServerStream {
public:
  // Connects both streams, corked; throws RtAudioError when the server or a device is not there.
  explicit CPulseDuplex(const SERVER_STREAM_REQUEST& request);
  ~CPulseDuplex() override;
  CPulseDuplex(const CPulseDuplex&) = delete;
  CPulseDuplex& operator=(const CPulseDuplex&) = delete;

  void SetActive(bool bActive) override;
  // Read on the owner's thread, the only one that changes it.
  bool IsActive() const override { return m_bActive; }

  // What the server's thread calls, with the loop's lock held; the state handlers also run on the
  // thread that connects, as a connection starts.
  void OnContextState();
  void OnStreamState(pa_stream* pStream);
  void OnRead();
  void OnServerInfo(const pa_server_info* pInfo);
  void OnXrun(pa_stream* pStream, RtAudioStreamStatus status);
  void OnStarted(pa_stream* pStream);
  void OnDeviceEvent(pa_subscription_event_type_t type, uint32_t nIndex);
  void OnMeasure();
  void OnCatchUpEnd();

private:
  void Connect();
  // Makes a playback stream at the rate given. One of a fixed rate is carried unchanged; one whose
  // rate may vary the server resamples even at the nominal rate, so a stream starts at a fixed rate
  // and is replaced by one that may vary when the clocks first call for another rate.
  pa_stream* MakePlayback(unsigned int nRate, bool bVariableRate, bool bCorked);
  // Keeps a lag target just taken within what the playback stream asked of the server.
  void KeepTargetWithinAsked();
  // Puts the stream that may vary, connected corked, in the place of the one that may not.
  void TakeNextPlayback();
  // Has the playback stream play at the rate given: asks for it at once, unless the stream has it already
  // or a stream to take its place connects, which then asks for it.
  void SetPlaybackRate(unsigned int nRate);
  void WaitUntil(const std::function<bool()>& done, const char* pszWhat);
  void Teardown();
  void ReportLost(const std::string& strWhy);
  // Hands frames to the callback and writes what it gives back.
  void Pass(const uint8_t* pInput, size_t nFrames);
  void WriteSilence(size_t nFrames);
  // After an overflow, marks for dropping what capture waits beyond its usual age.
  void DropStaleCapture();
  // Queues silence on a stream as it stands, whether or not the pass writes yet.
  void QueueSilence(pa_stream* pStream, size_t nBytes);
  // Adds the lag as it stands, from the record stream's device to the playback stream's, to the
  // second's readings.
  void SampleLag();
  // A glitch moved the lag in one step: the controller puts it right; bReseat: the next write is placed a
  // target ahead of what plays.
  void OnLagStep(bool bReseat);
  // Writes to the playback stream; at the start, after an overflow and after writes that landed behind
  // what plays, so that the write ends a target ahead of what plays now, which puts the lag back where it
  // was.
  void Write(const void* pData, size_t nBytes);

  SERVER_STREAM_REQUEST m_request;
  pa_sample_spec m_spec{};
  size_t m_nFrameBytes = 0;
  pa_buffer_attr m_recordAttr{};
  pa_buffer_attr m_playbackAttr{};
  pa_threaded_mainloop* m_pLoop = nullptr;
  pa_context* m_pContext = nullptr;
  pa_stream* m_pRecord = nullptr;
  pa_stream* m_pPlayback = nullptr;
  pa_stream* m_pNextPlayback = nullptr;      // its replacement, while it connects
  pa_stream* m_pDrainingPlayback = nullptr;  // the one replaced, while it plays out what it held
  bool m_bVariableRate = false;
  bool m_bNextVariableRate = false;  // the next playback stream's rate may vary
  unsigned int m_nRateAsked = 0;     // the rate the playback stream was made with or last asked for
  unsigned int m_nRateWanted = 0;    // the rate it is to play at
  pa_time_event* m_pMeasureTimer = nullptr;
  pa_time_event* m_pCatchUpTimer = nullptr;  // ends a catch-up of the lag under way
  bool m_bActive = false;
  bool m_bLost = false;
  bool m_bTimedOut = false;
  bool m_bServerKnown = false;
  bool m_bServerMatchesClocks = false;  // PipeWire's graph runs every device on one clock
  uint32_t m_nSourceIndex = PA_INVALID_INDEX;
  uint32_t m_nSinkIndex = PA_INVALID_INDEX;

  // The server thread's own.
  std::vector<uint8_t> m_aInput;
  std::vector<uint8_t> m_aOutput;
  std::vector<uint8_t> m_aHole;
  size_t m_nDropFrames = 0;     // captured frames still to drop, to take lag away
  size_t m_nUnpassedBytes = 0;  // captured audio dropped unpassed, whose place the next write skips
  bool m_bStarted = false;      // the sink has begun to take the playback stream since the start
  bool m_bReseat = false;       // the playback stream started or overflowed since the last write
  RtAudioStreamStatus m_nPendingStatus = 0;
  bool m_bCallbackEnded = false;
  double m_dStreamTime = 0.0;
  RATE_CONTROL m_rateControl;
  LAG_TARGET m_lagTarget;
  pa_usec_t m_nLastMeasuredUs = 0;  // when the controller last had a measurement
  CLagMeter m_lagMeter;
};
