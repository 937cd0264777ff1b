/*
 * Gives the tests a view of a running KWin over the session D-Bus. RunScript writes a JavaScript
 * body into a temporary file, has KWin load and run it, and pumps events until the fake watcher
 * holds a report carrying the script's tag. That report comes back through callDBus to the probe
 * service. KWinWindows and KWinMinimize are built on RunScript, parsing the JSON or matching the
 * text the script reports. KWinScreen asks KWin's screenshot interface to write raw pixels into a
 * pipe and builds an image from them.
 */
#include "tests/KWinDesktop.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryFile>

#include "tests/FakeWatcher.h"
#include "tests/TestSupport.h"

namespace {

// The fake watcher takes the scripts' reports.
constexpr const char* kProbeService = "org.zelvo.KWinProbe";

QDBusMessage CallKWin(const QString& strPath, const QString& strInterface, const QString& strMethod, const QVariantList& args) {
  QDBusMessage call = QDBusMessage::createMethodCall("org.kde.KWin", strPath, strInterface, strMethod);
  call.setArguments(args);
  // Blocks for the reply, or for at most 10 s.
  return QDBusConnection::sessionBus().call(call, QDBus::Block, 10000);
}

// Runs a script inside KWin and returns what it reports with report(text).
std::optional<QString> RunScript(CFakeWatcher& watcher, const QString& strBody) {
  static int s_nScripts = 0;
  // The counter gives each script a fresh tag, which serves both as its name in loadScript and as
  // the key under which the watcher files its report.
  const QString strTag = QString("zelvo_probe_%1").arg(++s_nScripts);
  QTemporaryFile file(QDir::tempPath() + "/zelvo-kwin-XXXXXX.js");
  if (!file.open()) return std::nullopt;
  // Each script keeps its names to itself: KWin may run them in one engine.
  const QString strScript =
      QString("(function () {\nfunction report(text) { callDBus('%1', '/Probe', '%1', 'Report', '%2', text); }\n")
          .arg(kProbeService, strTag) +
      strBody + "})();\n";
  file.write(strScript.toUtf8());
  // Flushed so that KWin reads the whole script when it loads the file; the temporary file is
  // deleted when it goes out of scope.
  file.flush();
  const QDBusMessage loaded = CallKWin("/Scripting", "org.kde.kwin.Scripting", "loadScript", {file.fileName(), strTag});
  if (loaded.type() != QDBusMessage::ReplyMessage || loaded.arguments().isEmpty()) {
    ADD_FAILURE() << "KWin did not load the script: " << loaded.errorMessage().toStdString();
    return std::nullopt;
  }
  // loadScript answers with the script's number, which is also its object path, e.g. /3.
  const int nId = loaded.arguments().front().toInt();
  CallKWin(QString("/%1").arg(nId), "org.kde.kwin.Script", "run", {});
  std::optional<QString> strReport;
  // The lambda stores the report as it is taken, so strReport holds it once PumpUntil stops
  // waiting.
  PumpUntil([&] { return (strReport = watcher.TakeReport(strTag)).has_value(); }, 5000);
  // Left loaded: KWin hands a new script the number of one unloaded just before, while the old
  // one still answers at that number.
  return strReport;
}

// The script's list of windows, as JSON objects.
constexpr const char* kListWindows = R"(
var windows = [];
var clients = workspace.clientList();
for (var i = 0; i < clients.length; ++i) {
  var c = clients[i];
  windows.push({caption: c.caption, resourceClass: String(c.resourceClass), desktopFileName: String(c.desktopFileName),
                minimized: c.minimized, normalWindow: c.normalWindow, popup: c.popupWindow, x11: c.windowId > 0,
                pid: c.pid, x: c.frameGeometry.x, y: c.frameGeometry.y, width: c.frameGeometry.width,
                height: c.frameGeometry.height});
}
)";

}  // namespace

std::optional<std::vector<KWIN_WINDOW>> KWinWindows(CFakeWatcher& watcher) {
  const std::optional<QString> strReport = RunScript(watcher, QString(kListWindows) + "report(JSON.stringify(windows));\n");
  if (!strReport) return std::nullopt;
  std::vector<KWIN_WINDOW> windows;
  // A report that is not a JSON array yields an empty list, not nullopt; the pid is read as a
  // double because JSON numbers are doubles.
  for (const QJsonValue& value : QJsonDocument::fromJson(strReport->toUtf8()).array()) {
    const QJsonObject o = value.toObject();
    windows.push_back({o["caption"].toString(), o["resourceClass"].toString(), o["desktopFileName"].toString(),
                       o["minimized"].toBool(), o["normalWindow"].toBool(), o["popup"].toBool(), o["x11"].toBool(),
                       static_cast<qint64>(o["pid"].toDouble()), o["x"].toInt(), o["y"].toInt(), o["width"].toInt(),
                       o["height"].toInt()});
  }
  return windows;
}

std::optional<KWIN_WINDOW> KWinWindow(CFakeWatcher& watcher, qint64 nPid, const QString& caption) {
  const std::optional<std::vector<KWIN_WINDOW>> windows = KWinWindows(watcher);
  if (!windows) return std::nullopt;
  for (const KWIN_WINDOW& window : *windows)
    if (window.nPid == nPid && window.caption == caption) return window;
  return std::nullopt;
}

bool KWinMinimize(CFakeWatcher& watcher, qint64 nPid, const QString& caption) {
  const std::optional<QString> strReport = RunScript(
      watcher, QString(R"(
var found = false;
var clients = workspace.clientList();
for (var i = 0; i < clients.length; ++i) {
  if (clients[i].pid == %1 && clients[i].caption == %2) { clients[i].minimized = true; found = true; }
}
report(found ? "found" : "none");
)")
                   .arg(nPid)
                   .arg(QString::fromUtf8(QJsonDocument(QJsonArray{caption}).toJson(QJsonDocument::Compact)).mid(1).chopped(1)));
  // A missing report compares unequal, so it counts as not found.
  return strReport == QString("found");
}

QImage KWinScreen() {
  int aPipe[2];
  if (pipe2(aPipe, O_CLOEXEC) != 0) return {};
  // KWin writes the raw pixels of the 1280 × 800 area at the origin into the pipe's write end.
  const QDBusMessage reply = CallKWin("/org/kde/KWin/ScreenShot2", "org.kde.KWin.ScreenShot2", "CaptureArea",
                                      {0, 0, 1280u, 800u, QVariantMap{}, QVariant::fromValue(QDBusUnixFileDescriptor(aPipe[1]))});
  // Our copy of the write end must be closed, or read would never see end of file once KWin closes
  // its copy.
  close(aPipe[1]);
  QByteArray data;
  if (reply.type() == QDBusMessage::ReplyMessage) {
    char buffer[65536];
    for (;;) {
      pollfd fd{aPipe[0], POLLIN, 0};
      // Stops when no data comes for 10 s; a zero return from read is end of file.
      if (poll(&fd, 1, 10000) <= 0) break;
      const ssize_t n = read(aPipe[0], buffer, sizeof(buffer));
      if (n <= 0) break;
      data.append(buffer, n);
    }
  }
  close(aPipe[0]);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
    ADD_FAILURE() << "KWin took no screenshot: " << reply.errorMessage().toStdString();
    return {};
  }
  const QVariantMap results = qdbus_cast<QVariantMap>(reply.arguments().front());
  const int cx = results.value("width").toInt();
  const int cy = results.value("height").toInt();
  const int nStride = results.value("stride").toInt();
  const auto format = static_cast<QImage::Format>(results.value("format").toInt());
  // The data must cover every row, e.g. a stride of 5120 bytes and a height of 800 need 4096000
  // bytes.
  if (cx <= 0 || cy <= 0 || data.size() < static_cast<qsizetype>(nStride) * cy) return {};
  // The image only wraps the local buffer, so copy() gives it pixels of its own before the buffer
  // goes away.
  return QImage(reinterpret_cast<const uchar*>(data.constData()), cx, cy, nStride, format).copy();
}

void KWinScreenshot(const std::string& name) {
  // Creates the folder, with any missing parents, before saving into it.
  QDir().mkpath(ZELVO_SCREENSHOT_DIR);
  const QString path = QString(ZELVO_SCREENSHOT_DIR) + "/" + QString::fromStdString(name) + ".png";
  const QImage screen = KWinScreen();
  EXPECT_FALSE(screen.isNull()) << "no screenshot " << path.toStdString();
  if (!screen.isNull()) {
    EXPECT_TRUE(screen.save(path)) << path.toStdString();
  }
}
