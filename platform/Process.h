// Starting programs: processes that run on their own, apart from this one.
#pragma once

#include "platform/WinTypes.h"

struct STARTUPINFOW {
  DWORD cb;
};

struct PROCESS_INFORMATION {
  HANDLE hProcess;
  HANDLE hThread;
  DWORD dwProcessId;
  DWORD dwThreadId;
};

// Starts a program on its own: in a session of its own, its input and output on /dev/null and no
// other descriptor of this process open in it, not a child of this process (so it leaves no zombie
// and outlives this one). The program is taken from the command line (lpApplicationName must be
// null): when the whole command line names an existing file, that file runs with no arguments;
// otherwise the line is split as Windows splits it and its first word names the program, which a
// bare name finds in the current directory or on PATH. Paths may be Windows-shaped. FALSE, with
// nothing started, when the file is missing, not executable or not a program. The caller closes the
// two handles with CloseHandle.
BOOL CreateProcessW(LPCWSTR lpApplicationName, wchar_t* lpCommandLine, void* lpProcessAttributes, void* lpThreadAttributes,
                    BOOL bInheritHandles, DWORD dwCreationFlags, void* lpEnvironment, LPCWSTR lpCurrentDirectory,
                    STARTUPINFOW* lpStartupInfo, PROCESS_INFORMATION* lpProcessInformation);
// Closes a process or thread handle of CreateProcessW.
BOOL CloseHandle(HANDLE hObject);
