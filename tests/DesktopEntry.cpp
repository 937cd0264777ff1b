/*
 * Reads desktop entry files the way a desktop session does, for tests to check against. ParseExec
 * works in two passes: it first undoes the file's string escapes, then splits the Exec value into
 * arguments, and it returns nullopt at the first rule broken. ReadDesktopEntry and
 * ValidateDesktopEntry stand alone and share no state.
 */
#include "tests/DesktopEntry.h"

#include <QFile>
#include <QProcess>

std::optional<std::vector<std::string>> ParseExec(const QString& value) {
  // Only these five letters may follow a backslash here. A trailing backslash or any other letter
  // rejects the value. For example, "a\sb" becomes "a b", which the split below turns into the two
  // words "a" and "b".
  const QMap<QChar, QChar> escapes{{u's', u' '}, {u'n', u'\n'}, {u't', u'\t'}, {u'r', u'\r'}, {u'\\', u'\\'}};
  QString text;
  for (qsizetype i = 0; i < value.size(); ++i) {
    if (value[i] != u'\\') {
      text += value[i];
      continue;
    }
    if (++i == value.size()) return std::nullopt;
    if (!escapes.contains(value[i])) return std::nullopt;
    text += escapes[value[i]];
  }
  // An unquoted argument with any of these characters is rejected, so a backslash outside quotes
  // fails too.
  const QString reserved = QStringLiteral("\t\n\"'\\><~|&;$*?#()`");
  std::vector<std::string> words;
  qsizetype i = 0;
  while (i < text.size()) {
    if (text[i] == u' ') {
      ++i;
      continue;
    }
    QString word;
    if (text[i] == u'"') {
      for (++i; i < text.size() && text[i] != u'"'; ++i) {
        if (text[i] == u'\\' && (++i == text.size() || !QStringLiteral("\"`$\\").contains(text[i]))) return std::nullopt;
        word += text[i];
      }
      if (i == text.size()) return std::nullopt;  // no closing quote
      ++i;
      // After the closing quote only a space or the end may come, so a value like "a"b is
      // rejected.
      if (i < text.size() && text[i] != u' ') return std::nullopt;  // the quotes hold the whole argument
    } else {
      for (; i < text.size() && text[i] != u' '; ++i) {
        if (reserved.contains(text[i])) return std::nullopt;
        word += text[i];
      }
    }
    QString expanded;
    for (qsizetype k = 0; k < word.size(); ++k) {
      // This runs on quoted and unquoted words alike: "%%" yields one "%", while "%f" or a
      // trailing "%" returns nullopt.
      if (word[k] == u'%' && (++k == word.size() || word[k] != u'%')) return std::nullopt;
      expanded += word[k];
    }
    words.push_back(expanded.toStdString());
  }
  return words;
}

QMap<QString, QString> ReadDesktopEntry(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  // Blank lines are dropped, so the header only has to be the first non-blank line. Keys split at
  // the first "=", a line without "=" gets an empty value, and a repeated key keeps its last
  // value.
  QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
  if (lines.isEmpty() || lines.takeFirst() != QStringLiteral("[Desktop Entry]")) return {};
  QMap<QString, QString> keys;
  for (const QString& line : lines) keys[line.section(u'=', 0, 0)] = line.section(u'=', 1);
  return keys;
}

QString ValidateDesktopEntry(const QString& path) {
  QProcess tool;
  tool.setProcessChannelMode(QProcess::MergedChannels);
  tool.start(QStringLiteral("desktop-file-validate"), {path});
  if (!tool.waitForFinished(30000)) return QStringLiteral("desktop-file-validate did not run: ") + tool.errorString();
  const QString output = QString::fromUtf8(tool.readAll());
  // MergedChannels puts stderr into the output too. A crash or non-zero exit appends " (failed)",
  // so even a failure that prints nothing is non-empty.
  return tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0 ? output : output + QStringLiteral(" (failed)");
}
