// Windows, controls and menus, on the toolkit's standard widgets.
#pragma once

#include <map>
#include <memory>
#include <vector>

#include "platform/CString.h"
#include "platform/MessageMap.h"
#include "platform/WinTypes.h"

class QWidget;
class QMenu;
class CWnd;

// A window is known to the platform calls by its object.
using HWND = CWnd*;

constexpr UINT MF_STRING = 0x0000;
constexpr UINT MF_BYPOSITION = 0x0400;
constexpr UINT MF_SEPARATOR = 0x0800;
constexpr UINT TPM_RIGHTBUTTON = 0x0002;
constexpr UINT TPM_BOTTOMALIGN = 0x0020;
constexpr int SW_HIDE = 0;
constexpr int SW_SHOW = 5;
constexpr int SW_MINIMIZE = 6;
constexpr int SW_RESTORE = 9;

class CMenu {
public:
  CMenu() = default;
  ~CMenu();
  CMenu(const CMenu&) = delete;
  CMenu& operator=(const CMenu&) = delete;

  BOOL CreatePopupMenu();
  // Loads a menu resource and attaches it; FALSE when the resource is unknown or a menu is attached.
  BOOL LoadMenu(UINT nIDResource);
  BOOL AppendMenu(UINT nFlags, UINT nIDNewItem = 0, LPCWSTR lpszNewItem = nullptr);
  // Replaces an item, found by its position (MF_BYPOSITION) or by its command, with a text item.
  BOOL ModifyMenu(UINT nPosition, UINT nFlags, UINT nIDNewItem, LPCWSTR lpszNewItem);
  // The pop-up at a position; owned by this menu. Null when that item opens no pop-up.
  CMenu* GetSubMenu(int nPos) const;
  // Shows the pop-up at a point on the screen (TPM_BOTTOMALIGN: its bottom edge there) and returns
  // when it closes; a chosen item is posted to the window as WM_COMMAND.
  BOOL TrackPopupMenu(UINT nFlags, int x, int y, CWnd* pWnd, const RECT* lpRect = nullptr);
  int GetMenuItemCount() const;
  UINT GetMenuItemID(int nPos) const;  // 0 for a separator
  CString GetMenuString(int nPos) const;
  BOOL DestroyMenu();
  QMenu* GetQMenu() const { return m_pMenu; }

private:
  QMenu* m_pMenu = nullptr;
  std::vector<std::unique_ptr<CMenu>> m_aSubMenus;  // wrappers of the pop-ups, which the QMenu owns
  bool m_bOwnsMenu = true;
};

class CWnd : public CCmdTarget {
public:
  CWnd() = default;
  explicit CWnd(QWidget* pWidget) : m_pWidget(pWidget) {}
  ~CWnd() override;

  void SetWindowText(LPCWSTR lpszString);
  void GetWindowText(CString& rString) const;
  int GetDlgItemText(int nID, CString& rString) const;
  void SetDlgItemText(int nID, LPCWSTR lpszString);
  BOOL EnableWindow(BOOL bEnable = TRUE);
  // SW_HIDE keeps a window's position and size, and SW_SHOW brings it back in that placement.
  BOOL ShowWindow(int nCmdShow);
  BOOL IsWindowVisible() const;
  BOOL IsIconic() const;
  void GetClientRect(RECT* pRect) const;
  CWnd* GetDlgItem(int nID) const;
  CMenu* GetSystemMenu(BOOL bRevert);
  HICON SetIcon(HICON hIcon, BOOL bBigIcon);
  HICON GetIcon(BOOL bBigIcon) const { return bBigIcon ? m_hIconBig : m_hIconSmall; }

  // Handles a message at once: the message map first, then the default behaviour.
  LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
  // Queues a message for the window, handled by the event loop after what is queued before it.
  // FALSE when the window has not been created.
  BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
  HWND GetSafeHwnd() const { return const_cast<CWnd*>(this); }

  QWidget* GetWidget() const { return m_pWidget; }

protected:
  virtual LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);
  // Default handling of WM_SYSCOMMAND (through DefWindowProc) and WM_PAINT, for handlers that pass a
  // message on.
  void OnSysCommand(UINT nID, LPARAM lParam);
  void OnPaint() {}

  QWidget* m_pWidget = nullptr;
  std::map<UINT, std::unique_ptr<CWnd>> m_children;
  std::unique_ptr<CMenu> m_pSystemMenu;
  HICON m_hIconBig = nullptr;
  HICON m_hIconSmall = nullptr;
  // Messages posted while the window is being created wait until it is on screen.
  bool m_bHoldPosted = false;
  std::vector<MSG> m_aHeldPosted;

private:
  bool m_bPlacementKept = false;  // a top-level window hidden with SW_HIDE: m_ptKept is its client area's place
  POINT m_ptKept{};
};

class CButton : public CWnd {
public:
  using CWnd::CWnd;
  void SetCheck(int nCheck);
  int GetCheck() const;
};

class CEdit : public CWnd {
public:
  using CWnd::CWnd;
};

class CComboBox : public CWnd {
public:
  using CWnd::CWnd;
  void ResetContent();
  int AddString(LPCWSTR lpszString);
  // Selects an entry (-1: none) without a selection-change notification; CB_ERR when out of range.
  int SetCurSel(int nSelect);
  int GetCurSel() const;
  int GetCount() const;
  void GetLBText(int nIndex, CString& rString) const;
  // The first entry after nStartAfter (-1: from the top) whose text begins with the given text,
  // ignoring case; the search wraps round once. CB_ERR when none does.
  int FindString(int nStartAfter, LPCWSTR lpszString) const;
};

class CSliderCtrl : public CWnd {
public:
  using CWnd::CWnd;
  void SetRange(int nMin, int nMax, BOOL bRedraw = FALSE);
  // Holds the position within the range.
  void SetPos(int nPos);
  int GetPos() const;
};

// Painting of a window's client area, for the duration of a WM_PAINT handler.
class CPaintDC {
public:
  explicit CPaintDC(CWnd* pWnd);
  ~CPaintDC();
  CPaintDC(const CPaintDC&) = delete;
  CPaintDC& operator=(const CPaintDC&) = delete;
  WPARAM GetSafeHdc() const { return reinterpret_cast<WPARAM>(this); }
  void DrawIcon(int x, int y, HICON hIcon);

private:
  struct Impl;
  std::unique_ptr<Impl> m_pImpl;
};

int GetSystemMetrics(int nIndex);
BOOL GetCursorPos(POINT* lpPoint);
UINT RegisterWindowMessageW(LPCWSTR lpString);
