// The Run keys as XDG autostart entries: written by the registry calls, checked as a desktop reads them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "tests/DesktopEntry.h"

namespace {

// The HKEY_CURRENT_USER case below spells this path in other letter cases and still opens, so key
// paths are matched without regard to case.
constexpr wchar_t kRun[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// REG_SZ data is counted in bytes including the terminating null, e.g. a 10-character line gives
// (10 + 1) * sizeof(wchar_t) bytes.
LONG SetCommand(HKEY hKey, const wchar_t* pszName, const QString& commandLine) {
  const std::wstring data = commandLine.toStdWString();
  return RegSetValueExW(hKey, pszName, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                        static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
}

// The configuration folders live under one temporary folder, the programs under another.
class Autostart : public ::testing::Test {
protected:
  // Points the user's configuration folder at root/home and the machine folders at root/machine
  // then root/second; the previous values are read first so TearDown can put them back.
  void SetUp() override {
    ASSERT_TRUE(m_root.isValid() && m_programs.isValid());
    m_savedHome = qgetenv("XDG_CONFIG_HOME");
    m_savedDirs = qgetenv("XDG_CONFIG_DIRS");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(Path("home")));
    qputenv("XDG_CONFIG_DIRS", QFile::encodeName(Path("machine") + ':' + Path("second")));
  }
  void TearDown() override {
    qputenv("XDG_CONFIG_HOME", m_savedHome);
    qputenv("XDG_CONFIG_DIRS", m_savedDirs);
  }
  QString Path(const QString& relative) const { return m_root.filePath(relative); }
  // Every file under the configuration folders, relative to them.
  std::vector<std::string> Files() const {
    std::vector<std::string> files;
    for (QDirIterator it(m_root.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext();)
      files.push_back(QDir(m_root.path()).relativeFilePath(it.next()).toStdString());
    return files;
  }
  // Every file and folder under the configuration folders, relative to them.
  std::vector<std::string> Tree() const {
    std::vector<std::string> entries;
    for (QDirIterator it(m_root.path(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
         it.hasNext();)
      entries.push_back(QDir(m_root.path()).relativeFilePath(it.next()).toStdString());
    std::sort(entries.begin(), entries.end());
    return entries;
  }
  QString Programs() const { return m_programs.path(); }
  // Creates an executable file under the programs' folder.
  void MakeProgram(const QString& relative) const {
    const QString path = m_programs.filePath(relative);
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write("#!/bin/sh\n");
    file.setPermissions(file.permissions() | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther);
  }

  QTemporaryDir m_root;
  QTemporaryDir m_programs;
  QByteArray m_savedHome;
  QByteArray m_savedDirs;
};

// A machine Run value writes its entry under the first XDG_CONFIG_DIRS folder and a user value
// under XDG_CONFIG_HOME. The entry is named after the value, and deleting the value removes that
// file.
TEST_F(Autostart, EachRunKeyWritesAndDeletesItsOwnFolderOnly) {
  const struct {
    HKEY hRoot;
    const wchar_t* pszKey;
    const char* entry;
  } cases[] = {
      {HKEY_LOCAL_MACHINE, kRun, "machine/autostart/Zelvo.desktop"},
      {HKEY_CURRENT_USER, L"SOFTWARE\\microsoft\\Windows\\CurrentVersion\\RUN", "home/autostart/Zelvo.desktop"},
  };
  MakeProgram("opt zelvo/Zelvo");
  // The command line uses the Windows form, with backslashes and ZELVO.EXE, yet Exec must name the
  // file MakeProgram made, ".../opt zelvo/Zelvo".
  const QString commandLine = '"' + Programs().replace(u'/', u'\\') + "\\opt zelvo\\ZELVO.EXE\"";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    HKEY hRun = nullptr;
    ASSERT_EQ(RegOpenKeyExW(c.hRoot, c.pszKey, 0, KEY_SET_VALUE, &hRun), ERROR_SUCCESS);
    ASSERT_EQ(SetCommand(hRun, L"Zelvo", commandLine), ERROR_SUCCESS);
    // Exactly one file, so a machine value does not also write under home or second.
    EXPECT_EQ(Files(), std::vector<std::string>{c.entry});
    const QMap<QString, QString> keys = ReadDesktopEntry(Path(c.entry));
    EXPECT_EQ(keys.value("Type"), "Application");
    EXPECT_EQ(keys.value("Name"), "Zelvo");
    EXPECT_EQ(ParseExec(keys.value("Exec")), std::vector{(Programs() + "/opt zelvo/Zelvo").toStdString()});
    EXPECT_EQ(ValidateDesktopEntry(Path(c.entry)), "");

    EXPECT_EQ(RegDeleteValueW(hRun, L"Zelvo"), ERROR_SUCCESS);
    EXPECT_EQ(Files(), std::vector<std::string>{});
    // The entry is already gone, so a second delete must report the value as missing.
    EXPECT_EQ(RegDeleteValueW(hRun, L"Zelvo"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegCloseKey(hRun), ERROR_SUCCESS);
  }
}

// Opening for writing or reading, and deleting a value that is not there, must create no folder.
// This holds both with a machine folder that does not exist ("machine") and with one whose
// autostart folder exists but is empty ("second").
TEST_F(Autostart, OpeningAndClearingCreateNothing) {
  // The user's configuration folder and one machine folder exist, empty; nothing else does.
  ASSERT_TRUE(QDir().mkpath(Path("home")) && QDir().mkpath(Path("second/autostart")));
  const std::vector<std::string> before = Tree();
  const struct {
    const char* key;
    HKEY hRoot;
    REGSAM samDesired;
  } cases[] = {
      {"machine, writing", HKEY_LOCAL_MACHINE, KEY_SET_VALUE},
      {"user, writing", HKEY_CURRENT_USER, KEY_SET_VALUE},
      {"machine, reading", HKEY_LOCAL_MACHINE, KEY_READ},
      {"user, reading", HKEY_CURRENT_USER, KEY_READ},
  };
  for (const QString& machineDir : {Path("machine"), Path("second")}) {
    qputenv("XDG_CONFIG_DIRS", QFile::encodeName(machineDir));
    for (const auto& c : cases) {
      SCOPED_TRACE(machineDir.toStdString() + ": " + c.key);
      HKEY hRun = nullptr;
      ASSERT_EQ(RegOpenKeyExW(c.hRoot, kRun, 0, c.samDesired, &hRun), ERROR_SUCCESS);
      if (c.samDesired & KEY_SET_VALUE) {
        EXPECT_EQ(RegDeleteValueW(hRun, L"Zelvo"), ERROR_FILE_NOT_FOUND);
      }
      EXPECT_EQ(RegCloseKey(hRun), ERROR_SUCCESS);
      EXPECT_EQ(Tree(), before);
    }
  }
}

TEST_F(Autostart, OpeningFailsWhereTheProcessCannotWrite) {
  // A regular file named "file" makes any folder under it impossible to create.
  QFile blocker(Path("file"));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  // Root writes through permission bits, so a read-only folder only stops other users.
  QStringList machineDirs{Path("file/xdg")};
  // The read-only folder is only tried when the process is not root, as root could write there
  // anyway.
  if (geteuid() != 0) {
    ASSERT_TRUE(QDir().mkpath(Path("locked")));
    ASSERT_TRUE(QFile::setPermissions(Path("locked"), QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup |
                                                          QFile::ReadOther | QFile::ExeOther));
    machineDirs << Path("locked");
  }
  HKEY hRun = nullptr;
  for (const QString& dir : machineDirs) {
    qputenv("XDG_CONFIG_DIRS", QFile::encodeName(dir));
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kRun, 0, KEY_SET_VALUE, &hRun), ERROR_ACCESS_DENIED) << dir.toStdString();
  }
  qputenv("XDG_CONFIG_HOME", QFile::encodeName(Path("file/config")));
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, kRun, 0, KEY_SET_VALUE, &hRun), ERROR_ACCESS_DENIED);
  // Only the Run key itself can be opened; its parent key reports not found.
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows\\CurrentVersion", 0, KEY_READ, &hRun),
            ERROR_FILE_NOT_FOUND);
}

// An existing entry whose Exec names another program must survive both a set and a delete, which
// are refused with access denied, byte for byte.
TEST_F(Autostart, AnEntryWrittenByOthersIsLeftAlone) {
  const QByteArray foreign = "[Desktop Entry]\nType=Application\nName=Zelvo\nExec=/usr/bin/other\n";
  ASSERT_TRUE(QDir().mkpath(Path("home/autostart")));
  QFile file(Path("home/autostart/Zelvo.desktop"));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(foreign);
  file.close();
  HKEY hRun = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, kRun, 0, KEY_SET_VALUE, &hRun), ERROR_SUCCESS);
  EXPECT_EQ(SetCommand(hRun, L"Zelvo", "/usr/bin/zelvo"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteValueW(hRun, L"Zelvo"), ERROR_ACCESS_DENIED);
  RegCloseKey(hRun);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), foreign);
}

TEST_F(Autostart, ExecRunsTheProgramWhateverItsFolderIsCalled) {
  // "@" stands for the programs' folder: written with backslashes in the command line, with slashes
  // in the expected words. Every program file is "Zelvo" and is named "ZELVO.EXE".
  const struct {
    const char* program;
    const char* commandLine;
    std::vector<const char*> words;
  } cases[] = {
      {"opt zelvo/Zelvo", R"("@\opt zelvo\ZELVO.EXE")", {"@/opt zelvo/Zelvo"}},
      {"opt zelvo/Zelvo", R"(@\opt zelvo\ZELVO.EXE)", {"@/opt zelvo/Zelvo"}},
      {R"(a b/"q"$x%y/z/Zelvo)", R"("@\a b\"q"$x%y\z\ZELVO.EXE")", {R"(@/a b/"q"$x%y/z/Zelvo)"}},
      {"tick`s $(sub) 100%/Zelvo", R"("@\tick`s $(sub) 100%\ZELVO.EXE")", {"@/tick`s $(sub) 100%/Zelvo"}},
      {"it's <1> & ~#*?|;/Zelvo", R"("@\it's <1> & ~#*?|;\ZELVO.EXE")", {"@/it's <1> & ~#*?|;/Zelvo"}},
      {"Žluva/ünï ☃/Zelvo", R"("@\Žluva\ünï ☃\ZELVO.EXE")", {"@/Žluva/ünï ☃/Zelvo"}},
      {"opt zelvo/Zelvo",
       R"("@\opt zelvo\ZELVO.EXE" -a "b c" d\e "x\"y" 100% $HOME "" `)",
       {"@/opt zelvo/Zelvo", "-a", "b c", R"(d\e)", R"(x"y)", "100%", "$HOME", "", "`"}},
      {"opt zelvo/Zelvo",
       R"("@\opt zelvo\ZELVO.EXE" ' > < ~ | & ; * ? # ( ))",
       {"@/opt zelvo/Zelvo", "'", ">", "<", "~", "|", "&", ";", "*", "?", "#", "(", ")"}},
      {nullptr, R"("C:\Program Files\x.exe" /min)", {"/Program Files/x.exe", "/min"}},
  };
  // The last case has no program file: its drive prefix is dropped and backslashes become slashes,
  // giving "/Program Files/x.exe".
  HKEY hRun = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, kRun, 0, KEY_SET_VALUE, &hRun), ERROR_SUCCESS);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.commandLine);
    if (c.program) MakeProgram(QString::fromUtf8(c.program));
    // Programs() returns a copy, so replacing slashes in it leaves the folder path used for the
    // expected words untouched.
    const QString commandLine = QString::fromUtf8(c.commandLine).replace(u'@', Programs().replace(u'/', u'\\'));
    std::vector<std::string> expected;
    for (const char* word : c.words) expected.push_back(QString::fromUtf8(word).replace(u'@', Programs()).toStdString());

    // Each case overwrites the same value, so the one entry is rewritten, read back and validated
    // per case.
    ASSERT_EQ(SetCommand(hRun, L"Zelvo", commandLine), ERROR_SUCCESS);
    const QString entry = Path("home/autostart/Zelvo.desktop");
    const QString exec = ReadDesktopEntry(entry).value("Exec");
    EXPECT_EQ(ParseExec(exec), expected) << exec.toStdString();
    EXPECT_EQ(ValidateDesktopEntry(entry), "");
  }
  RegCloseKey(hRun);
}

}  // namespace
