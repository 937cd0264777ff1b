/*
 * Maps each activation the toolkit reports for a notification-area icon to the mouse messages its
 * window receives, by the kind of host that shows it.
 */
#include "platform/TrayClicks.h"

// Only in an X11 tray is a single click a press and release; elsewhere it is reported as a double
// click.
std::vector<UINT> TrayMouseMessages(QSystemTrayIcon::ActivationReason reason, TRAY_HOST host) {
  const bool bX11 = host == TRAY_HOST::X11Tray;
  switch (reason) {
  case QSystemTrayIcon::Trigger:
    if (bX11) return {WM_LBUTTONDOWN, WM_LBUTTONUP};
    return {WM_LBUTTONDBLCLK, WM_LBUTTONUP};
  case QSystemTrayIcon::DoubleClick: return {WM_LBUTTONDBLCLK, WM_LBUTTONUP};
  case QSystemTrayIcon::Context: return {WM_RBUTTONDOWN, WM_RBUTTONUP};
  case QSystemTrayIcon::MiddleClick:
    if (bX11) return {WM_MBUTTONDOWN, WM_MBUTTONUP};
    return {};
  default: return {};
  }
}

TRAY_HOST TrayHostOf(const QSystemTrayIcon& icon) {
  return icon.geometry().isValid() ? TRAY_HOST::X11Tray : TRAY_HOST::StatusNotifier;
}
