/*
 * Turns the Windows-style paths and command lines the program writes into paths and argument lists
 * for this system. AfxSystemPath walks a path one name at a time from the root or the current
 * directory, using MatchEntry to find each name's spelling on disk. AfxCommandWords first tries
 * the whole line as one file, then falls back to the words of AfxSplitCommandLine and maps a first
 * word that is a path.
 */
#include "platform/SystemPath.h"

#include <QDir>
#include <QFileInfo>

#include "platform/Paths.h"

namespace {

// The entry of a folder that a name stands for: the name itself, else one equal without regard to case.
QString MatchEntry(const QString& folder, const QString& name) {
  // The exact name wins when it exists, which also lets "." and ".." pass, since the listing below
  // leaves them out. Otherwise the first listed entry that is equal without regard to case is
  // taken, and an empty result means no match.
  if (QFileInfo::exists(folder + QLatin1Char('/') + name)) return name;
  const QStringList entries = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
  for (const QString& entry : entries)
    if (entry.compare(name, Qt::CaseInsensitive) == 0) return entry;
  return {};
}

}  // namespace

QString AfxSystemPath(const std::wstring& path) {
  QString text = QString::fromStdWString(path);
  text.replace(QLatin1Char('\\'), QLatin1Char('/'));
  // A drive letter and colon are dropped, so "C:\Tools\a.exe" becomes "/Tools/a.exe"; "C:" alone
  // becomes empty and is returned as is.
  if (text.size() >= 2 && text[1] == QLatin1Char(':') && text[0].isLetter()) text = text.mid(2);
  if (text.isEmpty()) return text;
  const bool bAbsolute = text.startsWith(QLatin1Char('/'));
  QString folder = bAbsolute ? QStringLiteral("/") : QDir::currentPath();
  const QStringList names = text.split(QLatin1Char('/'), Qt::SkipEmptyParts);
  for (qsizetype i = 0; i < names.size(); ++i) {
    QString entry = MatchEntry(folder, names[i]);
    // NAME.EXE stands for NAME when only that exists.
    if (entry.isEmpty() && i == names.size() - 1 && names[i].endsWith(QLatin1String(".exe"), Qt::CaseInsensitive))
      entry = MatchEntry(folder, names[i].chopped(4));
    // At the first name that matches nothing, the rest is not looked up: the path keeps the
    // caller's spelling, made absolute against the current directory when relative.
    if (entry.isEmpty()) return bAbsolute ? text : QDir::current().absoluteFilePath(text);
    folder = QDir(folder).filePath(entry);
  }
  return folder;
}

QStringList AfxSplitCommandLine(const std::wstring& commandLine) {
  const QString line = QString::fromStdWString(commandLine);
  QStringList words;
  qsizetype i = 0;
  const auto skipBlanks = [&] {
    while (i < line.size() && (line[i] == QLatin1Char(' ') || line[i] == QLatin1Char('\t'))) ++i;
  };
  skipBlanks();
  if (i >= line.size()) return words;
  // The program's name: backslashes are literal, and quotes only group.
  QString program;
  bool bQuoted = false;
  for (; i < line.size(); ++i) {
    if (line[i] == QLatin1Char('"'))
      bQuoted = !bQuoted;
    else if (!bQuoted && (line[i] == QLatin1Char(' ') || line[i] == QLatin1Char('\t')))
      break;
    else
      program += line[i];
  }
  words << program;
  for (;;) {
    skipBlanks();
    if (i >= line.size()) break;
    QString word;
    bQuoted = false;
    while (i < line.size() && (bQuoted || (line[i] != QLatin1Char(' ') && line[i] != QLatin1Char('\t')))) {
      qsizetype nBackslashes = 0;
      while (i < line.size() && line[i] == QLatin1Char('\\')) ++nBackslashes, ++i;
      if (i < line.size() && line[i] == QLatin1Char('"')) {
        word += QString(nBackslashes / 2, QLatin1Char('\\'));
        if (nBackslashes % 2) {
          word += QLatin1Char('"');
        } else if (bQuoted && i + 1 < line.size() && line[i + 1] == QLatin1Char('"')) {
          word += QLatin1Char('"');  // "" inside quotes is a literal quote
          ++i;
        } else {
          bQuoted = !bQuoted;
        }
        ++i;
      } else {
        word += QString(nBackslashes, QLatin1Char('\\'));
        if (i < line.size() && (bQuoted || (line[i] != QLatin1Char(' ') && line[i] != QLatin1Char('\t')))) word += line[i++];
      }
    }
    words << word;
  }
  return words;
}

QStringList AfxCommandWords(const std::wstring& commandLine) {
  std::wstring whole = commandLine;
  // Only a copy is unquoted, so when the whole line names no file, commandLine is still split as
  // given.
  PathUnquoteSpacesW(whole.data());
  const QString file = AfxSystemPath(whole.c_str());
  if (!file.isEmpty() && QFileInfo(file).isFile()) return {file};
  QStringList words = AfxSplitCommandLine(commandLine);
  if (words.isEmpty() || words.front().isEmpty()) return {};
  const QString& program = words.front();
  if (program.contains(QLatin1Char('/')) || program.contains(QLatin1Char('\\')) || program.contains(QLatin1Char(':')))
    words.front() = AfxSystemPath(program.toStdWString());
  return words;
}
