// Launch after start: the program chosen with the browse button, started at every start.
#include <string>

#include "ui/ZelvoDlg.h"

void CZelvoDlg::LaunchProgram(CString commandLine) {
  STARTUPINFOW startupInfo{};
  startupInfo.cb = sizeof(startupInfo);
  PROCESS_INFORMATION processInfo{};
  // CreateProcessW may write into its command-line buffer, so it gets a writable copy of the text.
  std::wstring buffer = commandLine.str();
  if (CreateProcessW(nullptr, buffer.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startupInfo, &processInfo)) {
    // Both handles are closed at once; the started program is never waited for.
    CloseHandle(processInfo.hProcess);
    CloseHandle(processInfo.hThread);
    return;
  }
  // A failure to start shows a box naming the command line.
  AfxMessageBox(commandLine + L" is failed to execute.", MB_OK);
}

void CZelvoDlg::OnBrowse() {
  CFileDialog dlgFile(TRUE, L"exe", L"*.exe", OFN_HIDEREADONLY | OFN_FILEMUSTEXIST,
                      L"Executable Files (*.exe)|*.exe|All Files (*.*)|*.*||");
  // Cancelling leaves the stored name and the text field unchanged.
  if (dlgFile.DoModal() != IDOK) return;
  m_strAutoLoadName = dlgFile.GetPathName();
  SetDlgItemText(IDC_AUTOLOAD_NAME, m_strAutoLoadName);
}
