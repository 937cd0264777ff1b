/*
 * Plays a frame-indexed test signal into PulseAudio sinks and records sink monitors, each chunk
 * stamped with its arrival time. One threaded mainloop thread drives every stream callback; the
 * caller's thread takes the loop lock (CLoopLock) around every stream call and waits on the loop's
 * signal, which the state callbacks raise. Player callbacks number frames with a running counter,
 * so a recorded frame can be matched to the signal frame that made it. CTimedRecording is filled
 * only from OnRead on the loop thread and read from other threads through its atomic frame count
 * and mutex-guarded chunk list.
 */
#include "bench/HealRig.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "bench/PulseRig.h"

namespace {

// Interleaved stereo float: one frame is 8 bytes.
constexpr size_t kFrameBytes = 2 * sizeof(float);

// Truncates to whole frames before scaling to bytes, so the result is always a multiple of
// kFrameBytes: 0.25 s gives 12000 frames, or 96000 bytes; 0.005 s gives 240 frames, or 1920 bytes.
uint32_t BytesFor(double dSeconds) { return static_cast<uint32_t>(dSeconds * CHealRig::kRate) * kFrameBytes; }

// Holds the mainloop lock for its scope; pa_threaded_mainloop_wait inside the scope releases it
// while waiting.
class CLoopLock {
public:
  explicit CLoopLock(pa_threaded_mainloop* pLoop) : m_pLoop(pLoop) { pa_threaded_mainloop_lock(m_pLoop); }
  ~CLoopLock() { pa_threaded_mainloop_unlock(m_pLoop); }
  CLoopLock(const CLoopLock&) = delete;
  CLoopLock& operator=(const CLoopLock&) = delete;

private:
  pa_threaded_mainloop* m_pLoop;
};

// What a burst player has still to write.
struct BURST {
  // nNext is the next signal frame to write and nEnd the frame count asked for; the write callback
  // stops once nNext reaches nEnd.
  size_t nNext = 0;
  size_t nEnd = 0;
  pa_threaded_mainloop* pLoop = nullptr;
  // Set only by OnBurstDrained, so it stays false when the drain never completes within
  // PlayBurst's five seconds.
  bool bDrained = false;
};

// Runs on the loop thread; a failed drain leaves bDrained false, and the signal wakes PlayBurst's
// wait for the drain operation.
void OnBurstDrained(pa_stream*, int nSuccess, void* pUser) {
  auto* pBurst = static_cast<BURST*>(pUser);
  pBurst->bDrained = nSuccess != 0;
  pa_threaded_mainloop_signal(pBurst->pLoop, 0);
}

// Sample i of the block is signal frame nFirst + i, so consecutive writes continue the signal
// without a seam.
void FillSignal(float* pSamples, size_t nFirst, size_t nFrames) {
  for (size_t i = 0; i < nFrames; ++i)
    for (int c = 0; c < 2; ++c) pSamples[i * 2 + static_cast<size_t>(c)] = CPulseRig::Signal(c, nFirst + i);
}

}  // namespace

CTimedRecording::CTimedRecording(size_t nCapacityFrames)
    : m_nCapacity(nCapacityFrames), m_pData(std::make_unique_for_overwrite<float[]>(nCapacityFrames * 2)) {}

std::vector<CTimedRecording::CHUNK> CTimedRecording::Chunks() const {
  std::lock_guard lock(m_mutex);
  return m_aChunks;
}

// Called only from OnRead on the loop thread, so this is the single writer and a relaxed load of
// its own count is enough.
void CTimedRecording::Append(const float* pSamples, size_t nFrames, HealClock::time_point at) {
  const size_t nAt = m_nFrames.load(std::memory_order_relaxed);
  // Clamps to the room left: with capacity 1000, nAt 990 and nFrames 20, only 10 frames are taken
  // and the recording is marked full; later calls take 0 but still add a chunk.
  const size_t nTake = std::min(nFrames, m_nCapacity - nAt);
  if (nTake < nFrames) m_bFull = true;
  if (pSamples) {
    std::copy(pSamples, pSamples + nTake * 2, m_pData.get() + nAt * 2);
  } else {
    std::fill(m_pData.get() + nAt * 2, m_pData.get() + (nAt + nTake) * 2, 0.0f);
    m_nHoleFrames += nTake;
  }
  // The release store publishes the samples written above, so a reader that sees the new count
  // through Frames() also sees those samples.
  m_nFrames.store(nAt + nTake, std::memory_order_release);
  std::lock_guard lock(m_mutex);
  // nEnd is the running total after this chunk, so entries rise monotonically and repeat once the
  // recording is full.
  m_aChunks.push_back({nAt + nTake, at});
}

// The three recordings are sized before Open starts any stream that could append to them.
CHealRig::CHealRig(const std::string& strInSink, const std::string& strSpareSink, double dCapacitySeconds)
    : m_in(static_cast<size_t>(dCapacitySeconds * kRate)),
      m_reference(static_cast<size_t>(dCapacitySeconds * kRate)),
      m_spare(static_cast<size_t>(dCapacitySeconds * kRate)) {
  m_pLoop = pa_threaded_mainloop_new();
  m_pContext = pa_context_new(pa_threaded_mainloop_get_api(m_pLoop), "zelvo-heal-bench");
  try {
    Open(strInSink, strSpareSink);
  } catch (...) {
    Close();
    throw;
  }
}

CHealRig::~CHealRig() { Close(); }

void CHealRig::Open(const std::string& strInSink, const std::string& strSpareSink) {
  pa_context_set_state_callback(m_pContext, &OnSignal, this);
  // PA_CONTEXT_NOAUTOSPAWN makes connection fail when no server is running rather than start one.
  if (pa_context_connect(m_pContext, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 || pa_threaded_mainloop_start(m_pLoop) < 0)
    throw std::runtime_error("cannot connect to the sound server");
  {
    CLoopLock lock(m_pLoop);
    for (;;) {
      const pa_context_state_t state = pa_context_get_state(m_pContext);
      if (state == PA_CONTEXT_READY) break;
      if (!PA_CONTEXT_IS_GOOD(state)) throw std::runtime_error("the sound server refused the connection");
      // Releases the lock until OnSignal reports a context state change.
      pa_threaded_mainloop_wait(m_pLoop);
    }
  }
  // The player first: a sink whose monitor is recorded before any stream plays into it runs ahead. A
  // quarter second queued, asked for in early requests, so that the sink itself keeps no more than 5 ms.
  const pa_buffer_attr attr{static_cast<uint32_t>(-1), BytesFor(0.25), static_cast<uint32_t>(-1), BytesFor(0.005),
                            static_cast<uint32_t>(-1)};
  m_pPlayer = ConnectPlayer("signal", strInSink, attr);
  m_apRecorders[0] = ConnectRecorder("in monitor", strInSink + ".monitor", &m_in);
  m_apRecorders[1] = ConnectRecorder("reference monitor", strInSink + ".monitor", &m_reference);
  m_apRecorders[2] = ConnectRecorder("spare monitor", strSpareSink + ".monitor", &m_spare);
}

void CHealRig::Close() {
  // The loop thread is stopped first, so no callback runs while streams are torn down without the
  // lock.
  pa_threaded_mainloop_stop(m_pLoop);
  for (pa_stream* pStream : {m_pPlayer, m_apRecorders[0], m_apRecorders[1], m_apRecorders[2], m_pOutRecorder})
    Disconnect(pStream);
  pa_context_disconnect(m_pContext);
  pa_context_unref(m_pContext);
  pa_threaded_mainloop_free(m_pLoop);
}

bool CHealRig::WaitForRecordings(double dSeconds) {
  const auto end = HealClock::now() + std::chrono::duration<double>(dSeconds);
  // Waits for 12000 frames (a quarter second at 48 kHz) in each of the in, reference and spare
  // recordings, polling every 50 ms.
  while (std::min({m_in.Frames(), m_reference.Frames(), m_spare.Frames()}) < kRate / 4)
    if (HealClock::now() > end)
      return false;
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return true;
}

bool CHealRig::PlayBurst(const std::string& strSink, size_t nFrames) {
  // burst lives on this stack frame; the write and drain callbacks point at it, so the stream is
  // disconnected, which clears the callbacks, before returning.
  BURST burst{0, nFrames, m_pLoop};
  const pa_buffer_attr attr{static_cast<uint32_t>(-1), BytesFor(0.05), static_cast<uint32_t>(-1), static_cast<uint32_t>(-1),
                            static_cast<uint32_t>(-1)};
  pa_stream* pStream = nullptr;
  try {
    pStream = ConnectPlayer("burst", strSink, attr);
  } catch (const std::runtime_error&) {
    return false;
  }
  {
    CLoopLock lock(m_pLoop);
    pa_stream_set_write_callback(
        pStream,
        [](pa_stream* pBurstStream, size_t nBytes, void* pUser) {
          auto* pBurst = static_cast<BURST*>(pUser);
          while (nBytes >= kFrameBytes && pBurst->nNext < pBurst->nEnd) {
            void* pBuffer = nullptr;
            size_t nChunk = nBytes;
            if (pa_stream_begin_write(pBurstStream, &pBuffer, &nChunk) < 0 || !pBuffer) return;
            // Takes the least of the granted buffer, the requested bytes and the frames left, in
            // whole frames: with 8000 bytes granted and 300 frames left, 300 frames are written.
            const size_t nTake = std::min({nChunk, nBytes, (pBurst->nEnd - pBurst->nNext) * kFrameBytes}) / kFrameBytes;
            FillSignal(static_cast<float*>(pBuffer), pBurst->nNext, nTake);
            if (pa_stream_write(pBurstStream, pBuffer, nTake * kFrameBytes, nullptr, 0, PA_SEEK_RELATIVE) < 0) return;
            pBurst->nNext += nTake;
            nBytes -= nTake * kFrameBytes;
          }
        },
        &burst);
    // The first request may have come before the callback was set.
    const size_t nWritable = pa_stream_writable_size(pStream);
    // Writes up to the writable size, in whole frames, from signal frame 0, and advances nNext so
    // the callback continues after it.
    if (nWritable != static_cast<size_t>(-1) && nWritable > 0) {
      std::vector<float> samples(std::min(nWritable / kFrameBytes, nFrames) * 2);
      FillSignal(samples.data(), 0, samples.size() / 2);
      pa_stream_write(pStream, samples.data(), samples.size() * sizeof(float), nullptr, 0, PA_SEEK_RELATIVE);
      burst.nNext = samples.size() / 2;
    }
  }
  const auto end = HealClock::now() + std::chrono::seconds(5);
  // Polls every 10 ms with the lock released so the write callback can run; after five seconds the
  // burst is abandoned with bDrained false.
  while (HealClock::now() < end) {
    {
      CLoopLock lock(m_pLoop);
      if (burst.nNext >= burst.nEnd) {
        pa_operation* pOperation = pa_stream_drain(pStream, &OnBurstDrained, &burst);
        while (pOperation && pa_operation_get_state(pOperation) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(m_pLoop);
        if (pOperation) pa_operation_unref(pOperation);
        break;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  {
    CLoopLock lock(m_pLoop);
    Disconnect(pStream);
  }
  return burst.bDrained;
}

bool CHealRig::StartOut(const std::string& strSink, double dCapacitySeconds, double dTrySeconds) {
  // Replaces any previous recording before connecting, so a failed attempt leaves an empty
  // recording in m_pOut.
  m_pOut = std::make_unique<CTimedRecording>(static_cast<size_t>(dCapacitySeconds * kRate));
  const auto end = HealClock::now() + std::chrono::duration<double>(dTrySeconds);
  for (;;) {
    try {
      m_pOutRecorder = ConnectRecorder("out monitor", strSink + ".monitor", m_pOut.get());
      return true;
    } catch (const std::runtime_error&) {
      if (HealClock::now() > end) return false;
      // Retries every 5 ms because the sink's monitor may not exist on the server yet.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
}

std::unique_ptr<CTimedRecording> CHealRig::StopOut() {
  {
    CLoopLock lock(m_pLoop);
    // Nulling m_pOutRecorder keeps Close from disconnecting the stream a second time.
    Disconnect(std::exchange(m_pOutRecorder, nullptr));
  }
  // Leaves m_pOut null, so Out() returns nullptr afterwards.
  return std::move(m_pOut);
}

bool CHealRig::StartFloor(const std::string& strSink, double dCapacitySeconds) {
  m_pFloor = std::make_unique<CTimedRecording>(static_cast<size_t>(dCapacitySeconds * kRate));
  m_nFloorPlayed = 0;
  const pa_buffer_attr attr{static_cast<uint32_t>(-1), BytesFor(0.02), static_cast<uint32_t>(-1), BytesFor(0.005),
                            static_cast<uint32_t>(-1)};
  try {
    // The recorder connects before the player, so the monitor is recorded from before anything
    // plays into it; if the player then fails, the recorder stays in m_pFloorRecorder until
    // StopFloor.
    m_pFloorRecorder = ConnectRecorder("floor monitor", strSink + ".monitor", m_pFloor.get());
    m_pFloorPlayer = ConnectPlayer("floor signal", strSink, attr);
  } catch (const std::runtime_error&) {
    return false;
  }
  CLoopLock lock(m_pLoop);
  pa_stream_set_write_callback(m_pFloorPlayer, &OnFloorWrite, this);
  // The first request may have come before the callback was set.
  const size_t nWritable = pa_stream_writable_size(m_pFloorPlayer);
  // Called under the loop lock, as the mainloop would call it.
  if (nWritable != static_cast<size_t>(-1) && nWritable > 0) OnFloorWrite(m_pFloorPlayer, nWritable, this);
  return true;
}

std::unique_ptr<CTimedRecording> CHealRig::StopFloor() {
  {
    CLoopLock lock(m_pLoop);
    Disconnect(std::exchange(m_pFloorPlayer, nullptr));
    Disconnect(std::exchange(m_pFloorRecorder, nullptr));
  }
  return std::move(m_pFloor);
}

void CHealRig::Disconnect(pa_stream* pStream) {
  if (!pStream) return;
  // Clearing the callbacks first means no callback can run after this with a pointer to a BURST or
  // recording that is gone; callers hold the loop lock or have stopped the loop.
  pa_stream_set_read_callback(pStream, nullptr, nullptr);
  pa_stream_set_write_callback(pStream, nullptr, nullptr);
  pa_stream_set_state_callback(pStream, nullptr, nullptr);
  pa_stream_disconnect(pStream);
  pa_stream_unref(pStream);
}

pa_stream* CHealRig::ConnectPlayer(const char* pszName, const std::string& strSink, const pa_buffer_attr& attr) {
  const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, kRate, 2};
  CLoopLock lock(m_pLoop);
  pa_stream* pStream = pa_stream_new(m_pContext, pszName, &spec, nullptr);
  if (!pStream) throw std::runtime_error("cannot make a stream");
  pa_stream_set_state_callback(pStream, &OnStreamSignal, this);
  // While m_pPlayer is still null, OnWrite is attached before connecting; later players set their
  // own write callback afterwards.
  if (!m_pPlayer) pa_stream_set_write_callback(pStream, &OnWrite, this);
  if (pa_stream_connect_playback(pStream, strSink.c_str(), &attr,
                                 static_cast<pa_stream_flags_t>(PA_STREAM_EARLY_REQUESTS | PA_STREAM_DONT_MOVE), nullptr,
                                 nullptr) < 0 ||
      !WaitReady(pStream)) {
    Disconnect(pStream);
    throw std::runtime_error("cannot play into " + strSink);
  }
  return pStream;
}

pa_stream* CHealRig::ConnectRecorder(const char* pszName, const std::string& strMonitor, CTimedRecording* pRecording) {
  const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, kRate, 2};
  CLoopLock lock(m_pLoop);
  pa_stream* pStream = pa_stream_new(m_pContext, pszName, &spec, nullptr);
  if (!pStream) throw std::runtime_error("cannot make a stream");
  pa_stream_set_state_callback(pStream, &OnStreamSignal, this);
  pa_stream_set_read_callback(pStream, &OnRead, pRecording);
  // Room for seconds of sound, so that a busy machine delays the recording but loses none of it; 10 ms
  // fragments asked of the monitor's latency, so that a null sink recorded before anything plays into it
  // renders in small blocks instead of far ahead, and each chunk's arrival tells when it was played.
  const pa_buffer_attr attr{BytesFor(4.0), static_cast<uint32_t>(-1), static_cast<uint32_t>(-1), static_cast<uint32_t>(-1),
                            BytesFor(0.01)};
  if (pa_stream_connect_record(pStream, strMonitor.c_str(), &attr,
                               static_cast<pa_stream_flags_t>(PA_STREAM_DONT_MOVE | PA_STREAM_ADJUST_LATENCY)) < 0 ||
      !WaitReady(pStream)) {
    Disconnect(pStream);
    throw std::runtime_error("cannot record " + strMonitor);
  }
  return pStream;
}

// Must be called with the loop lock held; each wait releases it until OnStreamSignal reports a
// state change.
bool CHealRig::WaitReady(pa_stream* pStream) {
  for (;;) {
    const pa_stream_state_t state = pa_stream_get_state(pStream);
    if (state == PA_STREAM_READY) return true;
    if (!PA_STREAM_IS_GOOD(state)) return false;
    pa_threaded_mainloop_wait(m_pLoop);
  }
}

void CHealRig::OnSignal(pa_context*, void* pUser) { pa_threaded_mainloop_signal(static_cast<CHealRig*>(pUser)->m_pLoop, 0); }

void CHealRig::OnStreamSignal(pa_stream*, void* pUser) { pa_threaded_mainloop_signal(static_cast<CHealRig*>(pUser)->m_pLoop, 0); }

void CHealRig::OnWrite(pa_stream* pStream, size_t nBytes, void* pUser) {
  WriteSignal(pStream, nBytes, static_cast<CHealRig*>(pUser)->m_nPlayed);
}

void CHealRig::OnFloorWrite(pa_stream* pStream, size_t nBytes, void* pUser) {
  WriteSignal(pStream, nBytes, static_cast<CHealRig*>(pUser)->m_nFloorPlayed);
}

void CHealRig::WriteSignal(pa_stream* pStream, size_t nBytes, std::atomic<size_t>& nPlayed) {
  // The server's buffers may be smaller than what it asks for: fill them until the request is met.
  while (nBytes >= kFrameBytes) {
    void* pBuffer = nullptr;
    size_t nChunk = nBytes;
    if (pa_stream_begin_write(pStream, &pBuffer, &nChunk) < 0 || !pBuffer) return;
    // Rounds down to whole frames: with 4000 bytes asked and a 3000-byte buffer, 375 frames are
    // written, then the remaining 1000 bytes take another 125.
    const size_t nFrames = std::min(nChunk, nBytes) / kFrameBytes;
    const size_t nFirst = nPlayed.load();
    FillSignal(static_cast<float*>(pBuffer), nFirst, nFrames);
    if (pa_stream_write(pStream, pBuffer, nFrames * kFrameBytes, nullptr, 0, PA_SEEK_RELATIVE) < 0) return;
    // The counter advances only after a successful write, so a failed write leaves the next
    // request to resend the same frames.
    nPlayed.store(nFirst + nFrames);
    nBytes -= nFrames * kFrameBytes;
  }
}

void CHealRig::OnRead(pa_stream* pStream, size_t, void* pUser) {
  auto* pRecording = static_cast<CTimedRecording*>(pUser);
  for (;;) {
    const void* pData = nullptr;
    size_t nBytes = 0;
    // Stops when nothing is left to read or peeking fails.
    if (pa_stream_peek(pStream, &pData, &nBytes) < 0 || nBytes == 0) return;
    // A hole is reported as a null pointer with a nonzero size, and Append fills it with silence;
    // either way pa_stream_drop below releases the fragment.
    pRecording->Append(static_cast<const float*>(pData), nBytes / kFrameBytes, HealClock::now());
    pa_stream_drop(pStream);
  }
}
