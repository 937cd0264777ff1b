// Launching a program after start: what runs, with which arguments, what a failure shows, and that
// the program runs on its own.
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QWidget>
#include <algorithm>

#include "tests/DialogTestSupport.h"

namespace {

// One line the probe writes to its log, split on '|': pid, session id, parent pid, open
// descriptors and program, then every argument as its own field.
struct PROBE_RUN {
  pid_t pid;
  pid_t sid;
  pid_t ppid;
  QString descriptors;  // the open descriptors, as "0,1,2"
  QString program;
  QStringList arguments;
};

class Launch : public DialogTest {
protected:
  // The probe is told by the environment where to log, and with ZELVO_PROBE_STAY unset it ends at
  // once rather than waiting for the stop file.
  void SetUp() override {
    DialogTest::SetUp();
    ASSERT_TRUE(m_work.isValid());
    m_strLog = m_work.filePath("probe.log");
    qputenv("ZELVO_PROBE_LOG", m_strLog.toLocal8Bit());
    qunsetenv("ZELVO_PROBE_STAY");
  }
  void TearDown() override {
    QFile(m_strLog + ".stop").open(QIODevice::WriteOnly);  // ends a probe that stays
    qunsetenv("ZELVO_PROBE_LOG");
  }

  // Puts a copy of the probe at a path under the work folder.
  QString PlaceProbe(const QString& relative) const {
    const QString path = m_work.filePath(relative);
    // Makes any missing parent folders first, so paths such as "My Tools/probe" can be placed.
    QDir().mkpath(QFileInfo(path).path());
    EXPECT_TRUE(QFile::copy(LAUNCH_PROBE, path));
    return path;
  }
  // Writes the content and only then sets the permissions, so a file can be made without the right
  // to run it.
  QString PlaceFile(const QString& relative, const QByteArray& content, QFile::Permissions permissions) const {
    QFile file(m_work.filePath(relative));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
    file.close();
    file.setPermissions(permissions);
    return file.fileName();
  }

  // The probes that ran, once the expected number have written their line.
  std::vector<PROBE_RUN> Runs(size_t nExpected) const {
    std::vector<PROBE_RUN> runs;
    PumpUntil(
        [&] {
          // The whole log is read again on every poll, so the list is cleared first or a line
          // would be counted twice.
          runs.clear();
          QFile log(m_strLog);
          // With no log yet, the wait is over only when no run was expected.
          if (!log.open(QIODevice::ReadOnly)) return nExpected == 0;
          for (const QByteArray& line : log.readAll().split('\n')) {
            const QStringList fields = QString::fromLocal8Bit(line).split('|');
            // Lines with fewer than five fields are skipped, such as the empty piece after the
            // last newline.
            if (fields.size() >= 5)
              runs.push_back(
                  PROBE_RUN{fields[0].toInt(), fields[1].toInt(), fields[2].toInt(), fields[3], fields[4], fields.mid(5)});
          }
          return runs.size() >= nExpected;
        },
        5000);
    // Whatever the last read found is returned even if fewer ran, so callers check the count
    // themselves.
    return runs;
  }

  QTemporaryDir m_work;
  QString m_strLog;
};

// Children of this process that ended and were never reaped.
int ZombieChildren() {
  int nZombies = 0;
  for (const QString& entry : QDir("/proc").entryList(QDir::Dirs)) {
    QFile stat("/proc/" + entry + "/stat");
    if (!stat.open(QIODevice::ReadOnly)) continue;
    const QByteArray text = stat.readAll();
    // The command name in parentheses may hold blanks or ')', so fields are taken after the last
    // ')': skipping ") " leaves the state first and the parent pid second.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() > 1 && fields[0] == "Z" && fields[1].toInt() == getpid()) ++nZombies;
  }
  return nZombies;
}

TEST_F(Launch, CommandLinesRunExactlyTheProgramTheyName) {
  const QString probe = PlaceProbe("probe");
  const QString inFolderWithBlanks = PlaceProbe("My Tools/probe");
  // A launcher that split the command at its first blank would run this file instead of "My
  // Tools/probe".
  PlaceProbe("My");  // named after the first word of the path with blanks: must not run
  // A path with backslashes and a name in capitals with .EXE, which the case expects to run the
  // probe at work/probe.
  std::wstring windowsShaped = m_work.path().toStdWString() + L"/PROBE.EXE";
  std::replace(windowsShaped.begin(), windowsShaped.end(), L'/', L'\\');
  struct Case {
    std::wstring command;
    QString program;
    QStringList arguments;
  };
  const Case cases[] = {
      {probe.toStdWString(), probe, {}},
      {inFolderWithBlanks.toStdWString(), inFolderWithBlanks, {}},
      {L"\"" + probe.toStdWString() + L"\" one \"two three\"", probe, {"one", "two three"}},
      {windowsShaped, probe, {}},
  };
  for (const Case& c : cases) {
    // The log is removed before each case, so Runs(1) sees only that case's run.
    QFile::remove(m_strLog);
    CZelvoDlg dlg;
    dlg.LaunchProgram(c.command.c_str());
    const std::vector<PROBE_RUN> runs = Runs(1);
    ASSERT_EQ(runs.size(), 1u) << QString::fromStdWString(c.command).toStdString();
    EXPECT_EQ(runs[0].program, c.program);
    EXPECT_EQ(runs[0].arguments, c.arguments);
    // On its own: another session, not a child of this process, and with none of its descriptors.
    EXPECT_NE(runs[0].sid, getsid(0));
    EXPECT_NE(runs[0].ppid, getpid());
    EXPECT_EQ(runs[0].descriptors.toStdString(), "0,1,2");
  }
  PumpFor(200);
  // After a pause, the log still holds one line, that of the last case, so no launch ran a second
  // program late.
  EXPECT_EQ(Runs(0).size(), 1u) << "another program ran as well";
  EXPECT_EQ(m_boxes.Count(), 0u);
  // A launched program must not be left as an unreaped child of this process.
  EXPECT_EQ(ZombieChildren(), 0);
}

TEST_F(Launch, WhatCannotRunIsReportedAndNothingRuns) {
  // A missing file, an empty command, a file without run permission, a runnable script with no
  // interpreter line, and a folder: each must fail.
  const std::wstring cases[] = {
      m_work.filePath("missing").toStdWString(),
      L"",
      PlaceFile("notes.txt", "not a program\n", QFile::ReadOwner | QFile::WriteOwner).toStdWString(),
      PlaceFile("script", "echo hello\n", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner).toStdWString(),
      m_work.path().toStdWString(),
  };
  for (const std::wstring& command : cases) {
    CBoxRecorder boxes;
    CZelvoDlg dlg;
    dlg.LaunchProgram(command.c_str());
    ASSERT_EQ(boxes.Count(), 1u) << QString::fromStdWString(command).toStdString();
    // The box repeats the command as given, even when it is empty.
    EXPECT_EQ(boxes.Boxes()[0].text, command + L" is failed to execute.");
    EXPECT_EQ(boxes.Boxes()[0].nType & MB_ICONMASK, MB_ICONEXCLAMATION);
  }
  // Runs(0) returns at once, so this checks that nothing has logged by now.
  EXPECT_TRUE(Runs(0).empty());
  EXPECT_EQ(ZombieChildren(), 0);
}

TEST_F(Launch, AFailedLaunchAtStartIsReportedAndTheDialogGoesOn) {
  // Settings that turn the start-up launch on with a path that does not exist.
  StoreSettings(QString::fromWCharArray(AfxGetApp()->m_pszAppName),
                "\"AutoLoad\"=dword:00000001\n\"AutoLoadName\"=\"/nowhere/tool\"\n");
  CZelvoDlg dlg;
  RunModal(dlg, [&] {
    // The failed launch does not keep the dialog from showing, and the box keeps the name.
    EXPECT_TRUE(dlg.IsWindowVisible());
    EXPECT_EQ(Item(dlg, IDC_AUTOLOAD_NAME)->property("text").toString(), "/nowhere/tool");
  });
  ASSERT_EQ(m_boxes.Count(), 1u);
  EXPECT_EQ(m_boxes.Boxes()[0].text, L"/nowhere/tool is failed to execute.");
}

TEST_F(Launch, TheProgramStartedWithZelvoOutlivesIt) {
  const QString probe = PlaceProbe("bin dir/probe");
  StoreSettings("Zelvo", "\"AutoLoad\"=dword:00000001\n\"AutoLoadName\"=\"" + probe.toUtf8() + "\"\n");

  // Runs the real program, offscreen, as a process of its own, so the launched probe is its
  // child's concern and not this test's.
  QProcess zelvo;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "offscreen");
  // Keeps the probe running until TearDown creates its stop file, so it can be checked after the
  // program has gone.
  env.insert("ZELVO_PROBE_STAY", "1");
  zelvo.setProcessEnvironment(env);
  zelvo.start(ZELVO_PROGRAM, {});
  ASSERT_TRUE(zelvo.waitForStarted());
  const std::vector<PROBE_RUN> runs = Runs(1);
  ASSERT_EQ(runs.size(), 1u) << "the program did not start with Zelvo";
  EXPECT_EQ(runs[0].program, probe);
  EXPECT_EQ(runs[0].descriptors.toStdString(), "0,1,2") << "the program inherited descriptors from Zelvo";
  EXPECT_NE(runs[0].ppid, static_cast<pid_t>(zelvo.processId()));
  EXPECT_NE(runs[0].sid, getsid(static_cast<pid_t>(zelvo.processId())));

  zelvo.terminate();
  ASSERT_TRUE(zelvo.waitForFinished(10000));
  EXPECT_EQ(zelvo.exitCode(), 0);
  // kill with signal 0 only checks that the process still exists; the pause gives it time to die
  // had it been tied to the program.
  QThread::msleep(300);
  EXPECT_EQ(kill(runs[0].pid, 0), 0) << "the launched program ended with Zelvo";
}

// Answers the open-file dialog Browse opens next: types a name and confirms it, or cancels when there is
// none. The dialog is the active window, as when the user works in it: a name field without focus is
// rewritten by the folder view once the folder has been read.
void AnswerBrowse(const QString& typed) {
  AnswerFileDialog(qApp, [typed](QFileDialog* pDialog) {
    if (typed.isEmpty()) {
      pDialog->reject();
      return;
    }
    auto* pName = pDialog->findChild<QLineEdit*>("fileNameEdit");
    ASSERT_NE(pName, nullptr);
    // The field is cleared first, so the typed text replaces any name the dialog proposed.
    pName->clear();
    QTest::keyClicks(pName, typed);
    QTest::keyClick(pName, Qt::Key_Return);
  });
}

TEST_F(Launch, BrowseShowsTheChosenProgramAndQuitSavesIt) {
  const QString tool = PlaceProbe("tools/tool");
  const QString previous = QDir::currentPath();
  CZelvoDlg dlg;
  const intptr_t nResult = RunModal(dlg, [&] {
    auto* pBrowse = qobject_cast<QPushButton*>(Item(dlg, IDC_BROWSE));
    // The first answer cancels, so the box must stay empty.
    AnswerBrowse({});
    pBrowse->click();
    EXPECT_EQ(Item(dlg, IDC_AUTOLOAD_NAME)->property("text").toString(), "") << "a cancel changed the box";
    AnswerBrowse(tool);
    pBrowse->click();
    EXPECT_EQ(Item(dlg, IDC_AUTOLOAD_NAME)->property("text").toString(), tool);
    // The chosen path also lands in the dialog's member, not only in the box.
    EXPECT_EQ(dlg.m_strAutoLoadName.str(), tool.toStdWString());
    AnswerBrowse({});
    pBrowse->click();
    EXPECT_EQ(Item(dlg, IDC_AUTOLOAD_NAME)->property("text").toString(), tool) << "a cancel changed the box";
    qobject_cast<QPushButton*>(Item(dlg, IDC_QUIT))->click();
  });
  // Restores the working folder the test had before the dialog ran, so later tests resolve
  // relative paths as before.
  QDir::setCurrent(previous);
  EXPECT_EQ(nResult, IDOK);
  // Quit returns IDOK and writes the chosen name into the stored settings.
  EXPECT_TRUE(ReadSettings().contains(("\"AutoLoadName\"=\"" + tool + "\"").toUtf8())) << ReadSettings().toStdString();
}

}  // namespace
