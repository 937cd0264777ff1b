// Reading desktop entries as a desktop session reads them, written apart from the code under test.
#pragma once

#include <QMap>
#include <QString>
#include <optional>
#include <string>
#include <vector>

// Undoes a desktop entry's string escapes, then splits an Exec value as the desktop entry rules say:
// an argument is either free of reserved characters or wholly in double quotes, inside which only
// ", `, $ and backslash may follow a backslash; %% is a literal %, and no other field code is
// expected. nullopt when the value breaks these rules.
std::optional<std::vector<std::string>> ParseExec(const QString& value);
// The keys of the file's [Desktop Entry] group, values as they stand.
QMap<QString, QString> ReadDesktopEntry(const QString& path);
// What desktop-file-validate says about the file: empty when it accepts it without a remark.
QString ValidateDesktopEntry(const QString& path);
