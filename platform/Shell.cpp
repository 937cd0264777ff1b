#include "platform/Shell.h"

#include <QApplication>
#include <QDBusConnection>
#include <QIcon>
#include <QMenu>
#include <QPixmap>
#include <QPointer>
#include <QSystemTrayIcon>
#include <cwchar>
#include <map>
#include <string>
#include <vector>

#include "platform/Diagnostics.h"
#include "platform/Dialog.h"
#include "platform/DialogHost.h"
#include "platform/HostMenu.h"
#include "platform/TrayClicks.h"

namespace {

using IconKey = std::pair<HWND, UINT>;

// The icons in the notification area, by window and id. An icon is a child of its window's widget,
// so an icon whose window is gone is gone too.
std::map<IconKey, QPointer<QSystemTrayIcon>>& Icons() {
  static auto* pIcons = new std::map<IconKey, QPointer<QSystemTrayIcon>>;
  return *pIcons;
}

QSystemTrayIcon* FindIcon(const IconKey& key) {
  auto it = Icons().find(key);
  if (it == Icons().end()) return nullptr;
  if (!it->second) {
    Icons().erase(it);
    return nullptr;
  }
  return it->second;
}

const wchar_t* NameOf(QSystemTrayIcon::ActivationReason reason) {
  switch (reason) {
  case QSystemTrayIcon::Trigger: return L"click";
  case QSystemTrayIcon::DoubleClick: return L"double click";
  case QSystemTrayIcon::Context: return L"context click";
  case QSystemTrayIcon::MiddleClick: return L"middle click";
  default: return L"unknown activation";
  }
}

// Passes an activation of the icon on to its window as mouse messages, and logs it.
void Notify(const QSystemTrayIcon& icon, QSystemTrayIcon::ActivationReason reason, HWND hWnd, UINT nMessage, UINT uID) {
  const TRAY_HOST host = TrayHostOf(icon);
  const std::vector<UINT> aMouse = TrayMouseMessages(reason, host);
  std::wstring strLog = L"icon " + std::to_wstring(uID) + L": " + NameOf(reason) +
                        (host == TRAY_HOST::X11Tray ? L" in the X11 tray ->" : L" from a StatusNotifier host ->");
  for (UINT nMouse : aMouse) {
    wchar_t szHex[16];
    std::swprintf(szHex, std::size(szHex), L" 0x%04x", nMouse);
    strLog += szHex;
  }
  if (aMouse.empty()) strLog += L" nothing";
  AfxLogDebug(L"tray", strLog.c_str());
  for (UINT nMouse : aMouse) hWnd->PostMessage(nMessage, uID, static_cast<LPARAM>(nMouse));
}

// Delivers the window's right click with the exported menu being filled, as a host about to show it
// asks for.
void FillExportedMenu(QMenu* pMenu, HWND hWnd, UINT nMessage, UINT uID) {
  const CHostMenuFill fill(pMenu);
  hWnd->SendMessage(nMessage, uID, WM_RBUTTONDOWN);
  hWnd->SendMessage(nMessage, uID, WM_RBUTTONUP);
}

// A StatusNotifier host shows the item's menu itself, read over D-Bus, and some hosts (LXQt's panel)
// offer no other menu on a right click. The icon exports a menu of its own, filled once it is added,
// so that a host finds its items from the start, and again each time a host is about to show it.
void ExportMenu(QSystemTrayIcon* pIcon, HWND hWnd, UINT nMessage, UINT uID) {
  auto* pMenu = new QMenu(hWnd->GetWidget());
  QObject::connect(pIcon, &QObject::destroyed, pMenu, [pMenu] { delete pMenu; });
  QObject::connect(pMenu, &QMenu::aboutToShow, pIcon, [pMenu, hWnd, nMessage, uID] {
    AfxLogDebug(L"tray", (L"icon " + std::to_wstring(uID) + L": a StatusNotifier host opens its menu -> 0x0204 0x0205").c_str());
    FillExportedMenu(pMenu, hWnd, nMessage, uID);
  });
  QMetaObject::invokeMethod(
      pMenu, [pMenu, hWnd, nMessage, uID] { FillExportedMenu(pMenu, hWnd, nMessage, uID); }, Qt::QueuedConnection);
  pIcon->setContextMenu(pMenu);
}

QSystemTrayIcon* CreateIcon(const NOTIFYICONDATAW& data) {
  auto* pIcon = new QSystemTrayIcon(data.hWnd->GetWidget());
  QIcon icon;
  if ((data.uFlags & NIF_ICON) && data.hIcon) icon = *static_cast<QIcon*>(data.hIcon);
  if (icon.isNull()) {
    // A record without an icon still takes its place in the area, empty.
    QPixmap blank(22, 22);
    blank.fill(Qt::transparent);
    icon = QIcon(blank);
  }
  pIcon->setIcon(icon);
  if (data.uFlags & NIF_TIP)
    pIcon->setToolTip(QString::fromWCharArray(data.szTip, static_cast<qsizetype>(wcsnlen(data.szTip, 128))));
  if (data.uFlags & NIF_MESSAGE) {
    const HWND hWnd = data.hWnd;
    const UINT nMessage = data.uCallbackMessage;
    const UINT uID = data.uID;
    QObject::connect(
        pIcon, &QSystemTrayIcon::activated, pIcon,
        [pIcon, hWnd, nMessage, uID](QSystemTrayIcon::ActivationReason reason) { Notify(*pIcon, reason, hWnd, nMessage, uID); });
  }
  pIcon->show();
  if ((data.uFlags & NIF_MESSAGE) && TrayHostOf(*pIcon) == TRAY_HOST::StatusNotifier)
    ExportMenu(pIcon, data.hWnd, data.uCallbackMessage, data.uID);
  return pIcon;
}

// Follows the notification area: the X11 tray's host and the StatusNotifier hosts on the session
// bus. When a host goes away its icons go with it; when a host takes its place (or appears for the
// first time), the windows are told, as the Windows shell tells them, and must add their icons
// again. The toolkit would re-dock its icons by itself; removing them first leaves that to the
// windows.
class CTrayWatcher : public QObject {
  Q_OBJECT
public:
  using QObject::QObject;

public slots:
  void OnTrayWindowChanged(QScreen*) { OnNotificationAreaChanged(); }
  void OnNotificationAreaChanged() {
    for (auto& [key, pIcon] : Icons()) delete pIcon.data();
    Icons().clear();
    if (!QSystemTrayIcon::isSystemTrayAvailable()) return;
    const UINT nTaskbarCreated = RegisterWindowMessageW(L"TaskbarCreated");
    for (QWidget* pWindow : QApplication::topLevelWidgets())
      if (auto* pHost = dynamic_cast<CDialogHost*>(pWindow)) pHost->GetOwner()->PostMessage(nTaskbarCreated);
  }
};

// Starts following the notification area, once.
void WatchNotificationArea() {
  static QPointer<CTrayWatcher> pWatcher;
  if (pWatcher || !qApp) return;
  pWatcher = new CTrayWatcher(qApp);
  QDBusConnection::sessionBus().connect(QStringLiteral("org.kde.StatusNotifierWatcher"), QStringLiteral("/StatusNotifierWatcher"),
                                        QStringLiteral("org.kde.StatusNotifierWatcher"),
                                        QStringLiteral("StatusNotifierHostRegistered"), pWatcher,
                                        SLOT(OnNotificationAreaChanged()));
  if (QGuiApplication::platformName() != QLatin1String("xcb")) return;
  // Asking once makes the X11 plug-in follow the owner of the tray selection from now on.
  QSystemTrayIcon::isSystemTrayAvailable();
  // The plug-in announces a new tray host with a signal of its native interface object, a QObject
  // subclass that only the plug-in declares; connected by name, as the toolkit itself connects it.
  auto* pNative = reinterpret_cast<QObject*>(QGuiApplication::platformNativeInterface());
  QObject::connect(pNative, SIGNAL(systemTrayWindowChanged(QScreen*)), pWatcher, SLOT(OnTrayWindowChanged(QScreen*)));
}

}  // namespace

BOOL Shell_NotifyIconW(DWORD dwMessage, const NOTIFYICONDATAW* lpData) {
  if (!lpData || !lpData->hWnd || !lpData->hWnd->GetWidget()) return FALSE;
  const IconKey key{lpData->hWnd, lpData->uID};
  switch (dwMessage) {
  case NIM_ADD:
    WatchNotificationArea();
    if (FindIcon(key) || !QSystemTrayIcon::isSystemTrayAvailable()) return FALSE;
    Icons()[key] = CreateIcon(*lpData);
    return TRUE;
  case NIM_DELETE: {
    QSystemTrayIcon* pIcon = FindIcon(key);
    if (!pIcon) return FALSE;
    Icons().erase(key);
    delete pIcon;
    return TRUE;
  }
  default: return FALSE;
  }
}

#include "Shell.moc"
