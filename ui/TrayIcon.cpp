// The notification-area icon: hiding the window there on minimise, the icon's mouse events and menu,
// and a notification area that restarts.
#include <cwchar>

#include "ui/ZelvoDlg.h"

const UINT WM_TASKBARCREATED = RegisterWindowMessageW(L"TaskbarCreated");

namespace {
constexpr UINT kTrayIconId = 1;
constexpr size_t kTipLimit = 64;  // characters of the tooltip kept, terminator included
}  // namespace

void CZelvoDlg::InitTrayIcon() {
  m_nidTray.cbSize = sizeof(NOTIFYICONDATAW);
  m_nidTray.hWnd = GetSafeHwnd();
  m_nidTray.uID = kTrayIconId;
  m_nidTray.uFlags = NIF_MESSAGE | NIF_TIP;
  m_nidTray.uCallbackMessage = WM_TRAYNOTIFY;
  m_nidTray.hIcon = AfxLoadIcon(IDR_MAINFRAME);
  if (m_nidTray.hIcon) m_nidTray.uFlags |= NIF_ICON;
  std::wcsncpy(m_nidTray.szTip, L"Kordani Zelvo v.10", kTipLimit - 1);
  m_nidTray.szTip[kTipLimit - 1] = L'\0';
  m_menuTray.LoadMenu(IDR_TRAYMENU);
  m_bTrayIconShown = FALSE;
  m_nTrayStartPos = 0;
  m_bTrayReady = TRUE;
}

void CZelvoDlg::OnSysCommand(UINT nID, LPARAM lParam) {
  const UINT nCommand = nID & 0xFFF0;
  if (m_bMinToTray && m_bTrayReady && nCommand == SC_MINIMIZE) {
    // Consumed: the window goes into the notification area, or stays as it is when the icon cannot
    // be added there.
    if (!m_bTrayIconShown && Shell_NotifyIconW(NIM_ADD, &m_nidTray)) {
      m_bTrayIconShown = TRUE;
      ShowWindow(SW_HIDE);
    }
  } else if (nCommand == IDM_ABOUTBOX) {
    OnAbout();
  } else {
    CDialog::OnSysCommand(nID, lParam);
  }
}

LRESULT CZelvoDlg::OnTrayNotify(WPARAM wParam, LPARAM lParam) {
  if (wParam != kTrayIconId) return 0;
  void (CZelvoDlg::*pHook)(int, int) = nullptr;
  switch (lParam) {
  case WM_MOUSEMOVE: pHook = &CZelvoDlg::OnTrayMouseMove; break;
  case WM_LBUTTONDOWN: pHook = &CZelvoDlg::OnTrayLButtonDown; break;
  case WM_LBUTTONDBLCLK: pHook = &CZelvoDlg::OnTrayLButtonDblClk; break;
  case WM_RBUTTONDOWN:
  case WM_CONTEXTMENU: pHook = &CZelvoDlg::OnTrayRButtonDown; break;
  case WM_RBUTTONDBLCLK: pHook = &CZelvoDlg::OnTrayRButtonDblClk; break;
  default: return 0;
  }
  POINT pt{};
  GetCursorPos(&pt);
  (this->*pHook)(pt.x, pt.y);
  return 0;
}

void CZelvoDlg::OnTrayLButtonDown(int, int) {}

void CZelvoDlg::OnTrayLButtonDblClk(int, int) {
  if (m_bTrayReady && m_bTrayIconShown && Shell_NotifyIconW(NIM_DELETE, &m_nidTray)) {
    m_bTrayIconShown = FALSE;
    ShowWindow(SW_SHOW);
  }
}

void CZelvoDlg::OnTrayRButtonDown(int x, int y) {
  CMenu* pPopup = m_menuTray.GetSubMenu(0);
  if (!pPopup) return;
  pPopup->ModifyMenu(static_cast<UINT>(m_nTrayStartPos), MF_BYPOSITION | MF_STRING, ID_TRAY_START,
                     m_bRunning ? L"Stop" : L"Start");
  pPopup->TrackPopupMenu(TPM_RIGHTBUTTON | TPM_BOTTOMALIGN, x, y, this);
}

void CZelvoDlg::OnTrayRButtonDblClk(int, int) {}

void CZelvoDlg::OnTrayMouseMove(int, int) {}

LRESULT CZelvoDlg::OnTaskbarCreated(WPARAM, LPARAM) {
  // A new notification area has none of the old icons. Only an icon that was shown comes back, so
  // that the window on screen never has one, and the ready flag stays, so that minimise, the
  // double-click and Quit go on working.
  if (m_bTrayIconShown) m_bTrayIconShown = Shell_NotifyIconW(NIM_ADD, &m_nidTray);
  return 0;
}

void CZelvoDlg::OnMinToTray() { m_bMinToTray = Button(IDC_MIN_TO_TRAY)->GetCheck() != BST_UNCHECKED; }
