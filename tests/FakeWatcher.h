// The tests' stand-in for a desktop panel that hosts StatusNotifier items on the session bus: the
// fake watcher program, started and stopped by this object, told what a panel would do.
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QStringList>
#include <memory>
#include <optional>
#include <set>

#include "tests/DialogTestSupport.h"

class CFakeWatcher {
public:
  // Starts the watcher and waits until it serves; fails the test when it does not.
  CFakeWatcher();
  ~CFakeWatcher();
  bool IsReady() const { return m_bReady; }
  // Everything the watcher printed so far.
  QByteArray Output();
  // The services of the items that registered with the watcher, in order.
  QStringList Items();
  // The text a script reported under that tag, once it has (and only once).
  std::optional<QString> TakeReport(const QString& strTag);
  // A line of the watcher's commands: "host", "menu <service>", "activate <service>", "secondary <service>".
  void Tell(const QByteArray& line);

private:
  QProcess m_process;
  QByteArray m_output;
  std::set<QString> m_takenReports;
  bool m_bReady = false;
};

// A dialog test on a desktop whose panel is the fake watcher, started for each test.
class WatcherDialogTest : public DialogTest {
protected:
  void SetUp() override {
    DialogTest::SetUp();
    m_pWatcher = std::make_unique<CFakeWatcher>();
    ASSERT_TRUE(m_pWatcher->IsReady());
  }
  void TearDown() override { m_pWatcher.reset(); }

  std::unique_ptr<CFakeWatcher> m_pWatcher;
};
