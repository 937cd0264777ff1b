// The toolkit window behind a CDialog: keyboard rules, close requests, minimise requests and the
// window menu.
#pragma once

#include <QDialog>
#include <QPointer>
#include <QWindow>

class CDialog;

class CDialogHost : public QDialog {
public:
  CDialogHost(CDialog* pOwner, QWidget* pParent);

  CDialog* GetOwner() const { return m_pOwner; }
  void PopupSystemMenu(const QPoint& globalPos);
  // Default processing of a minimise request: true when it was the window manager's own minimise,
  // offered to the dialog, which then stands; otherwise the window minimises itself here.
  bool MinimizeByDefault();
  void setVisible(bool bVisible) override;

protected:
  void keyPressEvent(QKeyEvent* pEvent) override;
  void closeEvent(QCloseEvent* pEvent) override;
  void contextMenuEvent(QContextMenuEvent* pEvent) override;
  void paintEvent(QPaintEvent* pEvent) override;
  void showEvent(QShowEvent* pEvent) override;

private:
  void WindowStateChanged(Qt::WindowState state);
  void OfferMinimize();

  CDialog* m_pOwner;
  QPointer<QWindow> m_pWatchedWindow;  // the toolkit window whose state changes are offered
  bool m_bMinimizingItself = false;
  bool m_bOfferingMinimize = false;
  bool m_bMinimizeAccepted = false;
  bool m_bForgetMinimized = false;  // hidden while minimised by the window manager: shown normal
};
