/*
 * Backs the Windows-style menu, window and control classes with Qt widgets. A CMenu owns or
 * borrows a QMenu whose actions keep the command id in their data; TrackPopupMenu either copies it
 * into a host menu registered by a CHostMenuFill or shows it and posts WM_COMMAND for the chosen
 * item. A CWnd works on its QWidget and child map: SendMessage calls a message-map handler at
 * once, PostMessage defers that through the widget's event queue, and DefWindowProc turns system
 * commands into window actions. Control setters block the widget's signals, so values set from
 * code raise none.
 */
#include "platform/Window.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QElapsedTimer>
#include <QIcon>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QSlider>
#include <QStyle>
#include <QWidget>
#include <QWindow>
#include <map>
#include <mutex>

#include "platform/Diagnostics.h"
#include "platform/HostMenu.h"
#include "platform/QtText.h"
#include "platform/Resources.h"

// ---- CMenu ----

namespace {

// Separators carry 0 as data and items their command id, which ModifyMenu searches and
// GetMenuItemID reads.
void AddItem(QMenu* pMenu, UINT nFlags, UINT nID, LPCWSTR lpszText) {
  if (nFlags & MF_SEPARATOR)
    pMenu->addSeparator()->setData(0u);
  else
    pMenu->addAction(ToQ(lpszText))->setData(nID);
}

// Positions count separators and popups alike; a position out of range or a missing menu gives
// null.
QAction* ItemAt(QMenu* pMenu, int nPos) {
  return pMenu && nPos >= 0 && nPos < pMenu->actions().size() ? pMenu->actions().at(nPos) : nullptr;
}

// Set only while a CHostMenuFill exists; then TrackPopupMenu fills this menu instead of showing
// its own.
QMenu* g_pHostMenu = nullptr;

}  // namespace

CHostMenuFill::CHostMenuFill(QMenu* pHostMenu) { g_pHostMenu = pHostMenu; }

CHostMenuFill::~CHostMenuFill() { g_pHostMenu = nullptr; }

bool FillHostMenu(const CMenu& menu, CWnd* pWnd) {
  if (!g_pHostMenu || !menu.GetQMenu()) return false;
  const QList<QAction*> source = menu.GetQMenu()->actions();
  // Items are changed in place where they can be, so that a host showing the menu updates their text.
  if (g_pHostMenu->actions().size() != source.size()) {
    g_pHostMenu->clear();
    for (qsizetype i = 0; i < source.size(); ++i) {
      QAction* pItem = g_pHostMenu->addAction(QString());
      // The id is read when the item is triggered, so a later fill that changes its data changes
      // the command too; only its low 16 bits reach the message.
      QObject::connect(pItem, &QAction::triggered, g_pHostMenu, [pWnd, pItem] {
        pWnd->PostMessage(WM_COMMAND, MAKEWPARAM(static_cast<WORD>(pItem->data().toUInt()), 0));
      });
    }
  }
  const QList<QAction*> items = g_pHostMenu->actions();
  // Only top-level items are copied; a popup's own items are not.
  for (qsizetype i = 0; i < source.size(); ++i) {
    items[i]->setSeparator(source[i]->isSeparator());
    items[i]->setText(source[i]->text());
    items[i]->setData(source[i]->data());
  }
  return true;
}

BOOL CMenu::CreatePopupMenu() {
  if (m_pMenu) return FALSE;
  m_pMenu = new QMenu;
  return TRUE;
}

BOOL CMenu::LoadMenu(UINT nIDResource) {
  const AFX_MENURES* pRes = AfxFindMenu(nIDResource);
  // Fails on an unknown resource or when a menu is already held.
  if (m_pMenu || !pRes) return FALSE;
  m_pMenu = new QMenu;
  for (const AFX_MENUPOPUP& popup : pRes->popups) {
    QMenu* pPopup = m_pMenu->addMenu(ToQ(popup.pszCaption));
    for (const AFX_MENUITEM& item : popup.items) AddItem(pPopup, item.nID ? MF_STRING : MF_SEPARATOR, item.nID, item.pszText);
    auto pSubMenu = std::make_unique<CMenu>();
    pSubMenu->m_pMenu = pPopup;
    // The popup belongs to m_pMenu, which addMenu made its parent, so the wrapper only borrows it.
    pSubMenu->m_bOwnsMenu = false;
    m_aSubMenus.push_back(std::move(pSubMenu));
  }
  return TRUE;
}

CMenu::~CMenu() { DestroyMenu(); }

BOOL CMenu::AppendMenu(UINT nFlags, UINT nIDNewItem, LPCWSTR lpszNewItem) {
  if (!m_pMenu) return FALSE;
  AddItem(m_pMenu, nFlags, nIDNewItem, lpszNewItem);
  return TRUE;
}

BOOL CMenu::ModifyMenu(UINT nPosition, UINT nFlags, UINT nIDNewItem, LPCWSTR lpszNewItem) {
  QAction* pItem = nullptr;
  if (nFlags & MF_BYPOSITION) {
    pItem = ItemAt(m_pMenu, static_cast<int>(nPosition));
  } else if (m_pMenu) {
    // By command, every matching item is visited and the last one is changed; separators are
    // skipped.
    for (QAction* pAction : m_pMenu->actions())
      if (!pAction->isSeparator() && pAction->data().toUInt() == nPosition) pItem = pAction;
  }
  if (!pItem) return FALSE;
  pItem->setSeparator(nFlags & MF_SEPARATOR);
  pItem->setText(ToQ(lpszNewItem));
  pItem->setData(nFlags & MF_SEPARATOR ? 0u : nIDNewItem);
  return TRUE;
}

// Only popups made by LoadMenu have wrappers here; the pointer stays valid until DestroyMenu.
CMenu* CMenu::GetSubMenu(int nPos) const {
  QAction* pItem = ItemAt(m_pMenu, nPos);
  if (!pItem || !pItem->menu()) return nullptr;
  for (const auto& pSubMenu : m_aSubMenus)
    if (pSubMenu->m_pMenu == pItem->menu()) return pSubMenu.get();
  return nullptr;
}

BOOL CMenu::TrackPopupMenu(UINT nFlags, int x, int y, CWnd* pWnd, const RECT*) {
  if (!m_pMenu || !pWnd) return FALSE;
  // With a host menu registered nothing is shown and TRUE is returned; the host's own menu
  // delivers the choice.
  if (FillHostMenu(*this, pWnd)) return TRUE;
  // A Wayland client can only open a menu over one of its own windows on screen; without one the
  // toolkit would make the menu a window of its own. The panel shows the icon's exported menu there.
  if (QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) {
    QWidget* pOwner = pWnd->GetWidget();
    if (!pOwner || !pOwner->isVisible() || !pOwner->windowHandle() || !pOwner->windowHandle()->isExposed()) {
      AfxLogDebug(L"menu", L"no window of the program is on screen to open the menu over; the panel shows the exported menu");
      return FALSE;
    }
    // winId creates the menu's native window, so windowHandle is not null when the transient
    // parent is set.
    m_pMenu->winId();
    m_pMenu->windowHandle()->setTransientParent(pOwner->windowHandle());
  }
  QPoint pos(x, y);
  // With TPM_BOTTOMALIGN y is the bottom edge: y 500 and a menu 120 high open at 380.
  if (nFlags & TPM_BOTTOMALIGN) pos.ry() -= m_pMenu->sizeHint().height();
  QElapsedTimer shown;
  shown.start();
  // Either button chooses an item, as with TPM_RIGHTBUTTON.
  QAction* pChosen = m_pMenu->exec(pos);
  if (pChosen && !pChosen->isSeparator() && !pChosen->menu()) {
    // The command is posted, so it is handled after this call returns; a separator, a popup entry
    // or no choice only logs.
    pWnd->PostMessage(WM_COMMAND, MAKEWPARAM(static_cast<WORD>(pChosen->data().toUInt()), 0));
  } else {
    AfxLogDebug(L"menu", QStringLiteral("the menu at %1,%2 closed without a choice after %3 ms")
                             .arg(pos.x())
                             .arg(pos.y())
                             .arg(shown.elapsed())
                             .toStdWString()
                             .c_str());
  }
  return TRUE;
}

int CMenu::GetMenuItemCount() const { return m_pMenu ? static_cast<int>(m_pMenu->actions().size()) : -1; }

UINT CMenu::GetMenuItemID(int nPos) const {
  QAction* pItem = ItemAt(m_pMenu, nPos);
  // A separator or an action without data, such as a LoadMenu popup, gives 0; a bad position gives
  // 0xFFFFFFFF.
  return pItem ? pItem->data().toUInt() : static_cast<UINT>(-1);
}

CString CMenu::GetMenuString(int nPos) const {
  QAction* pItem = ItemAt(m_pMenu, nPos);
  return pItem ? FromQ(pItem->text()) : CString();
}

BOOL CMenu::DestroyMenu() {
  if (!m_pMenu) return FALSE;
  // Wrappers go first, since they point into the menu; a borrowed menu is only forgotten, not
  // deleted.
  m_aSubMenus.clear();
  if (m_bOwnsMenu) delete m_pMenu;
  m_pMenu = nullptr;
  return TRUE;
}

// ---- CWnd ----

CWnd::~CWnd() = default;

void CWnd::SetWindowText(LPCWSTR lpszString) {
  if (!m_pWidget) return;
  const QString text = ToQ(lpszString);
  // The widget's type picks the text: a button's or line edit's text, a combo box's edit text, a
  // top-level window's title, else a "text" property.
  if (auto* pButton = qobject_cast<QAbstractButton*>(m_pWidget))
    pButton->setText(text);
  else if (auto* pEdit = qobject_cast<QLineEdit*>(m_pWidget))
    pEdit->setText(text);
  else if (auto* pCombo = qobject_cast<QComboBox*>(m_pWidget))
    pCombo->setEditText(text);
  else if (m_pWidget->isWindow())
    m_pWidget->setWindowTitle(text);
  else
    m_pWidget->setProperty("text", text);
}

void CWnd::GetWindowText(CString& rString) const {
  rString.Empty();
  if (!m_pWidget) return;
  // Reads as SetWindowText writes, except that a combo box gives its current text.
  if (auto* pButton = qobject_cast<QAbstractButton*>(m_pWidget))
    rString = FromQ(pButton->text());
  else if (auto* pEdit = qobject_cast<QLineEdit*>(m_pWidget))
    rString = FromQ(pEdit->text());
  else if (auto* pCombo = qobject_cast<QComboBox*>(m_pWidget))
    rString = FromQ(pCombo->currentText());
  else if (m_pWidget->isWindow())
    rString = FromQ(m_pWidget->windowTitle());
  else
    rString = FromQ(m_pWidget->property("text").toString());
}

int CWnd::GetDlgItemText(int nID, CString& rString) const {
  rString.Empty();
  if (CWnd* pItem = GetDlgItem(nID)) pItem->GetWindowText(rString);
  // Without such a child the string is empty and 0 is returned.
  return rString.GetLength();
}

void CWnd::SetDlgItemText(int nID, LPCWSTR lpszString) {
  if (CWnd* pItem = GetDlgItem(nID)) pItem->SetWindowText(lpszString);
}

BOOL CWnd::EnableWindow(BOOL bEnable) {
  if (!m_pWidget) return FALSE;
  const BOOL bWasDisabled = !m_pWidget->isEnabled();
  m_pWidget->setEnabled(bEnable != FALSE);
  // Nonzero when the window was disabled before, whatever the new state.
  return bWasDisabled;
}

BOOL CWnd::ShowWindow(int nCmdShow) {
  if (!m_pWidget) return FALSE;
  const BOOL bWasVisible = m_pWidget->isVisible();
  switch (nCmdShow) {
  case SW_HIDE:
    // The client area's place: the frame's depends on its margins, which Qt may not know when the
    // window is shown again, and the window then came back a title bar higher.
    if (m_pWidget->isWindow() && bWasVisible) {
      m_ptKept = POINT{m_pWidget->geometry().x(), m_pWidget->geometry().y()};
      m_bPlacementKept = true;
    }
    m_pWidget->hide();
    break;
  case SW_MINIMIZE: m_pWidget->showMinimized(); break;
  case SW_RESTORE: m_pWidget->showNormal(); break;
  default:
    // An explicit position makes the window manager put the window back where it was.
    if (m_bPlacementKept && !bWasVisible) m_pWidget->setGeometry(QRect(QPoint(m_ptKept.x, m_ptKept.y), m_pWidget->size()));
    // Cleared after any such show, so a later show does not move the window back.
    m_bPlacementKept = false;
    m_pWidget->show();
    if (m_pWidget->isWindow()) {
      m_pWidget->raise();
      m_pWidget->activateWindow();
    }
    break;
  }
  return bWasVisible;
}

BOOL CWnd::IsWindowVisible() const { return m_pWidget && m_pWidget->isVisible(); }

BOOL CWnd::IsIconic() const { return m_pWidget && m_pWidget->isMinimized(); }

void CWnd::GetClientRect(RECT* pRect) const {
  *pRect = RECT{0, 0, m_pWidget ? m_pWidget->width() : 0, m_pWidget ? m_pWidget->height() : 0};
}

// Null when no child has that id; the child stays owned by this window's map.
CWnd* CWnd::GetDlgItem(int nID) const {
  auto it = m_children.find(static_cast<UINT>(nID));
  return it == m_children.end() ? nullptr : it->second.get();
}

CMenu* CWnd::GetSystemMenu(BOOL) { return m_pSystemMenu.get(); }

HICON CWnd::SetIcon(HICON hIcon, BOOL bBigIcon) {
  HICON& hSlot = bBigIcon ? m_hIconBig : m_hIconSmall;
  HICON hOld = hSlot;
  hSlot = hIcon;
  // hIcon is a QIcon pointer such as AfxLoadIcon returns; a null icon only empties the slot, and
  // the widget keeps its icon.
  if (m_pWidget && hIcon) m_pWidget->setWindowIcon(*static_cast<QIcon*>(hIcon));
  return hOld;
}

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  // WM_COMMAND gives the handler key from wParam: MAKEWPARAM(1001, BN_CLICKED) is id 1001, code 0.
  // WM_NOTIFY reads the NMHDR at lParam; other messages match with code and id 0. Unmatched
  // messages go to DefWindowProc, all before returning.
  UINT nCode = 0;
  UINT nID = 0;
  if (message == WM_COMMAND) {
    nCode = HIWORD(wParam);
    nID = LOWORD(wParam);
  } else if (message == WM_NOTIFY && lParam) {
    nCode = reinterpret_cast<NMHDR*>(lParam)->code;
    nID = reinterpret_cast<NMHDR*>(lParam)->idFrom;
  }
  if (const AFX_MSGMAP_ENTRY* pEntry = FindEntry(message, nCode, nID)) return CallEntry(*pEntry, wParam, lParam);
  return DefWindowProc(message, wParam, lParam);
}

BOOL CWnd::PostMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  // FALSE without a widget; while m_bHoldPosted is set, messages are kept in m_aHeldPosted in
  // posting order rather than queued.
  if (!m_pWidget) return FALSE;
  if (m_bHoldPosted) {
    m_aHeldPosted.push_back(MSG{message, wParam, lParam});
    return TRUE;
  }
  // Queued on the widget, so that a message for a window that is gone meanwhile is dropped with it.
  QMetaObject::invokeMethod(
      m_pWidget, [this, message, wParam, lParam] { SendMessage(message, wParam, lParam); }, Qt::QueuedConnection);
  return TRUE;
}

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM) {
  if (message != WM_SYSCOMMAND) return 0;
  // The low four bits are masked off, so 0xF061 counts as SC_CLOSE.
  switch (wParam & 0xFFF0) {
  case SC_MINIMIZE: ShowWindow(SW_MINIMIZE); break;
  // WM_CLOSE goes through the message map again; without a handler it reaches DefWindowProc, which
  // returns 0 and closes nothing.
  case SC_CLOSE: SendMessage(WM_CLOSE); break;
  default: break;
  }
  return 0;
}

void CWnd::OnSysCommand(UINT nID, LPARAM lParam) { DefWindowProc(WM_SYSCOMMAND, nID, lParam); }

// ---- controls ----

void CButton::SetCheck(int nCheck) {
  if (auto* pBox = qobject_cast<QCheckBox*>(m_pWidget)) {
    const QSignalBlocker blocker(pBox);
    // Any value other than BST_CHECKED or BST_INDETERMINATE unchecks; a widget that is not a check
    // box is left alone.
    pBox->setCheckState(nCheck == BST_CHECKED ? Qt::Checked : nCheck == BST_INDETERMINATE ? Qt::PartiallyChecked : Qt::Unchecked);
  }
}

int CButton::GetCheck() const {
  auto* pBox = qobject_cast<QCheckBox*>(m_pWidget);
  if (!pBox) return BST_UNCHECKED;
  switch (pBox->checkState()) {
  case Qt::Checked: return BST_CHECKED;
  case Qt::PartiallyChecked: return BST_INDETERMINATE;
  default: return BST_UNCHECKED;
  }
}

namespace {
QComboBox* Combo(QWidget* p) { return qobject_cast<QComboBox*>(p); }
QSlider* Slider(QWidget* p) { return qobject_cast<QSlider*>(p); }
}  // namespace

void CComboBox::ResetContent() {
  if (QComboBox* p = Combo(m_pWidget)) {
    const QSignalBlocker blocker(p);
    p->clear();
    // The edit text is cleared too, for an editable combo box.
    p->setEditText(QString());
  }
}

int CComboBox::AddString(LPCWSTR lpszString) {
  QComboBox* p = Combo(m_pWidget);
  if (!p) return CB_ERR;
  const QSignalBlocker blocker(p);
  const int nSel = p->currentIndex();
  p->addItem(ToQ(lpszString));
  // An appended entry does not become the selection.
  if (nSel < 0) {
    p->setCurrentIndex(-1);
    p->setEditText(QString());
  }
  // Entries are appended, never sorted, so the new one is always the last.
  return p->count() - 1;
}

int CComboBox::SetCurSel(int nSelect) {
  QComboBox* p = Combo(m_pWidget);
  if (!p) return CB_ERR;
  const QSignalBlocker blocker(p);
  // Out of range, -1 included, clears the selection and edit text and returns CB_ERR.
  if (nSelect < 0 || nSelect >= p->count()) {
    p->setCurrentIndex(-1);
    p->setEditText(QString());
    return CB_ERR;
  }
  p->setCurrentIndex(nSelect);
  return nSelect;
}

int CComboBox::GetCurSel() const {
  QComboBox* p = Combo(m_pWidget);
  return p ? p->currentIndex() : CB_ERR;
}

int CComboBox::GetCount() const {
  QComboBox* p = Combo(m_pWidget);
  return p ? p->count() : CB_ERR;
}

void CComboBox::GetLBText(int nIndex, CString& rString) const {
  QComboBox* p = Combo(m_pWidget);
  rString = p && nIndex >= 0 && nIndex < p->count() ? FromQ(p->itemText(nIndex)) : CString();
}

int CComboBox::FindString(int nStartAfter, LPCWSTR lpszString) const {
  QComboBox* p = Combo(m_pWidget);
  if (!p || p->count() == 0) return CB_ERR;
  const QString prefix = ToQ(lpszString);
  const int nCount = p->count();
  // The search starts after nStartAfter and wraps: with 5 entries and nStartAfter 3 it checks 4,
  // 0, 1, 2, 3; -1 or an out-of-range start checks from 0. The match is a prefix without regard to
  // case.
  const int nFirst = nStartAfter < 0 || nStartAfter >= nCount ? 0 : nStartAfter + 1;
  for (int i = 0; i < nCount; ++i) {
    const int n = (nFirst + i) % nCount;
    if (p->itemText(n).startsWith(prefix, Qt::CaseInsensitive)) return n;
  }
  return CB_ERR;
}

void CSliderCtrl::SetRange(int nMin, int nMax, BOOL) {
  if (QSlider* p = Slider(m_pWidget)) {
    const QSignalBlocker blocker(p);
    p->setRange(nMin, nMax);
  }
}

void CSliderCtrl::SetPos(int nPos) {
  if (QSlider* p = Slider(m_pWidget)) {
    const QSignalBlocker blocker(p);
    p->setValue(nPos);  // the slider holds the value within its range
  }
}

int CSliderCtrl::GetPos() const { return Slider(m_pWidget) ? Slider(m_pWidget)->value() : 0; }

// ---- painting ----

struct CPaintDC::Impl {
  QPainter painter;
};

CPaintDC::CPaintDC(CWnd* pWnd) : m_pImpl(std::make_unique<Impl>()) {
  // Painting starts only with a widget; without one DrawIcon does nothing, and the painter ends
  // when Impl is destroyed.
  if (pWnd && pWnd->GetWidget()) m_pImpl->painter.begin(pWnd->GetWidget());
}

CPaintDC::~CPaintDC() = default;

void CPaintDC::DrawIcon(int x, int y, HICON hIcon) {
  if (!hIcon || !m_pImpl->painter.isActive()) return;
  const int cx = GetSystemMetrics(SM_CXICON);
  const int cy = GetSystemMetrics(SM_CYICON);
  // Drawn at the 32 by 32 size GetSystemMetrics gives.
  static_cast<QIcon*>(hIcon)->paint(&m_pImpl->painter, x, y, cx, cy);
}

int GetSystemMetrics(int nIndex) {
  switch (nIndex) {
  case SM_CXICON:
  case SM_CYICON: return 32;
  default: return 0;
  }
}

HICON AfxLoadIcon(UINT nID) {
  static std::mutex mutex;
  static auto* pCache = new std::map<UINT, QIcon>;
  const AFX_IMAGERES* pRes = AfxFindIcon(nID);
  if (!pRes) return nullptr;
  std::lock_guard lock(mutex);
  // Each id's QIcon is built once, from all the resource's paths, and kept for the process's
  // lifetime; std::map nodes do not move, so the returned pointer stays valid.
  auto [it, bNew] = pCache->try_emplace(nID);
  if (bNew)
    for (const char* pszPath : pRes->paths) it->second.addFile(QString::fromUtf8(pszPath));
  return &it->second;
}

BOOL GetCursorPos(POINT* lpPoint) {
  if (!lpPoint) return FALSE;
  const QPoint pos = QCursor::pos();
  *lpPoint = POINT{pos.x(), pos.y()};
  return TRUE;
}

UINT RegisterWindowMessageW(LPCWSTR lpString) {
  // Registered messages take numbers from 0xC000 up, one per distinct name (names compare without case).
  static std::mutex mutex;
  static std::map<QString, UINT>* pNames = new std::map<QString, UINT>;
  if (!lpString || !*lpString) return 0;
  std::lock_guard lock(mutex);
  // The key is lower-cased, so "TaskbarCreated" and "taskbarcreated" get one number; the first new
  // name gets 0xC000, the next 0xC001.
  const QString key = ToQ(lpString).toLower();
  auto it = pNames->find(key);
  if (it != pNames->end()) return it->second;
  const UINT nMessage = 0xC000 + static_cast<UINT>(pNames->size());
  // Past 0xFFFF, after 16384 names, a new name gets 0.
  if (nMessage > 0xFFFF) return 0;
  pNames->emplace(key, nMessage);
  return nMessage;
}
