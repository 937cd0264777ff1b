/*
 * Runs the main dialog modally as the application's only window, then ends the program once that
 * dialog closes.
 */
#include "app/ZelvoApp.h"

#include "ui/ZelvoDlg.h"

BEGIN_MESSAGE_MAP(CZelvoApp, CWinApp)
  ON_COMMAND(ID_HELP, OnHelp)
END_MESSAGE_MAP()

CZelvoApp theApp;

CZelvoApp::CZelvoApp() { AfxSetResources(&g_zelvoResources); }

BOOL CZelvoApp::InitInstance() {
  INITCOMMONCONTROLSEX initCtrls{sizeof(INITCOMMONCONTROLSEX), 0xFF};
  InitCommonControlsEx(&initCtrls);
  CWinApp::InitInstance();
  AfxEnableControlContainer();
  SetRegistryKey(L"Local AppWizard-Generated Applications");

  {
    CZelvoDlg dlg;
    m_pMainWnd = &dlg;
    dlg.DoModal();
    m_pMainWnd = nullptr;
  }
  // FALSE ends the application here rather than starting its message loop.
  return FALSE;
}
