// Path texts as the program handles them: the run-time library's splitting, the shell's unquoting,
// the current directory and the program file.
#pragma once

#include <cstddef>

#include "platform/WinTypes.h"

using errno_t = int;
using HMODULE = void*;

constexpr DWORD MAX_PATH = 260;
constexpr size_t _MAX_DRIVE = 3;
constexpr size_t _MAX_DIR = 256;
constexpr size_t _MAX_FNAME = 256;
constexpr size_t _MAX_EXT = 256;

// Splits a path into drive ("X:"), directory (up to and including the last \ or /), file name and
// extension (from the last dot of the file part). A part given a null buffer with size 0 is not
// wanted. When a part does not fit its buffer, every part is left empty and ERANGE is returned;
// EINVAL for a null path or a null buffer with a size.
errno_t _wsplitpath_s(const wchar_t* path, wchar_t* drive, size_t driveNumberOfElements, wchar_t* dir, size_t dirNumberOfElements,
                      wchar_t* fname, size_t nameNumberOfElements, wchar_t* ext, size_t extNumberOfElements);

// Takes off one pair of double quotes enclosing the whole text, in place; TRUE when it did.
BOOL PathUnquoteSpacesW(wchar_t* lpsz);

// The current directory, without a trailing separator (but for the root). Returns the characters
// written without the terminator, or, when the buffer is too small, the size needed with it; 0 on
// failure.
DWORD GetCurrentDirectoryW(DWORD nBufferLength, wchar_t* lpBuffer);

// The program file's full path (null module: this program). Returns the characters written without
// the terminator; when the buffer is too small, the text is cut to fit with its terminator and the
// buffer's size is returned. 0 on failure.
DWORD GetModuleFileNameW(HMODULE hModule, wchar_t* lpFilename, DWORD nSize);
