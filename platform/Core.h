// What the program uses of the platform layer without its windowing side: strings, message maps,
// threads and their messages, the message box, the diagnostics and JACK connections.
#pragma once

#include "platform/App.h"
#include "platform/CString.h"
#include "platform/Diagnostics.h"
#include "platform/JackPorts.h"
#include "platform/MessageMap.h"
#include "platform/Threads.h"
#include "platform/WinTypes.h"
