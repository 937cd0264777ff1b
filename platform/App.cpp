#include "platform/App.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QThread>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

#include "platform/Diagnostics.h"
#include "platform/Window.h"

namespace {

CWinApp* g_pApp = nullptr;

std::mutex g_hookMutex;
AfxMessageBoxHook g_hook;

int ShowBox(const CString& text, const CString& caption, UINT nType) {
  AfxMessageBoxHook hook;
  {
    std::lock_guard lock(g_hookMutex);
    hook = g_hook;
  }
  if (hook) return hook(text, caption, nType);
  QWidget* pOwner = g_pApp && g_pApp->m_pMainWnd ? g_pApp->m_pMainWnd->GetWidget() : nullptr;
  QMessageBox box(QMessageBox::Warning, QString::fromStdWString(caption.str()), QString::fromStdWString(text.str()),
                  QMessageBox::Ok, pOwner);
  box.exec();
  return IDOK;
}

// A box shown without waiting: made, or closed, when nBox is its number.
struct ModelessRequest {
  UINT nBox = 0;
  bool bClose = false;
  CString text;
  CString caption;
};

// The boxes shown without waiting that are still open, by number; touched on the interface thread only.
std::map<UINT, QPointer<QMessageBox>> g_modeless;

void ServeModeless(const ModelessRequest& request) {
  if (request.bClose) {
    const auto found = g_modeless.find(request.nBox);
    if (found == g_modeless.end()) return;
    if (found->second) found->second->close();
    g_modeless.erase(found);
    return;
  }
  AfxMessageBoxHook hook;
  {
    std::lock_guard lock(g_hookMutex);
    hook = g_hook;
  }
  if (hook) {
    hook(request.text, request.caption, MB_OK | MB_ICONEXCLAMATION);
    return;
  }
  QWidget* pOwner = g_pApp && g_pApp->m_pMainWnd ? g_pApp->m_pMainWnd->GetWidget() : nullptr;
  auto* pBox = new QMessageBox(QMessageBox::Warning, QString::fromStdWString(request.caption.str()),
                               QString::fromStdWString(request.text.str()), QMessageBox::Ok, pOwner);
  pBox->setAttribute(Qt::WA_DeleteOnClose);
  pBox->setModal(false);
  g_modeless[request.nBox] = pBox;
  pBox->show();
}

struct BoxRequest {
  CString text;
  CString caption;
  UINT nType;
  bool bAnswered = false;
  int nResult = IDOK;
};

// Boxes asked for on other threads, waiting for the interface thread.
struct BoxRequests {
  std::mutex mutex;
  std::condition_variable answered;
  std::deque<std::shared_ptr<BoxRequest>> pending;
  std::deque<ModelessRequest> modeless;
};
BoxRequests g_requests;

void ServeModelessBoxes() {
  for (;;) {
    ModelessRequest request;
    {
      std::lock_guard lock(g_requests.mutex);
      if (g_requests.modeless.empty()) return;
      request = g_requests.modeless.front();
      g_requests.modeless.pop_front();
    }
    ServeModeless(request);
  }
}

void ServePendingBoxes() {
  ServeModelessBoxes();
  for (;;) {
    std::shared_ptr<BoxRequest> pRequest;
    CString text, caption;
    UINT nType = 0;
    {
      std::lock_guard lock(g_requests.mutex);
      if (g_requests.pending.empty()) return;
      pRequest = g_requests.pending.front();
      g_requests.pending.pop_front();
      text = pRequest->text;
      caption = pRequest->caption;
      nType = pRequest->nType;
    }
    const int nResult = ShowBox(text, caption, nType);
    {
      std::lock_guard lock(g_requests.mutex);
      pRequest->nResult = nResult;
      pRequest->bAnswered = true;
    }
    g_requests.answered.notify_all();
  }
}

// Runs the boxes that other threads queue, on the interface thread. It is called by name through the
// toolkit, so that the hand-over carries no data of ours: everything passes under g_requests.mutex,
// where a race checker sees it.
class CBoxServer : public QObject {
  Q_OBJECT
public slots:
  void Serve() { ServePendingBoxes(); }
};

// Made on the interface thread with the application object, so that every thread that asks for a box
// finds it complete; it lives until the process ends.
CBoxServer* g_pBoxServer = nullptr;
void CreateBoxServer() { g_pBoxServer = new CBoxServer; }
Q_COREAPP_STARTUP_FUNCTION(CreateBoxServer)

}  // namespace

BEGIN_MESSAGE_MAP(CWinApp, CCmdTarget)
  ON_COMMAND(ID_HELP, OnHelp)
END_MESSAGE_MAP()

CWinApp::CWinApp() : m_strAppName(AfxProgramName()) {
  m_pszAppName = m_strAppName;
  g_pApp = this;
}

CWinApp::~CWinApp() {
  if (g_pApp == this) g_pApp = nullptr;
}

int CWinApp::Run() { return QApplication::exec(); }

void CWinApp::SetRegistryKey(LPCWSTR lpszRegistryKey) {
  m_strRegistryKey = lpszRegistryKey;
  m_pszRegistryKey = m_strRegistryKey;
}

CWinApp* AfxGetApp() { return g_pApp; }

int AfxMessageBox(LPCWSTR lpszText, UINT nType, UINT) {
  AfxLogFailure(L"box", lpszText);
  if ((nType & MB_ICONMASK) == 0) nType |= MB_ICONEXCLAMATION;
  const CString text(lpszText);
  const CString caption(g_pApp ? g_pApp->m_pszAppName : L"");
  QCoreApplication* pApp = QCoreApplication::instance();
  if (!pApp) return IDOK;
  if (QThread::currentThread() == pApp->thread()) return ShowBox(text, caption, nType);
  // Another thread queues the box for the interface thread and waits for the answer; its own message
  // queue is left alone meanwhile. Requests and answers pass under our own lock, not inside the toolkit's
  // event, so that a race checker sees the hand-over.
  auto pRequest = std::make_shared<BoxRequest>(BoxRequest{text, caption, nType});
  {
    std::lock_guard lock(g_requests.mutex);
    g_requests.pending.push_back(pRequest);
  }
  QMetaObject::invokeMethod(g_pBoxServer, "Serve", Qt::QueuedConnection);
  std::unique_lock lock(g_requests.mutex);
  g_requests.answered.wait(lock, [&] { return pRequest->bAnswered; });
  return pRequest->nResult;
}

namespace {

void QueueModeless(ModelessRequest request) {
  if (!QCoreApplication::instance()) return;
  {
    std::lock_guard lock(g_requests.mutex);
    g_requests.modeless.push_back(std::move(request));
  }
  QMetaObject::invokeMethod(g_pBoxServer, "Serve", Qt::QueuedConnection);
}

}  // namespace

UINT AfxShowMessageBox(LPCWSTR lpszText, UINT) {
  static std::atomic<UINT> s_nBoxes{0};
  AfxLogFailure(L"box", lpszText);
  const UINT nBox = ++s_nBoxes;
  QueueModeless({nBox, false, CString(lpszText), CString(g_pApp ? g_pApp->m_pszAppName : L"")});
  return nBox;
}

void AfxCloseMessageBox(UINT nBox) {
  if (nBox) QueueModeless({nBox, true, {}, {}});
}

void AfxSetMessageBoxHook(AfxMessageBoxHook hook) {
  std::lock_guard lock(g_hookMutex);
  g_hook = std::move(hook);
}

#include "App.moc"
