// The notification-area icon on a real desktop: an X server, openbox and trayer, real mouse events,
// and what the user sees on the screen.
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <QToolTip>
#include <QWindow>

#include "tests/DialogTestSupport.h"
#include "tests/JackFixture.h"
#include "tests/SoundTestSupport.h"
#include "tests/XDesktop.h"

namespace {

constexpr const char* kTitle = "Zelvo v1.5.1";

// A tooltip is a top-level QTipLabel; being visible is not enough, as its native window must also
// be exposed for it to be on the screen.
bool ToolTipOnScreen() {
  for (QWidget* pWindow : QApplication::topLevelWidgets())
    if (pWindow->inherits("QTipLabel") && pWindow->isVisible() && pWindow->windowHandle() && pWindow->windowHandle()->isExposed())
      return true;
  return false;
}

class TrayDesktop : public DialogTest {
protected:
  // One window manager serves the whole suite; it is held as a raw pointer in the static and
  // deleted in TearDownTestSuite.
  static void SetUpTestSuite() { s_pWindowManager = StartWindowManager().release(); }
  static void TearDownTestSuite() {
    delete s_pWindowManager;
    s_pWindowManager = nullptr;
  }

  // Runs the dialog as the program does, as its main window.
  static intptr_t RunMain(CZelvoDlg& dlg, const std::function<void()>& body) {
    // Set only for the run and cleared afterwards, so the application never keeps a pointer to a
    // dialog that is gone.
    AfxGetApp()->m_pMainWnd = &dlg;
    const intptr_t nResult = RunModal(dlg, body);
    AfxGetApp()->m_pMainWnd = nullptr;
    return nResult;
  }

  static XWindowId Window(const CZelvoDlg& dlg) { return dlg.GetWidget()->winId(); }

  // Clicks a control of the dialog with the mouse.
  static void ClickItem(const CZelvoDlg& dlg, UINT nID) {
    QWidget* pItem = Item(dlg, nID);
    // The screen point is the window's box plus the control's centre mapped into the dialog's
    // widget, e.g. a box at (100,50) and a centre at (30,20) click (130,70).
    const SCREEN_BOX client = WindowBox(Window(dlg));
    const QPoint center = pItem->mapTo(dlg.GetWidget(), pItem->rect().center());
    Click(client.x + center.x(), client.y + center.y());
    PumpFor(200);
  }

  static void SetMinToTray(const CZelvoDlg& dlg, bool bOn) {
    // Clicks only when the box differs, so it toggles at most once; the assertion then checks that
    // the dialog's own flag followed the click.
    if (qobject_cast<QCheckBox*>(Item(dlg, IDC_MIN_TO_TRAY))->isChecked() != bOn) ClickItem(dlg, IDC_MIN_TO_TRAY);
    ASSERT_EQ(dlg.m_bMinToTray, bOn);
  }

  // The window is off the screen with its icon docked in the tray host; the icon's place.
  static std::optional<SCREEN_BOX> WaitInTray(const CZelvoDlg& dlg, pid_t trayHost) {
    std::optional<SCREEN_BOX> icon;
    // Both must hold at the same poll: the window is not viewable, and an icon for this process is
    // docked in that host.
    const bool bInTray = PumpUntil([&] { return !IsOnScreen(Window(dlg)) && (icon = DockedIcon(getpid(), trayHost)); }, 5000);
    EXPECT_TRUE(bInTray) << "window viewable: " << IsOnScreen(Window(dlg)) << ", icon docked: " << icon.has_value();
    // As a user's eye would, let the icon settle in the tray before pointing at it.
    return bInTray ? SettledDockedIcon(getpid(), trayHost) : icon;
  }

  static bool WaitOnScreen(const CZelvoDlg& dlg) {
    // Being viewable is not enough; the window manager state must also be normal, not iconic.
    return PumpUntil([&] { return IsOnScreen(Window(dlg)) && WmState(Window(dlg)) == kNormalState; }, 5000);
  }

  static void DoubleClick(const SCREEN_BOX& icon) {
    Click(icon.CenterX(), icon.CenterY(), 1, 2);
    PumpFor(200);
  }

  // Right-clicks the icon; once the menu is on the screen, reads its items, takes a picture if asked
  // and clicks the item named. Returns the items.
  static QStringList ChooseFromTrayMenu(const SCREEN_BOX& icon, const QString& choice, const std::string& screenshot = {}) {
    QStringList items;
    bool bChosen = false;
    // A timer polls for the menu because the menu opens only when the click's events are handled
    // during the pump below.
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
      auto* pMenu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      // bChosen makes the callback act once; until the menu's native window is exposed it keeps
      // waiting, so nothing is read or clicked off screen.
      if (bChosen || !pMenu || !pMenu->windowHandle() || !pMenu->windowHandle()->isExposed()) return;
      bChosen = true;
      poll.stop();
      for (QAction* pAction : pMenu->actions()) items << pAction->text();
      if (!screenshot.empty()) std::printf("screenshot: %s\n", Screenshot(screenshot).c_str());
      EXPECT_TRUE(OpenPopupMenu(getpid()).has_value()) << "the menu is not on the screen";
      for (QAction* pAction : pMenu->actions()) {
        if (pAction->text() == choice) {
          const QPoint point = pMenu->mapToGlobal(pMenu->actionGeometry(pAction).center());
          Click(point.x(), point.y());
          return;
        }
      }
      // No item has that name: the menu is closed so the wait below still ends, and the items are
      // returned for the caller to check.
      pMenu->close();
    });
    poll.start();
    Click(icon.CenterX(), icon.CenterY(), 3);
    // Waits for the choice to be made and for no popup to remain, whether the click or close()
    // ended it.
    EXPECT_TRUE(PumpUntil([&] { return bChosen && !QApplication::activePopupWidget(); }, 5000))
        << "the menu did not open and close";
    PumpFor(200);
    return items;
  }

  static CDesktopProgram* s_pWindowManager;
};

CDesktopProgram* TrayDesktop::s_pWindowManager = nullptr;

TEST_F(TrayDesktop, MinimiseHidesIntoTheTrayWithTooltipAndDoubleClickBringsTheWindowBack) {
  auto pTray = StartTrayHost();
  CZelvoDlg dlg;
  RunMain(dlg, [&] {
    SetMinToTray(dlg, true);
    const SCREEN_BOX before = WindowBox(Window(dlg));
    EXPECT_FALSE(DockedIcon(getpid(), pTray->Pid()).has_value()) << "an icon while the window is on screen";

    // The title bar's minimise button.
    ClickMinimizeButton(Window(dlg));
    std::optional<SCREEN_BOX> icon = WaitInTray(dlg, pTray->Pid());
    ASSERT_TRUE(icon);
    EXPECT_EQ(WmState(Window(dlg)), kWithdrawnState) << "the window must leave the taskbar, not be iconic";
    // Entering near the icon's corner and then moving to its centre gives real pointer motion over
    // the icon for the tooltip.
    MoveMouse(icon->x + 2, icon->y + 2);
    PumpFor(100);
    MoveMouse(icon->CenterX(), icon->CenterY());
    EXPECT_TRUE(
        PumpUntil([] { return QToolTip::isVisible() && QToolTip::text() == "Kordani Zelvo v.10" && ToolTipOnScreen(); }, 5000))
        << "tooltip: " << QToolTip::text().toStdString();
    PumpFor(100);
    std::printf("screenshot: %s\n", Screenshot("tray-icon-docked-with-tooltip").c_str());

    // A second minimise request, a single click and a release change nothing.
    dlg.SendMessage(WM_SYSCOMMAND, SC_MINIMIZE);
    Click(icon->CenterX(), icon->CenterY());
    PumpFor(500);
    EXPECT_FALSE(IsOnScreen(Window(dlg)));
    EXPECT_EQ(DockedIcon(getpid(), pTray->Pid()), icon);

    DoubleClick(*icon);
    ASSERT_TRUE(WaitOnScreen(dlg));
    EXPECT_EQ(WindowBoxOnceAt(Window(dlg), before), before) << "the window came back elsewhere";
    EXPECT_FALSE(DockedIcon(getpid(), pTray->Pid()).has_value());

    // A minimise request as a taskbar sends it, and back again.
    RequestIconic(Window(dlg));
    icon = WaitInTray(dlg, pTray->Pid());
    ASSERT_TRUE(icon);
    DoubleClick(*icon);
    ASSERT_TRUE(WaitOnScreen(dlg));
    EXPECT_EQ(WindowBoxOnceAt(Window(dlg), before), before);
  });
  EXPECT_EQ(m_boxes.Count(), 0u);
}

TEST_F(TrayDesktop, OptionOffMinimisesToTheTaskbarWithNoIcon) {
  auto pTray = StartTrayHost();
  CZelvoDlg dlg;
  RunMain(dlg, [&] {
    SetMinToTray(dlg, false);
    ClickMinimizeButton(Window(dlg));
    EXPECT_TRUE(PumpUntil([&] { return WmState(Window(dlg)) == kIconicState; }, 5000)) << "not minimised";
    PumpFor(500);
    EXPECT_EQ(WmState(Window(dlg)), kIconicState) << "the minimise did not stand";
    EXPECT_TRUE(dlg.IsIconic());
    EXPECT_FALSE(DockedIcon(getpid(), pTray->Pid()).has_value());
  });
}

TEST_F(TrayDesktop, WithoutATrayHostMinimiseLeavesTheWindowOnScreen) {
  // A host left by an earlier test would dock the icon, so the test needs none running before it
  // starts.
  ASSERT_TRUE(PumpUntil([] { return !TrayHostRunning(); }, 5000)) << "a tray host is left over";
  CZelvoDlg dlg;
  RunMain(dlg, [&] {
    SetMinToTray(dlg, true);
    // Tries both ways of minimising in turn on the same dialog: the title-bar button, then a
    // request through the window system.
    for (const auto& minimise : {std::function<void()>([&] { ClickMinimizeButton(Window(dlg)); }),
                                 std::function<void()>([&] { RequestIconic(Window(dlg)); })}) {
      minimise();
      // The one-second pause leaves time for any wrong hide to happen before the window is
      // checked.
      PumpFor(1000);
      EXPECT_TRUE(WaitOnScreen(dlg));
      EXPECT_FALSE(dlg.IsIconic());
      EXPECT_FALSE(dlg.m_bTrayIconShown);
    }
  });
  EXPECT_EQ(m_boxes.Count(), 0u);
}

TEST_F(TrayDesktop, ANewTrayHostGetsTheIconBackAndItStillRestoresTheWindow) {
  auto pTray = StartTrayHost();
  CZelvoDlg dlg;
  RunMain(dlg, [&] {
    SetMinToTray(dlg, true);
    const auto restartTrayHost = [&] {
      // Resetting the pointer ends the host; the wait makes sure it is gone before a new one
      // starts, so the new host is the only one.
      pTray.reset();
      EXPECT_TRUE(PumpUntil([] { return !TrayHostRunning(); }, 5000));
      pTray = StartTrayHost();
    };
    // With the window on screen, a new tray host gets no icon.
    restartTrayHost();
    PumpFor(500);
    // The icon is shown only while the window is hidden, so a host started with the window on
    // screen must get none.
    EXPECT_FALSE(DockedIcon(getpid(), pTray->Pid()).has_value());
    RequestIconic(Window(dlg));
    ASSERT_TRUE(WaitInTray(dlg, pTray->Pid()));

    // With the window in the tray, the icon comes back in the new host.
    pTray.reset();
    EXPECT_TRUE(PumpUntil([] { return !TrayHostRunning(); }, 5000));
    pTray = StartTrayHost();
    std::optional<SCREEN_BOX> icon = WaitInTray(dlg, pTray->Pid());
    ASSERT_TRUE(icon) << "the icon did not come back in the new tray";
    DoubleClick(*icon);
    ASSERT_TRUE(WaitOnScreen(dlg));
    EXPECT_FALSE(DockedIcon(getpid(), pTray->Pid()).has_value());

    // Still ready: the next minimise hides into the new tray.
    RequestIconic(Window(dlg));
    EXPECT_TRUE(WaitInTray(dlg, pTray->Pid()));
  });
}

TEST_F(TrayDesktop, WindowMenuAboutOpensTheAboutBoxWithTheOptionOnAndOff) {
  auto pTray = StartTrayHost();
  // The same check runs once with the option off and once with it on, each with a new dialog.
  for (bool bOption : {false, true}) {
    CZelvoDlg dlg;
    RunMain(dlg, [&] {
      SetMinToTray(dlg, bOption);
      bool bAboutSeen = false;
      QTimer poll;
      poll.setInterval(20);
      // One poll drives two stages: while a menu is up it clicks the menu's last item, and once
      // the about box is the modal widget it presses the box's button and stops.
      QObject::connect(&poll, &QTimer::timeout, [&] {
        if (auto* pMenu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            pMenu && pMenu->windowHandle() && pMenu->windowHandle()->isExposed()) {
          // The last action is taken to be the about item; the text check fails the test if it is
          // not.
          QAction* pAbout = pMenu->actions().last();
          EXPECT_EQ(pAbout->text(), "&About Zelvo...");
          const QPoint point = pMenu->mapToGlobal(pMenu->actionGeometry(pAbout).center());
          Click(point.x(), point.y());
        } else if (QWidget* pBox = QApplication::activeModalWidget();
                   pBox && pBox->windowTitle() == "About Zelvo" && !bAboutSeen) {
          bAboutSeen = true;
          poll.stop();
          pBox->findChild<QPushButton*>()->click();
        }
      });
      poll.start();
      // A right click on the dialog's background opens the window menu.
      const SCREEN_BOX client = WindowBox(Window(dlg));
      // Three pixels inside the window's box, on the dialog's background rather than on a control.
      Click(client.x + 3, client.y + 3, 3);
      // Done when the about box was seen and no modal widget remains, that is, once it has been
      // closed.
      EXPECT_TRUE(PumpUntil([&] { return bAboutSeen && !QApplication::activeModalWidget(); }, 5000)) << "option " << bOption;
      EXPECT_TRUE(IsOnScreen(Window(dlg)));
      // Opening the window menu must not hide the window into the tray, with the option on or off.
      EXPECT_FALSE(DockedIcon(getpid(), pTray->Pid()).has_value());
    });
  }
}

class TrayDesktopSound : public TrayDesktop, protected CJackRig {
protected:
  void SetUp() override {
    TrayDesktop::SetUp();
    StartJack();
  }
  void TearDown() override { StopJack(); }
};

TEST_F(TrayDesktopSound, TrayMenuStartsAndStopsSoundWhileHiddenAndQuitSavesAndEnds) {
  auto pTray = StartTrayHost();
  CZelvoDlg dlg;
  const intptr_t nResult = RunMain(dlg, [&] {
    ChooseDeviceAndFormat(dlg, L"zelvotest", 4);
    SetMinToTray(dlg, true);
    RequestIconic(Window(dlg));
    std::optional<SCREEN_BOX> icon = WaitInTray(dlg, pTray->Pid());
    ASSERT_TRUE(icon);

    // The menu's first item follows the running state, Start while stopped and Stop once running,
    // with Quit second.
    EXPECT_EQ(ChooseFromTrayMenu(*icon, "Start", "tray-menu-open"), QStringList({"Start", "Quit"}));
    // A tolerance of 0 asks for the samples back bit for bit, as FormatTolerance's default case
    // gives.
    ExpectSignalFrom(*m_pClient, 0, 0.0f);
    EXPECT_FALSE(IsOnScreen(Window(dlg)));
    EXPECT_EQ(ChooseFromTrayMenu(*icon, "Stop"), QStringList({"Stop", "Quit"}));
    ExpectSilenceAfterStop(*m_pClient);
    EXPECT_FALSE(IsOnScreen(Window(dlg)));
    // Starting and stopping from the menu must leave the icon where it was.
    EXPECT_EQ(DockedIcon(getpid(), pTray->Pid()), icon);

    // Started in the dialog, the menu offers Stop.
    DoubleClick(*icon);
    ASSERT_TRUE(WaitOnScreen(dlg));
    // IDOK starts the sound here, as m_bRunning shows right after.
    ClickItem(dlg, IDOK);
    ASSERT_TRUE(dlg.m_bRunning);
    RequestIconic(Window(dlg));
    icon = WaitInTray(dlg, pTray->Pid());
    ASSERT_TRUE(icon);
    // Quit while running: the run must then end with IDOK, the sound must stop and the option must
    // be saved, as checked after the run.
    EXPECT_EQ(ChooseFromTrayMenu(*icon, "Quit"), QStringList({"Stop", "Quit"}));
  });
  EXPECT_EQ(nResult, IDOK);
  EXPECT_FALSE(DockedIcon(getpid(), pTray->Pid()).has_value()) << "Quit left the icon behind";
  EXPECT_TRUE(ReadSettings().contains("\"MinToTray\"=dword:00000001"));
  ExpectSilenceAfterStop(*m_pClient);
  EXPECT_EQ(m_boxes.Count(), 0u);
}

// The program itself, started with the option saved on.
class TrayDesktopProgram : public TrayDesktop {
protected:
  void SetUp() override {
    TrayDesktop::SetUp();
    // Stored before each test, so the started program reads the option as on, along with a
    // priority value.
    StoreSettings("Zelvo", "\"MinToTray\"=dword:00000001\n\"Priority\"=dword:00000005\n");
  }

  // Starts the program and waits until it has shown its window and hidden it into the tray.
  std::unique_ptr<CDesktopProgram> StartHiddenInTray(pid_t trayHost) {
    // Watching starts before the program runs, so the brief framing of its window before it hides
    // is caught for WasFramed.
    StartWatchingFrames();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The child runs on the real X server, unlike the offscreen default main gives this test
    // process.
    env.insert("QT_QPA_PLATFORM", "xcb");
    auto pZelvo = std::make_unique<CDesktopProgram>(ZELVO_PROGRAM, QStringList{}, env);
    XWindowId window = 0;
    // Allows ten seconds for both: the window found by its title and its icon docked in the given
    // host.
    EXPECT_TRUE(
        PumpUntil([&] { return (window = FindWindow(pZelvo->Pid(), kTitle)) && DockedIcon(pZelvo->Pid(), trayHost); }, 10000))
        << "no icon docked";
    EXPECT_TRUE(WasFramed(window)) << "the window never came on screen";
    EXPECT_FALSE(IsOnScreen(window));
    // As a user's eye would, let the program settle before clicking its icon.
    PumpFor(500);
    return pZelvo;
  }

  static bool WaitForExit(QProcess& process) {
    // True only for a normal exit within ten seconds; a crash counts as a failure even though the
    // process has ended.
    return PumpUntil([&] { return process.state() == QProcess::NotRunning; }, 10000) &&
           process.exitStatus() == QProcess::NormalExit;
  }
};

TEST_F(TrayDesktopProgram, StartsHiddenInTheTrayAndQuitFromTheMenuSavesAndExits) {
  auto pTray = StartTrayHost();
  auto pZelvo = StartHiddenInTray(pTray->Pid());
  const pid_t pid = pZelvo->Pid();
  std::optional<SCREEN_BOX> icon = DockedIcon(pid, pTray->Pid());
  ASSERT_TRUE(icon);
  DoubleClick(*icon);
  const XWindowId window = FindWindow(pid, kTitle);
  EXPECT_TRUE(PumpUntil([&] { return IsOnScreen(window); }, 5000)) << "a double click did not bring the window back";
  RequestIconic(window);
  // After the minimise the icon must be back; its settled box is used for the right click.
  EXPECT_TRUE(PumpUntil([&] { return !IsOnScreen(window) && DockedIcon(pid, pTray->Pid()); }, 5000));
  icon = SettledDockedIcon(pid, pTray->Pid());
  ASSERT_TRUE(icon);

  // The menu's lower item is Quit.
  Click(icon->CenterX(), icon->CenterY(), 3);
  std::optional<SCREEN_BOX> menu;
  ASSERT_TRUE(PumpUntil([&] { return (menu = OpenPopupMenu(pid)).has_value(); }, 5000)) << "no menu; " << Screenshot("no-menu");
  std::printf("screenshot: %s\n", Screenshot("tray-menu-of-the-program").c_str());
  // The menu has two items, so three quarters of the way down its height falls in the lower one,
  // Quit; e.g. a menu at y = 400 that is 60 high is clicked at y = 445.
  Click(menu->CenterX(), menu->y + menu->cy * 3 / 4);
  ASSERT_TRUE(WaitForExit(pZelvo->Process()));
  EXPECT_EQ(pZelvo->Process().exitCode(), 0);
  EXPECT_FALSE(DockedIcon(pid, pTray->Pid()).has_value());
  const QByteArray settings = ReadSettings();
  EXPECT_TRUE(settings.contains("\"MinToTray\"=dword:00000001"));
  // AutoRun appears only when the program saves, so finding it shows that Quit saved.
  EXPECT_TRUE(settings.contains("\"AutoRun\"=dword:00000000")) << "Quit did not save";
}

TEST_F(TrayDesktopProgram, TerminatedWhileHiddenInTheTrayItEndsCleanly) {
  auto pTray = StartTrayHost();
  auto pZelvo = StartHiddenInTray(pTray->Pid());
  // terminate sends SIGTERM; the program must then exit normally with code 0.
  pZelvo->Process().terminate();
  ASSERT_TRUE(WaitForExit(pZelvo->Process())) << "SIGTERM did not end it";
  EXPECT_EQ(pZelvo->Process().exitCode(), 0);
  // The stored settings had no AutoRun, so finding none shows nothing was written.
  EXPECT_FALSE(ReadSettings().contains("AutoRun")) << "an ending without Quit saves nothing";
}

}  // namespace
