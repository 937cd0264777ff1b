// The program's entry point: the toolkit, then the application object's start-up.
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/App.h"
#include "platform/Window.h"
#include "platform/WindowSystem.h"

namespace {

int g_aSignalPipe[2] = {-1, -1};

void OnTerminate(int) {
  const char c = 1;
  [[maybe_unused]] const ssize_t n = write(g_aSignalPipe[1], &c, 1);
}

// SIGTERM and SIGINT (log-out, Ctrl+C) close the windows as the close box would, so that the program
// ends through its own exit path; the main window too when it is hidden (in the notification area).
void CloseWindowsOnTerminate(QApplication& app) {
  if (pipe(g_aSignalPipe) != 0) return;
  auto* pNotifier = new QSocketNotifier(g_aSignalPipe[0], QSocketNotifier::Read, &app);
  QObject::connect(pNotifier, &QSocketNotifier::activated, &app, [] {
    char c;
    [[maybe_unused]] const ssize_t n = read(g_aSignalPipe[0], &c, 1);
    for (QWidget* pWindow : QApplication::topLevelWidgets())
      if (pWindow->isVisible()) pWindow->close();
    if (CWinApp* pApp = AfxGetApp(); pApp && pApp->m_pMainWnd && !pApp->m_pMainWnd->IsWindowVisible())
      pApp->m_pMainWnd->SendMessage(WM_SYSCOMMAND, SC_CLOSE);
  });
  struct sigaction action {};
  action.sa_handler = &OnTerminate;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY") && !std::getenv("QT_QPA_PLATFORM")) {
    std::fprintf(stderr,
                 "No display found: set DISPLAY to a running X server, run it under `xvfb-run -a`, "
                 "or set QT_QPA_PLATFORM=offscreen.\n");
    return 1;
  }
  // The toolkit is asked for the window system on its command line rather than in the environment,
  // which the programs this one launches inherit.
  std::vector<char*> aArgs(argv, argv + argc);
  std::string strPlatformOption = "-platform";
  const std::optional<std::string> strPlatform = PreferredPlatform(
      {std::getenv("QT_QPA_PLATFORM"), std::getenv("XDG_SESSION_TYPE"), std::getenv("WAYLAND_DISPLAY")}, &XServerReachable);
  std::string strPlatformName = strPlatform.value_or("");
  if (strPlatform) aArgs.insert(aArgs.begin() + 1, {strPlatformOption.data(), strPlatformName.data()});
  int nArgs = static_cast<int>(aArgs.size());
  aArgs.push_back(nullptr);
  QApplication app(nArgs, aArgs.data());
  QGuiApplication::setDesktopFileName(
      QString::fromStdString(DesktopEntryName(QCoreApplication::applicationFilePath().toStdString())));
  // The program ends when its dialog does; a window closing while the dialog is hidden must not end it.
  QApplication::setQuitOnLastWindowClosed(false);
  CloseWindowsOnTerminate(app);
  CWinApp* pApp = AfxGetApp();
  if (!pApp) return 0;
  const int nCode = pApp->InitInstance() ? pApp->Run() : pApp->ExitInstance();
  // A thread that did not end in time must not meet the static destructors.
  if (AfxAnyThreadRunning()) {
    std::fflush(nullptr);
    _exit(nCode);
  }
  return nCode;
}
