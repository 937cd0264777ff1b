// The registry file: its format, and that no value is lost however it is written.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <random>

#include "platform/Platform.h"

namespace {

// Every well-formed text the tests build starts with this header line; the refused cases below
// show that an empty text or a REGEDIT4 header is not accepted.
const char kHeader[] = "Windows Registry Editor Version 5.00\n";

TEST(RegFile, RoundTripKeepsEscapesUnknownLinesAndTypes) {
  // The text mixes escaped quotes and backslashes, a letter encoded as two UTF-8 bytes, a hex
  // value continued on a second line after a trailing backslash, a comment line, a default value
  // and an empty section; WriteRegFile must give it back byte for byte.
  const std::string text = std::string(kHeader) +
                           "\n"
                           "[HKEY_CURRENT_USER\\Software\\A]\n"
                           "\"Name\"=\"Speakers \\\"A\\\" \\\\ 2 \xc5\xbdluva\"\n"
                           "\"Num\"=dword:ffffffff\n"
                           "\"Bin\"=hex:01,02,\\\n"
                           "  03,04\n"
                           "; a comment\n"
                           "@=\"default\"\n"
                           "\n"
                           "[HKEY_CURRENT_USER\\Software\\Empty]\n";
  const std::optional<REG_DOCUMENT> doc = ParseRegFile(text);
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ(WriteRegFile(*doc), text);
  REG_DOCUMENT copy = *doc;
  // The lower-case path still finds the section: section paths compare without regard to case.
  REG_SECTION* pSection = copy.FindSection(L"hkey_current_user\\software\\a");
  ASSERT_NE(pSection, nullptr);
  EXPECT_EQ(FindValue(*pSection, L"NAME")->text, L"Speakers \"A\" \\ 2 \u017Dluva");
  EXPECT_EQ(FindValue(*pSection, L"Num")->dword, 0xFFFFFFFFu);
  // A plain hex value reads back as REG_NONE, yet it still round-trips unchanged above.
  EXPECT_EQ(FindValue(*pSection, L"Bin")->type, REG_NONE);
  EXPECT_NE(copy.FindSection(L"HKEY_CURRENT_USER\\Software\\Empty"), nullptr);
}

TEST(RegFile, DamagedTextIsRefused) {
  // In order: no text, a wrong header, an unclosed bracket, a value before any section, a string
  // cut at the end of the text, one cut at the end of a line, a dword of fewer than eight digits,
  // a non-hex digit, text after the closing quote, a line of no known form, and a byte that is not
  // valid UTF-8.
  const std::string damaged[] = {
      "",
      "REGEDIT4\n",
      std::string(kHeader) + "[HKEY_CURRENT_USER\\Software\\A\n",
      std::string(kHeader) + "\"Orphan\"=dword:00000001\n",
      std::string(kHeader) + "[K]\n\"Cut\"=\"Spea",
      std::string(kHeader) + "[K]\n\"Cut\"=\"Spea\n",
      std::string(kHeader) + "[K]\n\"N\"=dword:123\n",
      std::string(kHeader) + "[K]\n\"N\"=dword:0000000g\n",
      std::string(kHeader) + "[K]\n\"N\"=\"a\"junk\n",
      std::string(kHeader) + "[K]\ngarbage\n",
      std::string(kHeader) + "[K]\n\"N\"=\"\xff\"\n",
  };
  // Streaming the text names the failing case in the test's output.
  for (const std::string& text : damaged) EXPECT_FALSE(ParseRegFile(text).has_value()) << text;
}

// EqualNoCase and comparing the two FoldCase results must agree on every case, non-ASCII letters
// among them.
TEST(RegFile, NamesCompareByUnicodeUpperCase) {
  const struct {
    const wchar_t* a;
    const wchar_t* b;
    bool bEqual;
  } cases[] = {
      {L"Software\\Zelvo", L"SOFTWARE\\zelvo", true},
      {L"\u017Eluva", L"\u017Dluva", true},      // Latin extended: z and Z with caron
      {L"\u0161\u0107", L"\u0160\u0106", true},  // s and c with caron and acute
      {L"\u03C9", L"\u03A9", true},              // Greek omega
      {L"Software\\Zelvo", L"Software\\Zelvo2", false},
      {L"K00001", L"K00002", false},
      {L"", L"", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EqualNoCase(c.a, c.b), c.bEqual) << QString::fromWCharArray(c.a).toStdString();
    EXPECT_EQ(FoldCase(c.a) == FoldCase(c.b), c.bEqual) << QString::fromWCharArray(c.a).toStdString();
  }
}

// A key exists when a section's path equals it or a section lies below it, matched at whole path
// components, so the prefix Co\Ap and the longer Section2 do not count.
TEST(RegFile, AKeyExistsWithItsSectionOrASectionBelowIt) {
  REG_DOCUMENT doc;
  doc.AddSection(L"HKEY_CURRENT_USER\\Software\\Co\\App\\Section");
  doc.AddSection(L"HKEY_CURRENT_USER\\Software\\Other");
  const struct {
    const wchar_t* path;
    bool bExists;
  } cases[] = {
      {L"HKEY_CURRENT_USER\\Software\\Co\\App\\Section", true},
      {L"hkey_current_user\\software\\co\\app", true},
      {L"HKEY_CURRENT_USER\\Software\\Co", true},
      {L"HKEY_CURRENT_USER\\Software", true},
      {L"HKEY_CURRENT_USER", true},
      {L"HKEY_CURRENT_USER\\Software\\Co\\App\\Section\\Below", false},
      {L"HKEY_CURRENT_USER\\Software\\Co\\Ap", false},
      {L"HKEY_CURRENT_USER\\Software\\Othe", false},
      {L"HKEY_CURRENT_USER\\Software\\Co\\App\\Section2", false},
  };
  for (const auto& c : cases) EXPECT_EQ(doc.HasKey(c.path), c.bExists) << QString::fromWCharArray(c.path).toStdString();
  // HasKey only looks: the nine lookups added no section.
  EXPECT_EQ(doc.Sections().size(), 2u);
  // Adding a path that differs only in case returns the existing second section instead of
  // appending a third.
  EXPECT_EQ(&doc.AddSection(L"hkey_current_user\\software\\OTHER"), &doc.Sections()[1]) << "an existing section is reused";
}

TEST(RegFile, ASectionGivenTwiceIsOneAndTheLastOfAValueGivenTwiceCounts) {
  const std::string text = std::string(kHeader) +
                           "\n[HKEY_CURRENT_USER\\A]\n\"N\"=dword:00000001\n\"S\"=\"one\"\n"
                           "\n[HKEY_CURRENT_USER\\B]\n"
                           "\n[hkey_current_user\\a]\n\"n\"=dword:00000002\n";
  // The second header of A merges into the first: the later "n" replaces "N" at its place before
  // "S" and takes its spelling, and the repeated header and its blank line are not written again.
  std::optional<REG_DOCUMENT> doc = ParseRegFile(text);
  ASSERT_TRUE(doc.has_value());
  ASSERT_EQ(doc->Sections().size(), 2u);
  REG_SECTION* pSection = doc->FindSection(L"HKEY_CURRENT_USER\\A");
  ASSERT_NE(pSection, nullptr);
  EXPECT_EQ(FindValue(*pSection, L"N")->dword, 2u);
  EXPECT_EQ(WriteRegFile(*doc), std::string(kHeader) +
                                    "\n[HKEY_CURRENT_USER\\A]\n\"n\"=dword:00000002\n\"S\"=\"one\"\n\n"
                                    "[HKEY_CURRENT_USER\\B]\n\n");
}

// Correctness at a size where searching for each section and value would take minutes.
TEST(RegFile, TenThousandSectionsAndValuesReadAndWriteBackUnchanged) {
  std::string text = std::string(kHeader);
  // The section names run K00000 to K09999: for i = 42, 100042 becomes "100042", and dropping its
  // first digit leaves "00042".
  for (int i = 0; i < 10000; ++i)
    text += "\n[HKEY_CURRENT_USER\\Software\\Filler\\K" + std::to_string(100000 + i).substr(1) + "]\n\"Value\"=\"" +
            std::to_string(i) + "\"\n";
  text += "\n[HKEY_CURRENT_USER\\Software\\Wide]\n";
  for (int i = 0; i < 10000; ++i)
    text += "\"V" + std::to_string(i) + "\"=dword:" + QByteArray::number(i, 16).rightJustified(8, '0').toStdString() + "\n";
  std::optional<REG_DOCUMENT> doc = ParseRegFile(text);
  ASSERT_TRUE(doc.has_value());
  // 10000 filler sections plus Wide.
  EXPECT_EQ(doc->Sections().size(), 10001u);
  EXPECT_EQ(WriteRegFile(*doc), text);
  const REG_SECTION* pLast = doc->FindSection(L"hkey_current_user\\software\\filler\\k09999");
  ASSERT_NE(pLast, nullptr);
  EXPECT_EQ(FindValue(*pLast, L"value")->text, L"9999");
  const REG_SECTION* pWide = doc->FindSection(L"HKEY_CURRENT_USER\\Software\\Wide");
  ASSERT_NE(pWide, nullptr);
  // One line entry for each value line in Wide.
  EXPECT_EQ(pWide->lines.size(), 10000u);
  EXPECT_EQ(FindValue(*pWide, L"v9999")->dword, 9999u);
}

// Each test gets its own configuration folder.
class Registry : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(m_dir.isValid());
    // The registry's file is looked for under this variable, so each test starts from an empty
    // temporary folder; File() is the path the tests expect it at.
    qputenv("XDG_CONFIG_HOME", m_dir.path().toLocal8Bit());
  }
  QString File() const { return m_dir.path() + "/zelvo/user.reg"; }
  QByteArray ReadFile() const {
    QFile file(File());
    // An absent or unreadable file reads as empty.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }
  void WriteFile(const QByteArray& bytes) const {
    QDir().mkpath(m_dir.path() + "/zelvo");
    QFile file(File());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
  }
  // The same key reg_writer writes, so values set by the child processes can be read back here.
  static HKEY Key() {
    HKEY hKey = nullptr;
    EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\ZelvoTest\\Key", 0, nullptr, 0, KEY_WRITE, nullptr, &hKey, nullptr),
              ERROR_SUCCESS);
    return hKey;
  }
  // Gives nullopt when the value is missing or not a REG_DWORD.
  static std::optional<DWORD> ReadDword(HKEY hKey, const wchar_t* pszName) {
    DWORD dwType = 0, dwValue = 0, cb = sizeof(dwValue);
    if (RegQueryValueExW(hKey, pszName, nullptr, &dwType, reinterpret_cast<BYTE*>(&dwValue), &cb) != ERROR_SUCCESS ||
        dwType != REG_DWORD)
      return std::nullopt;
    return dwValue;
  }
  // The helper program is expected beside the test binary.
  static QString RegWriter() { return QCoreApplication::applicationDirPath() + "/reg_writer"; }

  QTemporaryDir m_dir;
};

TEST_F(Registry, DamagedFileIsKeptAsideAndDefaultsFollow) {
  // The string value is cut off before its closing quote, so the file does not parse.
  const QByteArray damaged = QByteArray(kHeader) + "[HKEY_CURRENT_USER\\Software\\ZelvoTest\\Key]\n\"Cut\"=\"Spea";
  WriteFile(damaged);
  HKEY hKey = Key();
  EXPECT_FALSE(ReadDword(hKey, L"Cut").has_value());
  // Opening the key moved the damaged file aside as user.reg.damaged-something, byte for byte
  // unchanged, and the cut value reads as missing.
  const QStringList aside = QDir(m_dir.path() + "/zelvo").entryList({"user.reg.damaged-*"});
  ASSERT_EQ(aside.size(), 1);
  QFile kept(m_dir.path() + "/zelvo/" + aside[0]);
  ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
  EXPECT_EQ(kept.readAll(), damaged);
  // A second damaged file is kept under another name, never over the first.
  WriteFile(damaged);
  EXPECT_FALSE(ReadDword(hKey, L"Cut").has_value());
  EXPECT_EQ(QDir(m_dir.path() + "/zelvo").entryList({"user.reg.damaged-*"}).size(), 2);
  const DWORD dwValue = 5;
  EXPECT_EQ(RegSetValueExW(hKey, L"N", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dwValue), 4), ERROR_SUCCESS);
  // After a write the file exists again and parses.
  EXPECT_TRUE(ParseRegFile(ReadFile().toStdString()).has_value());
  RegCloseKey(hKey);
}

TEST_F(Registry, ConcurrentWritersLoseNothing) {
  std::vector<std::unique_ptr<QProcess>> writers;
  // Four processes each make 60 separate changes at the same time; the test fails if any writer's
  // save dropped a value another one wrote.
  for (int i = 0; i < 4; ++i) {
    writers.push_back(std::make_unique<QProcess>());
    writers.back()->start(RegWriter(), {"values", QString("w%1_").arg(i), "60"});
  }
  for (auto& pWriter : writers) {
    ASSERT_TRUE(pWriter->waitForFinished(60000));
    EXPECT_EQ(pWriter->exitCode(), 0);
  }
  HKEY hKey = Key();
  for (int i = 0; i < 4; ++i)
    for (int n = 0; n < 60; ++n) {
      const std::wstring name = L"w" + std::to_wstring(i) + L"_" + std::to_wstring(n);
      EXPECT_EQ(ReadDword(hKey, name.c_str()), std::optional<DWORD>(static_cast<DWORD>(n))) << name;
    }
  RegCloseKey(hKey);
}

TEST_F(Registry, AWriterKilledMidWriteLeavesTheOldFileOrTheNew) {
  HKEY hKey = Key();
  const DWORD dwKeep = 1234;
  ASSERT_EQ(RegSetValueExW(hKey, L"Keep", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dwKeep), 4), ERROR_SUCCESS);
  // A fixed seed repeats the same kill times on every run.
  std::mt19937 random(42);
  for (int round = 0; round < 15; ++round) {
    QProcess writer;
    writer.start(RegWriter(), {"big", "big", "3"});
    ASSERT_TRUE(writer.waitForStarted());
    // 20 to 99 milliseconds, as random() % 80 ranges from 0 to 79.
    std::this_thread::sleep_for(std::chrono::milliseconds(20 + random() % 80));
    kill(static_cast<pid_t>(writer.processId()), SIGKILL);
    writer.waitForFinished();
    const std::optional<REG_DOCUMENT> doc = ParseRegFile(ReadFile().toStdString());
    // Whenever the writer dies, the file must still parse, and the value set before the rounds
    // must survive.
    ASSERT_TRUE(doc.has_value()) << "round " << round;
    EXPECT_EQ(ReadDword(hKey, L"Keep"), std::optional<DWORD>(dwKeep));
  }
  // No round left a file that a later open took for damaged.
  EXPECT_TRUE(QDir(m_dir.path() + "/zelvo").entryList({"user.reg.damaged-*"}).isEmpty());
  RegCloseKey(hKey);
}

TEST_F(Registry, ValueOfAnotherTypeReadsAsMissingThroughTheProfile) {
  CWinApp* pApp = AfxGetApp();
  pApp->SetRegistryKey(L"Co");
  // SetRegistryKey("Co") puts the profile's sections under Software\Co\<app name>, so S is looked
  // up in this section.
  const std::wstring section = L"[HKEY_CURRENT_USER\\Software\\Co\\" + std::wstring(pApp->m_pszAppName) + L"\\S]\n";
  WriteFile(QByteArray(kHeader) + "\n" + QString::fromStdWString(section).toUtf8() +
            "\"Num\"=\"high\"\n\"Text\"=dword:00000001\n\"Bin\"=hex:01\n");
  // Each value has a type other than the one asked for: the profile returns the caller's default
  // instead of converting.
  EXPECT_EQ(pApp->GetProfileInt(L"S", L"Num", 3), 3u);
  EXPECT_EQ(pApp->GetProfileString(L"S", L"Text", L"dflt"), CString(L"dflt"));
  EXPECT_EQ(pApp->GetProfileInt(L"S", L"Bin", 7), 7u);
  EXPECT_TRUE(pApp->WriteProfileInt(L"S", L"Num", -1));
  // -1 is stored as the dword ffffffff; GetProfileInt returns it unsigned, and the cast gives -1
  // back.
  EXPECT_EQ(static_cast<int>(pApp->GetProfileInt(L"S", L"Num", 3)), -1);
  // The rewrite changed only Num, and the other two values keep their lines and order.
  EXPECT_TRUE(ReadFile().contains("\"Num\"=dword:ffffffff\n\"Text\"=dword:00000001\n\"Bin\"=hex:01\n"));
}

}  // namespace
