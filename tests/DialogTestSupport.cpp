/*
 * Gives each dialog test a private configuration folder by pointing XDG_CONFIG_HOME at a temporary
 * directory, where the settings file is zelvo/user.reg. StoreSettings writes that file as a
 * registry export whose section header uses the same key as SectionPath. The helpers reach the
 * toolkit widget behind a dialog control and pick list entries by setting the index and emitting
 * activated, so the dialog's handlers run as they would for a user's choice.
 */
#include "tests/DialogTestSupport.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QWidget>

void DialogTest::SetUp() {
  ASSERT_TRUE(m_dir.isValid());
  qputenv("XDG_CONFIG_HOME", m_dir.path().toLocal8Bit());
  // StoreSettings and SectionPath use this same key string in the section path.
  AfxGetApp()->SetRegistryKey(L"Local AppWizard-Generated Applications");
}

QByteArray DialogTest::ReadSettings() const {
  QFile file(SettingsFile());
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void DialogTest::StoreSettings(const QString& appName, const QByteArray& values) const {
  // The folder has to exist before the file is opened for writing.
  QDir().mkpath(QFileInfo(SettingsFile()).path());
  QFile file(SettingsFile());
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  // Opening WriteOnly replaces any earlier file. The values go in after the header as given, so
  // they must be whole lines.
  file.write("Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\Local AppWizard-Generated Applications\\" +
             appName.toUtf8() + "\\Kordani Zelvo]\n" + values);
}

std::wstring DialogTest::SectionPath() {
  return L"HKEY_CURRENT_USER\\Software\\Local AppWizard-Generated Applications\\" + std::wstring(AfxGetApp()->m_pszAppName) +
         L"\\Kordani Zelvo";
}

QWidget* Item(const CZelvoDlg& dlg, UINT nID) {
  CWnd* pItem = dlg.GetDlgItem(static_cast<int>(nID));
  return pItem ? pItem->GetWidget() : nullptr;
}

void ChooseEntry(CZelvoDlg& dlg, UINT nID, const wchar_t* pszText) {
  auto* pList = static_cast<CComboBox*>(dlg.GetDlgItem(static_cast<int>(nID)));
  const int nFound = pList->FindString(-1, pszText);
  ASSERT_NE(nFound, CB_ERR) << "no entry " << QString::fromWCharArray(pszText).toStdString();
  auto* pCombo = qobject_cast<QComboBox*>(pList->GetWidget());
  pCombo->setCurrentIndex(nFound);
  // setCurrentIndex alone does not emit activated, so it is emitted by hand for the dialog to
  // react.
  emit pCombo->activated(nFound);
}

void ChooseFormat(CZelvoDlg& dlg, int nEntry) {
  auto* pCombo = qobject_cast<QComboBox*>(Item(dlg, IDC_SAMPLE_FORMAT));
  pCombo->setCurrentIndex(nEntry);
  emit pCombo->activated(nEntry);
}

void ChooseDeviceAndFormat(CZelvoDlg& dlg, const wchar_t* pszDevice, int nFormat) {
  ChooseEntry(dlg, IDC_INPUT_DEVICE, pszDevice);
  ChooseEntry(dlg, IDC_OUTPUT_DEVICE, pszDevice);
  ChooseFormat(dlg, nFormat);
}
