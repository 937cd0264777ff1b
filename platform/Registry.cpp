/*
 * Implements the registry calls over two stores: keys under the current user are sections of the
 * shared registry file, read through RegStoreRead and changed through RegStoreEdit, while the two
 * Run keys map to autostart folders through the Autostart functions. A handle is a heap REG_KEY
 * holding the key's full path and, for a Run key, its folder. The two roots are static objects.
 * Each call builds the path by joining the handle's path and the subkey, then picks the store from
 * the handle, so a Run handle reaches only AutostartSetValue, AutostartDeleteValue and
 * RegCloseKey.
 */
#include "platform/Registry.h"

#include <cstring>
#include <optional>

#include "platform/Autostart.h"

struct REG_KEY {
  std::wstring path;  // full path, beginning with the root's name
  QString runFolder;  // a Run key's autostart folder; empty for every other key
};

namespace {

REG_KEY g_currentUser{L"HKEY_CURRENT_USER", {}};
REG_KEY g_localMachine{L"HKEY_LOCAL_MACHINE", {}};
constexpr wchar_t kRunKey[] = L"\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// Appends the subkey after a backslash and strips trailing backslashes, so "Software\App\" under
// HKEY_CURRENT_USER becomes "HKEY_CURRENT_USER\Software\App"; a null or empty subkey yields the
// parent's own path.
std::wstring Join(HKEY hKey, LPCWSTR lpSubKey) {
  std::wstring path = hKey->path;
  if (lpSubKey && *lpSubKey) path += L"\\" + std::wstring(lpSubKey);
  while (path.ends_with(L'\\')) path.pop_back();
  return path;
}

// ERROR_SUCCESS only when the document has a section for path; a missing or unreadable file reads
// as empty and so gives ERROR_FILE_NOT_FOUND.
LONG KeyExists(const std::wstring& path) {
  return RegStoreRead([&](const REG_DOCUMENT& document) { return document.HasKey(path) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND; });
}

// A key kept in the registry file.
bool IsCurrentUser(HKEY hKey) {
  // The root itself, or any handle whose path starts with the root's name and a backslash; Run
  // handles are excluded although the user Run path has that prefix, so they never reach the file.
  return hKey && hKey->runFolder.isEmpty() && (hKey == HKEY_CURRENT_USER || hKey->path.rfind(g_currentUser.path + L"\\", 0) == 0);
}

bool IsRunKey(HKEY hKey) { return hKey && !hKey->runFolder.isEmpty(); }

// Matched with EqualNoCase against the full Run path under each root, so only the exact key maps
// to a folder, not its subkeys.
std::optional<RUN_SCOPE> RunScopeOf(const std::wstring& path) {
  if (EqualNoCase(path, g_localMachine.path + kRunKey)) return RUN_SCOPE::Machine;
  if (EqualNoCase(path, g_currentUser.path + kRunKey)) return RUN_SCOPE::User;
  return std::nullopt;
}

// Asks for write access only when samDesired has KEY_SET_VALUE: KEY_WRITE (0x20006) has that bit,
// KEY_READ (0x20019) does not. The handle is allocated only on success, so *phkResult stays
// untouched on failure.
LONG OpenRunKey(RUN_SCOPE scope, const std::wstring& path, REGSAM samDesired, HKEY* phkResult) {
  QString folder;
  const LONG nResult = AutostartOpen(scope, (samDesired & KEY_SET_VALUE) != 0, folder);
  if (nResult == ERROR_SUCCESS) *phkResult = new REG_KEY{path, folder};
  return nResult;
}

}  // namespace

const HKEY HKEY_CURRENT_USER = &g_currentUser;
const HKEY HKEY_LOCAL_MACHINE = &g_localMachine;

LONG RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, REGSAM samDesired, HKEY* phkResult) {
  // A parent must be the user root, a user key or the machine root; Run handles fail here because
  // IsCurrentUser excludes them.
  if (!(IsCurrentUser(hKey) || hKey == HKEY_LOCAL_MACHINE) || !phkResult) return ERROR_INVALID_HANDLE;
  const std::wstring path = Join(hKey, lpSubKey);
  if (const std::optional<RUN_SCOPE> scope = RunScopeOf(path)) return OpenRunKey(*scope, path, samDesired, phkResult);
  // Apart from its Run key, the machine root holds no keys.
  if (hKey == HKEY_LOCAL_MACHINE) return ERROR_FILE_NOT_FOUND;
  // The user's Software key always exists, as it does on Windows.
  const bool bSoftware = EqualNoCase(path, g_currentUser.path + L"\\Software");
  const LONG nResult = bSoftware ? ERROR_SUCCESS : KeyExists(path);
  // The caller owns the new handle and releases it with RegCloseKey.
  if (nResult == ERROR_SUCCESS) *phkResult = new REG_KEY{path, {}};
  return nResult;
}

LONG RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, wchar_t*, DWORD, REGSAM samDesired, void*, HKEY* phkResult,
                     DWORD* lpdwDisposition) {
  if (!(IsCurrentUser(hKey) || hKey == HKEY_LOCAL_MACHINE) || !phkResult) return ERROR_INVALID_HANDLE;
  const std::wstring path = Join(hKey, lpSubKey);
  // The Run keys always exist; no other machine key can be made.
  if (const std::optional<RUN_SCOPE> scope = RunScopeOf(path)) {
    const LONG nResult = OpenRunKey(*scope, path, samDesired, phkResult);
    if (nResult == ERROR_SUCCESS && lpdwDisposition) *lpdwDisposition = REG_OPENED_EXISTING_KEY;
    return nResult;
  }
  if (hKey == HKEY_LOCAL_MACHINE) return ERROR_ACCESS_DENIED;
  // Only a missing key takes a change, so that opening one needs no write access.
  const bool bCreated = KeyExists(path) != ERROR_SUCCESS;
  if (bCreated) {
    // The edit checks again under the exclusive lock, since another process may add the section
    // between the read and the edit; inside a transaction it is only queued.
    const LONG nResult = RegStoreEdit([path](REG_DOCUMENT& document) {
      if (document.HasKey(path)) return false;
      document.AddSection(path);
      return true;
    });
    // On failure no handle is made and the disposition is not written.
    if (nResult != ERROR_SUCCESS) return nResult;
  }
  if (lpdwDisposition) *lpdwDisposition = bCreated ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  *phkResult = new REG_KEY{path, {}};
  return ERROR_SUCCESS;
}

LONG RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD*, DWORD* lpType, BYTE* lpData, DWORD* lpcbData) {
  if (!IsCurrentUser(hKey)) return ERROR_INVALID_HANDLE;
  const std::wstring name = lpValueName ? lpValueName : L"";
  return RegStoreRead([&](const REG_DOCUMENT& document) {
    const REG_SECTION* pSection = document.FindSection(hKey->path);
    const REG_LINE* pValue = pSection ? FindValue(*pSection, name) : nullptr;
    if (!pValue) return ERROR_FILE_NOT_FOUND;
    // A REG_NONE value counts as present but is reported as unsupported, not returned.
    if (pValue->type == REG_NONE) return ERROR_UNSUPPORTED_TYPE;
    if (lpType) *lpType = pValue->type;
    // Any type other than REG_SZ is copied as the 4-byte dword.
    const void* pSource = pValue->type == REG_SZ ? static_cast<const void*>(pValue->text.c_str()) : &pValue->dword;
    // For text "abc" this is (3 + 1) * sizeof(wchar_t), 16 bytes with Linux's 4-byte wchar_t,
    // terminator included.
    const DWORD cbNeeded =
        pValue->type == REG_SZ ? static_cast<DWORD>((pValue->text.size() + 1) * sizeof(wchar_t)) : sizeof(DWORD);
    // No size pointer allows only a type query; a size without a buffer just reports cbNeeded; a
    // buffer too small still gets the needed size written back, with ERROR_MORE_DATA.
    if (!lpcbData) return lpData ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
    const DWORD cbRoom = *lpcbData;
    *lpcbData = cbNeeded;
    if (!lpData) return ERROR_SUCCESS;
    if (cbRoom < cbNeeded) return ERROR_MORE_DATA;
    std::memcpy(lpData, pSource, cbNeeded);
    return ERROR_SUCCESS;
  });
}

LONG RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData, DWORD cbData) {
  // A Run handle's value goes to its autostart folder instead of the file.
  if (IsRunKey(hKey)) return AutostartSetValue(hKey->runFolder, lpValueName ? lpValueName : L"", dwType, lpData, cbData);
  if (!IsCurrentUser(hKey)) return ERROR_INVALID_HANDLE;
  REG_LINE value{std::wstring(lpValueName ? lpValueName : L""), dwType, {}, 0};
  // A REG_DWORD must be exactly 4 bytes; any other type, or null data, is refused.
  if (dwType == REG_DWORD && lpData && cbData == sizeof(DWORD)) {
    std::memcpy(&value.dword, lpData, sizeof(DWORD));
  } else if (dwType == REG_SZ && lpData) {
    const auto* psz = reinterpret_cast<const wchar_t*>(lpData);
    // Stops at the first terminator within cbData, so the terminator is optional, and a partial
    // trailing wchar_t is dropped: cbData 10 gives 2 characters.
    value.text.assign(psz, wcsnlen(psz, cbData / sizeof(wchar_t)));
    // A line break cannot be written in this format without breaking the file.
    if (value.text.find_first_of(L"\r\n") != std::wstring::npos) return ERROR_INVALID_PARAMETER;
  } else {
    return ERROR_INVALID_PARAMETER;
  }
  // Path and value are captured by copy because a queued edit runs after this call returns. An
  // existing value is replaced only when it differs, so setting the same data again writes
  // nothing.
  return RegStoreEdit([path = hKey->path, value](REG_DOCUMENT& document) {
    REG_SECTION& section = document.AddSection(path);
    if (REG_LINE* pOld = FindValue(section, *value.name)) {
      if (*pOld == value) return false;
      *pOld = value;
      return true;
    }
    // A new value goes after the last value, before the blank lines that close the section.
    auto it = section.lines.end();
    while (it != section.lines.begin() && !std::prev(it)->name && std::prev(it)->text.empty()) --it;
    section.lines.insert(it, value);
    return true;
  });
}

LONG RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName) {
  const std::wstring name = lpValueName ? lpValueName : L"";
  if (IsRunKey(hKey)) return AutostartDeleteValue(hKey->runFolder, name);
  if (!IsCurrentUser(hKey)) return ERROR_INVALID_HANDLE;
  // Looking first under the shared lock lets deleting a missing value report ERROR_FILE_NOT_FOUND
  // without write access; the edit looks again, as the file may change in between.
  const LONG nFound = RegStoreRead([&](const REG_DOCUMENT& document) {
    const REG_SECTION* pSection = document.FindSection(hKey->path);
    return pSection && FindValue(*pSection, name) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
  });
  if (nFound != ERROR_SUCCESS) return nFound;
  return RegStoreEdit([path = hKey->path, name](REG_DOCUMENT& document) {
    REG_SECTION* pSection = document.FindSection(path);
    REG_LINE* pValue = pSection ? FindValue(*pSection, name) : nullptr;
    if (!pValue) return false;
    // Converts the found pointer into an index into lines so the vector can erase it.
    pSection->lines.erase(pSection->lines.begin() + (pValue - pSection->lines.data()));
    return true;
  });
}

LONG RegCloseKey(HKEY hKey) {
  // The roots are static objects, so they are refused; any other handle came from new in an open
  // or create call.
  if (!hKey || hKey == HKEY_CURRENT_USER || hKey == HKEY_LOCAL_MACHINE) return ERROR_INVALID_HANDLE;
  delete hKey;
  return ERROR_SUCCESS;
}
