// Path texts: splitting, unquoting, the program path of the log-on entry, and how the platform finds
// the file a Windows-shaped path names.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cerrno>
#include <string>

#include "desktop/Path.h"
#include "platform/SystemPath.h"
#include "ui/ZelvoDlg.h"

namespace {

std::wstring Repeat(wchar_t c, size_t n) { return std::wstring(n, c); }

// Each result keeps the text through its last separator, with slashes turned to backslashes and an
// enclosing pair of quotes taken off. A text with no separator gives nothing unless it is a bare
// drive. The long cases are 259 characters, which is kept, and 260, which gives nothing; a
// 254-character directory or a 256-character name also gives nothing.
TEST(Path, DriveAndDirectoryOfPathTexts) {
  const std::pair<std::wstring, std::wstring> cases[] = {
      {L"E:\\Tools\\x.exe", L"E:\\Tools\\"},
      {L"E:\\Tools\\", L"E:\\Tools\\"},
      {L"E:\\Tools", L"E:\\"},
      {L"\\\\server\\share\\file.txt", L"\\\\server\\share\\"},
      {L"E:/a/b/c.txt", L"E:\\a\\b\\"},
      {L"/opt/zelvo/Zelvo", L"\\opt\\zelvo\\"},
      {L"a\\b\\c", L"a\\b\\"},
      {L"\"E:\\Program Files\\x.exe\"", L"E:\\Program Files\\"},
      {L"\"E:\\Tools\\", L"\"E:\\Tools\\"},  // one quote only: kept
      {L"\"\"", L""},
      {L"", L""},
      {L"x.exe", L""},
      {L"C:", L"C:"},
      // The longest text a path may be, and one longer.
      {L"\\" + Repeat(L'd', 253) + L"\\" + Repeat(L'f', 4), L"\\" + Repeat(L'd', 253) + L"\\"},
      {L"\\" + Repeat(L'd', 253) + L"\\" + Repeat(L'f', 5), L""},
      // A directory or a file name longer than a part may be.
      {L"\\" + Repeat(L'd', 254) + L"\\", L""},
      {L"\\" + Repeat(L'f', 256), L""},
  };
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(CPath(text.c_str()).GetDriveAndDirectory().str(), expected) << QString::fromStdWString(text).toStdString();
}

// The name is upper-cased and given .EXE unless it already ends in it, so Zelvo.ExE.old gains a
// second one. The ö keeps its case. An empty folder leaves a lone backslash, and a 301-character
// folder gives an empty path.
TEST(Path, ProgramPathIsTheFolderWithTheNameUpperCasedAsExe) {
  struct Case {
    std::wstring folder;
    const wchar_t* pszName;
    std::wstring expected;
  };
  const Case cases[] = {
      {L"/opt/zelvo", L"Zelvo", L"\\opt\\zelvo\\ZELVO.EXE"},
      {L"E:\\Tools", L"Zelvo", L"E:\\Tools\\ZELVO.EXE"},
      {L"D:\\", L"Zelvo", L"D:\\ZELVO.EXE"},
      {L"", L"Zelvo", L"\\ZELVO.EXE"},
      {L"/home/ana/My Tools", L"Zelvo", L"\\home\\ana\\My Tools\\ZELVO.EXE"},
      {L"E:\\Tools", L"zelvo.exe", L"E:\\Tools\\ZELVO.EXE"},
      {L"E:\\Tools", L"Zelvo.ExE.old", L"E:\\Tools\\ZELVO.EXE.OLD"},
      {L"/opt", L"zelvö", L"\\opt\\ZELVö.EXE"},
      {L"/" + Repeat(L'd', 300), L"Zelvo", L""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ProgramPathFor(c.folder.c_str(), c.pszName).str(), c.expected) << QString::fromStdWString(c.folder).toStdString();
}

TEST(Path, ProgramPathNamesTheProgramFileWhateverTheCurrentDirectory) {
  const QString program = QFile::symLinkTarget("/proc/self/exe");
  std::wstring expected = QDir::toNativeSeparators(QFileInfo(program).path()).toStdWString();
  std::replace(expected.begin(), expected.end(), L'/', L'\\');
  expected += L"\\" + QFileInfo(program).fileName().toUpper().toStdWString() + L".EXE";
  // The current directory is moved so that a result built from it would differ, and is put back
  // before the checks, so a failure leaves it as it was.
  const QString previous = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(QDir::tempPath()));
  CZelvoDlg dlg;
  const CString path = dlg.GetProgramPath();
  QDir::setCurrent(previous);
  EXPECT_EQ(path.str(), expected);
  // The platform finds the program itself from it.
  EXPECT_EQ(AfxSystemPath(path.str()), program);
}

TEST(Path, SplitPathKeepsTheRuntimeLibrarysContract) {
  wchar_t drive[3], dir[8], name[8], ext[8];
  EXPECT_EQ(_wsplitpath_s(L"C:\\ab\\cd.txt", drive, 3, dir, 8, name, 8, ext, 8), 0);
  EXPECT_EQ(std::wstring(drive) + L"|" + dir + L"|" + name + L"|" + ext, L"C:|\\ab\\|cd|.txt");
  // Parts that are not wanted.
  EXPECT_EQ(_wsplitpath_s(L"C:\\ab\\cd.txt", nullptr, 0, dir, 8, nullptr, 0, nullptr, 0), 0);
  EXPECT_EQ(std::wstring(dir), L"\\ab\\");
  // A part that does not fit empties them all.
  EXPECT_EQ(_wsplitpath_s(L"C:\\abcdefgh\\cd.txt", drive, 3, dir, 8, name, 8, ext, 8), ERANGE);
  EXPECT_EQ(std::wstring(drive) + dir + name + ext, L"");
  EXPECT_EQ(_wsplitpath_s(nullptr, drive, 3, dir, 8, name, 8, ext, 8), EINVAL);
  EXPECT_EQ(_wsplitpath_s(L"x", nullptr, 3, dir, 8, name, 8, ext, 8), EINVAL);
}

TEST(Path, UnquoteTakesOffOnlyAnEnclosingPair) {
  const std::pair<std::wstring, std::wstring> cases[] = {
      {L"\"a b\"", L"a b"}, {L"\"\"", L""},           {L"\"a", L"\"a"}, {L"a\"", L"a\""},
      {L"\"", L"\""},       {L"\"\"a\"\"", L"\"a\""}, {L"", L""},
  };
  // True comes back only when a pair was taken off. Only the first and last characters count, so
  // the outer pair of ""a"" leaves "a".
  for (const auto& [text, expected] : cases) {
    std::wstring buffer = text;
    EXPECT_EQ(PathUnquoteSpacesW(buffer.data()), text != expected);
    EXPECT_EQ(std::wstring(buffer.c_str()), expected);
  }
}

TEST(Path, CurrentDirectoryAndProgramFileTellTheSizeTheyNeed) {
  const std::wstring current = QDir::currentPath().toStdWString();
  wchar_t small[2];
  // A buffer that is too small returns the length plus one for the zero; one that is big enough
  // returns the length alone. GetModuleFileNameW instead fills all four places and returns four.
  EXPECT_EQ(GetCurrentDirectoryW(2, small), current.size() + 1);
  std::wstring buffer(current.size() + 1, L'\0');
  EXPECT_EQ(GetCurrentDirectoryW(static_cast<DWORD>(buffer.size()), buffer.data()), current.size());
  EXPECT_EQ(std::wstring(buffer.c_str()), current);

  wchar_t module[4];
  EXPECT_EQ(GetModuleFileNameW(nullptr, module, 4), 4u);
  EXPECT_EQ(std::wstring(module), QFile::symLinkTarget("/proc/self/exe").left(3).toStdWString());
}

TEST(SystemPath, WindowsShapedPathsFindTheFileByNameWithoutCaseAndExe) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  ASSERT_TRUE(QDir(dir.path()).mkpath("Opt Dir/Sub"));
  for (const char* pszName : {"Opt Dir/Zelvo", "Opt Dir/tool.exe", "Opt Dir/Sub/Run"}) {
    QFile file(dir.filePath(pszName));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }
  const std::wstring root = QDir::toNativeSeparators(dir.path()).replace('/', '\\').toStdWString();
  const QString base = dir.path();
  // Parts match without regard to case. A trailing .EXE is dropped when only the bare name exists,
  // and kept for tool.exe. The Z: drive is ignored, and a path that finds nothing keeps its text
  // with slashes.
  const std::pair<std::wstring, QString> cases[] = {
      {root + L"\\OPT DIR\\ZELVO.EXE", base + "/Opt Dir/Zelvo"}, {L"Z:" + root + L"\\opt dir\\zelvo", base + "/Opt Dir/Zelvo"},
      {root + L"/Opt Dir/TOOL.EXE", base + "/Opt Dir/tool.exe"}, {root + L"\\opt dir\\sub\\run.exe", base + "/Opt Dir/Sub/Run"},
      {root + L"\\Missing\\X.EXE", base + "/Missing/X.EXE"},
  };
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(AfxSystemPath(text), expected) << QString::fromStdWString(text).toStdString();
}

TEST(SystemPath, CommandLinesSplitAsWindowsSplitsThem) {
  // Whitespace runs, tabs included, separate words. Three backslashes before a quote give one
  // backslash and a literal quote. A doubled quote inside quotes gives one quote, and an empty
  // pair gives an empty word.
  const std::pair<std::wstring, QStringList> cases[] = {
      {L"\"C:\\Program Files\\x.exe\" -a \"b c\"", {"C:\\Program Files\\x.exe", "-a", "b c"}},
      {L"  /usr/bin/tool   one\ttwo ", {"/usr/bin/tool", "one", "two"}},
      {L"\"C:\\dir\\\" arg", {"C:\\dir\\", "arg"}},
      {L"p a\\\\\\\"b \"c\\\\\" d\\e", {"p", "a\\\"b", "c\\", "d\\e"}},
      {L"p \"say \"\"hi\"\"\"", {"p", "say \"hi\""}},
      {L"p \"\"", {"p", ""}},
      {L"", {}},
      {L"   ", {}},
  };
  for (const auto& [line, expected] : cases)
    EXPECT_EQ(AfxSplitCommandLine(line), expected) << QString::fromStdWString(line).toStdString();
}

}  // namespace
