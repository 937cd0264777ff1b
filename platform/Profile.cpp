// The application profile on the registry.
#include <memory>
#include <string>

#include "platform/App.h"
#include "platform/Registry.h"

namespace {

// Lets unique_ptr close a key through RegCloseKey when its owner goes, so every early return
// releases the keys opened up to that point.
struct KeyCloser {
  void operator()(REG_KEY* hKey) const { RegCloseKey(hKey); }
};
using UniqueKey = std::unique_ptr<REG_KEY, KeyCloser>;

// Opens or creates one child key for reading and writing. A null parent gives null, so
// OpenSectionKey can chain the levels without checking each one.
UniqueKey CreateSubKey(HKEY hParent, LPCWSTR lpszName) {
  HKEY hKey = nullptr;
  DWORD dwDisposition = 0;
  if (!hParent || RegCreateKeyExW(hParent, lpszName, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE | KEY_READ, nullptr, &hKey,
                                  &dwDisposition) != ERROR_SUCCESS)
    return nullptr;
  return UniqueKey(hKey);
}

// The section's key: opened at once when it exists, else made level by level, as the class library
// opens it with create semantics at each level.
UniqueKey OpenSectionKey(LPCWSTR lpszRegistryKey, LPCWSTR lpszAppName, LPCWSTR lpszSection) {
  // Without a registry key name there is no profile: every read returns its default and every
  // write fails.
  if (!lpszRegistryKey) return nullptr;
  // Example: registry key "X", application "Y" and section "S" give Software\X\Y\S under the
  // current user.
  std::wstring path = L"Software\\" + std::wstring(lpszRegistryKey) + L"\\" + lpszAppName;
  if (lpszSection) path += L"\\" + std::wstring(lpszSection);
  HKEY hSection = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_WRITE | KEY_READ, &hSection) == ERROR_SUCCESS)
    return UniqueKey(hSection);
  // This slow path runs only when the full path does not open. A failure at any level passes null
  // to the levels below it, and null is returned.
  HKEY hSoftware = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Software", 0, KEY_WRITE | KEY_READ, &hSoftware) != ERROR_SUCCESS) return nullptr;
  const UniqueKey software(hSoftware);
  const UniqueKey company = CreateSubKey(software.get(), lpszRegistryKey);
  const UniqueKey app = CreateSubKey(company.get(), lpszAppName);
  return CreateSubKey(app.get(), lpszSection);
}

}  // namespace

// The default is copied first and returned unchanged when the key, the value or its type is
// missing.
CString CWinApp::GetProfileString(LPCWSTR lpszSection, LPCWSTR lpszEntry, LPCWSTR lpszDefault) {
  const CString strDefault(lpszDefault);
  const UniqueKey section = OpenSectionKey(m_pszRegistryKey, m_pszAppName, lpszSection);
  if (!section) return strDefault;
  // Most values fit the first buffer; a longer one is asked for again with the room it needs.
  std::wstring buffer(256, L'\0');
  for (;;) {
    DWORD dwType = 0;
    // cbData counts bytes, not characters: 256 elements times sizeof(wchar_t).
    DWORD cbData = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
    const LONG nResult =
        RegQueryValueExW(section.get(), lpszEntry, nullptr, &dwType, reinterpret_cast<BYTE*>(buffer.data()), &cbData);
    if (nResult == ERROR_MORE_DATA) {
      // On ERROR_MORE_DATA, cbData holds the bytes needed. One extra zeroed element ensures the
      // buffer ends in a null even when the stored value has no terminator.
      buffer.assign(cbData / sizeof(wchar_t) + 1, L'\0');
      continue;
    }
    // Only REG_SZ is accepted; a DWORD stored under the same name gives the default.
    if (nResult != ERROR_SUCCESS || dwType != REG_SZ) return strDefault;
    // c_str stops at the first null, so the zero padding left in the buffer is dropped.
    return CString(buffer.c_str());
  }
}

UINT CWinApp::GetProfileInt(LPCWSTR lpszSection, LPCWSTR lpszEntry, int nDefault) {
  const UniqueKey section = OpenSectionKey(m_pszRegistryKey, m_pszAppName, lpszSection);
  if (!section) return static_cast<UINT>(nDefault);
  DWORD dwType = 0;
  DWORD dwValue = 0;
  DWORD cbData = sizeof(dwValue);
  // Any type other than REG_DWORD gives nDefault, returned as its UINT bit pattern, so -1 comes
  // back as 0xFFFFFFFF.
  if (RegQueryValueExW(section.get(), lpszEntry, nullptr, &dwType, reinterpret_cast<BYTE*>(&dwValue), &cbData) != ERROR_SUCCESS ||
      dwType != REG_DWORD)
    return static_cast<UINT>(nDefault);
  return dwValue;
}

BOOL CWinApp::WriteProfileString(LPCWSTR lpszSection, LPCWSTR lpszEntry, LPCWSTR lpszValue) {
  const UniqueKey section = OpenSectionKey(m_pszRegistryKey, m_pszAppName, lpszSection);
  // A null entry is refused here rather than passed on. A null value is written as an empty
  // string.
  if (!section || !lpszEntry) return FALSE;
  const std::wstring value = lpszValue ? lpszValue : L"";
  // The byte count includes the terminator: "ab" is written as 3 elements times sizeof(wchar_t).
  return RegSetValueExW(section.get(), lpszEntry, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                        static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
}

BOOL CWinApp::WriteProfileInt(LPCWSTR lpszSection, LPCWSTR lpszEntry, int nValue) {
  const UniqueKey section = OpenSectionKey(m_pszRegistryKey, m_pszAppName, lpszSection);
  if (!section || !lpszEntry) return FALSE;
  // The int is stored as its bit pattern, so -1 is written as 0xFFFFFFFF.
  const DWORD dwValue = static_cast<DWORD>(nValue);
  return RegSetValueExW(section.get(), lpszEntry, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dwValue), sizeof(dwValue)) ==
         ERROR_SUCCESS;
}
