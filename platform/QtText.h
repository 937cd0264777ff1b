// Inside the platform layer: text between the program's wide strings and the toolkit's.
#pragma once

#include <QString>

#include "platform/CString.h"

inline QString ToQ(LPCWSTR psz) { return QString::fromWCharArray(psz ? psz : L""); }
inline CString FromQ(const QString& str) { return CString(str.toStdWString()); }
