/*
 * Drives the rig as a PulseAudio client: a threaded main loop runs the context, a playback stream
 * writes the signal into the in sink, and record streams copy sink monitors into CRecording
 * objects. Open waits for the context, then connects the player and both in-monitor recorders;
 * StartOut adds the out-monitor recorder. Each blocking step holds the loop lock and waits for a
 * signal from a callback run in the loop's thread. SampleOffsets turns each recorder's timing info
 * into the frame index played at one instant.
 */
#include "bench/PulseRig.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <thread>
#include <utility>

namespace {

constexpr size_t kFrameBytes = 2 * sizeof(float);

// Seconds to whole frames, then to bytes, so the size is always a whole number of frames.
uint32_t BytesFor(double dSeconds) { return static_cast<uint32_t>(dSeconds * CPulseRig::kRate) * kFrameBytes; }

class CLoopLock {
public:
  explicit CLoopLock(pa_threaded_mainloop* pLoop) : m_pLoop(pLoop) { pa_threaded_mainloop_lock(m_pLoop); }
  ~CLoopLock() { pa_threaded_mainloop_unlock(m_pLoop); }
  CLoopLock(const CLoopLock&) = delete;
  CLoopLock& operator=(const CLoopLock&) = delete;

private:
  pa_threaded_mainloop* m_pLoop;
};

}  // namespace

CPulseRig::CPulseRig(const std::string& strInSink, const std::string& strOutSink, double dCapacitySeconds)
    : CMonitorRig(dCapacitySeconds), m_strOutSink(strOutSink) {
  m_pLoop = pa_threaded_mainloop_new();
  m_pContext = pa_context_new(pa_threaded_mainloop_get_api(m_pLoop), "zelvo-server-bench");
  try {
    // A failed Open closes what was made and rethrows, since the destructor does not run for a
    // constructor that throws.
    Open(strInSink);
  } catch (...) {
    Close();
    throw;
  }
}

CPulseRig::~CPulseRig() { Close(); }

void CPulseRig::Open(const std::string& strInSink) {
  pa_context_set_state_callback(m_pContext, &OnContextState, this);
  // NOAUTOSPAWN: only a running server is used, none is started. The loop starts after the connect
  // call, so state changes are handled from then on.
  if (pa_context_connect(m_pContext, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 || pa_threaded_mainloop_start(m_pLoop) < 0)
    throw std::runtime_error("cannot connect to the sound server");
  {
    CLoopLock lock(m_pLoop);
    // OnContextState signals each change, and the wait releases the lock meanwhile; a failed or
    // terminated context throws.
    for (;;) {
      const pa_context_state_t state = pa_context_get_state(m_pContext);
      if (state == PA_CONTEXT_READY) break;
      if (!PA_CONTEXT_IS_GOOD(state)) throw std::runtime_error("the sound server refused the connection");
      pa_threaded_mainloop_wait(m_pLoop);
    }
  }
  // The player first: a sink whose monitor is recorded before any stream plays into it runs far ahead.
  m_pPlayer = Connect("signal", strInSink, nullptr);
  // A sink's monitor is recorded as the source named after it with ".monitor".
  m_apRecorders[0] = Connect("in monitor", strInSink + ".monitor", &m_in);
  m_apRecorders[1] = Connect("reference monitor", strInSink + ".monitor", &m_reference);
}

void CPulseRig::Close() {
  // The loop thread stops first, so no callback runs while streams and context are torn down;
  // Disconnect skips streams never made.
  pa_threaded_mainloop_stop(m_pLoop);
  for (pa_stream* pStream : {m_pPlayer, m_apRecorders[0], m_apRecorders[1], m_apRecorders[2]}) Disconnect(pStream);
  pa_context_disconnect(m_pContext);
  pa_context_unref(m_pContext);
  pa_threaded_mainloop_free(m_pLoop);
}

bool CPulseRig::WaitForOutStream(double dSeconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(dSeconds);
  while (std::chrono::steady_clock::now() < end) {
    {
      CLoopLock lock(m_pLoop);
      // Cleared before each query, so only this round's reply counts.
      m_bOutRunning = false;
      pa_operation* pOperation = pa_context_get_sink_info_by_name(m_pContext, m_strOutSink.c_str(), &OnSinkInfo, this);
      if (!pOperation) return false;
      while (pa_operation_get_state(pOperation) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(m_pLoop);
      pa_operation_unref(pOperation);
      if (m_bOutRunning) return true;
    }
    // The lock is released over the sleep, so the loop runs meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

void CPulseRig::OnSinkInfo(pa_context*, const pa_sink_info* pInfo, int, void* pUser) {
  auto* pSelf = static_cast<CPulseRig*>(pUser);
  // Called per matching sink and once more with null info at the end; each call wakes the waiting
  // thread, and only a running sink sets the flag.
  if (pInfo && pInfo->state == PA_SINK_RUNNING) pSelf->m_bOutRunning = true;
  pa_threaded_mainloop_signal(pSelf->m_pLoop, 0);
}

void CPulseRig::StartOut(double dCapacitySeconds) {
  m_pOut = std::make_unique<CRecording>(static_cast<size_t>(dCapacitySeconds * kRate));
  m_apRecorders[2] = Connect("out monitor", m_strOutSink + ".monitor", m_pOut.get());
}

void CPulseRig::Disconnect(pa_stream* pStream) {
  if (!pStream) return;
  // Callbacks are cleared first, so none reaches the rig or a recording once the stream is going.
  pa_stream_set_read_callback(pStream, nullptr, nullptr);
  pa_stream_set_write_callback(pStream, nullptr, nullptr);
  pa_stream_set_state_callback(pStream, nullptr, nullptr);
  pa_stream_disconnect(pStream);
  pa_stream_unref(pStream);
}

pa_stream* CPulseRig::Connect(const char* pszName, const std::string& strDevice, CRecording* pRecording) {
  const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, kRate, 2};
  CLoopLock lock(m_pLoop);
  pa_stream* pStream = pa_stream_new(m_pContext, pszName, &spec, nullptr);
  if (!pStream) throw std::runtime_error("cannot make a stream");
  pa_stream_set_state_callback(pStream, &OnStreamState, this);
  pa_buffer_attr attr{};
  int nResult;
  if (!pRecording) {
    // A quarter second queued, so that a busy machine does not starve the sink; asked for in early
    // requests, so that the sink itself keeps no more than 5 ms.
    attr = {static_cast<uint32_t>(-1), BytesFor(0.25), static_cast<uint32_t>(-1), BytesFor(0.005), static_cast<uint32_t>(-1)};
    pa_stream_set_write_callback(pStream, &OnWrite, this);
    nResult = pa_stream_connect_playback(pStream, strDevice.c_str(), &attr,
                                         static_cast<pa_stream_flags_t>(PA_STREAM_EARLY_REQUESTS | PA_STREAM_DONT_MOVE), nullptr,
                                         nullptr);
  } else {
    // Room for seconds of sound, so that a busy machine delays the recording but loses none of it. No
    // latency is asked of the monitor, so that the sink's timing is left to the streams that play into it.
    attr = {BytesFor(4.0), static_cast<uint32_t>(-1), static_cast<uint32_t>(-1), static_cast<uint32_t>(-1), BytesFor(0.01)};
    pa_stream_set_read_callback(pStream, &OnRead, pRecording);
    nResult = pa_stream_connect_record(pStream, strDevice.c_str(), &attr, PA_STREAM_DONT_MOVE);
  }
  // A stream that fails to connect or to become ready is disconnected before the throw.
  if (nResult < 0 || !WaitReady(pStream)) {
    Disconnect(pStream);
    throw std::runtime_error("cannot connect a stream to " + strDevice);
  }
  return pStream;
}

bool CPulseRig::WaitReady(pa_stream* pStream) {
  for (;;) {
    const pa_stream_state_t state = pa_stream_get_state(pStream);
    if (state == PA_STREAM_READY) return true;
    // OnStreamState wakes the wait on each change; a failed or terminated stream returns false.
    if (!PA_STREAM_IS_GOOD(state)) return false;
    pa_threaded_mainloop_wait(m_pLoop);
  }
}

CPulseRig::OFFSETS CPulseRig::SampleOffsets() {
  CLoopLock lock(m_pLoop);
  if (!m_apRecorders[2]) return {};
  pa_operation* apOperations[3];
  // All three updates are sent before any is waited for, so they are taken close together.
  for (int i = 0; i < 3; ++i) apOperations[i] = pa_stream_update_timing_info(m_apRecorders[i], &OnTimingUpdated, this);
  for (pa_operation* pOperation : apOperations) {
    if (!pOperation) return {};
    while (pa_operation_get_state(pOperation) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(m_pLoop);
    pa_operation_unref(pOperation);
  }
  // Each recording's frame index that the sink behind its monitor plays at the instant its timing was
  // taken, less that instant: the index played at one common instant, up to a constant.
  double adPlayed[3];
  for (int i = 0; i < 3; ++i) {
    const pa_timing_info* pInfo = pa_stream_get_timing_info(m_apRecorders[i]);
    // A write index the server marks corrupt gives no offsets.
    if (!pInfo || pInfo->write_index_corrupt) return {};
    // Write index in bytes to µs: 96000 bytes are 12000 frames, 12000 / kRate s; the latencies
    // move it to the frame playing at the timestamp, and subtracting the timestamp leaves a value
    // comparable across the three streams.
    const double dUsec = static_cast<double>(pInfo->write_index) / kFrameBytes * 1e6 / kRate +
                         static_cast<double>(pInfo->transport_usec) + static_cast<double>(pInfo->source_usec) -
                         static_cast<double>(pInfo->sink_usec) - static_cast<double>(pa_timeval_load(&pInfo->timestamp));
    // Microseconds to frames at kRate.
    adPlayed[i] = dUsec * kRate / 1e6;
  }
  return {true, adPlayed[2] - adPlayed[0], adPlayed[1] - adPlayed[0]};
}

void CPulseRig::OnTimingUpdated(pa_stream*, int, void* pUser) {
  pa_threaded_mainloop_signal(static_cast<CPulseRig*>(pUser)->m_pLoop, 0);
}

void CPulseRig::OnContextState(pa_context*, void* pUser) {
  pa_threaded_mainloop_signal(static_cast<CPulseRig*>(pUser)->m_pLoop, 0);
}

void CPulseRig::OnStreamState(pa_stream*, void* pUser) {
  pa_threaded_mainloop_signal(static_cast<CPulseRig*>(pUser)->m_pLoop, 0);
}

void CPulseRig::OnWrite(pa_stream* pStream, size_t nBytes, void* pUser) {
  auto* pSelf = static_cast<CPulseRig*>(pUser);
  // The server's buffers may be smaller than what it asks for: fill them until the request is met.
  while (nBytes >= kFrameBytes) {
    void* pBuffer = nullptr;
    size_t nChunk = nBytes;
    if (pa_stream_begin_write(pStream, &pBuffer, &nChunk) < 0 || !pBuffer) return;
    // Only whole frames of the smaller of offered and asked are written: asked 4096 bytes and
    // given 1024, 128 frames go and 3072 bytes remain for the next pass.
    const size_t nFrames = std::min(nChunk, nBytes) / kFrameBytes;
    auto* pSamples = static_cast<float*>(pBuffer);
    for (size_t i = 0; i < nFrames; ++i)
      for (int c = 0; c < 2; ++c) pSamples[i * 2 + static_cast<size_t>(c)] = Signal(c, pSelf->m_nPlayed + i);
    pSelf->m_nPlayed += nFrames;
    if (pa_stream_write(pStream, pBuffer, nFrames * kFrameBytes, nullptr, 0, PA_SEEK_RELATIVE) < 0) return;
    nBytes -= nFrames * kFrameBytes;
  }
}

void CPulseRig::OnRead(pa_stream* pStream, size_t, void* pUser) {
  auto* pRecording = static_cast<CRecording*>(pUser);
  for (;;) {
    const void* pData = nullptr;
    size_t nBytes = 0;
    // Ends when peek fails or nothing is left; otherwise each fragment readable now is appended
    // and dropped in turn.
    if (pa_stream_peek(pStream, &pData, &nBytes) < 0 || nBytes == 0) return;
    pRecording->Append(static_cast<const float*>(pData), nBytes / kFrameBytes);
    pa_stream_drop(pStream);
  }
}
