/*
 * Splits a path into drive, directory, name and extension after unquoting it, and builds the
 * program path from a folder and the application's name.
 */
#include "desktop/Path.h"

#include <algorithm>
#include <cwchar>
#include <string>

CPath::CPath(const wchar_t* path) {
  // Texts of MAX_PATH characters or more are rejected before the copy into the fixed buffer.
  if (!path || std::wcslen(path) >= MAX_PATH) return;
  wchar_t szPath[MAX_PATH];
  std::wcscpy(szPath, path);
  PathUnquoteSpacesW(szPath);
  if (!*szPath) return;
  wchar_t szDrive[_MAX_DRIVE], szDir[_MAX_DIR], szName[_MAX_FNAME], szExt[_MAX_EXT];
  if (_wsplitpath_s(szPath, szDrive, _MAX_DRIVE, szDir, _MAX_DIR, szName, _MAX_FNAME, szExt, _MAX_EXT) != 0) return;
  std::replace(szDir, szDir + std::wcslen(szDir), L'/', L'\\');
  m_strDrive = szDrive;
  m_strDirectory = szDir;
  m_strFileName = szName;
  m_strExtension = szExt;
}

CString CPath::GetDriveAndDirectory() const { return m_strDrive + m_strDirectory; }

CString ProgramPathFor(const wchar_t* pszFolder, const wchar_t* pszAppName) {
  std::wstring folder = pszFolder ? pszFolder : L"";
  if (!folder.ends_with(L'\\')) folder += L'\\';
  const CString strFolder = CPath(folder.c_str()).GetDriveAndDirectory();
  if (strFolder.IsEmpty()) return CString();
  std::wstring name = pszAppName ? pszAppName : L"";
  std::transform(name.begin(), name.end(), name.begin(), [](wchar_t c) { return c >= L'a' && c <= L'z' ? c - L'a' + L'A' : c; });
  if (name.find(L".EXE") == std::wstring::npos) name += L".EXE";
  return strFolder + CString(name);
}
