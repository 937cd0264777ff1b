/*
 * Runs one duplex pass through PipeWire: a capture and a playback stream in one node group, on a
 * thread loop of their own, with the user's callback called once per cycle from the playback's
 * process step. Construction connects to the server and waits for a sync, so the requested input
 * and output nodes are known by id. It then connects the playback as a triggered stream and the
 * capture after it, and waits for both to reach paused or streaming. The capture's process only
 * triggers the playback, which takes the newest captured buffer, hands it and an output buffer to
 * the callback, and notes drops for the next call. Registry, core and stream events record states,
 * failures and removed devices, which are reported as a lost stream.
 */
#include "audiohost/PipeWireStream.h"

#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "audiohost/AudioApi.h"
#include "audiohost/PipeWireListing.h"

namespace {

// One deadline covers both the server's sync and the connection of the streams.
constexpr auto kConnectTimeout = std::chrono::seconds(5);

struct SAMPLE_FORMAT {
  RtAudioFormat format;
  spa_audio_format spaFormat;
  size_t nBytes;
};
// Interleaved, in the machine's byte order; a 24-bit sample packed in three bytes, as the library does.
constexpr SAMPLE_FORMAT kFormats[] = {{RTAUDIO_SINT8, SPA_AUDIO_FORMAT_S8, 1},    {RTAUDIO_SINT16, SPA_AUDIO_FORMAT_S16, 2},
                                      {RTAUDIO_SINT24, SPA_AUDIO_FORMAT_S24, 3},  {RTAUDIO_SINT32, SPA_AUDIO_FORMAT_S32, 4},
                                      {RTAUDIO_FLOAT32, SPA_AUDIO_FORMAT_F32, 4}, {RTAUDIO_FLOAT64, SPA_AUDIO_FORMAT_F64, 8}};

// Throws for any format outside the table, before anything is connected.
const SAMPLE_FORMAT& FindFormat(RtAudioFormat format) {
  for (const SAMPLE_FORMAT& f : kFormats)
    if (f.format == format) return f;
  throw RtAudioError("the sample format is not one PipeWire carries.", RtAudioError::INVALID_PARAMETER);
}

// Paused counts as connected, since the streams are connected inactive and started only by
// SetActive.
bool IsConnected(int nState) { return nState == PW_STREAM_STATE_PAUSED || nState == PW_STREAM_STATE_STREAMING; }

CPipeWireDuplex* Self(void* pData) { return static_cast<CPipeWireDuplex*>(pData); }

}  // namespace

// Each hook is registered with a listener and has to stay at its address while the object it
// listens to lives.
struct CPipeWireDuplex::HOOKS {
  spa_hook core{};
  spa_hook registry{};
  spa_hook capture{};
  spa_hook playback{};
};

namespace {

// Trampolines from PipeWire's C callbacks, whose data pointer is this object, to its members.
void CaptureProcess(void* pData) { Self(pData)->OnCaptureProcess(); }
void PlaybackProcess(void* pData) { Self(pData)->OnPlaybackProcess(); }
void CaptureState(void* pData, pw_stream_state, pw_stream_state state, const char* pszError) {
  Self(pData)->OnStreamState(true, state, pszError);
}
void PlaybackState(void* pData, pw_stream_state, pw_stream_state state, const char* pszError) {
  Self(pData)->OnStreamState(false, state, pszError);
}

const pw_stream_events kCaptureEvents = {.version = PW_VERSION_STREAM_EVENTS,
                                         .destroy = nullptr,
                                         .state_changed = CaptureState,
                                         .control_info = nullptr,
                                         .io_changed = nullptr,
                                         .param_changed = nullptr,
                                         .add_buffer = nullptr,
                                         .remove_buffer = nullptr,
                                         .process = CaptureProcess,
                                         .drained = nullptr,
                                         .command = nullptr,
                                         .trigger_done = nullptr};
const pw_stream_events kPlaybackEvents = {.version = PW_VERSION_STREAM_EVENTS,
                                          .destroy = nullptr,
                                          .state_changed = PlaybackState,
                                          .control_info = nullptr,
                                          .io_changed = nullptr,
                                          .param_changed = nullptr,
                                          .add_buffer = nullptr,
                                          .remove_buffer = nullptr,
                                          .process = PlaybackProcess,
                                          .drained = nullptr,
                                          .command = nullptr,
                                          .trigger_done = nullptr};

// Only nodes matter here; their names are matched against the requested devices.
void Global(void* pData, uint32_t nId, uint32_t, const char* pszType, uint32_t, const spa_dict* pProps) {
  if (std::strcmp(pszType, PW_TYPE_INTERFACE_Node) == 0 && pProps)
    Self(pData)->OnGlobal(nId, spa_dict_lookup(pProps, PW_KEY_NODE_NAME));
}
void GlobalRemove(void* pData, uint32_t nId) { Self(pData)->OnGlobalRemove(nId); }
const pw_registry_events kRegistryEvents = {
    .version = PW_VERSION_REGISTRY_EVENTS, .global = Global, .global_remove = GlobalRemove};

void CoreDone(void* pData, uint32_t nId, int nSeq) {
  if (nId == PW_ID_CORE) Self(pData)->OnCoreDone(nSeq);
}
// Errors on every object are passed on; OnCoreError keeps only those on the core.
void CoreError(void* pData, uint32_t nId, int, int nResult, const char* pszMessage) {
  Self(pData)->OnCoreError(nId, nResult, pszMessage);
}
const pw_core_events kCoreEvents = {.version = PW_VERSION_CORE_EVENTS,
                                    .info = nullptr,
                                    .done = CoreDone,
                                    .ping = nullptr,
                                    .error = CoreError,
                                    .remove_id = nullptr,
                                    .bound_id = nullptr,
                                    .add_mem = nullptr,
                                    .remove_mem = nullptr};

// Both streams carry the same group and link-group name and name their target node; with
// node.dont-reconnect set, they are not moved to another node if it goes.
pw_properties* StreamProperties(const SERVER_STREAM_REQUEST& request, const SERVER_TARGET& target, bool bCapture,
                                const std::string& strGroup) {
  pw_properties* pProps =
      pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, bCapture ? "Capture" : "Playback", PW_KEY_NODE_GROUP,
                        strGroup.c_str(), PW_KEY_NODE_LINK_GROUP, strGroup.c_str(), PW_KEY_TARGET_OBJECT, target.strNode.c_str(),
                        PW_KEY_NODE_DONT_RECONNECT, "true", nullptr);
  const std::string strName = request.strName + (bCapture ? " input" : " output");
  pw_properties_set(pProps, PW_KEY_NODE_NAME, strName.c_str());
  pw_properties_set(pProps, PW_KEY_MEDIA_NAME, strName.c_str());
  // The latency asks for the request's period at its rate, e.g. 256 frames at 48000 gives
  // "256/48000", about 5.3 ms; node.rate asks the graph to run at that rate.
  pw_properties_setf(pProps, PW_KEY_NODE_LATENCY, "%u/%u", request.nFrames, request.nRate);
  pw_properties_setf(pProps, PW_KEY_NODE_RATE, "1/%u", request.nRate);
  // For a sink's monitor, the capture is marked to record the sink rather than a source.
  if (target.bMonitor) pw_properties_set(pProps, PW_KEY_STREAM_CAPTURE_SINK, "true");
  return pProps;
}

}  // namespace

CPipeWireDuplex::CPipeWireDuplex(const SERVER_STREAM_REQUEST& request) : m_request(request) {
  // One stride serves both directions, so their channel counts must match.
  if (request.input.nChannels != request.output.nChannels)
    throw RtAudioError("the input and output must have as many channels.", RtAudioError::INVALID_PARAMETER);
  m_nStride = FindFormat(request.format).nBytes * request.input.nChannels;
  InitPipeWireOnce();
  // Made before the try, so that Teardown, which deletes them, always finds them.
  m_pHooks = new HOOKS;
  try {
    Connect();
  } catch (...) {
    // Teardown checks each pointer before use, so it undoes whatever Connect got through.
    Teardown();
    throw;
  }
}

CPipeWireDuplex::~CPipeWireDuplex() { Teardown(); }

void CPipeWireDuplex::Connect() {
  m_pLoop = pw_thread_loop_new("pipewire-stream", nullptr);
  if (!m_pLoop || pw_thread_loop_start(m_pLoop) < 0)
    throw RtAudioError("the PipeWire stream's thread could not be started.", RtAudioError::THREAD_ERROR);
  // All setup runs with the loop locked, so its thread cannot deliver events midway; the waits
  // release the lock while they sleep.
  pw_thread_loop_lock(m_pLoop);
  // Every failure after locking unlocks before it throws, so Teardown can take the lock again.
  const auto unlock = [this](const std::string& strText, RtAudioError::Type type) {
    pw_thread_loop_unlock(m_pLoop);
    throw RtAudioError(strText, type);
  };
  m_pContext = pw_context_new(pw_thread_loop_get_loop(m_pLoop), nullptr, 0);
  if (m_pContext) m_pCore = pw_context_connect(m_pContext, nullptr, 0);
  if (!m_pCore) unlock(MissingServerText(AUDIO_API::PipeWire), RtAudioError::SYSTEM_ERROR);
  pw_core_add_listener(m_pCore, &m_pHooks->core, &kCoreEvents, this);
  m_pRegistry = pw_core_get_registry(m_pCore, PW_VERSION_REGISTRY, 0);
  pw_registry_add_listener(m_pRegistry, &m_pHooks->registry, &kRegistryEvents, this);

  const auto deadline = std::chrono::steady_clock::now() + kConnectTimeout;
  // Waits in one-second slices under the lock, woken by signals from the event handlers; a failure
  // recorded by any handler ends the wait early.
  const auto wait = [&](auto done) {
    while (!done() && m_strFailure.empty() && std::chrono::steady_clock::now() < deadline) pw_thread_loop_timed_wait(m_pLoop, 1);
    return done() && m_strFailure.empty();
  };
  // Every node is announced before the server answers; the nodes to open must be among them.
  m_nSyncSeq = pw_core_sync(m_pCore, PW_ID_CORE, 0);
  if (!wait([this] { return m_bSynced; }))
    unlock(m_strFailure.empty() ? "the PipeWire server did not answer." : m_strFailure, RtAudioError::SYSTEM_ERROR);
  // A node id left at UINT32_MAX means that no node announced before the sync's answer had the
  // requested name.
  for (auto [pTarget, nNode, bInput] :
       {std::tuple{&m_request.input, m_nInputNode, true}, std::tuple{&m_request.output, m_nOutputNode, false}})
    if (nNode == UINT32_MAX)
      unlock(std::string(bInput ? "the input device \"" : "the output device \"") + pTarget->strShown + "\" is not available.",
             RtAudioError::INVALID_DEVICE);

  // A counter shared by every stream in the process, together with the process id, makes each
  // pair's group name unique, e.g. "audiohost-1234-3" for the third stream.
  static std::atomic<unsigned int> s_nStreams{0};
  const std::string strGroup = "audiohost-" + std::to_string(getpid()) + "-" + std::to_string(++s_nStreams);
  m_pCapture = pw_stream_new(m_pCore, (m_request.strName + " input").c_str(),
                             StreamProperties(m_request, m_request.input, true, strGroup));
  m_pPlayback = pw_stream_new(m_pCore, (m_request.strName + " output").c_str(),
                              StreamProperties(m_request, m_request.output, false, strGroup));
  if (!m_pCapture || !m_pPlayback) unlock("the PipeWire streams could not be made.", RtAudioError::SYSTEM_ERROR);
  pw_stream_add_listener(m_pCapture, &m_pHooks->capture, &kCaptureEvents, this);
  pw_stream_add_listener(m_pPlayback, &m_pHooks->playback, &kPlaybackEvents, this);

  uint8_t aBuffer[1024];
  spa_audio_info_raw info{};
  info.format = FindFormat(m_request.format).spaFormat;
  info.rate = m_request.nRate;
  info.channels = m_request.input.nChannels;
  // Mono and stereo are given their positions; other counts are passed unpositioned.
  if (info.channels == 1) {
    info.position[0] = SPA_AUDIO_CHANNEL_MONO;
  } else if (info.channels == 2) {
    info.position[0] = SPA_AUDIO_CHANNEL_FL;
    info.position[1] = SPA_AUDIO_CHANNEL_FR;
  } else {
    info.flags = SPA_AUDIO_FLAG_UNPOSITIONED;
  }
  // The streams connect inactive and do not run until SetActive; with RT_PROCESS, the process
  // callbacks run on the data thread.
  const auto flags = static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS |
                                                  PW_STREAM_FLAG_RT_PROCESS | PW_STREAM_FLAG_INACTIVE);
  // The playback first, so that it is there when the capture triggers it.
  for (auto [pStream, direction, extra] : {std::tuple{m_pPlayback, PW_DIRECTION_OUTPUT, PW_STREAM_FLAG_TRIGGER},
                                           std::tuple{m_pCapture, PW_DIRECTION_INPUT, PW_STREAM_FLAG_NONE}}) {
    // The builder is reset for each stream, so both get the same format built afresh in the one
    // buffer.
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(aBuffer, sizeof(aBuffer));
    const spa_pod* pParams[] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info)};
    if (pw_stream_connect(pStream, direction, PW_ID_ANY, static_cast<pw_stream_flags>(flags | extra), pParams, 1) < 0)
      unlock("the PipeWire streams could not be connected.", RtAudioError::SYSTEM_ERROR);
  }
  // Connection completes on the loop's thread; the state handlers record each stream's state and
  // signal this wait.
  if (!wait([this] { return IsConnected(m_nCaptureState) && IsConnected(m_nPlaybackState); }))
    unlock(m_strFailure.empty() ? "the PipeWire server did not take the streams in time." : m_strFailure,
           RtAudioError::SYSTEM_ERROR);
  pw_thread_loop_unlock(m_pLoop);
}

// Each step is checked and its pointer cleared, so a second call, or a call after a failed
// Connect, does only what is left.
void CPipeWireDuplex::Teardown() {
  if (m_pLoop) {
    pw_thread_loop_lock(m_pLoop);
    if (m_pCapture) pw_stream_destroy(m_pCapture);
    if (m_pPlayback) pw_stream_destroy(m_pPlayback);
    if (m_pRegistry) pw_proxy_destroy(reinterpret_cast<pw_proxy*>(m_pRegistry));
    if (m_pCore) pw_core_disconnect(m_pCore);
    m_pCapture = m_pPlayback = nullptr;
    m_pRegistry = nullptr;
    m_pCore = nullptr;
    pw_thread_loop_unlock(m_pLoop);
    // The thread is stopped only after the lock is released, and before the context it runs is
    // destroyed.
    pw_thread_loop_stop(m_pLoop);
  }
  if (m_pContext) pw_context_destroy(m_pContext);
  if (m_pLoop) pw_thread_loop_destroy(m_pLoop);
  m_pContext = nullptr;
  m_pLoop = nullptr;
  delete m_pHooks;
  m_pHooks = nullptr;
}

// Both streams and m_bActive change under the lock, so a lost-stream report made on the loop's
// thread sees them agree.
void CPipeWireDuplex::SetActive(bool bActive) {
  pw_thread_loop_lock(m_pLoop);
  pw_stream_set_active(m_pPlayback, bActive);
  pw_stream_set_active(m_pCapture, bActive);
  m_bActive = bActive;
  pw_thread_loop_unlock(m_pLoop);
}

void CPipeWireDuplex::OnCaptureProcess() {
  assert(pw_data_loop_in_thread(pw_context_get_data_loop(m_pContext)));
  // The arrival of captured data drives the pass: the playback, connected as a trigger stream,
  // runs its process only when this asks.
  pw_stream_trigger_process(m_pPlayback);
}

void CPipeWireDuplex::OnPlaybackProcess() {
  assert(pw_data_loop_in_thread(pw_context_get_data_loop(m_pContext)));
  // Only the newest captured buffer is passed: older ones still waiting after a late cycle would add
  // their length to the lag for good. What is dropped is told to the next call.
  pw_buffer* pIn = nullptr;
  // With three buffers waiting, two are given back and only the third is used.
  while (pw_buffer* pNewer = pw_stream_dequeue_buffer(m_pCapture)) {
    if (pIn) {
      pw_stream_queue_buffer(m_pCapture, pIn);
      m_nPendingStatus |= RTAUDIO_INPUT_OVERFLOW;
    }
    pIn = pNewer;
  }
  pw_buffer* pOut = pw_stream_dequeue_buffer(m_pPlayback);
  if (!pOut) {
    // Nowhere to play this cycle's input: it is dropped, and the next call is told.
    if (pIn) pw_stream_queue_buffer(m_pCapture, pIn);
    // Before the first input has come, a missing output buffer is not reported.
    if (m_bInputSeen) m_nPendingStatus |= RTAUDIO_INPUT_OVERFLOW;
    return;
  }
  spa_data& out = pOut->buffer->datas[0];
  // Room is counted in whole frames; an output with no mapped memory gets none.
  const size_t nRoom = out.data ? out.maxsize / m_nStride : 0;
  // The requested count is used only when there is no input; with input, the frame count follows
  // the input instead.
  size_t nFrames = pOut->requested ? std::min<size_t>(pOut->requested, nRoom) : nRoom;
  if (pIn && pIn->buffer->datas[0].data) {
    const spa_data& in = pIn->buffer->datas[0];
    // Offset and size are clamped to the buffer and a partial frame at the end is dropped: 1030
    // bytes of 16-bit stereo (stride 4) give 257 frames.
    const uint32_t nOffset = std::min(in.chunk->offset, in.maxsize);
    const size_t nInFrames = std::min(in.chunk->size, in.maxsize - nOffset) / m_nStride;
    // More input than output room: the tail is cut, and the next call is told.
    if (nInFrames > nRoom) m_nPendingStatus |= RTAUDIO_INPUT_OVERFLOW;
    nFrames = std::min(nInFrames, nRoom);
    m_bInputSeen = true;
    // The status gathered since the last call goes to this one and is then cleared.
    const RtAudioStreamStatus status = m_nPendingStatus;
    m_nPendingStatus = 0;
    // Once the callback returns nonzero it is not called again, and the output stays silent from
    // then on.
    if (!m_bCallbackEnded)
      m_bCallbackEnded = m_request.callback(out.data, SPA_PTROFF(in.data, nOffset, void), static_cast<unsigned int>(nFrames),
                                            m_dStreamTime, status, m_request.pUserData) != 0;
    if (m_bCallbackEnded) std::memset(out.data, 0, nFrames * m_nStride);
  } else {
    // No input this cycle: a gap of silence, which the next call is told of.
    std::memset(out.data, 0, nFrames * m_nStride);
    if (m_bInputSeen) m_nPendingStatus |= RTAUDIO_OUTPUT_UNDERFLOW;
  }
  // Stream time advances by the frames played: 256 frames at 48000 Hz add about 5.3 ms.
  m_dStreamTime += static_cast<double>(nFrames) / m_request.nRate;
  out.chunk->offset = 0;
  out.chunk->size = static_cast<uint32_t>(nFrames * m_nStride);
  out.chunk->stride = static_cast<int32_t>(m_nStride);
  if (pIn) pw_stream_queue_buffer(m_pCapture, pIn);
  pw_stream_queue_buffer(m_pPlayback, pOut);
}

// Called on the loop's thread; every state change wakes any wait in Connect.
void CPipeWireDuplex::OnStreamState(bool bCapture, int nState, const char* pszError) {
  (bCapture ? m_nCaptureState : m_nPlaybackState) = nState;
  if (nState == PW_STREAM_STATE_ERROR) {
    const std::string strWhy = std::string("the PipeWire stream failed: ") + (pszError ? pszError : "no reason given") + ".";
    // Only the first failure is kept, as the reason Connect gives.
    if (m_strFailure.empty()) m_strFailure = strWhy;
    ReportLost(strWhy);
  }
  pw_thread_loop_signal(m_pLoop, false);
}

void CPipeWireDuplex::OnGlobal(uint32_t nId, const char* pszNodeName) {
  assert(pw_thread_loop_in_thread(m_pLoop));
  if (!pszNodeName) return;
  // Both may match, when input and output name the same node.
  if (m_request.input.strNode == pszNodeName) m_nInputNode = nId;
  if (m_request.output.strNode == pszNodeName) m_nOutputNode = nId;
}

void CPipeWireDuplex::OnGlobalRemove(uint32_t nId) {
  assert(pw_thread_loop_in_thread(m_pLoop));
  // The removal of either requested node is reported as the stream lost.
  if (nId == m_nInputNode) ReportLost(DeviceGoneText(m_request.input, true));
  if (nId == m_nOutputNode) ReportLost(DeviceGoneText(m_request.output, false));
}

void CPipeWireDuplex::OnCoreDone(int nSeq) {
  assert(pw_thread_loop_in_thread(m_pLoop));
  // Done events for other sequences still wake the wait, which checks its flag again.
  if (nSeq == m_nSyncSeq) m_bSynced = true;
  pw_thread_loop_signal(m_pLoop, false);
}

void CPipeWireDuplex::OnCoreError(uint32_t nId, int nResult, const char* pszMessage) {
  assert(pw_thread_loop_in_thread(m_pLoop));
  if (nId != PW_ID_CORE) return;
  // An EPIPE on the core means the connection was broken.
  const std::string strWhy = nResult == -EPIPE
                                 ? "the PipeWire server has gone away."
                                 : std::string("the PipeWire server reported: ") + (pszMessage ? pszMessage : "an error") + ".";
  if (m_strFailure.empty()) m_strFailure = strWhy;
  ReportLost(strWhy);
  pw_thread_loop_signal(m_pLoop, false);
}

// Reporting goes through a shared helper that is given the request and the active and lost flags.
void CPipeWireDuplex::ReportLost(const std::string& strWhy) { ReportStreamLost(m_request, m_bActive, m_bLost, strWhy); }
