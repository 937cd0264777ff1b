// The desktop of the tests that need one: the X server the tests run on (DISPLAY), a window manager
// and a notification-area host that the tests start, what the server shows, and real input
// events through the XTest extension.
#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>

#include <QImage>
#include <QProcess>
#include <QStringList>

using XWindowId = unsigned long;

struct SCREEN_BOX {
  int x, y, cx, cy;
  bool operator==(const SCREEN_BOX&) const = default;
  int CenterX() const { return x + cx / 2; }
  int CenterY() const { return y + cy / 2; }
};

// A program the tests start and stop: killed and waited for when it goes out of scope.
class CDesktopProgram {
public:
  CDesktopProgram(const QString& program, const QStringList& arguments, const QProcessEnvironment& env);
  ~CDesktopProgram();
  pid_t Pid() const { return static_cast<pid_t>(m_process.processId()); }
  QProcess& Process() { return m_process; }

private:
  QProcess m_process;
};

// Starts openbox with its packaged configuration and waits until it manages windows; fails the
// test when it does not.
std::unique_ptr<CDesktopProgram> StartWindowManager();
// Starts trayer at the bottom right and waits until it owns the notification-area selection.
std::unique_ptr<CDesktopProgram> StartTrayHost();
// Whether any program owns the notification-area selection.
bool TrayHostRunning();
// Starts LXQt's panel at the bottom of the screen with its status-notifier plug-in alone (no X11
// tray), from a private configuration, and waits until it hosts StatusNotifier items on the session
// bus and shows on the screen. Fails the test when it does not.
std::unique_ptr<CDesktopProgram> StartStatusNotifierPanel();
// The items registered with the session bus's StatusNotifier watcher.
QStringList StatusNotifierItems();

// The window of a program's own that is docked in a tray host, with its place on the screen.
std::optional<SCREEN_BOX> DockedIcon(pid_t program, pid_t trayHost);
// The docked icon once the tray host has laid it out, its place unchanged over 300 ms (a host moves its
// icons when one comes or goes); nullopt when none is docked within five seconds.
std::optional<SCREEN_BOX> SettledDockedIcon(pid_t program, pid_t trayHost);
// A top-level window of a program's own with that title (mapped or not); 0 when there is none.
XWindowId FindWindow(pid_t program, const char* pszTitle);
// An open pop-up menu of a program's own; nullopt when none is open.
std::optional<SCREEN_BOX> OpenPopupMenu(pid_t program);

bool IsOnScreen(XWindowId window);
// The window manager's state of a client window (ICCCM WM_STATE).
constexpr long kWithdrawnState = 0;  // also: never managed
constexpr long kNormalState = 1;
constexpr long kIconicState = 3;
long WmState(XWindowId window);
// The client area's place on the screen.
SCREEN_BOX WindowBox(XWindowId window);
// The client area's place once it is the box expected, or as it stands after two seconds: a window
// shown again is framed anew by the window manager, and moves into its frame a moment later.
SCREEN_BOX WindowBoxOnceAt(XWindowId window, const SCREEN_BOX& expected);
// Whether the window manager has put the window into a frame since StartWatchingFrames.
void StartWatchingFrames();
bool WasFramed(XWindowId window);

// Real input, as the user's mouse and keyboard give it.
void MoveMouse(int x, int y);
void Click(int x, int y, unsigned int nButton = 1, int nCount = 1);
// Presses and releases a key (an X keysym name such as "Tab" or "space") on the focused window.
void PressKey(const char* pszKeysym, int nCount = 1);
// The minimise button of the window manager's title bar of a framed window.
void ClickMinimizeButton(XWindowId window);
// A minimise request as a taskbar sends it (ICCCM WM_CHANGE_STATE).
void RequestIconic(XWindowId window);

// The panel's window on the screen.
std::optional<SCREEN_BOX> PanelBox(pid_t panel);
// What the screen shows in a box.
QImage Picture(const SCREEN_BOX& box);
// The smallest box, in screen coordinates, around the pixels of a box that differ between two
// pictures of it; nullopt when none does.
std::optional<SCREEN_BOX> ChangedBox(const SCREEN_BOX& box, const QImage& before, const QImage& after);

// Saves a picture of the whole screen under the build tree's screenshots folder and returns its path.
std::string Screenshot(const std::string& name);
