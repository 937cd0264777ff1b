// The notification-area icon where the desktop's panel hosts StatusNotifier items on the session
// bus instead of an X11 tray: the icon registers there, comes back when a host registers anew, and
// answers the host's clicks.
#include <unistd.h>

#include <QApplication>
#include <QMenu>
#include <QTimer>
#include <functional>
#include <memory>

#include "tests/DialogTestSupport.h"
#include "tests/FakeWatcher.h"
#include "tests/XDesktop.h"

namespace {

class TrayStatusNotifier : public WatcherDialogTest {
protected:
  void TearDown() override {
    m_menuPoll.stop();
    WatcherDialogTest::TearDown();
  }

  QByteArray Output() { return m_pWatcher->Output(); }
  QStringList Items() { return m_pWatcher->Items(); }
  void Tell(const QByteArray& line) { m_pWatcher->Tell(line); }

  // Hands the next menu that opens to onMenu, then closes it.
  void OnNextMenu(const std::function<void(QMenu&)>& onMenu) {
    QObject::disconnect(&m_menuPoll, &QTimer::timeout, nullptr, nullptr);
    QObject::connect(&m_menuPoll, &QTimer::timeout, [this, onMenu] {
      if (auto* pMenu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
        m_menuPoll.stop();
        onMenu(*pMenu);
        pMenu->close();
      }
    });
    m_menuPoll.start(20);
  }

  QTimer m_menuPoll;
};

TEST_F(TrayStatusNotifier, IconRegistersWithTheHostAndComesBackWhenAHostRegistersAnew) {
  CZelvoDlg dlg;
  AfxGetApp()->m_pMainWnd = &dlg;
  RunModal(dlg, [&] {
    dlg.m_bMinToTray = true;
    dlg.SendMessage(WM_SYSCOMMAND, SC_MINIMIZE);
    EXPECT_FALSE(dlg.IsWindowVisible());
    EXPECT_TRUE(dlg.m_bTrayIconShown);
    ASSERT_TRUE(PumpUntil([&] { return Items().size() == 1; }, 5000)) << "the icon did not register";

    Tell("host");
    ASSERT_TRUE(PumpUntil([&] { return Items().size() == 2; }, 5000)) << "the icon did not come back: " << Output().toStdString();
    EXPECT_TRUE(dlg.m_bTrayIconShown);
    EXPECT_FALSE(dlg.IsWindowVisible());

    // The icon that came back answers the host: a right click opens its menu.
    QStringList items;
    OnNextMenu([&](QMenu& menu) {
      for (QAction* pAction : menu.actions()) items << pAction->text();
    });
    Tell("menu " + Items().last().toUtf8());
    EXPECT_TRUE(PumpUntil([&] { return !items.isEmpty(); }, 5000));
    EXPECT_EQ(items, QStringList({"Start", "Quit"}));
  });
  AfxGetApp()->m_pMainWnd = nullptr;
  EXPECT_EQ(m_boxes.Count(), 0u);
}

TEST_F(TrayStatusNotifier, ActivateBringsTheWindowBackAndSecondaryActivateDoesNothing) {
  CZelvoDlg dlg;
  AfxGetApp()->m_pMainWnd = &dlg;
  RunModal(dlg, [&] {
    dlg.m_bMinToTray = true;
    for (int nRound = 0; nRound < 2; ++nRound) {
      SCOPED_TRACE(nRound);
      dlg.SendMessage(WM_SYSCOMMAND, SC_MINIMIZE);
      ASSERT_TRUE(dlg.m_bTrayIconShown);
      ASSERT_TRUE(PumpUntil([&] { return Items().size() == nRound + 1; }, 5000)) << "the icon did not register";
      const QByteArray item = Items().last().toUtf8();

      // A middle click changes nothing. The host's calls arrive in order, so once the menu asked for
      // after it shows, the middle click has had its effect.
      bool bMenuSeen = false;
      OnNextMenu([&](QMenu&) {
        bMenuSeen = true;
        EXPECT_FALSE(dlg.IsWindowVisible()) << "a middle click brought the window back";
      });
      Tell("secondary " + item);
      Tell("menu " + item);
      ASSERT_TRUE(PumpUntil([&] { return bMenuSeen; }, 5000)) << "the menu did not open";
      PumpFor(100);
      EXPECT_FALSE(dlg.IsWindowVisible());
      EXPECT_TRUE(dlg.m_bTrayIconShown);

      // One left click brings the window back and takes the icon away.
      Tell("activate " + item);
      EXPECT_TRUE(PumpUntil([&] { return dlg.IsWindowVisible(); }, 5000)) << "Activate did not bring the window back";
      EXPECT_FALSE(dlg.m_bTrayIconShown);
      EXPECT_FALSE(dlg.IsIconic());
    }
  });
  AfxGetApp()->m_pMainWnd = nullptr;
  EXPECT_EQ(m_boxes.Count(), 0u);
}

}  // namespace
