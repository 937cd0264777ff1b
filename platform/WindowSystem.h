// Which window system the program runs on, chosen before the toolkit starts.
#pragma once

#include <optional>
#include <string>

class QWidget;

struct WINDOW_SESSION {
  const char* pszPlatform;     // QT_QPA_PLATFORM, as the user set it; null or empty when unset
  const char* pszSessionType;  // XDG_SESSION_TYPE
  const char* pszWayland;      // WAYLAND_DISPLAY
};

// On a Wayland session with an X server beside it (XWayland), the program runs through X unless
// the user chose a platform: a Wayland client is never told that it was minimised, so minimising
// into the notification area, and menus opened from a panel, only work through X there. The
// platform to ask the toolkit for; nothing when the toolkit's own choice stands.
// Whether X answers is asked only then.
std::optional<std::string> PreferredPlatform(const WINDOW_SESSION& session, bool (*pfnXReachable)());

// Whether an X server answers on DISPLAY and lets this process connect.
bool XServerReachable();

// Names the desktop entry on a top-level window shown through X (KDE's and GTK's properties for it),
// as the toolkit names it as the app id on Wayland, so that XWayland's windows are matched to it too.
// Nothing when the program has no entry name or runs elsewhere.
void NameDesktopEntry(QWidget* pWindow);

// The name of the program's desktop entry, which a Wayland compositor matches the window's app id
// against: the program's file name in lower case, as the package installs it.
std::string DesktopEntryName(const std::string& strProgramPath);
