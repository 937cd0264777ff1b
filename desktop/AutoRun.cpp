// Start at log-on: the check box registers the program in the Run key, and clearing it removes it.
#include "desktop/Path.h"
#include "ui/ZelvoDlg.h"

namespace {
constexpr const wchar_t* kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
}  // namespace

void CZelvoDlg::OnAutoRun() {
  if (Button(IDC_AUTORUN)->GetCheck() == BST_CHECKED) {
    m_bAutoRun = true;
    AddRunValue(GetProgramPath());
  } else {
    m_bAutoRun = false;
    RemoveRunValue();
  }
}

CString CZelvoDlg::GetProgramPath() {
  // The folder of the program file, whatever the current directory is.
  wchar_t szModule[MAX_PATH];
  const DWORD nLength = GetModuleFileNameW(nullptr, szModule, MAX_PATH);
  if (nLength == 0 || nLength >= MAX_PATH) return CString();
  std::wstring folder(szModule, nLength);
  const size_t nSlash = folder.find_last_of(L"\\/");
  folder.erase(nSlash == std::wstring::npos ? 0 : nSlash);
  return ProgramPathFor(folder.c_str(), AfxGetApp()->m_pszAppName);
}

void CZelvoDlg::AddRunValue(CString path) {
  if (path.IsEmpty()) return;
  const CString strQuoted = L"\"" + path + L"\"";
  // The machine-wide key needs rights the user may not have; the user's own key then starts the
  // program at the user's log-on.
  HKEY hKey = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kRunKey, 0, KEY_SET_VALUE, &hKey) != ERROR_SUCCESS &&
      RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_SET_VALUE, &hKey) != ERROR_SUCCESS)
    return;
  RegSetValueExW(hKey, m_strRunValueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(strQuoted.GetString()),
                 static_cast<DWORD>((strQuoted.GetLength() + 1) * sizeof(wchar_t)));
  RegCloseKey(hKey);
}

void CZelvoDlg::RemoveRunValue() {
  for (HKEY hRoot : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
    HKEY hKey = nullptr;
    if (RegOpenKeyExW(hRoot, kRunKey, 0, KEY_SET_VALUE, &hKey) != ERROR_SUCCESS) continue;
    RegDeleteValueW(hKey, m_strRunValueName);
    RegCloseKey(hKey);
  }
}
