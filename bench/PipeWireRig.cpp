/*
 * Drives the rig through PipeWire directly: a thread loop owns the context and core, an output
 * stream plays the two-channel float signal into the in sink, and capture streams record sink
 * monitors into CRecording objects. The constructor connects the player and both in-monitor
 * recorders, each blocking until it streams; StartOut adds the out-monitor recorder, and a
 * registry listener binds the out sink's node to track whether it runs. Process callbacks run in
 * the graph's thread, where each recorder places its buffer by its cycle's clock and publishes
 * that cycle's time and the recording's length under a sequence count, which SampleOffsets and
 * OutFrameNs read from other threads.
 */
#include "bench/PipeWireRig.h"

#include <spa/param/audio/format-utils.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <thread>

#include <time.h>

namespace {

// One interleaved stereo frame of 32-bit floats, 8 bytes; byte sizes divide by it to give frames.
constexpr size_t kFrameBytes = 2 * sizeof(float);
constexpr auto kConnectTimeout = std::chrono::seconds(10);

// Holds the thread loop's lock for its scope, so calls into PipeWire objects from outside the
// loop's thread do not run alongside its callbacks; copying is deleted so each lock is released
// once.
class CThreadLoopLock {
public:
  explicit CThreadLoopLock(pw_thread_loop* pLoop) : m_pLoop(pLoop) { pw_thread_loop_lock(m_pLoop); }
  ~CThreadLoopLock() { pw_thread_loop_unlock(m_pLoop); }
  CThreadLoopLock(const CThreadLoopLock&) = delete;
  CThreadLoopLock& operator=(const CThreadLoopLock&) = delete;

private:
  pw_thread_loop* m_pLoop;
};

using STREAM = CPipeWireRig::STREAM;

// The graph's thread: fills the player's buffer with the signal.
void Play(STREAM& stream, pw_buffer* pBuffer) {
  spa_data& data = pBuffer->buffer->datas[0];
  auto* pSamples = static_cast<float*>(data.data);
  if (!pSamples) return;
  // The buffer's room, cut to the graph's request when it gives one: 8192 bytes hold 1024 frames,
  // and a request of 256 writes 256.
  size_t nFrames = data.maxsize / kFrameBytes;
  if (pBuffer->requested) nFrames = std::min<size_t>(nFrames, pBuffer->requested);
  for (size_t i = 0; i < nFrames; ++i)
    for (int c = 0; c < 2; ++c) pSamples[i * 2 + static_cast<size_t>(c)] = CMonitorRig::Signal(c, stream.nPlayed + i);
  stream.nPlayed += nFrames;
  data.chunk->offset = 0;
  data.chunk->stride = kFrameBytes;
  data.chunk->size = static_cast<uint32_t>(nFrames * kFrameBytes);
}

// The graph's thread: appends a monitor's buffer to its recording in the place its cycle's clock gives,
// and notes that clock for the alignment.
void Record(STREAM& stream, pw_buffer* pBuffer) {
  pw_time time{};
  // The cycle's clock is used only when the query succeeds with a nonzero time and a nonzero rate
  // denominator, the denominator that PlaceBuffer is given.
  const bool bTimed = pw_stream_get_time_n(stream.pStream, &time, sizeof(time)) == 0 && time.now > 0 && time.rate.denom > 0;
  const spa_data& data = pBuffer->buffer->datas[0];
  // Offset and size are clamped so a chunk is never read past maxsize: with maxsize 4096, offset
  // 4000 and size 1000, 96 bytes remain, 12 frames.
  const uint32_t nOffset = std::min(data.chunk->offset, data.maxsize);
  const size_t nFrames = std::min(data.chunk->size, data.maxsize - nOffset) / kFrameBytes;
  const bool bEmpty = !data.data || (data.chunk->flags & SPA_CHUNK_FLAG_EMPTY);
  bool bSeen = true;
  if (bTimed) {
    // The in sink always plays the signal: an empty buffer from its monitor is one the graph had no frames
    // for. From the out sink's it is what the pass played, and counts as its silence.
    const TAKEN_BUFFER taken{{time.ticks, time.now}, nFrames, CPipeWireRig::NowNs(), bEmpty && stream.bEmptyUnseen};
    // PlaceBuffer sets this buffer's clock against the last recorded one and decides whether to
    // record it, how many frames were missed before it and whether its frames are seen.
    const PLACEMENT placement = PlaceBuffer(stream.last, taken, time.rate.denom);
    // A rejected buffer leaves the recording, last and the published cycle untouched.
    if (!placement.bRecord) return;
    // Missed frames become a hole ahead of this buffer, so its frames land where its cycle's clock
    // puts them.
    if (placement.nMissed) stream.pRecording->Skip(placement.nMissed);
    bSeen = placement.bSeen;
    stream.last = LAST_BUFFER{taken.clock, nFrames, placement.bDisturbed};
    // The count turns odd, the fields are stored, then it turns even with release; only this
    // thread writes it, so a plain load and store suffice, and LastCycle retries while it is odd
    // or changed.
    const uint32_t nSequence = stream.nSequence.load(std::memory_order_relaxed);
    stream.nSequence.store(nSequence + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    stream.nCycleNs.store(time.now, std::memory_order_relaxed);
    // The recording's length before this buffer is appended, so the cycle's time belongs to the
    // buffer's first frame.
    stream.nFramesBefore.store(stream.pRecording->Frames(), std::memory_order_relaxed);
    stream.nSequence.store(nSequence + 2, std::memory_order_release);
    // Set after the first complete publish, so readers never take the zero initial fields for a
    // cycle.
    stream.bTimed.store(true, std::memory_order_release);
  }
  // An untimed buffer keeps bSeen true and is appended with no placement; an unseen one becomes a
  // hole of its length, and an empty one passes no samples.
  if (!bSeen)
    stream.pRecording->Skip(nFrames);
  else
    stream.pRecording->Append(bEmpty ? nullptr : static_cast<const float*>(SPA_PTROFF(data.data, nOffset, void)), nFrames);
}

void OnProcess(void* pData) {
  auto& stream = *static_cast<STREAM*>(pData);
  // No buffer free this cycle: nothing is played or recorded.
  pw_buffer* pBuffer = pw_stream_dequeue_buffer(stream.pStream);
  if (!pBuffer) return;
  if (stream.pRecording)
    Record(stream, pBuffer);
  else
    Play(stream, pBuffer);
  pw_stream_queue_buffer(stream.pStream, pBuffer);
}

// The loop's thread.
void OnStateChanged(void* pData, pw_stream_state, pw_stream_state state, const char*) {
  auto& stream = *static_cast<STREAM*>(pData);
  // Connect waits on the loop for this state; the signal wakes its timed wait.
  stream.state = state;
  pw_thread_loop_signal(stream.pLoop, false);
}

// One table for all the rig's streams, handling only state changes and processing; each listener
// passes its own STREAM as data.
const pw_stream_events kStreamEvents = {.version = PW_VERSION_STREAM_EVENTS,
                                        .destroy = nullptr,
                                        .state_changed = OnStateChanged,
                                        .control_info = nullptr,
                                        .io_changed = nullptr,
                                        .param_changed = nullptr,
                                        .add_buffer = nullptr,
                                        .remove_buffer = nullptr,
                                        .process = OnProcess,
                                        .drained = nullptr,
                                        .command = nullptr,
                                        .trigger_done = nullptr};

// A recording's last cycle: its time on the monotonic clock, in nanoseconds, and the recording's length
// before its buffer; none before the first.
struct CYCLE {
  int64_t nNs;
  uint64_t nFramesBefore;
  // The index of the frame played at an instant, at the graph's rate.
  double IndexAt(int64_t nAtNs) const {
    // Extrapolates from the cycle at the graph's rate: 5 ms after nNs adds 0.005 × kRate frames to
    // nFramesBefore, and earlier instants give lower indices.
    return static_cast<double>(nFramesBefore) + static_cast<double>(nAtNs - nNs) * CMonitorRig::kRate / 1e9;
  }
};

std::optional<CYCLE> LastCycle(const STREAM& stream) {
  // None until the recorder has published a timed cycle.
  if (!stream.bTimed.load(std::memory_order_acquire)) return std::nullopt;
  for (;;) {
    // Retries until the count was even and unchanged around the field reads, so both fields come
    // from one write; it spins only while the graph's thread is between its stores.
    const uint32_t nBefore = stream.nSequence.load(std::memory_order_acquire);
    const CYCLE cycle{stream.nCycleNs.load(std::memory_order_relaxed), stream.nFramesBefore.load(std::memory_order_relaxed)};
    std::atomic_thread_fence(std::memory_order_acquire);
    if (nBefore % 2 == 0 && stream.nSequence.load(std::memory_order_relaxed) == nBefore) return cycle;
  }
}

}  // namespace

int64_t CPipeWireRig::NowNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  // Seconds and nanoseconds in one count: 3 s and 250 ns give 3000000250.
  return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

CPipeWireRig::CPipeWireRig(const std::string& strInSink, const std::string& strOutSink, double dCapacitySeconds)
    : CMonitorRig(dCapacitySeconds), m_strOutSink(strOutSink) {
  pw_init(nullptr, nullptr);
  // Any failure closes what was made so far and rethrows; Close skips whatever is still null.
  try {
    m_pLoop = pw_thread_loop_new("zelvo-bench-rig", nullptr);
    if (!m_pLoop || pw_thread_loop_start(m_pLoop) < 0) throw std::runtime_error("cannot start the PipeWire rig's thread");
    // Held through every Connect; the loop's timed wait releases it while waiting, so callbacks
    // can run.
    CThreadLoopLock lock(m_pLoop);
    m_pContext = pw_context_new(pw_thread_loop_get_loop(m_pLoop), nullptr, 0);
    if (m_pContext) m_pCore = pw_context_connect(m_pContext, nullptr, 0);
    if (!m_pCore) throw std::runtime_error("cannot connect to the PipeWire server");
    static const pw_registry_events events = {
        .version = PW_VERSION_REGISTRY_EVENTS, .global = &CPipeWireRig::OnRegistryGlobal, .global_remove = nullptr};
    m_pRegistry = pw_core_get_registry(m_pCore, PW_VERSION_REGISTRY, 0);
    // Globals arrive on the loop's thread, those already present included, so the out sink's node
    // is bound whenever it appears.
    pw_registry_add_listener(m_pRegistry, &m_registryListener, &events, this);
    // The player first, so that the in sink runs when its monitor is recorded.
    Connect(m_player, "signal", strInSink, false);
    // Only the in-monitor recorders count an empty buffer as a hole; the out recorder keeps false,
    // so its empty buffers stand as the pass's silence.
    m_aRecorders[0].bEmptyUnseen = m_aRecorders[1].bEmptyUnseen = true;
    m_aRecorders[0].pRecording = &m_in;
    // Both recorders take the same monitor, so their recordings can be checked against each other.
    Connect(m_aRecorders[0], "in monitor", strInSink, true);
    m_aRecorders[1].pRecording = &m_reference;
    Connect(m_aRecorders[1], "reference monitor", strInSink, true);
  } catch (...) {
    Close();
    throw;
  }
}

CPipeWireRig::~CPipeWireRig() { Close(); }

void CPipeWireRig::Close() {
  // Streams, node proxy, registry and core go under the lock, and each pointer is nulled so a
  // repeat Close does nothing.
  if (m_pLoop) {
    CThreadLoopLock lock(m_pLoop);
    for (STREAM* pStream : {&m_player, &m_aRecorders[0], &m_aRecorders[1], &m_aRecorders[2]}) {
      if (pStream->pStream) pw_stream_destroy(pStream->pStream);
      pStream->pStream = nullptr;
    }
    if (m_pOutNode) pw_proxy_destroy(m_pOutNode);
    if (m_pRegistry) pw_proxy_destroy(reinterpret_cast<pw_proxy*>(m_pRegistry));
    if (m_pCore) pw_core_disconnect(m_pCore);
    m_pOutNode = nullptr;
    m_pRegistry = nullptr;
    m_pCore = nullptr;
  }
  // Stopped once the lock's scope has ended, and before the context is destroyed.
  if (m_pLoop) pw_thread_loop_stop(m_pLoop);
  if (m_pContext) pw_context_destroy(m_pContext);
  if (m_pLoop) pw_thread_loop_destroy(m_pLoop);
  m_pContext = nullptr;
  m_pLoop = nullptr;
}

void CPipeWireRig::Connect(STREAM& stream, const char* pszName, const std::string& strTarget, bool bMonitor) {
  // Targets one named node and does not reconnect, so a stream whose target goes away is not moved
  // to another node.
  pw_properties* pProps = pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, bMonitor ? "Capture" : "Playback",
                                            PW_KEY_TARGET_OBJECT, strTarget.c_str(), PW_KEY_NODE_DONT_RECONNECT, "true",
                                            PW_KEY_NODE_NAME, pszName, nullptr);
  // Makes the input stream record the target sink's monitor.
  if (bMonitor) pw_properties_set(pProps, PW_KEY_STREAM_CAPTURE_SINK, "true");
  stream.pLoop = m_pLoop;
  stream.pStream = pw_stream_new(m_pCore, pszName, pProps);
  if (!stream.pStream) throw std::runtime_error("cannot make the rig's stream " + std::string(pszName));
  pw_stream_add_listener(stream.pStream, &stream.listener, &kStreamEvents, &stream);
  spa_audio_info_raw info{};
  info.format = SPA_AUDIO_FORMAT_F32;
  info.rate = kRate;
  info.channels = 2;
  info.position[0] = SPA_AUDIO_CHANNEL_FL;
  info.position[1] = SPA_AUDIO_CHANNEL_FR;
  uint8_t aBuffer[512];
  spa_pod_builder builder = SPA_POD_BUILDER_INIT(aBuffer, sizeof(aBuffer));
  // A single format offered: 32-bit float stereo, front left and right, at kRate.
  const spa_pod* pParams[] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info)};
  // Recorded in the graph's own cycle, with nothing queued that a busy machine could make it drop.
  const auto flags =
      static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS | PW_STREAM_FLAG_RT_PROCESS);
  if (pw_stream_connect(stream.pStream, bMonitor ? PW_DIRECTION_INPUT : PW_DIRECTION_OUTPUT, PW_ID_ANY, flags, pParams, 1) < 0)
    throw std::runtime_error("cannot connect the rig's stream " + std::string(pszName));
  // The caller holds the loop lock; each wait lasts up to a second and rechecks the state and the
  // 10 s deadline.
  const auto deadline = std::chrono::steady_clock::now() + kConnectTimeout;
  while (stream.state != PW_STREAM_STATE_STREAMING && stream.state != PW_STREAM_STATE_ERROR &&
         std::chrono::steady_clock::now() < deadline)
    pw_thread_loop_timed_wait(m_pLoop, 1);
  // An error state and a timeout both throw; the stream is left for Close to destroy.
  if (stream.state != PW_STREAM_STATE_STREAMING)
    throw std::runtime_error("the rig's stream " + std::string(pszName) + " does not run on " + strTarget);
}

void CPipeWireRig::OnRegistryGlobal(void* pData, uint32_t nId, uint32_t, const char* pszType, uint32_t, const spa_dict* pProps) {
  auto* pSelf = static_cast<CPipeWireRig*>(pData);
  const char* pszName = pProps ? spa_dict_lookup(pProps, PW_KEY_NODE_NAME) : nullptr;
  // Only the first Node named as the out sink is bound; later ones are ignored once m_pOutNode is
  // set.
  if (pSelf->m_pOutNode || std::strcmp(pszType, PW_TYPE_INTERFACE_Node) != 0 || !pszName || pSelf->m_strOutSink != pszName)
    return;
  static const pw_node_events events = {.version = PW_VERSION_NODE_EVENTS, .info = &CPipeWireRig::OnNodeInfo, .param = nullptr};
  pSelf->m_pOutNode =
      static_cast<pw_proxy*>(pw_registry_bind(pSelf->m_pRegistry, nId, PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, 0));
  if (pSelf->m_pOutNode) pw_proxy_add_object_listener(pSelf->m_pOutNode, &pSelf->m_outNodeListener, &events, pSelf);
}

void CPipeWireRig::OnNodeInfo(void* pData, const pw_node_info* pInfo) {
  // Every info event rewrites the flag, so leaving the running state clears it; WaitForOutStream
  // reads it from another thread.
  static_cast<CPipeWireRig*>(pData)->m_bOutRunning = pInfo->state == PW_NODE_STATE_RUNNING;
}

bool CPipeWireRig::WaitForOutStream(double dSeconds) {
  // Polls every 50 ms; false when the node did not run in time, or was never found.
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(dSeconds);
  while (!m_bOutRunning)
    if (std::chrono::steady_clock::now() > end)
      return false;
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return true;
}

void CPipeWireRig::StartOut(double dCapacitySeconds) {
  m_pOut = std::make_unique<CRecording>(static_cast<size_t>(dCapacitySeconds * kRate));
  // Set before Connect, so the first process callback already writes into this recording.
  m_aRecorders[2].pRecording = m_pOut.get();
  CThreadLoopLock lock(m_pLoop);
  Connect(m_aRecorders[2], "out monitor", m_strOutSink, true);
}

CMonitorRig::OFFSETS CPipeWireRig::SampleOffsets() {
  const std::optional<CYCLE> in = LastCycle(m_aRecorders[0]);
  const std::optional<CYCLE> reference = LastCycle(m_aRecorders[1]);
  const std::optional<CYCLE> out = LastCycle(m_aRecorders[2]);
  // Empty offsets until all three recorders have published a cycle.
  if (!in || !reference || !out) return {};
  // Each recording's frame index at the time of the in recording's last cycle.
  const double dIn = in->IndexAt(in->nNs);
  // The other recordings are extrapolated to the in recorder's cycle time and given as frame
  // offsets from it: out with nFramesBefore 500 at 2 ms before in's cycle with 1000 gives 500 +
  // 0.002 × kRate − 1000.
  return {true, out->IndexAt(in->nNs) - dIn, reference->IndexAt(in->nNs) - dIn};
}

std::optional<int64_t> CPipeWireRig::OutFrameNs(size_t nFrame) const {
  const std::optional<CYCLE> out = LastCycle(m_aRecorders[2]);
  if (!out) return std::nullopt;
  // The inverse of IndexAt: each frame past nFramesBefore adds 1e9 / kRate ns, and earlier frames
  // give earlier times.
  return out->nNs + static_cast<int64_t>((static_cast<double>(nFrame) - static_cast<double>(out->nFramesBefore)) * 1e9 / kRate);
}
