// Inside the platform layer: the two Run keys as XDG autostart folders, one desktop entry per value.
#pragma once

#include <QString>
#include <string>

#include "platform/WinTypes.h"

enum class RUN_SCOPE { Machine, User };

// Finds the Run key's folder. The user's folder, or the machine's when bWrite asks to write there, is
// created when missing and must take a new file; ERROR_ACCESS_DENIED when it cannot.
LONG AutostartOpen(RUN_SCOPE scope, bool bWrite, QString& folder);
// Writes NAME.desktop running the Windows command line in the REG_SZ data.
LONG AutostartSetValue(const QString& folder, const std::wstring& name, DWORD dwType, const BYTE* lpData, DWORD cbData);
// Removes NAME.desktop.
LONG AutostartDeleteValue(const QString& folder, const std::wstring& name);
