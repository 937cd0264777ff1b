// A StatusNotifier watcher with a host, as a desktop's panel provides one on the session bus, for the
// tests. It prints "ready" once it serves, and "item <service>" for each item that registers. A line
// "host" on its input announces a host that registered anew; "menu <service>", "activate <service>"
// and "secondary <service>" call that item's ContextMenu, Activate and SecondaryActivate, as a host
// does on a right, a left and a middle click. It also takes the reports of the tests' scripts inside
// a compositor (org.zelvo.KWinProbe), and prints each as "report <tag> <text in base64>".
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QSocketNotifier>
#include <QStringList>
#include <cstdio>
#include <map>

class CFakeWatcher : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
  Q_PROPERTY(bool IsStatusNotifierHostRegistered READ IsStatusNotifierHostRegistered)
  Q_PROPERTY(int ProtocolVersion READ ProtocolVersion)
  Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ RegisteredStatusNotifierItems)

public:
  bool IsStatusNotifierHostRegistered() const { return true; }
  int ProtocolVersion() const { return 0; }
  QStringList RegisteredStatusNotifierItems() const { return m_items; }

public slots:
  void RegisterStatusNotifierItem(const QString& service) {
    m_items << service;
    std::printf("item %s\n", qPrintable(service));
    std::fflush(stdout);
    emit StatusNotifierItemRegistered(service);
  }
  void RegisterStatusNotifierHost(const QString&) {}

signals:
  void StatusNotifierItemRegistered(const QString& service);
  void StatusNotifierItemUnregistered(const QString& service);
  void StatusNotifierHostRegistered();

public:
  void OnCommand(const QString& line) {
    static const std::map<QString, QString> methods{
        {"menu", "ContextMenu"}, {"activate", "Activate"}, {"secondary", "SecondaryActivate"}};
    const QString verb = line.section(' ', 0, 0);
    if (verb == "host") {
      emit StatusNotifierHostRegistered();
    } else if (auto it = methods.find(verb); it != methods.end()) {
      QDBusMessage call =
          QDBusMessage::createMethodCall(line.section(' ', 1), "/StatusNotifierItem", "org.kde.StatusNotifierItem", it->second);
      call << 600 << 500;
      QDBusConnection::sessionBus().asyncCall(call);
    }
  }

private:
  QStringList m_items;
};

// Receives what the tests' scripts inside KWin report, outside the test process, whose own bus
// thread must not reach into the test's objects.
class CScriptReports : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.zelvo.KWinProbe")

public slots:
  void Report(const QString& tag, const QString& text) {
    std::printf("report %s %s\n", qPrintable(tag), text.toUtf8().toBase64().constData());
    std::fflush(stdout);
  }
};

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  CFakeWatcher watcher;
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.registerObject("/StatusNotifierWatcher", &watcher, QDBusConnection::ExportAllContents) ||
      !bus.registerService("org.kde.StatusNotifierWatcher")) {
    std::fprintf(stderr, "cannot serve org.kde.StatusNotifierWatcher on the session bus\n");
    return 1;
  }
  CScriptReports reports;
  if (!bus.registerObject("/Probe", &reports, QDBusConnection::ExportAllSlots) || !bus.registerService("org.zelvo.KWinProbe")) {
    std::fprintf(stderr, "cannot serve org.zelvo.KWinProbe on the session bus\n");
    return 1;
  }
  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  QByteArray pending;
  QObject::connect(&input, &QSocketNotifier::activated, [&] {
    char buffer[512];
    const ssize_t n = read(STDIN_FILENO, buffer, sizeof(buffer));
    if (n <= 0) {
      app.quit();
      return;
    }
    pending.append(buffer, n);
    for (qsizetype nEnd; (nEnd = pending.indexOf('\n')) >= 0; pending.remove(0, nEnd + 1))
      watcher.OnCommand(QString::fromUtf8(pending.left(nEnd)).trimmed());
  });
  std::printf("ready\n");
  std::fflush(stdout);
  return app.exec();
}

#include "FakeStatusNotifierWatcher.moc"
