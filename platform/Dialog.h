// Dialogs built from templates in dialog units, run modally.
#pragma once

#include "platform/Resources.h"
#include "platform/Window.h"

class CDialogHost;
class QEventLoop;

class CDialog : public CWnd {
public:
  explicit CDialog(UINT nIDTemplate, CWnd* pParentWnd = nullptr);
  ~CDialog() override;

  // Creates the window, runs OnInitDialog and takes the user's input until EndDialog; -1 when the
  // window cannot be created. Hiding the window does not end the dialog.
  virtual intptr_t DoModal();
  // Ends a running dialog with a result; once ended, later calls change nothing.
  void EndDialog(int nResult);
  // Converts a rectangle from dialog units to pixels with this dialog's base units.
  void MapDialogRect(RECT* pRect) const;
  const AFX_DLGTEMPLATE* GetTemplate() const { return m_pTemplate; }

  virtual BOOL OnInitDialog() { return TRUE; }
  virtual void OnOK() { EndDialog(IDOK); }
  virtual void OnCancel() { EndDialog(IDCANCEL); }

protected:
  virtual void DoDataExchange() {}
  LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

  DECLARE_MESSAGE_MAP()

private:
  void CreateHost();
  void CreateControls();
  // One control of the template, of each kind, as the toolkit's standard widget.
  std::unique_ptr<CWnd> CreateButton(const AFX_DLGITEM& item);
  std::unique_ptr<CWnd> CreateEdit(const AFX_DLGITEM& item);
  std::unique_ptr<CWnd> CreateStatic(const AFX_DLGITEM& item);
  std::unique_ptr<CWnd> CreateComboBox(const AFX_DLGITEM& item);
  std::unique_ptr<CWnd> CreateTrackbar(const AFX_DLGITEM& item);
  void ReleasePostedOnceOnScreen();
  void OnOKCommand() { OnOK(); }
  void OnCancelCommand() { OnCancel(); }

  const AFX_DLGTEMPLATE* m_pTemplate;
  CWnd* m_pParentWnd;
  CDialogHost* m_pHost = nullptr;
  QEventLoop* m_pModalLoop = nullptr;
  bool m_bEnded = false;
  int m_nModalResult = IDCANCEL;
  int m_nBaseUnitX = 0;
  int m_nBaseUnitY = 0;
  friend class CDialogHost;
};
