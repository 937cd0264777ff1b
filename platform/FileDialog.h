// The common open-file dialog, on the toolkit's own (not the desktop's native) file dialog.
#pragma once

#include <cstdint>

#include "platform/CString.h"
#include "platform/Window.h"

constexpr DWORD OFN_HIDEREADONLY = 0x00000004;
constexpr DWORD OFN_NOCHANGEDIR = 0x00000008;
constexpr DWORD OFN_FILEMUSTEXIST = 0x00001000;

class CFileDialog {
public:
  // The filter lists entries as "Name|patterns|Name|patterns||", patterns separated by ';'. A
  // pattern "*.exe" shows the files the user may execute (programs here have no ".exe"), "*.*"
  // every file. A file name with wildcards only filters; any other is put in the name box.
  CFileDialog(BOOL bOpenFileDialog, LPCWSTR lpszDefExt = nullptr, LPCWSTR lpszFileName = nullptr,
              DWORD dwFlags = OFN_HIDEREADONLY, LPCWSTR lpszFilter = nullptr, CWnd* pParentWnd = nullptr, DWORD dwSize = 0,
              BOOL bVistaStyle = TRUE);
  virtual ~CFileDialog() = default;

  // Runs the dialog modally: IDOK when the user confirmed a file, IDCANCEL otherwise. A typed name
  // that exists as it stands is taken as it stands; the default extension is added only when that
  // finds an existing file and the bare name does not. With OFN_FILEMUSTEXIST only an existing file
  // can be confirmed. Without OFN_NOCHANGEDIR the current directory becomes the chosen file's folder.
  virtual intptr_t DoModal();
  // The confirmed file's full path.
  CString GetPathName() const;

private:
  CString m_strDefExt;
  CString m_strFileName;
  CString m_strFilter;
  DWORD m_dwFlags;
  CWnd* m_pParentWnd;
  CString m_strPathName;
};
