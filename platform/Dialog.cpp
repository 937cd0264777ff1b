#include "platform/Dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QEventLoop>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QShortcut>
#include <QShowEvent>
#include <QSlider>
#include <QTimer>
#include <QWindow>
#include <functional>
#include <utility>

#include "platform/AccessibleCombo.h"
#include "platform/App.h"
#include "platform/DialogHost.h"
#include "platform/DialogLabels.h"
#include "platform/QtText.h"
#include "platform/WindowSystem.h"

namespace {

int MulDiv(int n, int nNumerator, int nDenominator) {
  const long long product = static_cast<long long>(n) * nNumerator;
  const long long half = nDenominator / 2;
  return static_cast<int>((product >= 0 ? product + half : product - half) / nDenominator);
}

// Tells the dialog that a trackbar let go of the mouse, once the release itself has moved it.
class ReleaseWatcher : public QObject {
public:
  ReleaseWatcher(CDialog* pDlg, UINT nID, QObject* pParent) : QObject(pParent), m_pDlg(pDlg), m_nID(nID) {}

protected:
  bool eventFilter(QObject* pWatched, QEvent* pEvent) override {
    if (pEvent->type() == QEvent::MouseButtonRelease) {
      QMetaObject::invokeMethod(
          this,
          [this] {
            NMHDR hdr{nullptr, m_nID, NM_RELEASEDCAPTURE};
            m_pDlg->SendMessage(WM_NOTIFY, m_nID, reinterpret_cast<LPARAM>(&hdr));
          },
          Qt::QueuedConnection);
    }
    return QObject::eventFilter(pWatched, pEvent);
  }

private:
  CDialog* m_pDlg;
  UINT m_nID;
};

// Calls back once, when a window is first on screen.
class ExposeWatcher : public QObject {
public:
  ExposeWatcher(QWindow* pWindow, std::function<void()> onExposed) : QObject(pWindow), m_onExposed(std::move(onExposed)) {
    pWindow->installEventFilter(this);
  }

protected:
  bool eventFilter(QObject* pWatched, QEvent* pEvent) override {
    if (pEvent->type() == QEvent::Expose && m_onExposed && static_cast<QWindow*>(pWatched)->isExposed()) {
      std::exchange(m_onExposed, nullptr)();
      deleteLater();
    }
    return QObject::eventFilter(pWatched, pEvent);
  }

private:
  std::function<void()> m_onExposed;
};

}  // namespace

// ---- CDialogHost ----

CDialogHost::CDialogHost(CDialog* pOwner, QWidget* pParent) : QDialog(pParent), m_pOwner(pOwner) {
  // The window's own keys, whichever control has the focus.
  new QShortcut(QKeySequence(Qt::ALT | Qt::Key_Space), this, [this] { PopupSystemMenu(mapToGlobal(QPoint(0, 0))); });
  new QShortcut(QKeySequence(Qt::ALT | Qt::Key_F4), this, [this] { m_pOwner->SendMessage(WM_SYSCOMMAND, SC_CLOSE); });
}

void CDialogHost::keyPressEvent(QKeyEvent* pEvent) {
  switch (pEvent->key()) {
  case Qt::Key_Return:
  case Qt::Key_Enter:
    // The focused push button takes Enter; otherwise the default button's command is sent.
    if (auto* pButton = qobject_cast<QPushButton*>(focusWidget()))
      pButton->click();
    else
      m_pOwner->SendMessage(WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED));
    return;
  case Qt::Key_Escape: m_pOwner->SendMessage(WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED)); return;
  default: break;
  }
  QWidget::keyPressEvent(pEvent);
}

void CDialogHost::closeEvent(QCloseEvent* pEvent) {
  // The close box asks; the dialog itself decides, through its Cancel command.
  pEvent->ignore();
  m_pOwner->SendMessage(WM_SYSCOMMAND, SC_CLOSE);
}

void CDialogHost::contextMenuEvent(QContextMenuEvent* pEvent) { PopupSystemMenu(pEvent->globalPos()); }

void CDialogHost::paintEvent(QPaintEvent* pEvent) {
  QDialog::paintEvent(pEvent);
  m_pOwner->SendMessage(WM_PAINT);
}

void CDialogHost::showEvent(QShowEvent* pEvent) {
  QDialog::showEvent(pEvent);
  if (windowHandle() == m_pWatchedWindow) return;
  m_pWatchedWindow = windowHandle();
  connect(m_pWatchedWindow, &QWindow::windowStateChanged, this, &CDialogHost::WindowStateChanged);
}

void CDialogHost::WindowStateChanged(Qt::WindowState state) {
  // The window manager minimised the window (title-bar button, its window menu, a taskbar), or the
  // toolkit's own title bar asked to be (Wayland, where the widget itself never hears of it): the
  // dialog hears of it as a system command, as soon as the toolkit has finished with the change.
  if (state != Qt::WindowMinimized || m_bMinimizingItself) return;
  QMetaObject::invokeMethod(
      this, [this] { OfferMinimize(); }, Qt::QueuedConnection);
}

void CDialogHost::OfferMinimize() {
  // A Wayland compositor never confirms a minimise, so the toolkit clears the state it reported
  // when its own title bar asked for one (or the compositor hid the window, which looks the same):
  // the request alone counts there.
  if (!isMinimized() && !QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) return;
  m_bOfferingMinimize = true;
  m_bMinimizeAccepted = false;
  m_pOwner->SendMessage(WM_SYSCOMMAND, SC_MINIMIZE);
  m_bOfferingMinimize = false;
  if (m_bMinimizeAccepted) return;
  // The dialog kept the command for itself: the window is not minimised. A window it hid meanwhile
  // forgets the state when it is shown again: leaving the state maps the window at once.
  if (isHidden())
    m_bForgetMinimized = true;
  else
    showNormal();
}

void CDialogHost::setVisible(bool bVisible) {
  if (bVisible && m_bForgetMinimized) {
    m_bForgetMinimized = false;
    setWindowState(windowState() & ~Qt::WindowMinimized);
  }
  QDialog::setVisible(bVisible);
}

bool CDialogHost::MinimizeByDefault() {
  if (m_bOfferingMinimize) {
    m_bMinimizeAccepted = true;
    return true;
  }
  m_bMinimizingItself = true;
  showMinimized();
  m_bMinimizingItself = false;
  return false;
}

void CDialogHost::PopupSystemMenu(const QPoint& globalPos) {
  CMenu* pMenu = m_pOwner->GetSystemMenu(FALSE);
  if (!pMenu || !pMenu->GetQMenu()) return;
  if (QAction* pAction = pMenu->GetQMenu()->exec(globalPos); pAction && pAction->data().toUInt())
    m_pOwner->SendMessage(WM_SYSCOMMAND, pAction->data().toUInt());
}

// ---- CDialog ----

BEGIN_MESSAGE_MAP(CDialog, CCmdTarget)
  ON_COMMAND(IDOK, OnOKCommand)
  ON_COMMAND(IDCANCEL, OnCancelCommand)
END_MESSAGE_MAP()

CDialog::CDialog(UINT nIDTemplate, CWnd* pParentWnd) : m_pTemplate(AfxFindTemplate(nIDTemplate)), m_pParentWnd(pParentWnd) {}

CDialog::~CDialog() { delete m_pHost; }

LRESULT CDialog::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_CLOSE) {
    SendMessage(WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED));
    return 0;
  }
  if (message == WM_SYSCOMMAND && (wParam & 0xFFF0) == SC_MINIMIZE && m_pHost) {
    m_pHost->MinimizeByDefault();
    return 0;
  }
  return CWnd::DefWindowProc(message, wParam, lParam);
}

void CDialog::CreateHost() {
  QWidget* pParent = m_pParentWnd ? m_pParentWnd->GetWidget() : nullptr;
  m_pHost = new CDialogHost(this, pParent);
  m_pWidget = m_pHost;

  Qt::WindowFlags flags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
  if (m_pTemplate->dwStyle & WS_SYSMENU) flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
  if (m_pTemplate->dwStyle & WS_MINIMIZEBOX) flags |= Qt::WindowMinimizeButtonHint;
  if (m_pTemplate->dwExStyle & WS_EX_TOOLWINDOW) flags |= Qt::Tool;
  if (m_pTemplate->dwExStyle & WS_EX_APPWINDOW) flags = (flags & ~Qt::Dialog) | Qt::Window;
  m_pHost->setWindowFlags(flags);
  m_pHost->setWindowTitle(ToQ(m_pTemplate->pszCaption));

  QFont font(ToQ(m_pTemplate->pszFont));
  font.setPointSize(m_pTemplate->wPointSize);
  m_pHost->setFont(font);
  // Base units as Windows computes them: the average width of the 52 letters, and the font's height.
  const QFontMetrics metrics(font);
  const int nLettersWidth = metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  m_nBaseUnitX = (nLettersWidth / 26 + 1) / 2;
  m_nBaseUnitY = metrics.height();

  RECT rc{0, 0, m_pTemplate->cx, m_pTemplate->cy};
  MapDialogRect(&rc);
  m_pHost->setFixedSize(rc.right, rc.bottom);

  if (m_pTemplate->dwStyle & WS_SYSMENU) {
    m_pSystemMenu = std::make_unique<CMenu>();
    m_pSystemMenu->CreatePopupMenu();
    if (m_pTemplate->dwStyle & WS_MINIMIZEBOX) m_pSystemMenu->AppendMenu(MF_STRING, SC_MINIMIZE, L"Mi&nimize");
    m_pSystemMenu->AppendMenu(MF_STRING, SC_CLOSE, L"&Close\tAlt+F4");
  }
  CreateControls();
}

std::unique_ptr<CWnd> CDialog::CreateButton(const AFX_DLGITEM& item) {
  const QString text = ToQ(item.pszText);
  QAbstractButton* pButton = nullptr;
  if ((item.dwStyle & BS_TYPEMASK) == BS_AUTOCHECKBOX) {
    pButton = new QCheckBox(text, m_pHost);
  } else {
    auto* pPush = new QPushButton(text, m_pHost);
    pPush->setAutoDefault(false);
    pPush->setDefault((item.dwStyle & BS_TYPEMASK) == BS_DEFPUSHBUTTON);
    pButton = pPush;
  }
  const UINT nID = item.nID;
  const auto notify = [this, nID] { SendMessage(WM_COMMAND, MAKEWPARAM(static_cast<WORD>(nID), BN_CLICKED)); };
  // A check box tells of every change the user makes: a click, the space bar, or the accessibility
  // interface's Toggle action, which changes the state without a click. Changes from the program
  // itself (SetCheck) are silent.
  if (pButton->isCheckable())
    QObject::connect(pButton, &QAbstractButton::toggled, m_pHost, notify);
  else
    QObject::connect(pButton, &QAbstractButton::clicked, m_pHost, notify);
  return std::make_unique<CButton>(pButton);
}

std::unique_ptr<CWnd> CDialog::CreateEdit(const AFX_DLGITEM& item) {
  auto* pEdit = new QLineEdit(ToQ(item.pszText), m_pHost);
  pEdit->setReadOnly(item.dwStyle & ES_READONLY);
  pEdit->setFrame(item.dwStyle & WS_BORDER);
  if (item.dwStyle & ES_READONLY) {
    // A read-only edit box shows the dialog's own background, as on Windows.
    QPalette palette = pEdit->palette();
    palette.setColor(QPalette::Base, palette.color(QPalette::Window));
    pEdit->setPalette(palette);
  }
  return std::make_unique<CEdit>(pEdit);
}

std::unique_ptr<CWnd> CDialog::CreateStatic(const AFX_DLGITEM& item) {
  auto* pLabel = new QLabel(ToQ(item.pszText), m_pHost);
  const DWORD nType = item.dwStyle & SS_TYPEMASK;
  if (nType == SS_RIGHT)
    pLabel->setAlignment(Qt::AlignRight | Qt::AlignTop);
  else if (nType == SS_CENTER)
    pLabel->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  else
    pLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  if (nType == SS_BITMAP) {
    if (const AFX_IMAGERES* pBitmap = AfxFindBitmap(item.nImageID); pBitmap && !pBitmap->paths.empty())
      pLabel->setPixmap(QPixmap(QString::fromUtf8(pBitmap->paths.front())));
    pLabel->setScaledContents(true);
  }
  return std::make_unique<CWnd>(pLabel);
}

std::unique_ptr<CWnd> CDialog::CreateComboBox(const AFX_DLGITEM& item) {
  UseAccessibleComboNames();
  auto* pCombo = new QComboBox(m_pHost);
  pCombo->setEditable(true);
  pCombo->setInsertPolicy(QComboBox::NoInsert);
  const UINT nID = item.nID;
  QObject::connect(pCombo, &QComboBox::activated, m_pHost,
                   [this, nID] { SendMessage(WM_COMMAND, MAKEWPARAM(static_cast<WORD>(nID), CBN_SELCHANGE)); });
  return std::make_unique<CComboBox>(pCombo);
}

std::unique_ptr<CWnd> CDialog::CreateTrackbar(const AFX_DLGITEM& item) {
  auto* pSlider = new QSlider(Qt::Horizontal, m_pHost);
  pSlider->setTickPosition(QSlider::NoTicks);
  pSlider->installEventFilter(new ReleaseWatcher(this, item.nID, pSlider));
  return std::make_unique<CSliderCtrl>(pSlider);
}

void CDialog::CreateControls() {
  for (size_t nItem = 0; nItem < m_pTemplate->items.size(); ++nItem) {
    const AFX_DLGITEM& item = m_pTemplate->items[nItem];
    std::unique_ptr<CWnd> pWnd;
    switch (item.ctrlClass) {
    case AfxCtrlClass::Button: pWnd = CreateButton(item); break;
    case AfxCtrlClass::Edit: pWnd = CreateEdit(item); break;
    case AfxCtrlClass::Static: pWnd = CreateStatic(item); break;
    case AfxCtrlClass::ComboBox: pWnd = CreateComboBox(item); break;
    case AfxCtrlClass::Trackbar: pWnd = CreateTrackbar(item); break;
    }
    QWidget* pWidget = pWnd->GetWidget();
    RECT rc{item.x, item.y, item.x + item.cx, item.y + item.cy};
    MapDialogRect(&rc);
    // A combo box's template height is that of the dropped-down list; the closed box keeps its natural height.
    if (item.ctrlClass == AfxCtrlClass::ComboBox) rc.bottom = rc.top + pWidget->sizeHint().height();
    pWidget->setGeometry(rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top);
    pWidget->setEnabled(!(item.dwStyle & WS_DISABLED));
    pWidget->setVisible(item.dwStyle & WS_VISIBLE);
    if (const std::optional<std::wstring> strLabel = AccessibleLabel(m_pTemplate->items, nItem))
      pWidget->setAccessibleName(QString::fromStdWString(*strLabel));
    if (item.nID != IDC_STATIC) m_children[item.nID] = std::move(pWnd);
  }
}

void CDialog::MapDialogRect(RECT* pRect) const {
  pRect->left = MulDiv(pRect->left, m_nBaseUnitX, 4);
  pRect->right = MulDiv(pRect->right, m_nBaseUnitX, 4);
  pRect->top = MulDiv(pRect->top, m_nBaseUnitY, 8);
  pRect->bottom = MulDiv(pRect->bottom, m_nBaseUnitY, 8);
}

intptr_t CDialog::DoModal() {
  if (!m_pTemplate || !QApplication::instance()) return -1;
  m_bEnded = false;
  m_nModalResult = IDCANCEL;
  CreateHost();
  NameDesktopEntry(m_pHost);
  m_bHoldPosted = true;
  m_aHeldPosted.clear();
  if (OnInitDialog()) {
    // The focus goes to the first tab stop.
    for (QWidget* pChild : m_pHost->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      if (!pChild->isHidden() && pChild->isEnabled() && (pChild->focusPolicy() & Qt::TabFocus)) {
        pChild->setFocus();
        break;
      }
    }
  }
  if (!m_bEnded) {
    // The program's main window blocks no other window; every other dialog blocks the program's
    // windows while it runs.
    const CWinApp* pApp = AfxGetApp();
    if (!pApp || pApp->m_pMainWnd != this) m_pHost->setWindowModality(Qt::ApplicationModal);
    m_pHost->show();
    ReleasePostedOnceOnScreen();
  }
  if (!m_bEnded) {
    // Our own loop rather than the toolkit's, which would end when the window is hidden.
    QEventLoop loop;
    m_pModalLoop = &loop;
    loop.exec(QEventLoop::DialogExec);
    m_pModalLoop = nullptr;
  }
  const int nResult = m_nModalResult;
  m_bHoldPosted = false;
  m_children.clear();
  m_pSystemMenu.reset();
  m_pWidget = nullptr;
  delete m_pHost;
  m_pHost = nullptr;
  return nResult;
}

void CDialog::ReleasePostedOnceOnScreen() {
  // What the dialog posted to itself while it initialised is handled once the user can see it, as
  // when showing a window is immediate. The window manager maps it in a moment; a window that stays
  // unmapped does not hold the messages back for long.
  const auto release = [this] {
    if (!m_bHoldPosted) return;
    m_bHoldPosted = false;
    for (const MSG& msg : std::exchange(m_aHeldPosted, {})) PostMessage(msg.message, msg.wParam, msg.lParam);
  };
  if (m_pHost->windowHandle()->isExposed()) {
    release();
    return;
  }
  new ExposeWatcher(m_pHost->windowHandle(), release);
  QTimer::singleShot(2000, m_pHost, release);
}

void CDialog::EndDialog(int nResult) {
  if (!m_pHost || m_bEnded) return;
  m_bEnded = true;
  m_nModalResult = nResult;
  m_pHost->hide();
  if (m_pModalLoop) m_pModalLoop->exit();
}
