// Everything the program uses of the platform layer.
#pragma once

#include "platform/Core.h"
#include "platform/Dialog.h"
#include "platform/FileDialog.h"
#include "platform/MessageMap.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/Registry.h"
#include "platform/Resources.h"
#include "platform/Shell.h"
#include "platform/Threads.h"
#include "platform/WinTypes.h"
#include "platform/Window.h"
