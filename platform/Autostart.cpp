#include "platform/Autostart.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryFile>
#include <algorithm>
#include <cwchar>

#include "platform/Registry.h"
#include "platform/SystemPath.h"

namespace {

// The line that marks an entry as written here; entries without it belong to someone else.
constexpr char kMarker[] = "X-Registry-Run-Value=";

enum class ENTRY { Missing, Ours, Foreign };

QString AutostartFolder(RUN_SCOPE scope) {
  // Relative paths in these variables are not valid and are ignored.
  if (scope == RUN_SCOPE::User) {
    const QString home = qEnvironmentVariable("XDG_CONFIG_HOME");
    return (QDir::isAbsolutePath(home) ? home : QDir::homePath() + QStringLiteral("/.config")) + QStringLiteral("/autostart");
  }
  QStringList dirs = qEnvironmentVariable("XDG_CONFIG_DIRS").split(QLatin1Char(':'), Qt::SkipEmptyParts);
  dirs.removeIf([](const QString& dir) { return !QDir::isAbsolutePath(dir); });
  return (dirs.isEmpty() ? QStringLiteral("/etc/xdg") : dirs.front()) + QStringLiteral("/autostart");
}

// The folder when it exists, else its nearest ancestor that does, in which the missing folders
// would be made.
QFileInfo NearestExisting(const QString& folder) {
  QFileInfo place(QDir::cleanPath(folder));
  while (!place.exists() && !place.isSymLink() && place.path() != place.filePath()) place = QFileInfo(place.path());
  return place;
}

// Tries what writing needs rather than reading permission bits, which do not bind root and do not
// show a read-only file system. A missing folder is tried where it would be made, so that asking
// creates nothing.
bool TakesNewFile(const QString& folder) {
  const QFileInfo place = NearestExisting(folder);
  QTemporaryFile probe(place.filePath() + QStringLiteral("/.probe-XXXXXX"));
  return place.isDir() && probe.open();
}

bool HasControl(const QString& text) {
  return std::any_of(text.begin(), text.end(), [](QChar c) { return c.category() == QChar::Other_Control; });
}

// A value name that can be a file name of its own in the folder.
bool IsEntryName(const QString& name) { return !name.isEmpty() && !name.contains(QLatin1Char('/')) && !HasControl(name); }

QString EntryPath(const QString& folder, const QString& name) {
  return folder + QLatin1Char('/') + name + QStringLiteral(".desktop");
}

ENTRY EntryAt(const QString& path) {
  const QFileInfo info(path);
  if (!info.exists() && !info.isSymLink()) return ENTRY::Missing;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return ENTRY::Foreign;
  while (!file.atEnd())
    if (file.readLine().startsWith(kMarker)) return ENTRY::Ours;
  return ENTRY::Foreign;
}

// One word of an Exec value: in double quotes when it holds a reserved character, with ", `, $ and
// backslash escaped inside them; % doubled so that it is not a field code.
QString QuoteWord(const QString& word) {
  static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
  static const QString escaped = QStringLiteral("\"`$\\");
  QString quoted = word;
  if (word.isEmpty() || std::any_of(word.begin(), word.end(), [](QChar c) { return reserved.contains(c); })) {
    quoted = QLatin1Char('"');
    for (QChar c : word) {
      if (escaped.contains(c)) quoted += QLatin1Char('\\');
      quoted += c;
    }
    quoted += QLatin1Char('"');
  }
  return quoted.replace(QLatin1Char('%'), QStringLiteral("%%"));
}

// A string value as the entry file holds it: backslashes doubled, a leading blank kept as \s.
QString EscapeValue(QString text) {
  text.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
  if (text.startsWith(QLatin1Char(' '))) text.replace(0, 1, QStringLiteral("\\s"));
  return text;
}

QByteArray EntryText(const QString& name, const QStringList& words) {
  QStringList quoted;
  for (const QString& word : words) quoted << QuoteWord(word);
  return QStringLiteral("[Desktop Entry]\nType=Application\nName=%1\nExec=%2\n%3%1\n")
      .arg(EscapeValue(name), EscapeValue(quoted.join(QLatin1Char(' '))), QLatin1String(kMarker))
      .toUtf8();
}

}  // namespace

LONG AutostartOpen(RUN_SCOPE scope, bool bWrite, QString& folder) {
  folder = AutostartFolder(scope);
  if (!bWrite) return ERROR_SUCCESS;
  return TakesNewFile(folder) ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

LONG AutostartSetValue(const QString& folder, const std::wstring& name, DWORD dwType, const BYTE* lpData, DWORD cbData) {
  const QString entryName = QString::fromStdWString(name);
  if (dwType != REG_SZ || !lpData || !IsEntryName(entryName)) return ERROR_INVALID_PARAMETER;
  const auto* psz = reinterpret_cast<const wchar_t*>(lpData);
  const std::wstring commandLine(psz, wcsnlen(psz, cbData / sizeof(wchar_t)));
  // A control character cannot be written in an entry, and an empty program runs nothing.
  if (HasControl(QString::fromStdWString(commandLine))) return ERROR_INVALID_PARAMETER;
  const QStringList words = AfxCommandWords(commandLine);
  if (words.isEmpty() || words.front().isEmpty()) return ERROR_INVALID_PARAMETER;

  const QString path = EntryPath(folder, entryName);
  if (EntryAt(path) == ENTRY::Foreign) return ERROR_ACCESS_DENIED;
  // Opening the key made nothing; the folder is made for its first entry.
  if (!QDir().mkpath(folder)) return ERROR_ACCESS_DENIED;
  QSaveFile file(path);
  const QByteArray text = EntryText(entryName, words);
  if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size()) return ERROR_ACCESS_DENIED;
  return file.commit() ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

LONG AutostartDeleteValue(const QString& folder, const std::wstring& name) {
  const QString entryName = QString::fromStdWString(name);
  if (!IsEntryName(entryName)) return ERROR_FILE_NOT_FOUND;
  const QString path = EntryPath(folder, entryName);
  switch (EntryAt(path)) {
  case ENTRY::Missing: return ERROR_FILE_NOT_FOUND;
  case ENTRY::Foreign: return ERROR_ACCESS_DENIED;
  case ENTRY::Ours: break;
  }
  return QFile::remove(path) ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}
