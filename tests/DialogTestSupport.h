// Running the main dialog in tests: a private configuration folder and access to its widgets.
#pragma once

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "tests/TestSupport.h"
#include "ui/ZelvoDlg.h"

class QWidget;

class DialogTest : public ::testing::Test {
protected:
  void SetUp() override;
  QString SettingsFile() const { return m_dir.path() + "/zelvo/user.reg"; }
  QByteArray ReadSettings() const;
  // Stores settings values as a program of that name finds them ("Zelvo": the program itself).
  void StoreSettings(const QString& appName, const QByteArray& values) const;
  // The registry section the dialog's settings live in.
  static std::wstring SectionPath();

  QTemporaryDir m_dir;
  CBoxRecorder m_boxes;
};

QWidget* Item(const CZelvoDlg& dlg, UINT nID);
// Picks the first list entry that begins with the text, as the user would, so that the lists follow.
void ChooseEntry(CZelvoDlg& dlg, UINT nID, const wchar_t* pszText);
// Picks the format at a position of the format list, as the user would.
void ChooseFormat(CZelvoDlg& dlg, int nEntry);
// Picks one device as input and output, and a format.
void ChooseDeviceAndFormat(CZelvoDlg& dlg, const wchar_t* pszDevice, int nFormat);
