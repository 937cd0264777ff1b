/*
 * Runs the fake watcher program and talks to it over its standard streams: Tell writes command
 * lines to its input, and Output gathers everything it has printed into m_output. Items and
 * TakeReport re-read that whole gathered text on every call.
 */
#include "tests/FakeWatcher.h"

#include <gtest/gtest.h>

#include "tests/TestSupport.h"

CFakeWatcher::CFakeWatcher() {
  m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  m_process.start(ZELVO_FAKE_WATCHER, {});
  m_bReady = PumpUntil([&] { return Output().contains("ready\n"); }, 10000);
  EXPECT_TRUE(m_bReady) << "the watcher did not come up";
}

CFakeWatcher::~CFakeWatcher() {
  m_process.closeWriteChannel();
  // The input is closed first, and the program gets five seconds to end before it is killed.
  if (!m_process.waitForFinished(5000)) m_process.kill();
}

QByteArray CFakeWatcher::Output() {
  m_output += m_process.readAllStandardOutput();
  return m_output;
}

QStringList CFakeWatcher::Items() {
  QStringList items;
  for (const QByteArray& line : Output().split('\n'))
    if (line.startsWith("item ")) items << QString::fromUtf8(line.mid(5));
  return items;
}

void CFakeWatcher::Tell(const QByteArray& line) {
  m_process.write(line + "\n");
  m_process.waitForBytesWritten(1000);
}

std::optional<QString> CFakeWatcher::TakeReport(const QString& strTag) {
  // Each tag yields at most one report per object. The first matching line wins, and its text is
  // decoded from Base64.
  if (m_takenReports.count(strTag)) return std::nullopt;
  const QByteArray prefix = "report " + strTag.toUtf8() + " ";
  for (const QByteArray& line : Output().split('\n')) {
    if (!line.startsWith(prefix)) continue;
    m_takenReports.insert(strTag);
    return QString::fromUtf8(QByteArray::fromBase64(line.mid(prefix.size())));
  }
  return std::nullopt;
}
