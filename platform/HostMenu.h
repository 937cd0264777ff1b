// Inside the platform layer: a menu that a StatusNotifier host shows itself, read over D-Bus. While a
// window handles the right click delivered for it, the menu that window tracks fills the host's menu
// instead of opening on the screen, and an item the user chooses there reaches the window as
// WM_COMMAND, as from a tracked menu.
#pragma once

class QMenu;
class CMenu;
class CWnd;

// Makes TrackPopupMenu fill the host's menu for as long as it lives.
class CHostMenuFill {
public:
  explicit CHostMenuFill(QMenu* pHostMenu);
  ~CHostMenuFill();
  CHostMenuFill(const CHostMenuFill&) = delete;
  CHostMenuFill& operator=(const CHostMenuFill&) = delete;
};

// Fills the host's menu being filled, if any, with the items of the menu tracked for the window.
// FALSE when there is none: the menu opens on the screen.
bool FillHostMenu(const CMenu& menu, CWnd* pWnd);
