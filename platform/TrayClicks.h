// What a click on a notification-area icon means to its window: the mouse messages the window
// receives for each activation the toolkit reports, by the kind of area that shows the icon.
#pragma once

#include <QSystemTrayIcon>
#include <vector>

#include "platform/WinTypes.h"

// An X11 tray docks a window that the icon draws itself; a StatusNotifier host on the session bus
// draws the item itself from what it reads over D-Bus.
enum class TRAY_HOST { X11Tray, StatusNotifier };

// In an X11 tray the window receives the presses, double clicks and releases as they come. A
// StatusNotifier host sends no double click: its Activate (a left click) is the icon's restore
// gesture, the left double click, and its SecondaryActivate (a middle click) means nothing. A right
// click is a right click in both.
std::vector<UINT> TrayMouseMessages(QSystemTrayIcon::ActivationReason reason, TRAY_HOST host);

// Which kind of area shows the icon. Only an icon docked in an X11 tray has a place on the screen
// that the toolkit knows; a StatusNotifier item has none.
TRAY_HOST TrayHostOf(const QSystemTrayIcon& icon);
