// Start and Stop pressed many times in a row on a real desktop: the running program catches up,
// holds what it held before, and the next Start passes sound, also after the device it passed
// through has left and come back.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <ostream>

#include "tests/DialogTestSupport.h"
#include "tests/JackFixture.h"
#include "tests/SoundTestSupport.h"
#include "tests/XDesktop.h"

namespace {

// What a process holds, and the clients the JACK server serves.
struct HOLDINGS {
  qsizetype nDescriptors;
  qsizetype nThreads;
  qsizetype nJackClients;
  bool operator==(const HOLDINGS&) const = default;
};

std::ostream& operator<<(std::ostream& out, const HOLDINGS& holdings) {
  return out << holdings.nDescriptors << " descriptors, " << holdings.nThreads << " threads, " << holdings.nJackClients
             << " JACK clients";
}

HOLDINGS Holdings(pid_t pid) {
  const auto entries = [](const QString& folder, const QStringList& filters = {}) {
    return QDir(folder).entryList(filters, QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).size();
  };
  const QString proc = "/proc/" + QString::number(pid);
  // The server keeps one semaphore file per client in this namespace's own /dev/shm.
  return HOLDINGS{entries(proc + "/fd"), entries(proc + "/task"), entries("/dev/shm", {"jack_sem.*"})};
}

// Waits until the holdings have been those given for two seconds on end: a start or a stop in
// progress holds a stream open longer than that.
bool SettlesAt(pid_t pid, const HOLDINGS& expected, int nTimeoutMs) {
  QElapsedTimer timer, steady;
  timer.start();
  steady.start();
  while (timer.elapsed() < nTimeoutMs) {
    if (Holdings(pid) != expected) steady.restart();
    if (steady.elapsed() >= 2000) return true;
    PumpFor(100);
  }
  return false;
}

class BurstDesktop : public DialogTest, protected CJackRig {
protected:
  void SetUp() override {
    DialogTest::SetUp();
    m_pWindowManager = StartWindowManager();
    m_pServer = std::make_unique<CJackServer>();
    m_pClient = std::make_unique<CTestClient>(CJackServer::kRate * 20, "probe");
  }
  void TearDown() override { StopJack(); }

  std::unique_ptr<CDesktopProgram> m_pWindowManager;
};

TEST_F(BurstDesktop, StartPassesSoundAfterTwoHundredTogglesAndNothingIsLeftBehind) {
  StoreSettings("Zelvo",
                "\"InputDevName\"=\"probe\"\n\"OutputDevName\"=\"probe\"\n\"Format\"=dword:0000bb80\n"
                "\"SampleFormat\"=dword:00000010\n");
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "xcb");
  CDesktopProgram zelvo(ZELVO_PROGRAM, {}, env);
  XWindowId window = 0;
  ASSERT_TRUE(PumpUntil([&] { return (window = FindWindow(zelvo.Pid(), "Zelvo v1.5.1")) && IsOnScreen(window); }, 10000));
  PumpFor(500);
  const pid_t pid = zelvo.Pid();

  // One pass first, so that what the first start sets up for good is in place before counting.
  PressKey("Return");
  ExpectSignalFrom(*m_pClient, 0, 0.0f);
  PressKey("Return");
  ExpectSilenceAfterStop(*m_pClient);
  const HOLDINGS before = Holdings(pid);

  PressKey("Return", 200);
  EXPECT_TRUE(SettlesAt(pid, before, 240000)) << "before: " << before << "; now: " << Holdings(pid);
  EXPECT_EQ(FindWindow(pid, "Zelvo"), 0u) << "a box is open";

  // The test client records for a limited time; a new one under the same name takes over.
  m_pClient.reset();
  m_pClient = std::make_unique<CTestClient>(CJackServer::kRate * 20, "probe");
  PressKey("Return");
  ExpectSignalFrom(*m_pClient, 0, 0.0f);
  PressKey("Return");
  ExpectSilenceAfterStop(*m_pClient);
  EXPECT_EQ(FindWindow(pid, "Zelvo"), 0u) << "a box is open";

  // The device that sound just passed through leaves and comes back under the same name: the next
  // start finds it again.
  m_pClient.reset();
  m_pClient = std::make_unique<CTestClient>(CJackServer::kRate * 20, "probe");
  PressKey("Return");
  ExpectSignalFrom(*m_pClient, 0, 0.0f);
  EXPECT_EQ(FindWindow(pid, "Zelvo"), 0u) << "a box is open";
  PressKey("Return");
  ExpectSilenceAfterStop(*m_pClient);
  zelvo.Process().terminate();
  EXPECT_TRUE(zelvo.Process().waitForFinished(10000));
  EXPECT_EQ(zelvo.Process().exitCode(), 0);
}

}  // namespace
