// The settings file as several processes share it: a kept copy that sees other processes' changes,
// reading without write access, saves that reach the file whole or not at all, and no temporary file
// left behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <chrono>
#include <random>
#include <thread>

#include "platform/Platform.h"
#include "tests/TestSupport.h"

namespace {

// Nanoseconds per second; the stamps, ages and read times below are all in nanoseconds.
constexpr std::int64_t kS = 1'000'000'000;

TEST(SettingsStoreDecisions, AKeptDocumentStandsOnlyForTheFileAsReadAndModifiedATickBefore) {
  // The four stamp fields, as the cases show, are the device, the file at the path, the length and
  // the modification time. A kept copy counts as current only when all four match and the read
  // came strictly more than two seconds after the modification.
  const REG_FILE_STAMP read{1, 2, 300, 10 * kS};
  const struct {
    const char* what;
    REG_FILE_STAMP now;
    std::int64_t nReadNs;
    bool bCurrent;
  } cases[] = {
      {"unchanged, read long after it was modified", read, 20 * kS, true},
      {"unchanged, read just over two seconds after", read, 12 * kS + 1, true},
      {"another file at the path", {1, 3, 300, 10 * kS}, 20 * kS, false},
      {"a file on another device", {9, 2, 300, 10 * kS}, 20 * kS, false},
      {"longer", {1, 2, 301, 10 * kS}, 20 * kS, false},
      {"modified a nanosecond later", {1, 2, 300, 10 * kS + 1}, 20 * kS, false},
      {"read in the tick it was modified in", read, 10 * kS + 1000000, false},
      {"read two seconds after, a coarse file system's tick", read, 12 * kS, false},
      {"modified after the read, by the clock (set back since)", read, 5 * kS, false},
  };
  // 12 s + 1 ns passes and 12 s fails: with the modification at 10 s, only a read later than the
  // two-second tick trusts the kept copy.
  for (const auto& c : cases) EXPECT_EQ(IsStampCurrent(read, c.now, c.nReadNs), c.bCurrent) << c.what;
}

TEST(SettingsStoreDecisions, TemporaryFilesNameTheirWriter) {
  // The name is the file name, the writer's process id and an eight-digit lowercase hex number, so
  // 0xbeef becomes 0000beef.
  EXPECT_EQ(TemporaryName("user.reg", 1234, 0xbeef), "user.reg.1234-0000beef.tmp");
  const struct {
    std::string name;
    std::optional<std::int64_t> writer;
  } cases[] = {
      {"user.reg.1234-0000beef.tmp", 1234},
      {TemporaryName("user.reg", 4194304, 0xffffffff), 4194304},
      {"user.reg", std::nullopt},
      {"user.reg.damaged-20240101120000", std::nullopt},
      {"user.reg.aBc123", std::nullopt},  // another writer's style of temporary name
      {"other.reg.1234-0000beef.tmp", std::nullopt},
      {"user.reg.-0000beef.tmp", std::nullopt},
      {"user.reg.0-0000beef.tmp", std::nullopt},
      {"user.reg.12a4-0000beef.tmp", std::nullopt},
      {"user.reg.1234-beef.tmp", std::nullopt},
      {"user.reg.1234-0000BEEF.tmp", std::nullopt},
      {"user.reg.1234-0000beef", std::nullopt},
      {"user.reg.1234-0000beef.tmp~", std::nullopt},
      {"user.reg.backup.tmp", std::nullopt},
  };
  // Only that exact pattern names a writer: a process id of zero, non-digits, short or uppercase
  // hex, or anything after .tmp yields no writer, and neither does another base name.
  for (const auto& c : cases) EXPECT_EQ(TemporaryWriter("user.reg", c.name), c.writer) << c.name;
}

// A temporary is stale once its writer has ended, at any age, or when it is more than a minute
// old; exactly sixty seconds still counts as in use.
TEST(SettingsStoreDecisions, ATemporaryFileIsLeftOverOnceItsWriterEndedOrAfterAMinute) {
  const struct {
    bool bWriterRunning;
    std::int64_t nAgeNs;
    bool bStale;
  } cases[] = {
      {false, 0, true},       {false, 3600 * kS, true}, {true, 0, false},
      {true, 59 * kS, false}, {true, 60 * kS, false},   {true, 60 * kS + 1, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(IsStaleTemporary(c.bWriterRunning, c.nAgeNs), c.bStale) << c.bWriterRunning << " " << c.nAgeNs;
}

// A settings file with other programs' keys around the profile's section.
QByteArray Filler(int nFirst, int nCount) {
  // Keys are numbered from nFirst, so two calls with adjacent ranges give the sections before and
  // after the profile's set without duplicate key names.
  QByteArray text;
  for (int i = nFirst; i < nFirst + nCount; ++i) {
    const QByteArray n = QByteArray::number(i);
    // The number is padded to five digits, so key 42 is K00042 and the last of 10000 is K09999.
    text += "\n[HKEY_CURRENT_USER\\Software\\Filler\\K" + n.rightJustified(5, '0') + "]\n\"Value\"=\"filler " + n + "\"\n";
    // Every third key also carries a comment line and a hex value, so a save must keep lines the
    // parser only passes through.
    if (i % 3 == 0) text += "; kept as it stands\n\"Bin\"=hex:0" + QByteArray::number(i % 10) + ",ff\n";
  }
  return text;
}

const char kHeader[] = "Windows Registry Editor Version 5.00\n";
// The profile's section, which WholeSet looks up and SetValues fills.
const char kSetSection[] = "[HKEY_CURRENT_USER\\Software\\Local AppWizard-Generated Applications\\Zelvo\\Kordani Zelvo]\n";

// The dialog's nine settings as reg_writer saves them, every one holding the number n.
QByteArray SetValues(int n) {
  const QByteArray text = QByteArray::number(n);
  // The dword lines hold n in eight hex digits: 100001 becomes 000186a1.
  const QByteArray dword = QByteArray::number(n, 16).rightJustified(8, '0');
  return "\"InputDevName\"=\"" + text + "\"\n\"OutputDevName\"=\"" + text + "\"\n\"MinToTray\"=dword:" + dword +
         "\n\"AutoRun\"=dword:" + dword + "\n\"AutoLoad\"=dword:" + dword + "\n\"OutputVolume\"=dword:" + dword +
         "\n\"Priority\"=dword:" + dword + "\n\"Format\"=dword:" + dword + "\n\"AutoLoadName\"=\"" + text + "\"\n";
}

// The one number all nine settings in the file hold; nullopt when the file does not parse or the set
// is not whole (a value missing, or values of two saves).
std::optional<int> WholeSet(const QByteArray& bytes) {
  const std::optional<REG_DOCUMENT> doc = ParseRegFile(bytes.toStdString());
  if (!doc) return std::nullopt;
  const REG_SECTION* pSection =
      doc->FindSection(L"HKEY_CURRENT_USER\\Software\\Local AppWizard-Generated Applications\\Zelvo\\Kordani Zelvo");
  if (!pSection) return std::nullopt;
  std::optional<int> n;
  int nValues = 0;
  for (const REG_LINE& line : pSection->lines) {
    if (!line.name) continue;
    // String values are read back as decimal numbers and dwords as their value, so both kinds of
    // line compare as the same n.
    const int nValue = line.type == REG_SZ ? std::stoi(line.text) : static_cast<int>(line.dword);
    // Values from two different saves disagree here, and the set is reported as not whole.
    if (n && *n != nValue) return std::nullopt;
    n = nValue;
    ++nValues;
  }
  // Exactly nine named values are required: a missing line or an extra one also gives nullopt.
  return nValues == 9 ? n : std::nullopt;
}

// Each test gets its own configuration folder.
class SettingsStore : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(m_dir.isValid());
    // XDG_CONFIG_HOME points at this test's folder, so every process started here reads and writes
    // Folder()/user.reg under it.
    UseFolder(m_dir.path());
  }
  void UseFolder(const QString& path) {
    m_strConfig = path;
    qputenv("XDG_CONFIG_HOME", path.toLocal8Bit());
  }
  QString Folder() const { return m_strConfig + "/zelvo"; }
  QString File() const { return Folder() + "/user.reg"; }
  QByteArray ReadFile() const {
    QFile file(File());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }
  void WriteFile(const QByteArray& bytes) const {
    QDir().mkpath(Folder());
    QFile file(File());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
  }
  // Hidden files are listed too, so a temporary whose name starts with a dot would still be found.
  QStringList Temporaries() const { return QDir(Folder()).entryList({"*.tmp"}, QDir::Files | QDir::Hidden); }
  static QString RegWriter() { return QCoreApplication::applicationDirPath() + "/reg_writer"; }

  struct CHILD {
    int nExit;
    QString out;
    QString err;
  };
  // Runs reg_writer to its end. Without write override, root is stripped of the capabilities that let
  // it write where its permissions say it may not (the tests run as root in CI).
  static CHILD RunWriter(const QStringList& args, bool bWithoutOverride = false) {
    QProcess child;
    // setpriv is only needed as root; for any other user the plain permissions already refuse the
    // write.
    if (bWithoutOverride && geteuid() == 0)
      child.start("setpriv", QStringList{"--inh-caps=-all", "--bounding-set=-all", RegWriter()} + args);
    else
      child.start(RegWriter(), args);
    EXPECT_TRUE(child.waitForFinished(60000)) << child.errorString().toStdString();
    // A crash or a kill is reported as exit code -1, so it can never pass as a success.
    return CHILD{child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1,
                 QString::fromUtf8(child.readAllStandardOutput()), QString::fromUtf8(child.readAllStandardError())};
  }

  QTemporaryDir m_dir;
  QString m_strConfig;
};

TEST_F(SettingsStore, TenThousandOtherKeysLoadAndSurviveASaveByteForByte) {
  const QByteArray before = Filler(0, 5000);
  const QByteArray after = Filler(5000, 5000);
  // The profile's section sits between 5000 filler keys before it and 5000 after it, holding the
  // set of number 100001.
  WriteFile(kHeader + before + "\n" + kSetSection + SetValues(100001) + after);
  const CHILD load = RunWriter({"load"});
  EXPECT_EQ(load.nExit, 0);
  for (const char* pszName : {"InputDevName", "OutputDevName", "MinToTray", "AutoRun", "AutoLoad", "OutputVolume", "Priority",
                              "Format", "AutoLoadName"})
    EXPECT_TRUE(load.out.contains(QString("%1=100001\n").arg(pszName))) << pszName;
  // reg_writer load saves the set of number 0 after reading.
  EXPECT_TRUE(load.out.contains("save=done"));
  // Byte for byte, only the nine values change: the filler text on both sides must come back
  // untouched.
  EXPECT_EQ(ReadFile(), kHeader + before + "\n" + kSetSection + SetValues(0) + after);

  HKEY hKey = nullptr;
  // K09999 is the last filler key, after the profile's section, so a value read from it shows the
  // whole file was parsed.
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Filler\\K09999", 0, KEY_READ, &hKey), ERROR_SUCCESS);
  wchar_t text[32] = {};
  DWORD cb = sizeof text;
  EXPECT_EQ(RegQueryValueExW(hKey, L"Value", nullptr, nullptr, reinterpret_cast<BYTE*>(text), &cb), ERROR_SUCCESS);
  EXPECT_STREQ(text, L"filler 9999");
  RegCloseKey(hKey);
}

TEST_F(SettingsStore, AChangeByAnotherProcessIsSeenByTheNextRead) {
  ASSERT_EQ(RunWriter({"save", "1", "1"}).nExit, 0);
  HKEY hKey = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Local AppWizard-Generated Applications\\Zelvo\\Kordani Zelvo", 0,
                          KEY_READ, &hKey),
            ERROR_SUCCESS);
  // Each call queries the same open key, so it shows whether reads through a kept handle see the
  // file as it is now.
  const auto priority = [&] {
    DWORD dwValue = 0, cb = sizeof dwValue;
    return RegQueryValueExW(hKey, L"Priority", nullptr, nullptr, reinterpret_cast<BYTE*>(&dwValue), &cb) == ERROR_SUCCESS
               ? std::optional<DWORD>(dwValue)
               : std::nullopt;
  };
  // The tests expect save 1 1 to leave the set 100001, and save 2 1 to leave 200001.
  EXPECT_EQ(priority(), 100001u);
  ASSERT_EQ(RunWriter({"save", "2", "1"}).nExit, 0);
  EXPECT_EQ(priority(), 200001u) << "replaced by another process";

  // Changed in place, to the same size, and given back its modification time, as a file system with
  // coarse time stamps leaves a change made in the tick of the last read.
  struct stat st {};
  ASSERT_EQ(stat(QFile::encodeName(File()).constData(), &st), 0);
  QByteArray bytes = ReadFile();
  // 00030d41 is 200001 in hex; only the last digit changes, so the file keeps its length.
  const QByteArray from = "\"Priority\"=dword:00030d41", to = "\"Priority\"=dword:00030d42";
  ASSERT_TRUE(bytes.contains(from));
  bytes.replace(from, to);
  {
    QFile file(File());
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_EQ(file.write(bytes), bytes.size());
  }
  // Setting back the old access and modification times leaves the stamp exactly as before the
  // edit.
  const timespec times[2] = {st.st_atim, st.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, QFile::encodeName(File()).constData(), times, 0), 0);
  // Device, file, length and time stamp all match, so only the rule that a read within two seconds
  // of the modification is not trusted makes the reader look again.
  EXPECT_EQ(priority(), 200002u) << "changed in place within the same time stamp";
  RegCloseKey(hKey);
}

TEST_F(SettingsStore, WithoutWriteAccessEveryValueLoadsAndASaveFailsLeavingTheFile) {
  const struct {
    const char* what;
    QFile::Permissions folder;
    QFile::Permissions file;
  } cases[] = {
      {"read-only folder", QFile::ReadOwner | QFile::ExeOwner, QFile::ReadOwner | QFile::WriteOwner},
      {"read-only file", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner, QFile::ReadOwner},
      {"both read-only", QFile::ReadOwner | QFile::ExeOwner, QFile::ReadOwner},
  };
  int nCase = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets a new folder, so the permissions of one case never reach the next.
    UseFolder(m_dir.path() + "/case" + QString::number(nCase++));
    WriteFile(kHeader + Filler(0, 100) + "\n" + kSetSection + SetValues(300001));
    const QByteArray stored = ReadFile();
    // The folder keeps its search permission in every case, so the file stays readable through the
    // path.
    ASSERT_TRUE(QFile::setPermissions(File(), c.file));
    ASSERT_TRUE(QFile::setPermissions(Folder(), c.folder));
    const CHILD load = RunWriter({"load"}, true);
    EXPECT_EQ(load.nExit, 0);
    EXPECT_EQ(load.out.count("=300001\n"), 9) << load.out.toStdString();
    EXPECT_TRUE(load.out.contains("save=failed\n")) << load.out.toStdString();
    EXPECT_TRUE(load.err.contains("reg_writer: the settings could not be written to " + File())) << load.err.toStdString();
    EXPECT_EQ(ReadFile(), stored);
    // The failed save must leave neither a temporary nor any other file beside user.reg.
    EXPECT_EQ(QDir(Folder()).entryList(QDir::Files | QDir::Hidden), QStringList{"user.reg"});
    // Write access is given back so the temporary folder can be removed at the end.
    QFile::setPermissions(Folder(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }
}

TEST_F(SettingsStore, ADamagedFileInAReadOnlyFolderGivesDefaultsAndIsNeverWrittenOver) {
  // The last dword is cut off at four digits, so the file does not parse.
  const QByteArray damaged = QByteArray(kHeader) + "\n" + kSetSection + "\"Priority\"=dword:0000";
  WriteFile(damaged);
  ASSERT_TRUE(QFile::setPermissions(Folder(), QFile::ReadOwner | QFile::ExeOwner));
  const CHILD load = RunWriter({"load"}, true);
  // With the file unreadable, Priority falls back to 4294967295, that is 0xffffffff, and the
  // device names to empty strings.
  EXPECT_TRUE(load.out.contains("Priority=4294967295\n")) << load.out.toStdString();
  EXPECT_TRUE(load.out.contains("InputDevName=\n")) << load.out.toStdString();
  EXPECT_TRUE(load.out.contains("save=failed\n"));
  // The damaged file cannot be moved aside in a read-only folder, so the program declines to write
  // over it and leaves it as it is.
  EXPECT_TRUE(load.err.contains("cannot be kept aside")) << load.err.toStdString();
  EXPECT_EQ(ReadFile(), damaged);
  QFile::setPermissions(Folder(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

TEST_F(SettingsStore, TwoProcessesSavingAtOnceLeaveOneWholeSet) {
  WriteFile(kHeader + Filler(0, 1000));
  for (int nRound = 1; nRound <= 30; ++nRound) {
    // Both writers get the same moment, 200 ms ahead, so that their saves overlap instead of
    // running one after the other.
    const QString at = QString::number(QDateTime::currentMSecsSinceEpoch() + 200);
    QProcess first, second;
    first.start(RegWriter(), {"save", "1", "5", at});
    second.start(RegWriter(), {"save", "2", "5", at});
    ASSERT_TRUE(first.waitForFinished(60000));
    ASSERT_TRUE(second.waitForFinished(60000));
    EXPECT_EQ(first.exitCode(), 0);
    EXPECT_EQ(second.exitCode(), 0);
    // Each saves its sets 1 to 5; the last save of one of them is in the file, whole.
    const std::optional<int> n = WholeSet(ReadFile());
    ASSERT_TRUE(n.has_value()) << "round " << nRound;
    // With the 1000 filler keys, the file must hold the fifth set of one writer, never a mix of
    // the two or a set cut short.
    EXPECT_TRUE(*n == 100005 || *n == 200005) << "round " << nRound << ": " << *n;
  }
}

TEST_F(SettingsStore, ASaveKilledAtAnyPointLeavesTheOldSetOrTheNewAndTheNextSaveLeavesNoTemporary) {
  WriteFile(kHeader + Filler(0, 3000) + "\n" + kSetSection + SetValues(1));
  // A fixed seed makes the kill delays, 10 to 99 ms, the same on every run.
  std::mt19937 random(7);
  int nKilledMidWrite = 0;
  for (int nRound = 1; nRound <= 50; ++nRound) {
    // The set before this round is known to be whole, because the previous round asserted it.
    const int nBefore = *WholeSet(ReadFile());
    QProcess writer;
    writer.start(RegWriter(), {"save", QString::number(nRound), "0"});
    ASSERT_TRUE(writer.waitForStarted());
    std::this_thread::sleep_for(std::chrono::milliseconds(10 + random() % 90));
    kill(static_cast<pid_t>(writer.processId()), SIGKILL);
    ASSERT_TRUE(writer.waitForFinished());
    const std::optional<int> n = WholeSet(ReadFile());
    ASSERT_TRUE(n.has_value()) << "round " << nRound;
    // Dividing by 100000 gives the writer's first argument, so any set this round's writer saved
    // is accepted as well as the old one.
    EXPECT_TRUE(*n == nBefore || *n / 100000 == nRound) << "round " << nRound << ": " << *n;
    // Counts the kills that left a temporary behind, to show how often the kill landed in the
    // middle of a write.
    if (!Temporaries().isEmpty()) ++nKilledMidWrite;

    HKEY hKey = nullptr;
    // A write through the registry API saves the file, and that save must clear the temporary of
    // the killed writer.
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\ZelvoTest", 0, nullptr, 0, KEY_WRITE, nullptr, &hKey, nullptr),
              ERROR_SUCCESS);
    const DWORD dwRound = static_cast<DWORD>(nRound);
    EXPECT_EQ(RegSetValueExW(hKey, L"Round", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dwRound), sizeof dwRound),
              ERROR_SUCCESS);
    RegCloseKey(hKey);
    EXPECT_TRUE(Temporaries().isEmpty()) << "round " << nRound << ": " << Temporaries().join(' ').toStdString();
    // That save touches another key only, so the profile's set must stay as it was after the kill.
    EXPECT_EQ(WholeSet(ReadFile()), n);
  }
  // The count is reported with the test's results; the test passes whatever it is.
  RecordProperty("killed_while_a_temporary_existed", nKilledMidWrite);
}

TEST_F(SettingsStore, ASaveRemovesTheTemporariesOfEndedWritersAndOldOnesOnly) {
  WriteFile(QByteArray(kHeader));
  QProcess ended;
  // The process id of a process that has already ended names a writer that is surely gone.
  ended.start("true", {});
  ASSERT_TRUE(ended.waitForStarted());
  const std::int64_t nEnded = ended.processId();
  ASSERT_TRUE(ended.waitForFinished());
  ASSERT_GT(nEnded, 0);
  const std::string own = TemporaryName("user.reg", getpid(), 1);
  const std::string ownOld = TemporaryName("user.reg", getpid(), 2);
  const std::string endedWriter = TemporaryName("user.reg", nEnded, 3);
  for (const std::string& name : {own, ownOld, endedWriter, std::string("user.reg.backup.tmp"), std::string("user.reg.aBc123")}) {
    QFile file(Folder() + "/" + QString::fromStdString(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }
  QFile old(Folder() + "/" + QString::fromStdString(ownOld));
  ASSERT_TRUE(old.open(QIODevice::ReadWrite));
  // Two minutes old: this temporary's writer, this process, is still running, but its age alone
  // makes it stale.
  ASSERT_TRUE(old.setFileTime(QDateTime::currentDateTime().addSecs(-120), QFileDevice::FileModificationTime));
  old.close();

  HKEY hKey = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\ZelvoTest", 0, nullptr, 0, KEY_WRITE, nullptr, &hKey, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(hKey);
  // Kept: the file, the two names that match no writer, and this process's fresh temporary; the
  // old one and the ended writer's are removed.
  QStringList expected{"user.reg", "user.reg.aBc123", "user.reg.backup.tmp", QString::fromStdString(own)};
  expected.sort();
  QStringList left = QDir(Folder()).entryList(QDir::Files | QDir::Hidden);
  left.sort();
  EXPECT_EQ(left, expected);
}

TEST_F(SettingsStore, ASaveKeepsTheFilesPermissionsAndWritesThroughASymbolicLink) {
  const QString target = m_dir.path() + "/dotfiles/zelvo.reg";
  QDir().mkpath(m_dir.path() + "/dotfiles");
  QDir().mkpath(Folder());
  {
    QFile file(target);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(kHeader);
  }
  ASSERT_TRUE(QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
  // user.reg is a symbolic link into another folder, with mode 0640 on its target.
  ASSERT_TRUE(QFile::link(target, File()));
  ASSERT_EQ(RunWriter({"save", "4", "1"}).nExit, 0);
  EXPECT_EQ(QFileInfo(File()).symLinkTarget(), target);
  QFile file(target);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(WholeSet(file.readAll()), 400001);
  struct stat st {};
  ASSERT_EQ(stat(QFile::encodeName(target).constData(), &st), 0);
  // The save replaces the link's target, not the link, and keeps its 0640 mode.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // No temporary is left beside the target either.
  EXPECT_EQ(QDir(m_dir.path() + "/dotfiles").entryList(QDir::Files | QDir::Hidden), QStringList{"zelvo.reg"});
}

TEST_F(SettingsStore, ATransactionsChangesReachTheFileTogetherAtCommit) {
  CWinApp* pApp = AfxGetApp();
  // The profile calls below use this key name, which keeps them apart from the dialog's settings.
  pApp->SetRegistryKey(L"ZelvoTest");
  ASSERT_TRUE(pApp->WriteProfileInt(L"S", L"A", 1));
  const QByteArray before = ReadFile();
  {
    CRegTransaction transaction;
    EXPECT_TRUE(pApp->WriteProfileInt(L"S", L"A", 2));
    EXPECT_TRUE(pApp->WriteProfileString(L"New section", L"B", L"two"));
    // Writes inside a transaction are queued, so reads still see the stored value 1.
    EXPECT_EQ(pApp->GetProfileInt(L"S", L"A", 0), 1u) << "reads see the file as stored";
    {
      // A nested transaction adds its writes to the outer one; its commit does not reach the file.
      CRegTransaction inner;
      EXPECT_TRUE(pApp->WriteProfileInt(L"S", L"C", 3));
      EXPECT_TRUE(inner.Commit()) << "joins the outer transaction";
    }
    // The file is unchanged until the outer transaction commits.
    EXPECT_EQ(ReadFile(), before);
    EXPECT_TRUE(transaction.Commit());
    EXPECT_EQ(pApp->GetProfileInt(L"S", L"A", 0), 2u);
    EXPECT_EQ(pApp->GetProfileString(L"New section", L"B", L""), CString(L"two"));
    EXPECT_EQ(pApp->GetProfileInt(L"S", L"C", 0), 3u);
    EXPECT_TRUE(pApp->WriteProfileInt(L"S", L"A", 4)) << "after the commit, writes go to the file at once";
    EXPECT_EQ(pApp->GetProfileInt(L"S", L"A", 0), 4u);
  }
  {
    // Not committed explicitly: leaving the scope commits it.
    CRegTransaction transaction;
    EXPECT_TRUE(pApp->WriteProfileInt(L"S", L"A", 5));
  }
  EXPECT_EQ(pApp->GetProfileInt(L"S", L"A", 0), 5u) << "committed as it ends";
}

TEST_F(SettingsStore, ATransactionThatCannotBeWrittenFailsAtCommitAndIsLogged) {
  // The configuration folder cannot be made where a file is.
  const QString blocked = m_dir.path() + "/not-a-folder";
  QFile file(blocked);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  UseFolder(blocked);
  CWinApp* pApp = AfxGetApp();
  pApp->SetRegistryKey(L"ZelvoTest");
  const CLogRecorder log;
  CRegTransaction transaction;
  // The write is only queued, so it succeeds even though the file cannot be written.
  EXPECT_TRUE(pApp->WriteProfileInt(L"S", L"A", 1)) << "queued";
  EXPECT_FALSE(transaction.Commit());
  EXPECT_TRUE(CLogRecorder::Logged("settings", "could not be written to " + File()))
      << CLogRecorder::Lines().join('\n').toStdString();
  // The failed commit must not have created anything under the blocked path.
  EXPECT_FALSE(QFileInfo::exists(m_dir.path() + "/not-a-folder/zelvo"));
}

}  // namespace
