#include "audiohost/PulseStream.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <cassert>
#include <cstring>
#include <optional>
#include <utility>

namespace {

constexpr pa_usec_t kConnectTimeoutUs = 5 * PA_USEC_PER_SEC;
constexpr pa_usec_t kMeasurePeriodUs = PA_USEC_PER_SEC;
constexpr pa_stream_flags_t kStreamFlags =
    static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE | PA_STREAM_START_CORKED |
                                   PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_INTERPOLATE_TIMING);

pa_sample_format_t PulseFormat(RtAudioFormat format) {
  switch (format) {
  case RTAUDIO_SINT16: return PA_SAMPLE_S16NE;
  case RTAUDIO_SINT24: return PA_SAMPLE_S24NE;
  case RTAUDIO_SINT32: return PA_SAMPLE_S32NE;
  case RTAUDIO_FLOAT32: return PA_SAMPLE_FLOAT32NE;
  default: throw RtAudioError("PulseAudio carries no such samples; open them as 32-bit float.", RtAudioError::INVALID_PARAMETER);
  }
}

CPulseDuplex* Self(void* pData) { return static_cast<CPulseDuplex*>(pData); }

// Operations whose end nothing waits for; a stream or server that has gone starts none.
void Forget(pa_operation* pOperation) {
  if (pOperation) pa_operation_unref(pOperation);
}

void Close(pa_stream*& pStream) {
  if (!pStream) return;
  pa_stream_set_state_callback(pStream, nullptr, nullptr);
  pa_stream_disconnect(pStream);
  pa_stream_unref(pStream);
  pStream = nullptr;
}

// The loop thread carries the sound from capture to playback, and the playback queue holds only a few
// milliseconds: on a busy machine a thread of ordinary priority waits for a core longer than that. It
// takes a real-time priority just below that of PulseAudio's own device threads (5 by default), so
// that it never delays the devices; where the process may not, it keeps the priority it has.
constexpr int kLoopThreadPriority = 4;

void RaiseLoopThread(pa_mainloop_api*, void*) {
  sched_param param{};
  param.sched_priority = kLoopThreadPriority;
  pthread_setschedparam(pthread_self(), SCHED_FIFO | SCHED_RESET_ON_FORK, &param);
}

void FreeTimer(pa_threaded_mainloop* pLoop, pa_time_event*& pTimer) {
  if (pTimer) pa_threaded_mainloop_get_api(pLoop)->time_free(pTimer);
  pTimer = nullptr;
}

// What a playback stream holds ahead of what is heard: what it has queued beyond what the sink has read,
// and what the sink holds, less what has played since the timing was taken. Only the queue is converted
// at the stream's rate.
double PlaybackLatencyUs(int64_t nQueuedBytes, double dBytesPerSecond, double dSinkUs, double dAgeUs) {
  return static_cast<double>(nQueuedBytes) / dBytesPerSecond * 1e6 + dSinkUs - dAgeUs;
}

double SignedUs(pa_usec_t nUs, int nNegative) { return nNegative ? -static_cast<double>(nUs) : static_cast<double>(nUs); }

}  // namespace

CPulseDuplex::CPulseDuplex(const SERVER_STREAM_REQUEST& request) : m_request(request) {
  if (request.input.nChannels != request.output.nChannels)
    throw RtAudioError("the input and output must have as many channels.", RtAudioError::INVALID_PARAMETER);
  m_spec = {PulseFormat(request.format), request.nRate, static_cast<uint8_t>(request.input.nChannels)};
  if (!pa_sample_spec_valid(&m_spec))
    throw RtAudioError("PulseAudio cannot carry such a stream.", RtAudioError::INVALID_PARAMETER);
  m_nFrameBytes = pa_frame_size(&m_spec);
  m_nRateAsked = request.nRate;
  // The record stream delivers half a buffer (a fragment) at a time. The playback stream asks for four
  // fragments in all, refilled a fragment at a time: the server gives the sink the target less two
  // steps, halved (one fragment), and queues the other three for the stream. Those three carry the pass
  // over a stall of the server's or this thread of up to about 17 ms at 48 kHz, and over PipeWire's
  // PulseAudio server passing captured audio on in quanta of its own, while the lag stays within about
  // four fragments. Both bound their queues, so no backlog can build up on the server; the playback
  // queue takes six fragments beyond its target, room for the burst a stall of the server's thread
  // delivers at once, which the sink then plays out as fast as it catches up.
  const unsigned int nFragmentFrames = std::max(request.nFrames / 2, 32u);
  const auto nFragment = static_cast<uint32_t>(nFragmentFrames * m_nFrameBytes);
  m_recordAttr = {8 * nFragment, static_cast<uint32_t>(-1), static_cast<uint32_t>(-1), static_cast<uint32_t>(-1), nFragment};
  m_playbackAttr = {10 * nFragment, 4 * nFragment, 0, nFragment, static_cast<uint32_t>(-1)};
  // A sink that carries the sound to another machine (a tunnel) gives the far server's stream the
  // latency it is asked for as that stream's whole buffer, which at one fragment runs dry whenever the
  // link is a few milliseconds late: it is asked for two, with the same queue of three fragments ahead
  // of it (the server's split of the target, less a step of half a fragment twice, halved).
  if (request.output.bNetwork)
    m_playbackAttr = {10 * nFragment, 5 * nFragment, 0, static_cast<uint32_t>(nFragmentFrames / 2 * m_nFrameBytes),
                      static_cast<uint32_t>(-1)};
  try {
    Connect();
  } catch (...) {
    Teardown();
    throw;
  }
}

CPulseDuplex::~CPulseDuplex() { Teardown(); }

void CPulseDuplex::WaitUntil(const std::function<bool()>& done, const char* pszWhat) {
  while (!done() && !m_bTimedOut) pa_threaded_mainloop_wait(m_pLoop);
  if (done()) return;
  pa_threaded_mainloop_unlock(m_pLoop);
  throw RtAudioError(pszWhat, RtAudioError::SYSTEM_ERROR);
}

pa_stream* CPulseDuplex::MakePlayback(unsigned int nRate, bool bVariableRate, bool bCorked) {
  pa_sample_spec spec = m_spec;
  spec.rate = nRate;
  pa_stream* pStream = pa_stream_new(m_pContext, (m_request.strName + " output").c_str(), &spec, nullptr);
  if (!pStream) return nullptr;
  pa_stream_set_state_callback(
      pStream, [](pa_stream* p, void* pData) { Self(pData)->OnStreamState(p); }, this);
  pa_stream_set_underflow_callback(
      pStream, [](pa_stream* p, void* pData) { Self(pData)->OnXrun(p, RTAUDIO_OUTPUT_UNDERFLOW); }, this);
  pa_stream_set_overflow_callback(
      pStream, [](pa_stream* p, void* pData) { Self(pData)->OnXrun(p, RTAUDIO_INPUT_OVERFLOW); }, this);
  pa_stream_set_started_callback(
      pStream, [](pa_stream* p, void* pData) { Self(pData)->OnStarted(p); }, this);
  auto flags = static_cast<pa_stream_flags_t>(kStreamFlags | (bVariableRate ? PA_STREAM_VARIABLE_RATE : 0));
  if (!bCorked) flags = static_cast<pa_stream_flags_t>(flags & ~PA_STREAM_START_CORKED);
  if (pa_stream_connect_playback(pStream, m_request.output.strNode.c_str(), &m_playbackAttr, flags, nullptr, nullptr) < 0) {
    pa_stream_unref(pStream);
    return nullptr;
  }
  return pStream;
}

void CPulseDuplex::Connect() {
  m_pLoop = pa_threaded_mainloop_new();
  if (!m_pLoop || pa_threaded_mainloop_start(m_pLoop) < 0)
    throw RtAudioError("the PulseAudio stream's thread could not be started.", RtAudioError::THREAD_ERROR);
  pa_threaded_mainloop_lock(m_pLoop);
  pa_mainloop_api_once(pa_threaded_mainloop_get_api(m_pLoop), RaiseLoopThread, nullptr);
  const auto fail = [this](const std::string& strText) {
    pa_threaded_mainloop_unlock(m_pLoop);
    throw RtAudioError(strText, RtAudioError::SYSTEM_ERROR);
  };
  m_pContext = pa_context_new(pa_threaded_mainloop_get_api(m_pLoop), m_request.strName.c_str());
  if (!m_pContext) fail("the PulseAudio connection could not be made.");
  pa_context_set_state_callback(
      m_pContext, [](pa_context*, void* pData) { Self(pData)->OnContextState(); }, this);
  if (pa_context_connect(m_pContext, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
    fail("no PulseAudio server is running (the audio interface is pulseaudio).");
  pa_time_event* pDeadline = pa_context_rttime_new(
      m_pContext, pa_rtclock_now() + kConnectTimeoutUs,
      [](pa_mainloop_api*, pa_time_event*, const timeval*, void* pData) {
        Self(pData)->m_bTimedOut = true;
        pa_threaded_mainloop_signal(Self(pData)->m_pLoop, 0);
      },
      this);
  const auto contextSettled = [this] {
    const pa_context_state_t state = pa_context_get_state(m_pContext);
    return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
  };
  WaitUntil(contextSettled, "the PulseAudio server did not answer.");
  if (pa_context_get_state(m_pContext) != PA_CONTEXT_READY)
    fail("no PulseAudio server is running (the audio interface is pulseaudio).");
  Forget(pa_context_get_server_info(
      m_pContext, [](pa_context*, const pa_server_info* pInfo, void* pData) { Self(pData)->OnServerInfo(pInfo); }, this));
  WaitUntil([this] { return m_bServerKnown; }, "the PulseAudio server did not answer.");

  pa_context_set_subscribe_callback(
      m_pContext,
      [](pa_context*, pa_subscription_event_type_t type, uint32_t nIndex, void* pData) {
        Self(pData)->OnDeviceEvent(type, nIndex);
      },
      this);
  Forget(pa_context_subscribe(
      m_pContext,
      static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SERVER),
      nullptr, nullptr));

  m_pRecord = pa_stream_new(m_pContext, (m_request.strName + " input").c_str(), &m_spec, nullptr);
  if (!m_pRecord) fail("the PulseAudio streams could not be made.");
  pa_stream_set_state_callback(
      m_pRecord, [](pa_stream* p, void* pData) { Self(pData)->OnStreamState(p); }, this);
  pa_stream_set_read_callback(
      m_pRecord, [](pa_stream*, size_t, void* pData) { Self(pData)->OnRead(); }, this);
  const std::string strSource = m_request.input.strNode + (m_request.input.bMonitor ? ".monitor" : "");
  if (pa_stream_connect_record(m_pRecord, strSource.c_str(), &m_recordAttr, kStreamFlags) < 0)
    fail("the PulseAudio record stream could not be connected.");
  m_pPlayback = MakePlayback(m_request.nRate, false, true);
  if (!m_pPlayback) fail("the PulseAudio playback stream could not be connected.");
  const auto streamsSettled = [this] {
    for (pa_stream* pStream : {m_pRecord, m_pPlayback}) {
      const pa_stream_state_t state = pa_stream_get_state(pStream);
      if (state != PA_STREAM_READY && PA_STREAM_IS_GOOD(state)) return false;
    }
    return true;
  };
  WaitUntil(streamsSettled, "the PulseAudio server did not take the streams in time.");
  if (pa_stream_get_state(m_pRecord) != PA_STREAM_READY)
    fail("the input device \"" + m_request.input.strShown + "\" is not available.");
  if (pa_stream_get_state(m_pPlayback) != PA_STREAM_READY)
    fail("the output device \"" + m_request.output.strShown + "\" is not available.");
  pa_context_rttime_restart(m_pContext, pDeadline, PA_USEC_INVALID);
  m_nSourceIndex = pa_stream_get_device_index(m_pRecord);
  m_nSinkIndex = pa_stream_get_device_index(m_pPlayback);
  pa_threaded_mainloop_unlock(m_pLoop);
}

void CPulseDuplex::Teardown() {
  if (m_pLoop) {
    pa_threaded_mainloop_lock(m_pLoop);
    for (pa_stream** ppStream : {&m_pRecord, &m_pPlayback, &m_pNextPlayback, &m_pDrainingPlayback}) Close(*ppStream);
    FreeTimer(m_pLoop, m_pMeasureTimer);
    FreeTimer(m_pLoop, m_pCatchUpTimer);
    if (m_pContext) {
      pa_context_disconnect(m_pContext);
      pa_context_unref(m_pContext);
      m_pContext = nullptr;
    }
    pa_threaded_mainloop_unlock(m_pLoop);
    pa_threaded_mainloop_stop(m_pLoop);
    pa_threaded_mainloop_free(m_pLoop);
    m_pLoop = nullptr;
  }
}

void CPulseDuplex::SetActive(bool bActive) {
  pa_threaded_mainloop_lock(m_pLoop);
  if (bActive && !m_bActive) {
    // What the record stream holds from before is not passed; the playback starts its target ahead.
    // Nothing more is written until the sink takes the stream: a null sink that was idle starts it only
    // when the lead it had rendered runs out, up to a second later.
    Forget(pa_stream_flush(m_pRecord, nullptr, nullptr));
    QueueSilence(m_pPlayback, pa_stream_get_buffer_attr(m_pPlayback)->tlength);
    m_bStarted = false;
    m_rateControl = {};
    m_rateControl.bFixedRate = m_bServerMatchesClocks;
    if (m_request.input.bNetwork || m_request.output.bNetwork) m_rateControl.dBandUs = kNetworkLagDeadBandUs;
    m_lagTarget = {};
    m_lagMeter.Restart();
    m_bReseat = false;
    m_nUnpassedBytes = 0;
    m_nRateWanted = m_nRateAsked;
    m_pMeasureTimer = pa_context_rttime_new(
        m_pContext, pa_rtclock_now() + kMeasurePeriodUs,
        [](pa_mainloop_api*, pa_time_event*, const timeval*, void* pData) { Self(pData)->OnMeasure(); }, this);
    m_pCatchUpTimer = pa_context_rttime_new(
        m_pContext, PA_USEC_INVALID,
        [](pa_mainloop_api*, pa_time_event*, const timeval*, void* pData) { Self(pData)->OnCatchUpEnd(); }, this);
  } else if (!bActive && m_bActive) {
    FreeTimer(m_pLoop, m_pMeasureTimer);
    FreeTimer(m_pLoop, m_pCatchUpTimer);
    Close(m_pNextPlayback);
    Close(m_pDrainingPlayback);
  }
  for (pa_stream* pStream : {m_pRecord, m_pPlayback}) Forget(pa_stream_cork(pStream, bActive ? 0 : 1, nullptr, nullptr));
  if (!bActive) Forget(pa_stream_flush(m_pPlayback, nullptr, nullptr));
  m_bActive = bActive;
  pa_threaded_mainloop_unlock(m_pLoop);
}

void CPulseDuplex::WriteSilence(size_t nFrames) {
  if (!nFrames) return;
  m_aOutput.assign(nFrames * m_nFrameBytes, 0);
  Write(m_aOutput.data(), m_aOutput.size());
}

void CPulseDuplex::QueueSilence(pa_stream* pStream, size_t nBytes) {
  if (!nBytes) return;
  m_aOutput.assign(nBytes, 0);
  pa_stream_write(pStream, m_aOutput.data(), nBytes, nullptr, 0, PA_SEEK_RELATIVE);
}

void CPulseDuplex::Write(const void* pData, size_t nBytes) {
  if (!m_bStarted) return;
  if (!m_bReseat) {
    pa_stream_write(m_pPlayback, pData, nBytes, nullptr, static_cast<int64_t>(std::exchange(m_nUnpassedBytes, 0)),
                    PA_SEEK_RELATIVE);
    return;
  }
  // At the start the queue may hold anything from before; after it overflowed, the server's write position
  // runs ahead of what it holds, so every later write would overflow too; once writes land behind what
  // plays, every later one would too. Each way this write is placed a target ahead of what plays now, and
  // the gap up to it plays as silence.
  m_bReseat = false;
  m_nUnpassedBytes = 0;
  const auto nTarget = static_cast<int64_t>(pa_stream_get_buffer_attr(m_pPlayback)->tlength);
  const int64_t nOffset = std::max<int64_t>(0, nTarget - static_cast<int64_t>(nBytes));
  pa_stream_write(m_pPlayback, pData, nBytes, nullptr, nOffset, PA_SEEK_RELATIVE_ON_READ);
}

void CPulseDuplex::Pass(const uint8_t* pInput, size_t nFrames) {
  m_aInput.assign(pInput, pInput + nFrames * m_nFrameBytes);
  m_aOutput.resize(m_aInput.size());
  const RtAudioStreamStatus status = m_nPendingStatus;
  m_nPendingStatus = 0;
  if (!m_bCallbackEnded)
    m_bCallbackEnded = m_request.callback(m_aOutput.data(), m_aInput.data(), static_cast<unsigned int>(nFrames), m_dStreamTime,
                                          status, m_request.pUserData) != 0;
  if (m_bCallbackEnded) std::fill(m_aOutput.begin(), m_aOutput.end(), 0);
  Write(m_aOutput.data(), m_aOutput.size());
  m_dStreamTime += static_cast<double>(nFrames) / m_request.nRate;
}

void CPulseDuplex::OnRead() {
  assert(pa_threaded_mainloop_in_thread(m_pLoop));
  // More than half the queue waiting means the callback fell far behind: the oldest are dropped, and
  // their place in the playback stream is skipped, so that the lag stays where it was. The server posts a
  // source's audio in blocks of its own, so a fragment or two more than one waiting is no sign of that.
  // After the playback stream overflowed, what waits beyond a fragment is stale: only the newest fragment
  // is passed, a target ahead, so that the lag stays where it was; the glitch is counted already.
  const size_t nMostWaiting = m_bReseat ? m_recordAttr.fragsize : m_recordAttr.maxlength / 2;
  while (pa_stream_readable_size(m_pRecord) > nMostWaiting) {
    const void* pData = nullptr;
    size_t nBytes = 0;
    if (pa_stream_peek(m_pRecord, &pData, &nBytes) < 0 || nBytes == 0) return;
    pa_stream_drop(m_pRecord);
    if (m_bReseat) {
      m_nDropFrames -= std::min(m_nDropFrames, nBytes / m_nFrameBytes);
    } else {
      m_nPendingStatus |= RTAUDIO_INPUT_OVERFLOW;
      m_nUnpassedBytes += nBytes;
    }
  }
  for (;;) {
    const void* pData = nullptr;
    size_t nBytes = 0;
    if (pa_stream_peek(m_pRecord, &pData, &nBytes) < 0 || nBytes == 0) return;
    size_t nFrames = nBytes / m_nFrameBytes;
    const auto* pInput = static_cast<const uint8_t*>(pData);
    if (!pInput) {
      // A hole: what the server lost is passed as silence.
      m_aHole.assign(nBytes, 0);
      pInput = m_aHole.data();
      m_nPendingStatus |= RTAUDIO_INPUT_OVERFLOW;
    }
    const size_t nDropped = std::min<size_t>(m_nDropFrames, nFrames);
    m_nDropFrames -= nDropped;
    if (nFrames > nDropped) Pass(pInput + nDropped * m_nFrameBytes, nFrames - nDropped);
    pa_stream_drop(m_pRecord);
    SampleLag();
  }
}

void CPulseDuplex::OnServerInfo(const pa_server_info* pInfo) {
  assert(pa_threaded_mainloop_in_thread(m_pLoop));
  m_bServerMatchesClocks = pInfo && pInfo->server_name && std::strstr(pInfo->server_name, "PipeWire");
  m_bServerKnown = true;
  pa_threaded_mainloop_signal(m_pLoop, 0);
}

void CPulseDuplex::OnStarted(pa_stream* pStream) {
  assert(pa_threaded_mainloop_in_thread(m_pLoop));
  // The first write goes a target ahead of what plays now, whatever the queue held while it waited.
  if (pStream != m_pPlayback || !m_bActive || m_bStarted) return;
  m_bStarted = true;
  m_bReseat = true;
}

void CPulseDuplex::OnXrun(pa_stream* pStream, RtAudioStreamStatus status) {
  assert(pa_threaded_mainloop_in_thread(m_pLoop));
  if (pStream != m_pPlayback || !m_bActive || !m_bStarted) return;
  m_nPendingStatus |= status;
  // A queue that ran dry keeps its place in time: the server plays silence meanwhile and drops whatever is
  // written later for a time already played, so the audio that comes late is heard from where it is due
  // and the lag stays where it was. One that overflowed does not.
  if (status == RTAUDIO_INPUT_OVERFLOW) DropStaleCapture();
  // The lag may have moved in a step: this second's readings straddle it, and the next second's are put
  // right at once.
  m_lagMeter.SkipSecond();
  OnLagStep(status == RTAUDIO_INPUT_OVERFLOW);
}

void CPulseDuplex::OnLagStep(bool bReseat) {
  if (bReseat) m_bReseat = true;
  m_rateControl.bAfterStep = true;
}

void CPulseDuplex::DropStaleCapture() {
  // A stall of the server hands over what was captured during it in a burst, part by part, and the
  // playback queue overflows with it. As much as the capture still to read is older than usual is dropped,
  // so that the write after the glitch goes a target ahead with audio of the usual age and the lag is
  // where it was; the server holds no more than the record queue's length.
  pa_usec_t nRecordUs = 0;
  int nNegative = 0;
  const std::optional<double> usualUs = m_lagMeter.RecordLatencyUs();
  if (!usualUs || pa_stream_get_latency(m_pRecord, &nRecordUs, &nNegative) < 0) return;
  const double dStaleUs = SignedUs(nRecordUs, nNegative) - *usualUs;
  if (dStaleUs <= 0.0) return;
  const auto nStaleFrames = static_cast<size_t>(dStaleUs * m_request.nRate / PA_USEC_PER_SEC);
  m_nDropFrames = std::max(m_nDropFrames, std::min(nStaleFrames, m_recordAttr.maxlength / m_nFrameBytes));
}

void CPulseDuplex::SampleLag() {
  if (m_lagMeter.IsTimingStale()) return;
  pa_usec_t nRecordUs = 0;
  int nRecordNegative = 0;
  const pa_timing_info* pTiming = pa_stream_get_timing_info(m_pPlayback);
  // The playback stream's latency is read from its last timing as it stands, not from libpulse's
  // interpolation: that converts the stream's whole history of bytes at the rate it plays at now, so a
  // change of rate moves it by as much as the change times the time since the stream was made (a second
  // after ten minutes at 2 per mille), and it glides back only over seconds.
  if (pa_stream_get_latency(m_pRecord, &nRecordUs, &nRecordNegative) < 0 || !pTiming || !pTiming->playing ||
      pTiming->write_index_corrupt || pTiming->read_index_corrupt)
    return;
  const double dPlaybackUs =
      PlaybackLatencyUs(pTiming->write_index - pTiming->read_index,
                        static_cast<double>(pa_stream_get_sample_spec(m_pPlayback)->rate * m_nFrameBytes),
                        static_cast<double>(pTiming->sink_usec), static_cast<double>(pa_timeval_age(&pTiming->timestamp)));
  if (m_lagMeter.Add(dPlaybackUs, static_cast<double>(pTiming->sink_usec), SignedUs(nRecordUs, nRecordNegative),
                     static_cast<double>(pa_rtclock_now())))
    OnLagStep(true);
}

void CPulseDuplex::OnMeasure() {
  assert(pa_threaded_mainloop_in_thread(m_pLoop));
  pa_context_rttime_restart(m_pContext, m_pMeasureTimer, pa_rtclock_now() + kMeasurePeriodUs);
  // A stream replaced a second ago has long played out what it held.
  Close(m_pDrainingPlayback);
  // A second whose every reading found the sink past all that was written: each write lands in time
  // already played, and none ever catches up. The next write goes a target ahead, and the step is put
  // right as after any glitch.
  const CLagMeter::SECOND second = m_lagMeter.EndSecond(m_bStarted);
  if (second.bStep) OnLagStep(true);
  const std::optional<double> lagUs = second.lagUs;
  if (m_lagTarget.dTargetUs == 0.0) {
    m_rateControl.bAfterStep = SettleLagTarget(m_lagTarget, lagUs, m_rateControl.bAfterStep);
    // A network sink's latency is its far stream's, not the share of the target the server gave it.
    if (m_lagTarget.dTargetUs != 0.0 && !m_request.output.bNetwork) KeepTargetWithinAsked();
    m_nLastMeasuredUs = pa_rtclock_now();
    return;
  }
  if (!lagUs) return;
  const pa_usec_t nNowUs = pa_rtclock_now();
  const double dSeconds = static_cast<double>(nNowUs - std::exchange(m_nLastMeasuredUs, nNowUs)) / PA_USEC_PER_SEC;
  const LAG_CORRECTION correction = AdaptPlaybackRate(m_rateControl, *lagUs, m_lagTarget.dTargetUs, m_request.nRate, dSeconds);
  if (correction.nSkipFrames > 0) m_nDropFrames += static_cast<size_t>(correction.nSkipFrames);
  if (correction.nSkipFrames < 0) WriteSilence(static_cast<size_t>(-correction.nSkipFrames));
  if (correction.dCatchUpSeconds > 0.0) {
    const auto nCatchUpUs = static_cast<pa_usec_t>(correction.dCatchUpSeconds * PA_USEC_PER_SEC);
    pa_context_rttime_restart(m_pContext, m_pCatchUpTimer, pa_rtclock_now() + nCatchUpUs);
    SetPlaybackRate(correction.nCatchUpRate);
  } else {
    pa_context_rttime_restart(m_pContext, m_pCatchUpTimer, PA_USEC_INVALID);
    SetPlaybackRate(correction.nRate);
  }
}

void CPulseDuplex::OnCatchUpEnd() {
  assert(pa_threaded_mainloop_in_thread(m_pLoop));
  pa_context_rttime_restart(m_pContext, m_pCatchUpTimer, PA_USEC_INVALID);
  SetPlaybackRate(m_rateControl.nRate);
}

void CPulseDuplex::SetPlaybackRate(unsigned int nRate) {
  m_nRateWanted = nRate;
  if (m_nRateWanted == m_nRateAsked || m_pNextPlayback) return;
  // Back at the nominal rate with no skew learnt, as when a catch-up after a glitch ends on one clock:
  // the pass goes back to a stream of fixed rate, which the server does not resample, so that it passes
  // unchanged again. A stream whose rate may vary is resampled even at the nominal rate.
  const bool bVariableRate = m_nRateWanted != m_request.nRate || m_rateControl.dSkew != 0.0;
  if (m_bVariableRate && bVariableRate) {
    Forget(pa_stream_update_sample_rate(m_pPlayback, m_nRateWanted, nullptr, nullptr));
    m_nRateAsked = m_nRateWanted;
    // The lag is read from the stream's last timing, and what played between that and the change would
    // be counted at the new rate (up to 3 ms, as timings come up to 1.5 s apart): the readings wait for
    // a timing taken after the change, asked for at once.
    if (pa_operation* pOperation = pa_stream_update_timing_info(
            m_pPlayback, [](pa_stream*, int, void* pData) { Self(pData)->m_lagMeter.SetTimingStale(false); }, this)) {
      m_lagMeter.SetTimingStale(true);
      pa_operation_unref(pOperation);
    }
  } else {
    m_bNextVariableRate = bVariableRate;
    m_pNextPlayback = MakePlayback(m_nRateWanted, bVariableRate, true);
  }
}

void CPulseDuplex::KeepTargetWithinAsked() {
  const pa_timing_info* pTiming = pa_stream_get_timing_info(m_pPlayback);
  if (!pTiming) return;
  const auto dQueueUs = static_cast<double>(pa_bytes_to_usec(pa_stream_get_buffer_attr(m_pPlayback)->tlength, &m_spec));
  const double dHeldUs =
      LagTargetWithinAsked(m_lagTarget.dTargetUs, dQueueUs, static_cast<double>(pTiming->configured_sink_usec));
  if (dHeldUs == m_lagTarget.dTargetUs) return;
  // The step to the target is put right at once.
  m_lagTarget.dTargetUs = dHeldUs;
  m_rateControl.bAfterStep = true;
}

void CPulseDuplex::TakeNextPlayback() {
  // The new stream starts with as much silence as the old one still holds queued, and the old one is
  // left to play that out: nothing is lost and the lag stays as it was.
  pa_stream* pOld = std::exchange(m_pPlayback, std::exchange(m_pNextPlayback, nullptr));
  pa_usec_t nLatencyUs = 0;
  int nNegative = 0;
  const pa_timing_info* pTiming = pa_stream_get_timing_info(pOld);
  if (pa_stream_get_latency(pOld, &nLatencyUs, &nNegative) == 0 && !nNegative && pTiming && nLatencyUs > pTiming->sink_usec) {
    const pa_usec_t nQueuedUs = nLatencyUs - pTiming->sink_usec;
    QueueSilence(m_pPlayback, nQueuedUs * pa_stream_get_sample_spec(m_pPlayback)->rate / PA_USEC_PER_SEC * m_nFrameBytes);
  }
  Forget(pa_stream_cork(m_pPlayback, 0, nullptr, nullptr));
  Close(m_pDrainingPlayback);
  m_pDrainingPlayback = pOld;
  m_bReseat = false;
  m_lagMeter.SetTimingStale(false);
  m_bVariableRate = m_bNextVariableRate;
  m_nRateAsked = pa_stream_get_sample_spec(m_pPlayback)->rate;
  // The rate may have been asked to change again while the stream connected.
  SetPlaybackRate(m_nRateWanted);
}

void CPulseDuplex::OnContextState() {
  if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(m_pContext))) ReportLost("the PulseAudio server has gone away.");
  pa_threaded_mainloop_signal(m_pLoop, 0);
}

void CPulseDuplex::OnStreamState(pa_stream* pStream) {
  if (pStream == m_pNextPlayback) {
    // A stream of another rate, or of a fixed one again, takes over once it is there; if it fails, the
    // old one plays on.
    if (pa_stream_get_state(pStream) == PA_STREAM_READY) TakeNextPlayback();
    if (pa_stream_get_state(pStream) == PA_STREAM_FAILED) Close(m_pNextPlayback);
    return;
  }
  if (pa_stream_get_state(pStream) == PA_STREAM_FAILED) {
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(m_pContext)))
      ReportLost("the PulseAudio server has gone away.");
    else if (pStream == m_pPlayback)
      ReportLost(DeviceGoneText(m_request.output, false));
    else
      ReportLost(DeviceGoneText(m_request.input, true));
  }
  pa_threaded_mainloop_signal(m_pLoop, 0);
}

void CPulseDuplex::OnDeviceEvent(pa_subscription_event_type_t type, uint32_t nIndex) {
  assert(pa_threaded_mainloop_in_thread(m_pLoop));
  if ((type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) != PA_SUBSCRIPTION_EVENT_REMOVE) return;
  const unsigned int nFacility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
  if (nFacility == PA_SUBSCRIPTION_EVENT_SOURCE && nIndex == m_nSourceIndex) ReportLost(DeviceGoneText(m_request.input, true));
  if (nFacility == PA_SUBSCRIPTION_EVENT_SINK && nIndex == m_nSinkIndex) ReportLost(DeviceGoneText(m_request.output, false));
}

void CPulseDuplex::ReportLost(const std::string& strWhy) { ReportStreamLost(m_request, m_bActive, m_bLost, strWhy); }
