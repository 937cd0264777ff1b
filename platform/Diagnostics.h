// One diagnostics path for failures the program tolerates: a line on standard error, in the logging
// category "<program>.<area>" (lower case), which QT_LOGGING_RULES can switch off or on, e.g.
// QT_LOGGING_RULES="zelvo.audio.warning=false".
#pragma once

#include "platform/WinTypes.h"

void AfxLogFailure(LPCWSTR pszArea, LPCWSTR pszText);
// A line at debug level in the same category, for following what happens: off unless switched on,
// e.g. QT_LOGGING_RULES="zelvo.tray.debug=true".
void AfxLogDebug(LPCWSTR pszArea, LPCWSTR pszText);
// The program file's base name without its extension.
LPCWSTR AfxProgramName();
