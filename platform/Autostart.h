// Inside the platform layer: the two Run keys as XDG autostart folders, one desktop entry per value.
#pragma once

#include <QString>
#include <string>

#include "platform/WinTypes.h"

enum class RUN_SCOPE { Machine, User };

// Finds the Run key's folder, creating nothing. To be written, the folder must take a new file, or
// when missing be one the process can make; ERROR_ACCESS_DENIED when it cannot.
LONG AutostartOpen(RUN_SCOPE scope, bool bWrite, QString& folder);
// Writes NAME.desktop running the Windows command line in the REG_SZ data, making the folder first
// when it is missing.
LONG AutostartSetValue(const QString& folder, const std::wstring& name, DWORD dwType, const BYTE* lpData, DWORD cbData);
// Removes NAME.desktop.
LONG AutostartDeleteValue(const QString& folder, const std::wstring& name);
