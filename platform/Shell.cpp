#include "platform/Shell.h"

#include <QApplication>
#include <QDBusConnection>
#include <QIcon>
#include <QPixmap>
#include <QPointer>
#include <QSystemTrayIcon>
#include <cwchar>
#include <map>
#include <vector>

#include "platform/Dialog.h"
#include "platform/DialogHost.h"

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

// The mouse messages a window receives for a click on its icon.
std::vector<UINT> MouseMessagesFor(QSystemTrayIcon::ActivationReason reason) {
  switch (reason) {
  case QSystemTrayIcon::Trigger: return {WM_LBUTTONDOWN, WM_LBUTTONUP};
  case QSystemTrayIcon::DoubleClick: return {WM_LBUTTONDBLCLK, WM_LBUTTONUP};
  case QSystemTrayIcon::Context: return {WM_RBUTTONDOWN, WM_RBUTTONUP};
  case QSystemTrayIcon::MiddleClick: return {WM_MBUTTONDOWN, WM_MBUTTONUP};
  default: return {};
  }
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
    QObject::connect(pIcon, &QSystemTrayIcon::activated, pIcon, [hWnd, nMessage, uID](QSystemTrayIcon::ActivationReason reason) {
      for (UINT nMouse : MouseMessagesFor(reason)) hWnd->PostMessage(nMessage, uID, static_cast<LPARAM>(nMouse));
    });
  }
  pIcon->show();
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
