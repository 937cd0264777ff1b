// The notification-area icon's record, its mouse events and its menu, on the real dialog.
#include <QApplication>
#include <QMenu>
#include <QTest>
#include <QTimer>

#include "tests/DialogTestSupport.h"

namespace {

// Records which of the icon's mouse hooks the dialog calls.
class CHookRecorder : public CZelvoDlg {
public:
  void OnTrayLButtonDown(int, int) override { m_strCalled += "LButtonDown "; }
  void OnTrayLButtonDblClk(int, int) override { m_strCalled += "LButtonDblClk "; }
  void OnTrayRButtonDown(int, int) override { m_strCalled += "RButtonDown "; }
  void OnTrayRButtonDblClk(int, int) override { m_strCalled += "RButtonDblClk "; }
  void OnTrayMouseMove(int, int) override { m_strCalled += "MouseMove "; }
  std::string m_strCalled;
};

using TrayIcon = DialogTest;

TEST_F(TrayIcon, EachMouseMessageOfThisIconCallsItsHookAndOthersNone) {
  struct Case {
    WPARAM nIcon;
    LPARAM nMouse;
    const char* pszHook;
  };
  const Case cases[] = {
      {1, WM_MOUSEMOVE, "MouseMove "},
      {1, WM_LBUTTONDOWN, "LButtonDown "},
      {1, WM_LBUTTONUP, ""},
      {1, WM_LBUTTONDBLCLK, "LButtonDblClk "},
      {1, WM_RBUTTONDOWN, "RButtonDown "},
      {1, WM_RBUTTONUP, ""},
      {1, WM_RBUTTONDBLCLK, "RButtonDblClk "},
      {1, WM_CONTEXTMENU, "RButtonDown "},
      {1, WM_MBUTTONDOWN, ""},
      {1, 0x0100, ""},
      {2, WM_LBUTTONDBLCLK, ""},
      {0, WM_RBUTTONDOWN, ""},
  };
  CHookRecorder dlg;
  for (const Case& c : cases) {
    dlg.m_strCalled.clear();
    EXPECT_EQ(dlg.SendMessage(WM_TRAYNOTIFY, c.nIcon, c.nMouse), 0);
    EXPECT_EQ(dlg.m_strCalled, c.pszHook) << "icon " << c.nIcon << ", message 0x" << std::hex << c.nMouse;
  }
}

TEST_F(TrayIcon, TheRecordNamesThisDialogAndCarriesItsMessageIconAndTooltip) {
  CZelvoDlg dlg;
  RunModal(dlg, [&] {
    EXPECT_TRUE(dlg.m_bTrayReady);
    EXPECT_FALSE(dlg.m_bTrayIconShown);
    EXPECT_EQ(dlg.m_nidTray.hWnd, dlg.GetSafeHwnd());
    EXPECT_EQ(dlg.m_nidTray.uID, 1u);
    EXPECT_EQ(dlg.m_nidTray.uFlags, NIF_MESSAGE | NIF_ICON | NIF_TIP);
    EXPECT_EQ(dlg.m_nidTray.uCallbackMessage, 0x0721u);
    EXPECT_EQ(dlg.m_nidTray.hIcon, dlg.m_hIcon);
    EXPECT_EQ(std::wstring(dlg.m_nidTray.szTip), L"Kordani Zelvo v.10");
    EXPECT_EQ(dlg.m_nTrayStartPos, 0);
  });
}

// Opens the icon's menu as a right click on the icon does and, once it shows, reads its items
// and clicks the one named (none: closes it).
QStringList OpenTrayMenu(CZelvoDlg& dlg, const QString& choice = {}) {
  QStringList items;
  QObject guard;  // takes the timer with it should the menu never open
  QTimer::singleShot(50, &guard, [&] {
    auto* pMenu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(pMenu, nullptr);
    QAction* pChosen = nullptr;
    for (QAction* pAction : pMenu->actions()) {
      items << pAction->text();
      if (pAction->text() == choice) pChosen = pAction;
    }
    if (pChosen)
      QTest::mouseClick(pMenu, Qt::LeftButton, {}, pMenu->actionGeometry(pChosen).center());
    else
      pMenu->close();
  });
  dlg.SendMessage(WM_TRAYNOTIFY, 1, WM_RBUTTONDOWN);
  PumpFor(50);  // the chosen command arrives as a posted message
  return items;
}

TEST_F(TrayIcon, MenuOffersStopWhileSoundPassesAndItsCommandsRunStartStopAndQuit) {
  CZelvoDlg dlg;
  const intptr_t nResult = RunModal(dlg, [&] {
    EXPECT_EQ(OpenTrayMenu(dlg), QStringList({"Start", "Quit"}));
    // Started from the dialog.
    dlg.SendMessage(WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED));
    EXPECT_EQ(OpenTrayMenu(dlg, "Stop"), QStringList({"Stop", "Quit"}));
    EXPECT_FALSE(dlg.m_bRunning);
    EXPECT_EQ(OpenTrayMenu(dlg, "Start"), QStringList({"Start", "Quit"}));
    EXPECT_TRUE(dlg.m_bRunning);
    EXPECT_EQ(OpenTrayMenu(dlg, "Quit"), QStringList({"Stop", "Quit"}));
  });
  EXPECT_EQ(nResult, IDOK);
  EXPECT_FALSE(dlg.m_bRunning) << "Quit stops the pass";
  EXPECT_TRUE(ReadSettings().contains("\"MinToTray\"=dword:00000000")) << "Quit saves";
}

TEST_F(TrayIcon, WithoutANotificationAreaMinimiseIsKeptAndTheWindowStays) {
  CZelvoDlg dlg;
  RunModal(dlg, [&] {
    dlg.m_bMinToTray = true;
    dlg.SendMessage(WM_SYSCOMMAND, SC_MINIMIZE);
    EXPECT_TRUE(dlg.IsWindowVisible());
    EXPECT_FALSE(dlg.IsIconic());
    EXPECT_FALSE(dlg.m_bTrayIconShown);
    // A notification area that appears adds no icon for a window on screen, and leaves it ready.
    dlg.SendMessage(WM_TASKBARCREATED);
    EXPECT_FALSE(dlg.m_bTrayIconShown);
    EXPECT_TRUE(dlg.m_bTrayReady);
    dlg.m_bMinToTray = false;
    dlg.SendMessage(WM_SYSCOMMAND, SC_MINIMIZE);
    EXPECT_TRUE(dlg.IsIconic());
  });
  EXPECT_EQ(m_boxes.Count(), 0u);
}

}  // namespace
