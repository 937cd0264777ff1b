#include "audio/RecordSoundDirect.h"

#include <chrono>
#include <cstring>
#include <iostream>
#include <memory>
#include <mutex>
#include <set>
#include <tuple>
#include <utility>

#include "audio/FormatCarry.h"
#include "audiohost/AudioApi.h"

IMPLEMENT_DYNCREATE(CRecordSoundDirect, 0xFFFF)

BEGIN_MESSAGE_MAP(CRecordSoundDirect, CWinThread)
  ON_THREAD_MESSAGE(WM_AUDIO_START, OnAudioStart)
  ON_THREAD_MESSAGE(WM_AUDIO_STOP, OnAudioStop)
  ON_THREAD_MESSAGE(WM_AUDIO_QUIT, OnAudioQuit)
  ON_THREAD_MESSAGE(WM_AUDIO_SETNOTIFY, OnAudioSetNotify)
  ON_THREAD_MESSAGE(WM_AUDIO_LOST, OnAudioLost)
  ON_THREAD_MESSAGE(WM_AUDIO_DEVICES, OnAudioDevices)
  ON_THREAD_MESSAGE(WM_TIMER, OnTimer)
END_MESSAGE_MAP()

namespace {

// RtAudio's JACK shutdown handler writes to standard error on libjack's client thread while the
// library's own closing thread has libjack cancel that thread at once. With unitbuf, each write ends
// in a flush inside a destructor that may not throw, and the cancellation's unwinding there aborts
// the process. Standard error is unbuffered underneath, so nothing is held back without it; this is
// done before any thread runs.
const struct CStandardErrorWithoutUnitbuf {
  CStandardErrorWithoutUnitbuf() { std::cerr.unsetf(std::ios::unitbuf); }
} g_standardErrorWithoutUnitbuf;

// While sound passes, over- and underflows are logged at most this often.
constexpr UINT kXrunLogPeriodMs = 60000;
// A pass whose devices are back but would not open yet is tried again after this long.
constexpr UINT kRetryPeriodMs = 500;

double SecondsNow() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// The library's error callback carries no pointer of ours: the worker making a library call is found
// through the thread that reports, and a report from an audio thread belongs to the open stream, when
// only one is open (the program opens one; the copy callback stays free of bookkeeping).
thread_local CRecordSoundDirect* t_pCaller = nullptr;

struct OpenStreams {
  std::mutex mutex;
  std::set<CRecordSoundDirect*> workers;
  WARNING_RATE unclaimed;  // warnings no single stream can be named for
};

OpenStreams& GetOpenStreams() {
  static OpenStreams streams;
  return streams;
}

// Whether a worker's stream is open, for the callback above.
void MarkStreamOpen(CRecordSoundDirect* pWorker, bool bOpen) {
  OpenStreams& streams = GetOpenStreams();
  std::lock_guard lock(streams.mutex);
  if (bOpen)
    streams.workers.insert(pWorker);
  else
    streams.workers.erase(pWorker);
}

void OnLibraryError(RtAudioError::Type type, const std::string& text) {
  if (t_pCaller) return t_pCaller->OnCallError(type, text);
  CRecordSoundDirect* pServed = nullptr;
  bool bLog = true;
  {
    OpenStreams& streams = GetOpenStreams();
    std::lock_guard lock(streams.mutex);
    if (streams.workers.size() == 1)
      pServed = *streams.workers.begin();
    else
      bLog = JudgeWarning(streams.unclaimed, SecondsNow()) == WarningVerdict::Log;
  }
  if (pServed)
    pServed->OnStreamError(type, text);
  else if (bLog)
    AfxLogFailure(L"audio", CString(text.c_str()));
}

}  // namespace

// The default devices come from the creator's listing (ChooseDefaultDevices), so that they cost no
// listing of their own: on JACK each query of the library opens a client of the server.
CRecordSoundDirect::CRecordSoundDirect() { SetDefaultParameters(); }

CRecordSoundDirect::CRecordSoundDirect(AUDIO_API api) : m_rtAudio(api) { SetDefaultParameters(); }

void CRecordSoundDirect::SetDefaultParameters() {
  m_inputParams.deviceId = 0;
  m_inputParams.nChannels = 2;
  m_inputParams.firstChannel = 0;
  m_outputParams.deviceId = 0;
  m_outputParams.nChannels = 2;
  m_outputParams.firstChannel = 0;
}

void CRecordSoundDirect::ChooseDefaultDevices(const std::vector<RtAudio::DeviceInfo>& devices) {
  m_inputParams.deviceId = DefaultDevice(devices, true);
  m_outputParams.deviceId = DefaultDevice(devices, false);
}

CRecordSoundDirect::~CRecordSoundDirect() {
  m_pWatch.reset();
  MarkStreamOpen(this, false);
}

void CRecordSoundDirect::SetStreamParameters(int nRate, RtAudioFormat formatFlag) {
  m_sampleRate = static_cast<unsigned int>(nRate);
  m_bufferFrames = BufferFramesForRate(nRate);
  m_inputParams.nChannels = 2;
  m_outputParams.nChannels = 2;
  m_format = formatFlag;
  m_bytesPerSample = BytesPerSampleForFormat(formatFlag, m_bytesPerSample);
}

STREAM_SETUP CRecordSoundDirect::GetStreamSetup() const {
  return STREAM_SETUP{m_inputParams, m_outputParams, m_format, m_sampleRate, m_bufferFrames, m_bytesPerSample, {}, {}, {}};
}

void CRecordSoundDirect::OnAudioStart(WPARAM, LPARAM lParam) {
  const std::unique_ptr<STREAM_SETUP> pPosted(reinterpret_cast<STREAM_SETUP*>(lParam));
  if (m_bStreaming) return;
  m_openSetup = pPosted ? *pPosted : GetStreamSetup();
  m_strInputKey.clear();
  m_strOutputKey.clear();
  m_bStreaming = TRUE;
  m_bWaiting = FALSE;
  m_pWatch = m_rtAudio.watchDevices([this] { PostDevicesChanged(); });
  if (OpenPass(true) == Pass::Ended) EndPass();
}

CRecordSoundDirect::Pass CRecordSoundDirect::OpenPass(bool bFirst) {
  std::vector<RtAudio::DeviceInfo> devices;
  // Lists with nothing to choose leave no names: the pass says what is missing rather than opening.
  // A server that is not there says so itself, when the stream is opened.
  if (bFirst && m_openSetup.inputName.IsEmpty() && m_openSetup.outputName.IsEmpty() &&
      IsServerRunning(m_rtAudio.getCurrentApi())) {
    if (const std::optional<std::string> missing =
            MissingDevicesText(m_openSetup.devices ? *m_openSetup.devices : EnumerateDevices(m_rtAudio),
                               m_openSetup.input.deviceId, m_openSetup.output.deviceId)) {
      ReportFailure(CString(missing->c_str()));
      return Pass::Ended;
    }
  }
  if (const std::optional<CString> missing = ResolveDevices(devices, bFirst)) {
    WaitForDevices(*missing);
    return Pass::Waiting;
  }
  if (!bFirst) {
    for (auto [pParams, pKey, bInput] :
         {std::tuple{&m_openSetup.input, &m_strInputKey, true}, std::tuple{&m_openSetup.output, &m_strOutputKey, false}}) {
      if (pParams->deviceId >= devices.size()) continue;
      if (const std::optional<std::string> refusal =
              RefusalOfReturn(devices[pParams->deviceId], bInput, m_openSetup.sampleRate)) {
        ReportFailure(CString(refusal->c_str()));
        return Pass::Ended;
      }
    }
  }
  RtAudio::StreamOptions options;
  if (!PrepareJackPatch(devices, options)) return Pass::Ended;
  const RtAudioFormat openFormat = OpenFormatFor(m_rtAudio.getCurrentApi(), m_openSetup.format);
  m_nOpenFrameBytes.store(
      BytesPerSampleForFormat(openFormat, m_openSetup.bytesPerSample) * static_cast<int>(m_openSetup.input.nChannels),
      std::memory_order_relaxed);
  m_carryFormat.store(openFormat == m_openSetup.format ? 0 : m_openSetup.format, std::memory_order_relaxed);
  m_nXruns.store(0, std::memory_order_relaxed);
  {
    std::lock_guard lock(m_errorMutex);
    m_warningRate = {};
    m_bLostPosted = false;
  }
  // A device that went again in the moment before the open leaves a pass that was waiting still waiting.
  const auto failed = [&](const std::string& strFailure) {
    if (!bFirst && WaitsForDevice(m_callFailureType)) {
      AfxLogFailure(L"audio", CString(("the devices are back but the stream did not open yet: " + strFailure).c_str()));
      m_nRetryTimer = SetTimer(nullptr, 0, kRetryPeriodMs, nullptr);
      return Pass::Waiting;
    }
    ReportFailure(CString(strFailure.c_str()));
    return Pass::Ended;
  };
  if (auto failure = Attempt([&] {
        m_rtAudio.openStream(&m_openSetup.output, &m_openSetup.input, openFormat, m_openSetup.sampleRate,
                             &m_openSetup.bufferFrames, &DuplexCallback, this, &options, &OnLibraryError);
      })) {
    // A failed open leaves nothing open in this library version; make sure of it all the same.
    CloseStream(Report::Log);
    return failed(*failure);
  }
  MarkStreamOpen(this, true);
  if (auto failure = Attempt([&] { m_rtAudio.startStream(); })) {
    // A stream left open would refuse every later open; close it so the next start can succeed.
    CloseStream(Report::Log);
    return failed(*failure);
  }
  const Pass linked = ConnectJackPatch();
  if (linked != Pass::Ended) m_nXrunTimer = SetTimer(nullptr, 0, kXrunLogPeriodMs, nullptr);
  return linked;
}

void CRecordSoundDirect::OnAudioStop(WPARAM, LPARAM) {
  if (!m_bStreaming) return;
  const BOOL bWasWaiting = m_bWaiting;
  EndPass();
  if (!bWasWaiting) {
    KillTimer(nullptr, m_nXrunTimer);
    // When its server goes away the library closes the stream by itself; there is nothing left to stop.
    // Stopped without draining: the library's JACK drain waits on a condition it can miss, which would
    // hang this thread for good; a pass-through has nothing left to play out anyway.
    CallOpenStream([&] { m_rtAudio.abortStream(); }, Report::Box);
    Sleep(500);
    // Closed after a failed stop too, so that the next start is not refused.
    CloseStream(Report::Box);
    LogXruns();
  }
  if (m_pNotifyThread) PostThreadMessageW(m_pNotifyThread->m_nThreadID, WM_AUDIO_STOPPED, 0, 0);
}

void CRecordSoundDirect::OnAudioLost(WPARAM, LPARAM) {
  if (!m_bStreaming || m_bWaiting) return;
  std::string strLost;
  {
    std::lock_guard lock(m_errorMutex);
    strLost = m_strLost;
  }
  LoseStream(CString(strLost.c_str()));
}

void CRecordSoundDirect::LoseStream(const CString& strWhy) {
  KillTimer(nullptr, m_nXrunTimer);
  // The stream is ended first, so that the library's spinning loop stops at once; what stopping and
  // closing a dead stream reports only repeats the loss, and goes to the log.
  CallOpenStream([&] { m_rtAudio.abortStream(); }, Report::Log);
  CloseStream(Report::Log);
  // Its server may have ended; a client kept open beyond that would outlive it into the next.
  m_patchbay.Close();
  LogXruns();
  WaitForDevices(strWhy);
  // The devices may have come back before this thread heard of the loss.
  PostDevicesChanged();
}

void CRecordSoundDirect::OnAudioQuit(WPARAM, LPARAM) {
  if (m_bStreaming) OnAudioStop(0, 0);
  PostQuitMessage(0);
}

void CRecordSoundDirect::OnAudioDevices(WPARAM, LPARAM) {
  m_bDevicesPosted.store(false);
  if (!m_bStreaming) return;
  if (m_bWaiting) return TryResume();
  // The library's JACK back end closes its stream by itself when the server ends, and says nothing.
  if (!m_rtAudio.isStreamOpen())
    return LoseStream(m_rtAudio.getCurrentApi() == AUDIO_API::Jack ? L"the JACK server has gone away."
                                                                   : L"the stream has ended.");
  CheckJackLinks();
}

void CRecordSoundDirect::OnTimer(WPARAM wParam, LPARAM) {
  if (wParam != m_nRetryTimer || !m_nRetryTimer) return LogXruns();
  KillTimer(nullptr, m_nRetryTimer);
  m_nRetryTimer = 0;
  if (m_bStreaming && m_bWaiting) TryResume();
}

void CRecordSoundDirect::WaitForDevices(const CString& strWhy) {
  m_bWaiting = TRUE;
  ShowLoss(strWhy);
}

void CRecordSoundDirect::ShowLoss(const CString& strWhy) {
  if (!m_nLossBox) m_nLossBox = AfxShowMessageBox(FormatAudioFailure(strWhy), MB_OK);
}

void CRecordSoundDirect::NoteReturn() {
  AfxLogFailure(L"audio", L"the devices are back: sound passes again");
  AfxCloseMessageBox(std::exchange(m_nLossBox, 0));
}

void CRecordSoundDirect::TryResume() {
  if (m_nRetryTimer) {
    KillTimer(nullptr, m_nRetryTimer);
    m_nRetryTimer = 0;
  }
  switch (OpenPass(false)) {
  case Pass::Passing:
    m_bWaiting = FALSE;
    NoteReturn();
    break;
  case Pass::Unlinked: m_bWaiting = FALSE; break;
  case Pass::Waiting: break;
  case Pass::Ended: EndPass(); break;
  }
}

void CRecordSoundDirect::EndPass() {
  m_bStreaming = FALSE;
  m_bWaiting = FALSE;
  m_pWatch.reset();
  m_patchbay.Close();
  if (m_nRetryTimer) KillTimer(nullptr, m_nRetryTimer);
  m_nRetryTimer = 0;
  AfxCloseMessageBox(std::exchange(m_nLossBox, 0));
}

void CRecordSoundDirect::PostDevicesChanged() {
  if (!m_bDevicesPosted.exchange(true)) PostThreadMessageW(m_nThreadID, WM_AUDIO_DEVICES, 0, 0);
}

void CRecordSoundDirect::OnAudioSetNotify(WPARAM, LPARAM lParam) { m_pNotifyThread = reinterpret_cast<CWinThread*>(lParam); }

void CRecordSoundDirect::OnCallError(RtAudioError::Type type, const std::string& text) {
  if (type == RtAudioError::WARNING)
    AfxLogFailure(L"audio", CString(text.c_str()));
  else if (!m_strCallFailure) {
    m_strCallFailure = text;
    m_callFailureType = type;
  }
}

void CRecordSoundDirect::OnStreamError(RtAudioError::Type type, const std::string& text) {
  bool bLog = false;
  bool bPostLost = false;
  {
    std::lock_guard lock(m_errorMutex);
    // An error worse than a warning means the library has stopped the stream itself.
    const WarningVerdict verdict =
        type == RtAudioError::WARNING ? JudgeWarning(m_warningRate, SecondsNow()) : WarningVerdict::Lost;
    bLog = verdict == WarningVerdict::Log;
    if (verdict == WarningVerdict::Lost && !m_bLostPosted) {
      m_bLostPosted = true;
      m_strLost = text;
      bPostLost = true;
    }
  }
  if (bLog) AfxLogFailure(L"audio", CString(text.c_str()));
  if (bPostLost) PostThreadMessageW(m_nThreadID, WM_AUDIO_LOST, 0, 0);
}

std::optional<CString> CRecordSoundDirect::ResolveDevices(std::vector<RtAudio::DeviceInfo>& devices, bool bFirst) {
  const bool bByKey = !m_strInputKey.empty() || !m_strOutputKey.empty();
  if (!bByKey && m_openSetup.inputName.IsEmpty() && m_openSetup.outputName.IsEmpty()) {
    // A pass asked for by device numbers alone is known from now on by what the server knows those
    // devices by, taken before its own stream adds to the listing.
    const std::vector<RtAudio::DeviceInfo> listed = EnumerateDevices(m_rtAudio);
    if (m_openSetup.input.deviceId < listed.size() && m_openSetup.output.deviceId < listed.size()) {
      m_strInputKey = DeviceKey(listed, m_openSetup.input.deviceId);
      m_strOutputKey = DeviceKey(listed, m_openSetup.output.deviceId);
    }
    return std::nullopt;
  }
  devices = bFirst && m_openSetup.devices ? *m_openSetup.devices : EnumerateDevices(m_rtAudio);
  std::vector<std::string> keys;
  if (bByKey)
    for (unsigned int i = 0; i < devices.size(); ++i) keys.push_back(DeviceKey(devices, i));
  for (auto [pParams, pName, pKey, bInput] : {std::tuple{&m_openSetup.input, &m_openSetup.inputName, &m_strInputKey, true},
                                              std::tuple{&m_openSetup.output, &m_openSetup.outputName, &m_strOutputKey, false}}) {
    const std::optional<unsigned int> nDevice =
        bByKey ? FindDeviceByKey(devices, keys, *pKey, bInput) : FindDeviceByName(devices, *pName, bInput, pParams->deviceId);
    if (!nDevice)
      return CString(bInput ? L"the input device \"" : L"the output device \"") +
             (pName->IsEmpty() ? CString(pKey->c_str()) : *pName) + L"\" is not available.";
    pParams->deviceId = *nDevice;
  }
  if (!bByKey) {
    m_strInputKey = DeviceKey(devices, m_openSetup.input.deviceId);
    m_strOutputKey = DeviceKey(devices, m_openSetup.output.deviceId);
  }
  return std::nullopt;
}

std::string CRecordSoundDirect::DeviceKey(const std::vector<RtAudio::DeviceInfo>& devices, unsigned int nDevice) {
  std::string strKey = m_rtAudio.getDeviceKey(nDevice);
  return strKey.empty() ? devices[nDevice].name : strKey;
}

std::optional<std::string> CRecordSoundDirect::Attempt(const std::function<void()>& call) {
  m_strCallFailure.reset();
  t_pCaller = this;
  try {
    call();
  } catch (const RtAudioError& error) {
    if (!m_strCallFailure) {
      m_strCallFailure = error.getMessage();
      m_callFailureType = error.getType();
    }
  }
  t_pCaller = nullptr;
  return std::exchange(m_strCallFailure, std::nullopt);
}

void CRecordSoundDirect::ReportFailure(const CString& strText) {
  // A failure that ends a waiting pass takes the place of the box about the loss.
  AfxCloseMessageBox(std::exchange(m_nLossBox, 0));
  AfxMessageBox(FormatAudioFailure(strText), MB_OK);
}

void CRecordSoundDirect::CallOpenStream(const std::function<void()>& call, Report report) {
  if (!m_rtAudio.isStreamOpen()) return;
  const std::optional<std::string> failure = Attempt(call);
  if (!failure) return;
  if (report == Report::Box)
    ReportFailure(CString(failure->c_str()));
  else
    AfxLogFailure(L"audio", CString(failure->c_str()));
}

void CRecordSoundDirect::CloseStream(Report report) {
  MarkStreamOpen(this, false);
  CallOpenStream([&] { m_rtAudio.closeStream(); }, report);
}

void CRecordSoundDirect::LogXruns() {
  if (const unsigned int nXruns = m_nXruns.exchange(0, std::memory_order_relaxed)) {
    CString strText;
    strText.Format(L"%u buffers over- or underflowed while sound passed", nXruns);
    AfxLogFailure(L"audio", strText);
  }
}

int DuplexCallback(void* pOutput, void* pInput, unsigned int nFrames, double, RtAudioStreamStatus status, void* pUserData) {
  if (!pUserData) return 0;
  auto* pWorker = static_cast<CRecordSoundDirect*>(pUserData);
  if (status) pWorker->CountXrun();
  const size_t nBytes = static_cast<size_t>(pWorker->GetOpenFrameBytes()) * nFrames;
  if (const RtAudioFormat carry = pWorker->GetCarryFormat())
    CopyThroughFormat(static_cast<float*>(pOutput), static_cast<const float*>(pInput), nBytes / sizeof(float), carry);
  else
    std::memcpy(pOutput, pInput, nBytes);
  return 0;
}
