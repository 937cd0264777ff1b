#include "platform/WindowSystem.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace {

bool IsSet(const char* psz) { return psz && *psz; }

}  // namespace

std::optional<std::string> PreferredPlatform(const WINDOW_SESSION& session) {
  if (IsSet(session.pszPlatform)) return std::nullopt;
  const bool bWayland =
      IsSet(session.pszWayland) || (IsSet(session.pszSessionType) && !std::strcmp(session.pszSessionType, "wayland"));
  if (!bWayland || !session.bXReachable) return std::nullopt;
  return "xcb";
}

bool XServerReachable() {
  xcb_connection_t* pConnection = xcb_connect(nullptr, nullptr);
  const bool bReachable = !xcb_connection_has_error(pConnection);
  xcb_disconnect(pConnection);
  return bReachable;
}

std::string DesktopEntryName(const std::string& strProgramPath) {
  std::string strName = strProgramPath.substr(strProgramPath.rfind('/') + 1);
  std::transform(strName.begin(), strName.end(), strName.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return strName;
}
