// Path texts split into their parts, and the program path the log-on entry names.
#pragma once

#include "platform/Platform.h"

class CPath {
public:
  // Splits a path text, taking off enclosing double quotes first. A text longer than a path may be,
  // or with a part longer than a part may be, leaves every part empty.
  explicit CPath(const wchar_t* path);
  virtual ~CPath() = default;

  // The drive followed by the directory, e.g. E:\Tools\ for E:\Tools\x.exe.
  CString GetDriveAndDirectory() const;

private:
  CString m_strDrive;
  CString m_strDirectory;
  CString m_strFileName;
  CString m_strExtension;
};

// The program path for a folder and the application's name: the folder's drive and directory with a
// backslash at its end, then the name upper-cased (a to z only) with ".EXE" unless it already
// contains it. Empty when the folder does not fit a path.
CString ProgramPathFor(const wchar_t* pszFolder, const wchar_t* pszAppName);
