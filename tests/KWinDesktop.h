// The tests' view of a running KWin, over its session bus: the windows it manages, as a script run
// inside KWin reports them to the fake watcher, changes made to them the same way, and what the
// screen shows.
#pragma once

#include <QImage>
#include <QString>
#include <optional>
#include <vector>

class CFakeWatcher;

struct KWIN_WINDOW {
  QString caption;
  QString resourceClass;    // X11's WM_CLASS class, in lower case; for a Wayland window, its app id
  QString desktopFileName;  // the desktop entry KWin matched the window to
  bool bMinimized = false;
  bool bNormalWindow = false;  // a window of its own, as opposed to a menu, a tooltip or a dock
  bool bPopup = false;
  bool bX11 = false;  // shown through XWayland
  qint64 nPid = 0;
  int x = 0, y = 0, cx = 0, cy = 0;  // the frame, on the screen
};

// The windows KWin manages now; nullopt when its script did not report.
std::optional<std::vector<KWIN_WINDOW>> KWinWindows(CFakeWatcher& watcher);
// The window of a process with that caption, if KWin manages one.
std::optional<KWIN_WINDOW> KWinWindow(CFakeWatcher& watcher, qint64 nPid, const QString& caption);
// Minimises the window of a process with that caption as KWin's own controls do; whether KWin found it.
bool KWinMinimize(CFakeWatcher& watcher, qint64 nPid, const QString& caption);

// What KWin shows on its screen, through its screenshot interface; a null image when it does not answer.
QImage KWinScreen();
// Saves what KWin shows under the build tree's screenshots folder; fails the test when it cannot.
void KWinScreenshot(const std::string& name);
