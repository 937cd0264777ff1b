// The notification area: icons with a tooltip whose mouse events reach a window as messages.
#pragma once

#include "platform/Window.h"

constexpr DWORD NIM_ADD = 0x0;
constexpr DWORD NIM_DELETE = 0x2;
constexpr UINT NIF_MESSAGE = 0x1;
constexpr UINT NIF_ICON = 0x2;
constexpr UINT NIF_TIP = 0x4;

// The record that names an icon (window and id) and describes it.
struct NOTIFYICONDATAW {
  DWORD cbSize;
  HWND hWnd;
  UINT uID;
  UINT uFlags;
  UINT uCallbackMessage;
  HICON hIcon;
  wchar_t szTip[128];
};

// NIM_ADD puts the icon in the notification area: FALSE when there is none, or when the window
// already has an icon of that id. Its clicks reach the window as uCallbackMessage, with wParam the
// icon's id and lParam the mouse message: a click WM_LBUTTONDOWN then WM_LBUTTONUP, a double click
// WM_LBUTTONDBLCLK, a right click WM_RBUTTONDOWN then WM_RBUTTONUP. Where a StatusNotifier host shows
// the icon, which sends no double click, its click arrives as the double click and its middle click
// not at all; a host that shows the icon's menu itself gets it filled by the menu the window tracks on
// its right click.
// NIM_DELETE removes it: FALSE when it is not there.
// From the first NIM_ADD on, the notification area is followed: when a new one appears, the icons
// are gone, as when a shell restarts, and every top-level window receives the registered message
// "TaskbarCreated".
BOOL Shell_NotifyIconW(DWORD dwMessage, const NOTIFYICONDATAW* lpData);
