// Inside the platform layer: from the Windows-shaped paths and command lines the program writes to
// what this system runs.
#pragma once

#include <QString>
#include <QStringList>
#include <string>

// The file a path names here. Backslashes and slashes are separators and an optional drive ("Z:")
// stands for the root; a relative path starts at the current directory. Going from the root, each
// name is matched exactly first and then without regard to case, and a last name NAME.EXE finds
// NAME when only that exists. A path that names nothing is returned with its separators turned into
// slashes and the drive taken off.
QString AfxSystemPath(const std::wstring& path);

// Splits a command line as Windows splits its arguments: blanks separate, double quotes group (and
// are dropped), 2n backslashes before a quote give n backslashes, 2n+1 give n and a literal quote.
QStringList AfxSplitCommandLine(const std::wstring& commandLine);

// The program and arguments a command line runs: when the whole line (without enclosing quotes)
// names an existing file, that file alone, so that an unquoted path with blanks never runs another
// program named after its first word; otherwise the words of AfxSplitCommandLine, with a first word
// that is a path mapped by AfxSystemPath and a bare name left for the caller to find.
QStringList AfxCommandWords(const std::wstring& commandLine);
