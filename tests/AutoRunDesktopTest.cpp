// Start at log-on on a real desktop: the check box of the running program writes its autostart
// entry, and the entry, run as a desktop session runs it, starts the program passing sound.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "tests/DesktopEntry.h"
#include "tests/DialogTestSupport.h"
#include "tests/JackFixture.h"
#include "tests/SoundTestSupport.h"
#include "tests/XDesktop.h"

namespace {

class AutoRunDesktop : public DialogTest, protected CJackRig {
protected:
  static void SetUpTestSuite() { s_pWindowManager = StartWindowManager().release(); }
  static void TearDownTestSuite() {
    delete s_pWindowManager;
    s_pWindowManager = nullptr;
  }
  void SetUp() override {
    DialogTest::SetUp();
    ASSERT_TRUE(m_machine.isValid());
  }
  void TearDown() override { qunsetenv("XDG_CONFIG_DIRS"); }

  // Starts the program and waits until its window has the focus, on its first control.
  static std::unique_ptr<CDesktopProgram> StartZelvo() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "xcb");
    auto pZelvo = std::make_unique<CDesktopProgram>(ZELVO_PROGRAM, QStringList{}, env);
    XWindowId window = 0;
    EXPECT_TRUE(PumpUntil([&] { return (window = FindWindow(pZelvo->Pid(), "Zelvo v1.5.1")) && IsOnScreen(window); }, 10000));
    PumpFor(500);
    return pZelvo;
  }
  // The log-on check box is the fifth control after Start in the tab order.
  static void ToggleAutoRunWithTheKeyboard(bool bFirst) {
    if (bFirst) PressKey("Tab", 5);
    PressKey("space");
  }

  static CDesktopProgram* s_pWindowManager;
  QTemporaryDir m_machine;
};

CDesktopProgram* AutoRunDesktop::s_pWindowManager = nullptr;

TEST_F(AutoRunDesktop, TheCheckBoxWritesTheMachineEntryOrElseTheUsersAndClearingRemovesIt) {
  // A regular file where the machine's configuration folder would be: that folder cannot be written.
  QFile blocker(m_machine.filePath("not-a-folder"));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  const struct {
    QString configDirs;
    QString entry;
    bool bUsersFolderUnused;  // the machine's folder takes the entry, so nothing is made in the user's
  } cases[] = {
      {m_machine.path() + ":/etc/xdg", m_machine.filePath("autostart/Tavorine.desktop"), true},
      {blocker.fileName() + "/xdg", m_dir.filePath("autostart/Tavorine.desktop"), false},
  };
  for (const auto& c : cases) {
    qputenv("XDG_CONFIG_DIRS", c.configDirs.toLocal8Bit());
    auto pZelvo = StartZelvo();
    ToggleAutoRunWithTheKeyboard(true);
    ASSERT_TRUE(PumpUntil([&] { return QFile::exists(c.entry); }, 5000)) << "no entry " << c.entry.toStdString();
    EXPECT_EQ(ValidateDesktopEntry(c.entry), "");
    const QString exec = ReadDesktopEntry(c.entry).value("Exec");
    EXPECT_EQ(ParseExec(exec), std::vector{QFileInfo(ZELVO_PROGRAM).canonicalFilePath().toStdString()}) << exec.toStdString();

    ToggleAutoRunWithTheKeyboard(false);
    EXPECT_TRUE(PumpUntil([&] { return !QFile::exists(c.entry); }, 5000)) << "clearing the box left the entry";
    pZelvo->Process().terminate();
    EXPECT_TRUE(pZelvo->Process().waitForFinished(10000));
    if (c.bUsersFolderUnused) {
      EXPECT_FALSE(QFileInfo::exists(m_dir.filePath("autostart"))) << "the user's autostart folder was made";
    }
  }
  EXPECT_FALSE(QFile::exists(m_dir.filePath("autostart/Tavorine.desktop")));
}

TEST_F(AutoRunDesktop, TheEntryRunFromElsewhereStartsZelvoPassingSound) {
  StartJack();
  qputenv("XDG_CONFIG_DIRS", m_machine.path().toLocal8Bit());
  {
    auto pZelvo = StartZelvo();
    ToggleAutoRunWithTheKeyboard(true);
    ASSERT_TRUE(PumpUntil([&] { return QFile::exists(m_machine.filePath("autostart/Tavorine.desktop")); }, 5000));
    pZelvo->Process().terminate();
    ASSERT_TRUE(pZelvo->Process().waitForFinished(10000));
  }
  // The option as Quit saves it, with the test client's devices.
  StoreSettings("Zelvo",
                "\"InputDevName\"=\"zelvotest\"\n\"OutputDevName\"=\"zelvotest\"\n\"Format\"=dword:0000bb80\n"
                "\"AutoRun\"=dword:00000001\n");

  const std::optional<std::vector<std::string>> command =
      ParseExec(ReadDesktopEntry(m_machine.filePath("autostart/Tavorine.desktop")).value("Exec"));
  ASSERT_TRUE(command && !command->empty());
  QStringList arguments;
  for (const std::string& word : *command) arguments << QString::fromStdString(word);
  QTemporaryDir elsewhere;
  QProcess zelvo;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "xcb");
  zelvo.setProcessEnvironment(env);
  zelvo.setWorkingDirectory(elsewhere.path());
  zelvo.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  zelvo.start(arguments.front(), arguments.mid(1));
  ASSERT_TRUE(zelvo.waitForStarted());
  ExpectSignalFrom(*m_pClient, 0, FormatTolerance(RTAUDIO_SINT8));
  zelvo.terminate();
  EXPECT_TRUE(zelvo.waitForFinished(10000));
  EXPECT_EQ(zelvo.exitCode(), 0);
  StopJack();
}

}  // namespace
