// Creating the worker thread, and ending it when the dialog goes.
#include "audio/RecordSoundDirect.h"
#include "ui/ZelvoDlg.h"

namespace {
// Long enough for a stop with its pause and close; short enough that a stuck library cannot hang the exit.
constexpr DWORD kWorkerEndTimeoutMs = 5000;
}  // namespace

void CZelvoDlg::CreateWorkerThread() {
  m_pWorker = new CRecordSoundDirect(m_audio.getCurrentApi());
  if (m_pStartupDevices) m_pWorker->ChooseDefaultDevices(*m_pStartupDevices);
  if (!m_pWorker->CreateThread(0, 0, nullptr)) AfxLogFailure(L"audio", L"the worker thread could not be created");
}

void CZelvoDlg::EndWorkerThread() {
  if (!m_pWorker) return;
  // The worker deletes itself when it ends; keep what is needed to wait for it.
  HANDLE hThread = m_pWorker->m_hThread;
  if (PostThreadMessageW(m_pWorker->m_nThreadID, WM_AUDIO_QUIT, 0, 0) &&
      WaitForSingleObject(hThread, kWorkerEndTimeoutMs) != WAIT_OBJECT_0)
    AfxLogFailure(L"audio", L"the worker thread did not end within 5 s; the program ends without it");
  m_pWorker = nullptr;
}

void CZelvoDlg::ApplyWorkerPriority(int nPriority) {
  if (m_pWorker && !SetThreadPriority(m_pWorker->m_hThread, nPriority)) {
    CString strText;
    strText.Format(L"the system refused priority %d for the worker thread", nPriority);
    AfxLogFailure(L"audio", strText);
  }
}
