// Zelvo on a Wayland desktop, under a real KWin: through XWayland, as the program chooses on such a
// session, minimising into the notification area, the panel's menu and its restore gesture, and
// the window matched to the desktop entry.
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QFileInfo>
#include <QMenu>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QTimer>

#include "platform/WindowSystem.h"
#include "tests/DialogTestSupport.h"
#include "tests/FakeWatcher.h"
#include "tests/KWinDesktop.h"
#include "tests/XDesktop.h"

namespace {

constexpr const char* kTitle = "Zelvo v1.5.1";

class KWinDesktop : public WatcherDialogTest {
protected:
  // The windows of a process that KWin manages, with that caption or any.
  std::vector<KWIN_WINDOW> WindowsOf(qint64 nPid) {
    std::vector<KWIN_WINDOW> found;
    for (const KWIN_WINDOW& window : KWinWindows(*m_pWatcher).value_or(std::vector<KWIN_WINDOW>{}))
      if (window.nPid == nPid) found.push_back(window);
    return found;
  }

  // What KWin manages, for a failure's message.
  static std::string Describe(const std::optional<std::vector<KWIN_WINDOW>>& windows) {
    if (!windows) return "KWin did not report its windows";
    std::string strText;
    for (const KWIN_WINDOW& w : *windows)
      strText += QString("[\"%1\" pid %2 class %3 entry %4%5%6] ")
                     .arg(w.caption)
                     .arg(w.nPid)
                     .arg(w.resourceClass, w.desktopFileName, w.bX11 ? " x11" : "", w.bMinimized ? " minimized" : "")
                     .toStdString();
    return strText.empty() ? "KWin manages no window" : strText;
  }
};

TEST_F(KWinDesktop, ThroughXWaylandTheWindowMinimisesIntoTheTrayOpensThePanelsMenuAsAPopupAndComesBack) {
  ASSERT_FALSE(qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"));
  ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "KWin started no XWayland";
  StoreSettings("Zelvo", "\"MinToTray\"=dword:00000001\n");
  // As a user starts it on a Wayland session: no platform chosen.
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.remove("QT_QPA_PLATFORM");
  env.insert("XDG_SESSION_TYPE", "wayland");
  env.insert("ZELVO_AUDIO_API", "alsa");
  CDesktopProgram zelvo(ZELVO_PROGRAM, {}, env);
  const qint64 nPid = zelvo.Pid();

  // With "Minimize to System Tray" stored, the program starts in the notification area.
  ASSERT_TRUE(PumpUntil([&] { return m_pWatcher->Items().size() == 1; }, 15000)) << "no icon registered";
  EXPECT_TRUE(PumpUntil([&] { return WindowsOf(nPid).empty(); }, 5000)) << "the window did not go into the tray";

  // A left click on the icon brings the window back, through XWayland, matched to the desktop entry.
  std::optional<KWIN_WINDOW> window;
  const auto restored = [&] {
    window = KWinWindow(*m_pWatcher, nPid, kTitle);
    return window && !window->bMinimized;
  };
  m_pWatcher->Tell("activate " + m_pWatcher->Items().back().toUtf8());
  ASSERT_TRUE(PumpUntil(restored, 5000)) << "the window did not come back: " << Describe(KWinWindows(*m_pWatcher));
  EXPECT_TRUE(window->bX11) << "the window is not shown through XWayland";
  EXPECT_TRUE(window->bNormalWindow);
  EXPECT_NE(FindWindow(static_cast<pid_t>(nPid), kTitle), 0u);
  // The task bar and the window switcher take the icon from the desktop entry the window names.
  const QString entry = QFileInfo(ZELVO_DESKTOP_ENTRY).completeBaseName();
  EXPECT_EQ(window->desktopFileName, entry);
  EXPECT_EQ(window->resourceClass, entry);
  PumpFor(300);
  KWinScreenshot("kwin-xwayland-window");

  // KWin's own minimise, as its title-bar button or task bar gives it: into the tray again.
  ASSERT_TRUE(KWinMinimize(*m_pWatcher, nPid, kTitle));
  ASSERT_TRUE(PumpUntil([&] { return m_pWatcher->Items().size() == 2; }, 5000)) << "no icon registered";
  EXPECT_TRUE(PumpUntil([&] { return WindowsOf(nPid).empty(); }, 5000)) << "the window did not go into the tray";
  const QByteArray item = m_pWatcher->Items().back().toUtf8();

  // A right click on the icon: a menu pops up, and it is no window of its own.
  m_pWatcher->Tell("menu " + item);
  EXPECT_TRUE(PumpUntil([&] { return OpenPopupMenu(static_cast<pid_t>(nPid)).has_value(); }, 5000)) << "no menu opened";
  EXPECT_TRUE(WindowsOf(nPid).empty()) << "the menu is a window of its own: " << Describe(KWinWindows(*m_pWatcher));
  KWinScreenshot("kwin-xwayland-tray-menu");
  PressKey("Escape");
  EXPECT_TRUE(PumpUntil([&] { return !OpenPopupMenu(static_cast<pid_t>(nPid)); }, 5000)) << "the menu did not close";

  m_pWatcher->Tell("activate " + item);
  EXPECT_TRUE(PumpUntil(restored, 5000)) << "the window did not come back";

  KWinScreenshot("kwin-xwayland-restored");

  zelvo.Process().terminate();
  ASSERT_TRUE(zelvo.Process().waitForFinished(10000));
  EXPECT_EQ(zelvo.Process().exitCode(), 0);
  EXPECT_TRUE(ReadSettings().contains("\"MinToTray\"=dword:00000001")) << ReadSettings().toStdString();
}

// Natively (QT_QPA_PLATFORM=wayland), where a menu can only open over a window of the program's on
// screen: the panel's right click while the window is in the tray opens no window of its own.
TEST_F(KWinDesktop, NativelyThePanelsMenuNeverOpensAsAWindowAndTheIconBringsTheWindowBack) {
  ASSERT_EQ(QGuiApplication::platformName(), QString("wayland"));
  // The program names its desktop entry as its app id.
  QGuiApplication::setDesktopFileName(QString::fromStdString(DesktopEntryName(ZELVO_PROGRAM)));
  const qint64 nPid = getpid();
  CZelvoDlg dlg;
  AfxGetApp()->m_pMainWnd = &dlg;
  RunModal(dlg, [&] {
    std::optional<KWIN_WINDOW> window;
    const auto shown = [&] {
      window = KWinWindow(*m_pWatcher, nPid, kTitle);
      return window && !window->bMinimized;
    };
    ASSERT_TRUE(PumpUntil(shown, 10000)) << "no window came up: " << Describe(KWinWindows(*m_pWatcher));
    EXPECT_FALSE(window->bX11);
    EXPECT_EQ(window->desktopFileName, QFileInfo(ZELVO_DESKTOP_ENTRY).completeBaseName());
    PumpFor(300);
    KWinScreenshot("kwin-native-window");

    // The window's own menu's Minimize, with "Minimize to System Tray" ticked.
    qobject_cast<QCheckBox*>(Item(dlg, IDC_MIN_TO_TRAY))->click();
    ASSERT_TRUE(dlg.m_bMinToTray);
    dlg.SendMessage(WM_SYSCOMMAND, SC_MINIMIZE);
    ASSERT_TRUE(PumpUntil([&] { return m_pWatcher->Items().size() == 1; }, 5000)) << "no icon registered";
    EXPECT_TRUE(PumpUntil([&] { return WindowsOf(nPid).empty(); }, 5000)) << "the window did not go into the tray";
    const QByteArray item = m_pWatcher->Items().back().toUtf8();

    // A menu that opens all the same is looked at and closed, so that the test goes on.
    std::string strOpenedMenu;
    QTimer menuWatch;
    QObject::connect(&menuWatch, &QTimer::timeout, [&] {
      for (QWidget* pWindow : QApplication::topLevelWidgets()) {
        if (!qobject_cast<QMenu*>(pWindow) || !pWindow->isVisible()) continue;
        menuWatch.stop();
        PumpFor(500);
        KWinScreenshot("kwin-native-tray-menu");
        strOpenedMenu = "a menu opened with no window to open it over; KWin shows " + Describe(KWinWindows(*m_pWatcher));
        pWindow->close();
      }
    });
    menuWatch.start(20);
    m_pWatcher->Tell("menu " + item);
    PumpFor(1500);
    menuWatch.stop();
    EXPECT_EQ(strOpenedMenu, "");
    EXPECT_TRUE(WindowsOf(nPid).empty()) << Describe(KWinWindows(*m_pWatcher));

    m_pWatcher->Tell("activate " + item);
    EXPECT_TRUE(PumpUntil(shown, 5000)) << "the window did not come back: " << Describe(KWinWindows(*m_pWatcher));
    EXPECT_TRUE(dlg.IsWindowVisible());
    PumpFor(300);
    KWinScreenshot("kwin-native-restored");
    qobject_cast<QPushButton*>(Item(dlg, IDC_QUIT))->click();
  });
  AfxGetApp()->m_pMainWnd = nullptr;
}

}  // namespace
