/*
 * Chooses the toolkit's platform before it starts, probes for an X server, tags X windows with the
 * desktop entry name and derives that name from the program's path. PreferredPlatform calls its
 * probe only when no platform was set and a Wayland session is seen, so XServerReachable's
 * connection attempt happens only in that case. NameDesktopEntry needs a running application on
 * the xcb platform and acts on a window that already has a native id.
 */
#include "platform/WindowSystem.h"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QWidget>
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

namespace {

// Null and the empty string both count as unset.
bool IsSet(const char* psz) { return psz && *psz; }

}  // namespace

std::optional<std::string> PreferredPlatform(const WINDOW_SESSION& session, bool (*pfnXReachable)()) {
  if (IsSet(session.pszPlatform)) return std::nullopt;
  // Either variable is enough; XDG_SESSION_TYPE must be exactly "wayland", compared
  // case-sensitively.
  const bool bWayland =
      IsSet(session.pszWayland) || (IsSet(session.pszSessionType) && !std::strcmp(session.pszSessionType, "wayland"));
  if (!bWayland || !pfnXReachable()) return std::nullopt;
  return "xcb";
}

bool XServerReachable() {
  if (!IsSet(std::getenv("DISPLAY"))) return false;
  // With a null display name xcb_connect reads DISPLAY, and it returns a connection object even on
  // failure, so the error state decides, and the object is disconnected either way.
  xcb_connection_t* pConnection = xcb_connect(nullptr, nullptr);
  const bool bReachable = !xcb_connection_has_error(pConnection);
  xcb_disconnect(pConnection);
  return bReachable;
}

void NameDesktopEntry(QWidget* pWindow) {
  const QByteArray name = QGuiApplication::desktopFileName().toUtf8();
  auto* pX11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  // Other platforms may offer the interface without an X connection of their own (offscreen does).
  if (name.isEmpty() || !pX11 || !pWindow || QGuiApplication::platformName() != QLatin1String("xcb")) return;
  xcb_connection_t* pConnection = pX11->connection();
  if (!pConnection) return;
  // The atom is interned with only_if_exists 0, so a missing name is created; the malloc'd reply
  // is freed with free, and a failed request gives XCB_ATOM_NONE.
  const auto atom = [pConnection](const char* pszName) {
    xcb_intern_atom_reply_t* pReply = xcb_intern_atom_reply(
        pConnection, xcb_intern_atom(pConnection, 0, static_cast<uint16_t>(std::strlen(pszName)), pszName), nullptr);
    const xcb_atom_t result = pReply ? pReply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(pReply);
    return result;
  };
  const xcb_atom_t utf8 = atom("UTF8_STRING");
  const auto window = static_cast<xcb_window_t>(pWindow->winId());
  // Both properties get the same UTF-8 name in 8-bit format, so the length is its byte count.
  for (const char* pszProperty : {"_KDE_NET_WM_DESKTOP_FILE", "_GTK_APPLICATION_ID"})
    xcb_change_property(pConnection, XCB_PROP_MODE_REPLACE, window, atom(pszProperty), utf8, 8,
                        static_cast<uint32_t>(name.size()), name.constData());
  // Flushing sends the queued requests now instead of whenever the toolkit next flushes.
  xcb_flush(pConnection);
}

std::string DesktopEntryName(const std::string& strProgramPath) {
  // rfind gives npos without a slash, and npos + 1 wraps to 0, so the whole string is kept;
  // "/opt/bin/MyTool" gives "MyTool", then "mytool". Each byte goes through unsigned char, so
  // bytes above 127 reach tolower as non-negative values.
  std::string strName = strProgramPath.substr(strProgramPath.rfind('/') + 1);
  std::transform(strName.begin(), strName.end(), strName.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return strName;
}
