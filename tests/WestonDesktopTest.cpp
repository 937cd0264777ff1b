// Zelvo natively on weston (QT_QPA_PLATFORM=wayland), where the toolkit draws the title bar itself
// and the compositor never says that it minimised a window: the title bar's own minimise button,
// clicked with real input, puts the window into the notification area, never out of reach.
#include <QApplication>
#include <QCheckBox>
#include <QPainter>
#include <QPushButton>
#include <QWindow>

#include "tests/DialogTestSupport.h"
#include "tests/FakeWatcher.h"
#include "tests/XDesktop.h"

namespace {

constexpr SCREEN_BOX kScreen{0, 0, 1280, 800};  // weston's output, nested in the X server at 0,0
constexpr QRgb kBackground = 0xff204060;        // the background run-on-weston.sh gives weston
constexpr int kPointerSize = 32;

std::string Describe(const std::optional<SCREEN_BOX>& box) {
  if (!box) return "nothing drawn";
  return std::to_string(box->cx) + "x" + std::to_string(box->cy) + " at " + std::to_string(box->x) + "," + std::to_string(box->y);
}

// The toolkit's own title bar (Qt's "bradient" decoration): 30 pixels high, its three buttons 18
// pixels wide and 5 apart, the close button 8 pixels from the right edge; minimise is the leftmost.
QPoint MinimizeButtonCentre(const SCREEN_BOX& frame) { return {frame.x + frame.cx - 8 - 2 * 23 - 9, frame.y + 15}; }

class WestonDesktop : public WatcherDialogTest {
protected:
  // weston's X11 back end moves its pointer by the X pointer's motion, stopping at its edges: from
  // one corner to the other, both pointers stand at the origin, and agree from then on.
  static void AlignPointer() {
    MoveMouse(kScreen.cx - 1, kScreen.cy - 1);
    MoveMouse(0, 0);
  }
  static void ParkPointer() { MoveMouse(kScreen.cx - 1, kScreen.cy - 1); }
  // What the screen shows beyond weston's empty background: the program's window, once drawn.
  std::optional<SCREEN_BOX> Drawn() { return ChangedBox(kScreen, WithoutPointer(m_empty), WithoutPointer(Picture(kScreen))); }
  // A picture of the screen without the corner where the pointer is parked, which weston draws
  // differently as the windows under it change.
  static QImage WithoutPointer(QImage picture) {
    QPainter(&picture).fillRect(kScreen.cx - kPointerSize, kScreen.cy - kPointerSize, kPointerSize, kPointerSize, Qt::black);
    return picture;
  }

  QImage m_empty;
};

TEST_F(WestonDesktop, QtsOwnMinimiseButtonPutsTheWindowIntoTheTrayAndTheIconBringsItBack) {
  ASSERT_EQ(QGuiApplication::platformName(), QString("wayland"));
  // The pointer waits in the corner, out of the way.
  AlignPointer();
  ASSERT_TRUE(PumpUntil(
      [&] {
        ParkPointer();
        m_empty = Picture(kScreen);
        return m_empty.pixel(kScreen.cx / 2, kScreen.cy / 2) == kBackground;
      },
      10000))
      << "weston shows no background: " << Screenshot("weston-empty");

  CZelvoDlg dlg;
  AfxGetApp()->m_pMainWnd = &dlg;
  RunModal(dlg, [&] {
    QWidget* pWindow = Item(dlg, IDC_MIN_TO_TRAY)->window();
    std::optional<SCREEN_BOX> frame;
    const int nFrameWidth =
        pWindow->width() + pWindow->windowHandle()->frameMargins().left() + pWindow->windowHandle()->frameMargins().right();
    ASSERT_TRUE(PumpUntil([&] { return (frame = Drawn()) && frame->cx == nFrameWidth; }, 10000))
        << "the window with its title bar is not on the screen: " << Describe(frame) << " "
        << Screenshot("weston-native-missing");
    Screenshot("weston-native-window");

    // Real input reaches the window where the test reckons it is: "Minimize to System Tray" ticks.
    auto* pMinToTray = qobject_cast<QCheckBox*>(Item(dlg, IDC_MIN_TO_TRAY));
    const QPoint check = pMinToTray->mapTo(pWindow, QPoint(8, pMinToTray->height() / 2)) +
                         QPoint(frame->x + pWindow->windowHandle()->frameMargins().left(),
                                frame->y + pWindow->windowHandle()->frameMargins().top());
    Click(check.x(), check.y());
    ASSERT_TRUE(PumpUntil([&] { return dlg.m_bMinToTray; }, 3000)) << "the click did not reach the check box";

    const QPoint minimize = MinimizeButtonCentre(*frame);
    Click(minimize.x(), minimize.y());
    ASSERT_TRUE(PumpUntil([&] { return m_pWatcher->Items().size() == 1; }, 5000))
        << "no icon registered: " << Screenshot("weston-native-minimized");
    ParkPointer();
    EXPECT_TRUE(PumpUntil([&] { return !Drawn(); }, 5000)) << "the window is still on the screen";
    EXPECT_FALSE(dlg.IsWindowVisible());
    Screenshot("weston-native-tray");

    m_pWatcher->Tell("activate " + m_pWatcher->Items().back().toUtf8());
    EXPECT_TRUE(PumpUntil([&] { return (frame = Drawn()) && frame->cx == nFrameWidth; }, 5000))
        << "the window did not come back: " << Screenshot("weston-native-not-restored");
    EXPECT_TRUE(dlg.IsWindowVisible());
    Screenshot("weston-native-restored");
    qobject_cast<QPushButton*>(Item(dlg, IDC_QUIT))->click();
  });
  AfxGetApp()->m_pMainWnd = nullptr;
}

}  // namespace
