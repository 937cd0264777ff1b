/*
 * Gives the tests a desktop on the X server named by DISPLAY. It starts openbox, trayer and
 * lxqt-panel as child processes, finds a program's windows by walking the whole window tree and
 * reading _NET_WM_PID and _NET_WM_NAME, reads window places and screen pixels, and sends mouse and
 * key events through XTest. Every X call goes through the one connection from Dpy(), whose error
 * handler ignores failed requests, so a query about a vanished window yields zero or empty.
 * StartWatchingFrames must come before WasFramed: the first selects reparent events on the root
 * and clears the set, and the second fills that set from the queued events.
 */
#include "tests/XDesktop.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QDBusInterface>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <functional>
#include <set>
#include <vector>

#include "tests/TestSupport.h"

// Last: Xlib's macros clash with the names of the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace {

// Windows come and go while the tests look at them; a request about one that is gone is no fault.
int IgnoreXErrors(Display*, XErrorEvent*) { return 0; }

// Opened once, on first use, and kept for the whole process. XSetErrorHandler is process-wide in
// Xlib, so the handler covers every display request.
Display* Dpy() {
  static Display* pDisplay = [] {
    Display* p = XOpenDisplay(nullptr);
    if (!p) ADD_FAILURE() << "no X server at DISPLAY=" << (getenv("DISPLAY") ? getenv("DISPLAY") : "(unset)");
    XSetErrorHandler(&IgnoreXErrors);
    return p;
  }();
  return pDisplay;
}

Atom AtomOf(const char* pszName) { return XInternAtom(Dpy(), pszName, False); }
Window Root() { return DefaultRootWindow(Dpy()); }

// The offset and length are in 32-bit units, so at most 64 items are read. With format 32, Xlib
// hands each item back as a C long, which is why the data is read as unsigned long. A missing
// property, another type or another format gives an empty vector. Any returned data is freed
// either way.
std::vector<unsigned long> CardinalProperty(Window w, const char* pszName, Atom type) {
  Atom actualType = None;
  int nFormat = 0;
  unsigned long nItems = 0, nAfter = 0;
  unsigned char* pData = nullptr;
  std::vector<unsigned long> values;
  if (XGetWindowProperty(Dpy(), w, AtomOf(pszName), 0, 64, False, type, &actualType, &nFormat, &nItems, &nAfter, &pData) ==
          Success &&
      pData && nFormat == 32) {
    const auto* pLongs = reinterpret_cast<const unsigned long*>(pData);
    values.assign(pLongs, pLongs + nItems);
  }
  if (pData) XFree(pData);
  return values;
}

// At most 1024 32-bit units (4096 bytes) of any type are read. Only 8-bit data is taken, with
// nItems as its byte count; otherwise the result is empty.
std::string TextProperty(Window w, const char* pszName) {
  Atom actualType = None;
  int nFormat = 0;
  unsigned long nItems = 0, nAfter = 0;
  unsigned char* pData = nullptr;
  std::string text;
  if (XGetWindowProperty(Dpy(), w, AtomOf(pszName), 0, 1024, False, AnyPropertyType, &actualType, &nFormat, &nItems, &nAfter,
                         &pData) == Success &&
      pData && nFormat == 8)
    text.assign(reinterpret_cast<const char*>(pData), nItems);
  if (pData) XFree(pData);
  return text;
}

// 0 when the window has no _NET_WM_PID.
pid_t PidOf(Window w) {
  const auto values = CardinalProperty(w, "_NET_WM_PID", XA_CARDINAL);
  return values.empty() ? 0 : static_cast<pid_t>(values.front());
}

// 0 when the query fails, for example on a window already destroyed; this ends the ancestor loops
// that call it.
Window ParentOf(Window w) {
  Window root = 0, parent = 0, *pChildren = nullptr;
  unsigned int nChildren = 0;
  if (!XQueryTree(Dpy(), w, &root, &parent, &pChildren, &nChildren)) return 0;
  if (pChildren) XFree(pChildren);
  return parent;
}

// Depth-first, each window before its children. The child list is copied and freed before
// visiting, so no X buffer is held while visit makes its own requests. A window that fails its
// query has its subtree skipped.
void ForEachWindow(Window w, const std::function<void(Window)>& visit) {
  Window root = 0, parent = 0, *pChildren = nullptr;
  unsigned int nChildren = 0;
  if (!XQueryTree(Dpy(), w, &root, &parent, &pChildren, &nChildren)) return;
  const std::vector<Window> children(pChildren, pChildren + nChildren);
  if (pChildren) XFree(pChildren);
  for (Window child : children) {
    visit(child);
    ForEachWindow(child, visit);
  }
}

// The window's ancestor that is a child of the root: the window manager's frame of a client.
Window TopLevelOf(Window w) {
  // Climbs until the parent is the root or unknown. Example: client C inside frame F under the
  // root gives ParentOf(C) = F, so w becomes F; ParentOf(F) is the root, so F is returned.
  for (Window parent = ParentOf(w); parent && parent != Root(); parent = ParentOf(w)) w = parent;
  return w;
}

void Sync() { XSync(Dpy(), False); }

void SleepMs(int nMs) { usleep(static_cast<useconds_t>(nMs) * 1000); }

// Shared by StartWatchingFrames, which clears it, and WasFramed, which fills and reads it.
std::set<Window>& FramedWindows() {
  static std::set<Window> framed;
  return framed;
}

}  // namespace

// The program's output is discarded and its errors go to the test's stderr. If it does not start
// within five seconds, the test fails, but the object still exists.
CDesktopProgram::CDesktopProgram(const QString& program, const QStringList& arguments, const QProcessEnvironment& env) {
  m_process.setProcessEnvironment(env);
  m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  m_process.setStandardOutputFile(QProcess::nullDevice());
  m_process.start(program, arguments);
  if (!m_process.waitForStarted(5000))
    ADD_FAILURE() << program.toStdString() << " did not start: " << m_process.errorString().toStdString();
}

// Kills the program only if it is still running, then waits up to five seconds for it to end.
CDesktopProgram::~CDesktopProgram() {
  if (m_process.state() == QProcess::NotRunning) return;
  m_process.kill();
  m_process.waitForFinished(5000);
}

// The directory is static, so it lives for the whole process and every window manager started here
// shares it. Being empty, it holds no user settings. Readiness is the root's
// _NET_SUPPORTING_WM_CHECK, which an EWMH window manager sets once it runs.
std::unique_ptr<CDesktopProgram> StartWindowManager() {
  // The packaged configuration, whatever the machine's user has set.
  static QTemporaryDir emptyConfig;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("XDG_CONFIG_HOME", emptyConfig.path());
  auto pManager = std::make_unique<CDesktopProgram>("openbox", QStringList{"--sm-disable"}, env);
  const bool bUp = PumpUntil([] { return !CardinalProperty(Root(), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW).empty(); }, 10000);
  EXPECT_TRUE(bUp) << "openbox did not take the screen";
  return pManager;
}

bool TrayHostRunning() {
  // The selection name carries the screen number, e.g. _NET_SYSTEM_TRAY_S0 on screen 0.
  return XGetSelectionOwner(Dpy(), AtomOf(("_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(Dpy()))).c_str())) != None;
}

std::unique_ptr<CDesktopProgram> StartTrayHost() {
  auto pHost = std::make_unique<CDesktopProgram>(
      "trayer",
      QStringList{"--edge", "bottom", "--align", "right", "--widthtype", "request", "--height", "24", "--transparent", "false"},
      QProcessEnvironment::systemEnvironment());
  // The test fails on a timeout, but the host is returned anyway.
  EXPECT_TRUE(PumpUntil(&TrayHostRunning, 10000)) << "trayer did not take the notification area";
  // Give the programs on the desktop a moment to hear of it.
  PumpFor(300);
  return pHost;
}

namespace {

// An invalid QVariant when no watcher is on the session bus, so toBool gives false and
// toStringList gives an empty list.
QVariant WatcherProperty(const char* pszName) {
  QDBusInterface watcher("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher");
  return watcher.isValid() ? watcher.property(pszName) : QVariant();
}

}  // namespace

std::unique_ptr<CDesktopProgram> StartStatusNotifierPanel() {
  static QTemporaryDir config;
  // The configuration is rewritten on each call, truncating any earlier one, so the panel gets
  // only the statusnotifier plug-in.
  QDir().mkpath(config.filePath("lxqt"));
  QFile panelConf(config.filePath("lxqt/panel.conf"));
  EXPECT_TRUE(panelConf.open(QIODevice::WriteOnly | QIODevice::Truncate));
  panelConf.write(
      "[panel1]\nplugins=statusnotifier\nposition=Bottom\npanelSize=32\niconSize=22\nhidable=false\n\n"
      "[statusnotifier]\ntype=statusnotifier\nalignment=Right\n");
  panelConf.close();
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("XDG_CONFIG_HOME", config.path());
  auto pPanel = std::make_unique<CDesktopProgram>("lxqt-panel", QStringList{}, env);
  const pid_t panel = pPanel->Pid();
  // Both conditions are needed: the host being registered on the bus does not mean the panel's
  // window is viewable yet.
  EXPECT_TRUE(PumpUntil([&] { return WatcherProperty("IsStatusNotifierHostRegistered").toBool() && PanelBox(panel); }, 15000))
      << "lxqt-panel did not come up hosting StatusNotifier items";
  // Let it draw itself once before anyone looks at it.
  PumpFor(500);
  return pPanel;
}

QStringList StatusNotifierItems() { return WatcherProperty("RegisteredStatusNotifierItems").toStringList(); }

std::optional<SCREEN_BOX> PanelBox(pid_t panel) {
  const XWindowId window = FindWindow(panel, "LXQt Panel");
  if (!window || !IsOnScreen(window)) return std::nullopt;
  return WindowBox(window);
}

// XSync first, so that requests already sent have reached the server before it is read.
QImage Picture(const SCREEN_BOX& box) {
  // From the X server itself: a test whose toolkit runs on Wayland (a compositor nested in this
  // server) sees the screen the same way.
  Sync();
  XImage* pImage = XGetImage(Dpy(), Root(), box.x, box.y, box.cx, box.cy, AllPlanes, ZPixmap);
  // XGetImage fails, for example for a box reaching outside the root, and then an empty image is
  // returned.
  if (!pImage) return {};
  QImage picture(box.cx, box.cy, QImage::Format_RGB32);
  for (int y = 0; y < box.cy; ++y)
    for (int x = 0; x < box.cx; ++x) picture.setPixel(x, y, static_cast<QRgb>(XGetPixel(pImage, x, y)));
  XDestroyImage(pImage);
  return picture;
}

std::optional<SCREEN_BOX> ChangedBox(const SCREEN_BOX& box, const QImage& before, const QImage& after) {
  // Pictures of different sizes cannot be compared pixel by pixel, so the whole box counts as
  // changed.
  if (before.size() != after.size()) return box;
  int nLeft = before.width(), nTop = before.height(), nRight = -1, nBottom = -1;
  for (int y = 0; y < before.height(); ++y) {
    for (int x = 0; x < before.width(); ++x) {
      if (before.pixel(x, y) == after.pixel(x, y)) continue;
      nLeft = std::min(nLeft, x);
      nRight = std::max(nRight, x);
      nTop = std::min(nTop, y);
      nBottom = std::max(nBottom, y);
    }
  }
  if (nRight < 0) return std::nullopt;
  // Example: differences at (3,5) and (7,2) give left 3, right 7, top 2, bottom 5, so the box is
  // offset by (3,2) and is 5 wide and 4 high.
  return SCREEN_BOX{box.x + nLeft, box.y + nTop, nRight - nLeft + 1, nBottom - nTop + 1};
}

std::optional<SCREEN_BOX> DockedIcon(pid_t program, pid_t trayHost) {
  std::optional<SCREEN_BOX> icon;
  ForEachWindow(Root(), [&](Window w) {
    // Once an icon is found, every later window is skipped, though the walk itself runs on to the
    // end.
    if (icon || PidOf(w) != program || !IsOnScreen(w)) return;
    // Any ancestor below the root may belong to the host: the docked window can sit inside several
    // of the host's own windows.
    for (Window ancestor = ParentOf(w); ancestor && ancestor != Root(); ancestor = ParentOf(ancestor)) {
      if (PidOf(ancestor) == trayHost) {
        icon = WindowBox(w);
        return;
      }
    }
  });
  return icon;
}

std::optional<SCREEN_BOX> SettledDockedIcon(pid_t program, pid_t trayHost) {
  std::optional<SCREEN_BOX> icon;
  // Each try samples twice, 300 ms apart. The result of PumpUntil is ignored, so after five
  // seconds the last sample is returned, even if it is unsettled or nullopt.
  PumpUntil(
      [&] {
        const std::optional<SCREEN_BOX> before = DockedIcon(program, trayHost);
        PumpFor(300);
        icon = DockedIcon(program, trayHost);
        return icon && icon == before;
      },
      5000);
  return icon;
}

XWindowId FindWindow(pid_t program, const char* pszTitle) {
  Window found = 0;
  ForEachWindow(Root(), [&](Window w) {
    // The whole tree is searched, so a client inside a window manager frame is found too. The
    // title must match _NET_WM_NAME exactly, and the first match in walk order wins.
    if (!found && PidOf(w) == program && TextProperty(w, "_NET_WM_NAME") == pszTitle) found = w;
  });
  return found;
}

std::optional<SCREEN_BOX> OpenPopupMenu(pid_t program) {
  // An override-redirect window of the program's own on the root that is not a tooltip.
  const Atom tooltip = AtomOf("_NET_WM_WINDOW_TYPE_TOOLTIP");
  std::optional<SCREEN_BOX> menu;
  ForEachWindow(Root(), [&](Window w) {
    XWindowAttributes attributes{};
    if (menu || PidOf(w) != program || ParentOf(w) != Root() || !XGetWindowAttributes(Dpy(), w, &attributes) ||
        attributes.map_state != IsViewable || !attributes.override_redirect)
      return;
    const auto types = CardinalProperty(w, "_NET_WM_WINDOW_TYPE", XA_ATOM);
    // A window with no _NET_WM_WINDOW_TYPE at all also counts as a menu.
    if (std::find(types.begin(), types.end(), tooltip) == types.end()) menu = WindowBox(w);
  });
  return menu;
}

bool IsOnScreen(XWindowId window) {
  XWindowAttributes attributes{};
  // IsViewable needs the window and all its ancestors mapped. A failed query, as on a vanished
  // window, gives false.
  return XGetWindowAttributes(Dpy(), window, &attributes) && attributes.map_state == IsViewable;
}

long WmState(XWindowId window) {
  const auto values = CardinalProperty(window, "WM_STATE", AtomOf("WM_STATE"));
  // The first WM_STATE item is the state; an absent property gives 0, the same as kWithdrawnState.
  return values.empty() ? 0 : static_cast<long>(values.front());
}

SCREEN_BOX WindowBox(XWindowId window) {
  XWindowAttributes attributes{};
  XGetWindowAttributes(Dpy(), window, &attributes);
  int x = 0, y = 0;
  Window child = 0;
  // The window's own origin is translated to root coordinates, so a framed client reports its
  // client area and not the frame. On a vanished window the size stays zero.
  XTranslateCoordinates(Dpy(), window, Root(), 0, 0, &x, &y, &child);
  return SCREEN_BOX{x, y, attributes.width, attributes.height};
}

SCREEN_BOX WindowBoxOnceAt(XWindowId window, const SCREEN_BOX& expected) {
  // The box is read once more after the wait, so the caller sees the real place even when it never
  // matched.
  PumpUntil([&] { return WindowBox(window) == expected; }, 2000);
  return WindowBox(window);
}

void StartWatchingFrames() {
  FramedWindows().clear();
  // SubstructureNotify on the root reports reparenting of the root's children only, which is what
  // a window manager does when it frames a top-level client.
  XSelectInput(Dpy(), Root(), SubstructureNotifyMask);
  Sync();
}

bool WasFramed(XWindowId window) {
  // A client leaving the root for another parent: the window manager framed it to show it.
  while (XPending(Dpy())) {
    XEvent event;
    XNextEvent(Dpy(), &event);
    // Every queued event is consumed here; all other types are dropped.
    if (event.type == ReparentNotify && event.xreparent.parent != Root()) FramedWindows().insert(event.xreparent.window);
  }
  return FramedWindows().count(window) > 0;
}

void MoveMouse(int x, int y) {
  // Screen -1 tells XTest to use the pointer's current screen.
  XTestFakeMotionEvent(Dpy(), -1, x, y, CurrentTime);
  Sync();
}

void Click(int x, int y, unsigned int nButton, int nCount) {
  MoveMouse(x, y);
  SleepMs(50);
  // The pauses give the receiving program time to see each press and release; nCount > 1 makes
  // repeated clicks, such as a double click.
  for (int i = 0; i < nCount; ++i) {
    XTestFakeButtonEvent(Dpy(), nButton, True, CurrentTime);
    Sync();
    SleepMs(40);
    XTestFakeButtonEvent(Dpy(), nButton, False, CurrentTime);
    Sync();
    SleepMs(60);
  }
}

void PressKey(const char* pszKeysym, int nCount) {
  const KeyCode code = XKeysymToKeycode(Dpy(), XStringToKeysym(pszKeysym));
  // 0 means no key in the current keymap gives this keysym; the assertion then returns from the
  // function.
  ASSERT_NE(code, 0) << "no key " << pszKeysym;
  for (int i = 0; i < nCount; ++i) {
    XTestFakeKeyEvent(Dpy(), code, True, CurrentTime);
    XTestFakeKeyEvent(Dpy(), code, False, CurrentTime);
    Sync();
    SleepMs(50);
  }
}

void ClickMinimizeButton(XWindowId window) {
  // openbox's packaged theme: the title bar is 20 pixels high, its buttons 16 pixels apart with
  // the close button's centre 11 pixels from the frame's right edge; maximise, then minimise,
  // stand to its left.
  const SCREEN_BOX frame = WindowBox(TopLevelOf(window));
  // 11 + 16 + 16 = 43 pixels from the frame's right edge is the minimise button's centre, and 10
  // is the middle of the 20-pixel title bar.
  Click(frame.x + frame.cx - 43, frame.y + 10);
}

void RequestIconic(XWindowId window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = AtomOf("WM_CHANGE_STATE");
  event.xclient.format = 32;
  event.xclient.data.l[0] = IconicState;
  // Sent to the root with the substructure masks, so the window manager, which redirects the
  // root's substructure, receives it.
  XSendEvent(Dpy(), Root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  Sync();
}

std::string Screenshot(const std::string& name) {
  QDir().mkpath(ZELVO_SCREENSHOT_DIR);
  const QString path = QString(ZELVO_SCREENSHOT_DIR) + "/" + QString::fromStdString(name) + ".png";
  Sync();
  // The screenshot is taken with ImageMagick's import. The path is returned even when import
  // fails.
  EXPECT_EQ(QProcess::execute("import", {"-window", "root", path}), 0) << "no screenshot " << path.toStdString();
  return path.toStdString();
}
