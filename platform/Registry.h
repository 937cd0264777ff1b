// The registry functions: the current user's keys, kept in a text file in the export format, and the
// two Run keys, kept as XDG autostart entries.
#pragma once

#include <vector>

#include "platform/RegFile.h"
#include "platform/RegStore.h"
#include "platform/WinTypes.h"

struct REG_KEY;
using HKEY = REG_KEY*;
using REGSAM = DWORD;

extern const HKEY HKEY_CURRENT_USER;
// Only its key Software\Microsoft\Windows\CurrentVersion\Run is there.
extern const HKEY HKEY_LOCAL_MACHINE;

constexpr LONG ERROR_SUCCESS = 0;
constexpr LONG ERROR_FILE_NOT_FOUND = 2;
constexpr LONG ERROR_ACCESS_DENIED = 5;
constexpr LONG ERROR_INVALID_HANDLE = 6;
constexpr LONG ERROR_INVALID_PARAMETER = 87;
constexpr LONG ERROR_MORE_DATA = 234;
constexpr LONG ERROR_UNSUPPORTED_TYPE = 1630;
constexpr REGSAM KEY_SET_VALUE = 0x0002;
constexpr REGSAM KEY_READ = 0x20019;
constexpr REGSAM KEY_WRITE = 0x20006;
constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// Software\Microsoft\Windows\CurrentVersion\Run under HKEY_LOCAL_MACHINE is the folder
// <first of XDG_CONFIG_DIRS, default /etc/xdg>/autostart, and under HKEY_CURRENT_USER the folder
// ${XDG_CONFIG_HOME:-$HOME/.config}/autostart. Opening the machine-wide key for writing fails with
// ERROR_ACCESS_DENIED when the process may not write its folder. A REG_SZ value NAME is the desktop
// entry NAME.desktop, whose Exec line runs the value's command (Windows-shaped paths allowed);
// setting it writes the entry, deleting it removes the entry. An entry of that name that this layer
// did not write is never overwritten or removed (ERROR_ACCESS_DENIED).
LONG RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, HKEY* phkResult);
LONG RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD Reserved, wchar_t* lpClass, DWORD dwOptions, REGSAM samDesired,
                     void* lpSecurityAttributes, HKEY* phkResult, DWORD* lpdwDisposition);
// REG_SZ data is wchar_t text with its terminator; REG_DWORD data is 4 bytes.
LONG RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD* lpReserved, DWORD* lpType, BYTE* lpData, DWORD* lpcbData);
LONG RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData, DWORD cbData);
LONG RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName);
LONG RegCloseKey(HKEY hKey);

// Collects the changes the calling thread makes to the current user's keys while it is open, so that
// they reach the file as one: RegCreateKeyExW, RegSetValueExW and RegDeleteValueW (and so the profile
// writes) check their arguments and return ERROR_SUCCESS once the change is queued, and the queued
// changes are written together, under one lock, in one atomic replace, when Commit is called or the
// transaction ends. Reads meanwhile see the file as stored. A transaction made while another is open
// on the thread joins that one, whose Commit decides. It ends on the thread that made it.
class CRegTransaction {
public:
  CRegTransaction();
  ~CRegTransaction();
  CRegTransaction(const CRegTransaction&) = delete;
  CRegTransaction& operator=(const CRegTransaction&) = delete;

  // Writes the queued changes and closes the transaction; FALSE (and a line in the log) when they
  // could not be written, and then none of them is.
  BOOL Commit();

private:
  std::vector<REG_EDIT> m_aEdits;
  bool m_bOpen;  // this transaction collects the thread's changes
};
