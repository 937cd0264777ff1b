// The open-file dialog, driven as the user drives it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>
#include <utility>
#include <vector>

#include "platform/FileDialog.h"
#include "tests/TestSupport.h"

namespace {

// The filter is in "label|pattern" pairs ended by "||", which the dialog shows as two name
// filters.
constexpr wchar_t kFilter[] = L"Executable Files (*.exe)|*.exe|All Files (*.*)|*.*||";

// A folder to browse: programs with and without ".exe", a text file, a non-program named ".exe" and
// folders. The process works in it while a test runs.
class FileDialogTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(m_dir.isValid() && m_config.isValid());
    // The toolkit's dialog keeps its own preferences; they go to a private folder.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_config.path());
    // Every expected path is built from this canonical form of the folder.
    m_strRoot = QDir(m_dir.path()).canonicalPath();
    for (const char* pszFolder : {"bin", "only-exe", "both"}) ASSERT_TRUE(QDir(m_strRoot).mkdir(pszFolder));
    // "tool" at the root has no extension, "only-exe" holds only tool.exe and "both" holds both.
    // data.exe lacks the execute bit, so the program filter must hide it despite its name.
    for (const char* pszProgram : {"tool", "only-exe/tool.exe", "both/tool", "both/tool.exe"}) MakeFile(pszProgram, true);
    for (const char* pszFile : {"notes.txt", "data.exe"}) MakeFile(pszFile, false);
    m_strOldCurrent = QDir::currentPath();
    // The dialog opens in the current directory, so each test starts at the root, and TearDown
    // restores the old directory.
    QDir::setCurrent(m_strRoot);
  }

  void TearDown() override {
    QDir::setCurrent(m_strOldCurrent);
    // Puts the toolkit's preferences back in the user's configuration folder for the tests that
    // follow.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                       QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
  }

  void MakeFile(const QString& strName, bool bProgram) const {
    QFile file(m_strRoot + u'/' + strName);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Only the owner's execute bit marks a file as a program here.
    QFile::Permissions perms = QFile::ReadOwner | QFile::WriteOwner;
    if (bProgram) perms |= QFile::ExeOwner;
    ASSERT_TRUE(file.setPermissions(perms));
  }

  QString m_strRoot;

private:
  QTemporaryDir m_dir;
  QTemporaryDir m_config;
  QString m_strOldCurrent;
};

// Runs the dialog with the body working in it once it is open. A body that leaves it open (a failed
// assertion) has it cancelled, so that the test ends.
intptr_t RunFileDialog(CFileDialog& dlg, const std::function<void(QFileDialog*)>& body) {
  QObject guard;
  AnswerFileDialog(&guard, body);
  return dlg.DoModal();
}

QLineEdit* NameBox(QFileDialog* pDialog) { return pDialog->findChild<QLineEdit*>("fileNameEdit"); }

void TypeAndConfirm(QFileDialog* pDialog, const QString& strName) {
  QLineEdit* pEdit = NameBox(pDialog);
  pEdit->setFocus();
  // Clearing first makes the typed text replace any name the dialog opened with.
  pEdit->clear();
  QTest::keyClicks(pEdit, strName);
  // A message box the test does not answer itself would hold the dialog for ever: it fails the test.
  QObject watchdog;
  // If Enter opens a modal box, keyClick does not return until that box closes, and this timer
  // fires inside the box's event loop. If no box opens, the function returns, watchdog is
  // destroyed and the timer never fires.
  QTimer::singleShot(3000, &watchdog, [] {
    if (auto* pBox = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      ADD_FAILURE() << "unexpected message box: " << pBox->text().toStdString();
      pBox->reject();
    }
  });
  QTest::keyClick(pEdit, Qt::Key_Return);
}

// The names the dialog's file view lists in the folder it shows.
QStringList Listed(QFileDialog* pDialog) {
  const auto* pView = pDialog->findChild<QListView*>("listView");
  QStringList names;
  // Only rows under the view's root index are read, and sorting makes the comparison ignore the
  // view's order.
  for (int nRow = 0; nRow < pView->model()->rowCount(pView->rootIndex()); ++nRow)
    names << pView->model()->index(nRow, 0, pView->rootIndex()).data().toString();
  names.sort();
  return names;
}

struct ConfirmCase {
  std::vector<QString> typed;  // each confirmed with Enter in turn
  DWORD dwFlags;
  QString strChosen;   // relative to the folder the dialog opens in
  QString strCurrent;  // the current directory afterwards, relative likewise
};

TEST_F(FileDialogTest, ConfirmingATypedNameChoosesThatFileOrTheOneWithTheDefaultExtension) {
  const DWORD dwMustExist = OFN_HIDEREADONLY | OFN_FILEMUSTEXIST;
  // "only-exe/tool" has no file of that name, so the default extension "exe" is added. In "both"
  // the plain "tool" exists and is chosen as typed. Typing a folder name and pressing Enter enters
  // that folder. OFN_NOCHANGEDIR keeps the root as current directory. Without OFN_FILEMUSTEXIST,
  // the missing "bin/new" is accepted.
  const ConfirmCase cases[] = {
      {{"tool"}, dwMustExist, "tool", ""},
      {{"only-exe/tool"}, dwMustExist, "only-exe/tool.exe", "only-exe"},
      {{"both/tool"}, dwMustExist, "both/tool", "both"},
      {{"only-exe", "tool"}, dwMustExist, "only-exe/tool.exe", "only-exe"},
      {{"only-exe/tool"}, dwMustExist | OFN_NOCHANGEDIR, "only-exe/tool.exe", ""},
      {{"bin/new"}, OFN_HIDEREADONLY, "bin/new", "bin"},
  };
  for (const ConfirmCase& c : cases) {
    SCOPED_TRACE(c.strChosen.toStdString());
    // An earlier case may have moved the current directory to the chosen file's folder.
    ASSERT_TRUE(QDir::setCurrent(m_strRoot));
    CFileDialog dlg(TRUE, L"exe", L"*.exe", c.dwFlags, kFilter);
    const intptr_t nResult = RunFileDialog(dlg, [&](QFileDialog* pDialog) {
      for (const QString& strTyped : c.typed) TypeAndConfirm(pDialog, strTyped);
    });
    EXPECT_EQ(nResult, IDOK);
    EXPECT_EQ(dlg.GetPathName().str(), (m_strRoot + u'/' + c.strChosen).toStdWString());
    EXPECT_EQ(QDir::currentPath().toStdString(), QDir(m_strRoot).filePath(c.strCurrent).toStdString());
  }
}

TEST_F(FileDialogTest, AMissingFileKeepsTheDialogOpenUntilCancelled) {
  CFileDialog dlg(TRUE, L"exe", L"*.exe", OFN_HIDEREADONLY | OFN_FILEMUSTEXIST, kFilter);
  QString strWarning;
  const intptr_t nResult = RunFileDialog(dlg, [&](QFileDialog* pDialog) {
    // Queued before Enter is pressed, this runs inside the warning box's event loop and answers it
    // before the watchdog's three seconds are up.
    QTimer::singleShot(0, pDialog, [&] {
      PumpUntil([] { return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()) != nullptr; }, 2000);
      auto* pBox = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      ASSERT_NE(pBox, nullptr);
      strWarning = pBox->text();
      pBox->accept();
    });
    TypeAndConfirm(pDialog, "missing");
    // Once keyClick returns, the box has been answered and the text recorded.
    EXPECT_TRUE(strWarning.contains("missing")) << strWarning.toStdString();
    EXPECT_TRUE(pDialog->isVisible());
    QTest::keyClick(NameBox(pDialog), Qt::Key_Escape);
  });
  EXPECT_EQ(nResult, IDCANCEL);
  EXPECT_TRUE(dlg.GetPathName().IsEmpty());
  // A cancelled dialog leaves the path empty and the current directory unchanged.
  EXPECT_EQ(QDir::currentPath().toStdString(), m_strRoot.toStdString());
}

TEST_F(FileDialogTest, EscapeCancelAndTheCloseBoxCancel) {
  const std::function<void(QFileDialog*)> ways[] = {
      [](QFileDialog* pDialog) { QTest::keyClick(NameBox(pDialog), Qt::Key_Escape); },
      [](QFileDialog* pDialog) {
        // Mnemonic ampersands are stripped before comparing button text.
        for (QPushButton* pButton : pDialog->findChildren<QPushButton*>())
          if (pButton->text().remove(u'&') == "Cancel") pButton->click();
      },
      [](QFileDialog* pDialog) { pDialog->close(); },
  };
  for (const auto& way : ways) {
    CFileDialog dlg(TRUE, L"exe", L"tool", OFN_HIDEREADONLY | OFN_FILEMUSTEXIST, kFilter);
    EXPECT_EQ(RunFileDialog(dlg, way), IDCANCEL);
    EXPECT_TRUE(dlg.GetPathName().IsEmpty());
  }
}

TEST_F(FileDialogTest, OpensOverItsOwnerInTheCurrentDirectoryWithTheNameOrPatternGiven) {
  QWidget owner;
  CWnd ownerWnd(&owner);
  QWidget mainWindow;
  CWnd mainWnd(&mainWindow);
  // A test main window replaces the application's for the cases, and the old one is restored at
  // the end. With no parent given, the dialog is expected to open over this window.
  CWnd* pOldMain = std::exchange(AfxGetApp()->m_pMainWnd, &mainWnd);
  struct OpenCase {
    CWnd* pParent;
    const wchar_t* pszFileName;
    QWidget* pOwner;
    QString strNameBox;
  };
  // The pattern "*.exe" leaves the name box empty, while a plain name such as "tool" is shown in
  // it.
  const OpenCase cases[] = {{&ownerWnd, L"*.exe", &owner, ""}, {nullptr, L"tool", &mainWindow, "tool"}};
  for (const OpenCase& c : cases) {
    CFileDialog dlg(TRUE, L"exe", c.pszFileName, OFN_HIDEREADONLY | OFN_FILEMUSTEXIST, kFilter, c.pParent);
    RunFileDialog(dlg, [&](QFileDialog* pDialog) {
      EXPECT_EQ(pDialog->parentWidget(), c.pOwner);
      EXPECT_TRUE(pDialog->isModal());
      EXPECT_EQ(pDialog->directory().absolutePath(), m_strRoot);
      EXPECT_EQ(pDialog->nameFilters(), QStringList({"Executable Files (*.exe)", "All Files (*.*)"}));
      EXPECT_EQ(pDialog->selectedNameFilter(), "Executable Files (*.exe)");
      EXPECT_EQ(NameBox(pDialog)->text(), c.strNameBox);
      // Rejecting closes the dialog so that RunFileDialog returns.
      pDialog->reject();
    });
  }
  AfxGetApp()->m_pMainWnd = pOldMain;
}

TEST_F(FileDialogTest, TheExecutableEntryListsFoldersAndProgramsAndAllFilesListsEveryFile) {
  const QStringList programs{"bin", "both", "only-exe", "tool"};
  const QStringList everything{"bin", "both", "data.exe", "notes.txt", "only-exe", "tool"};
  struct Step {
    Qt::Key key;  // pressed in the file type list; no key: as opened
    QStringList listed;
  };
  // Qt::Key_unknown means no key is pressed. Down moves to "All Files" and Up moves back to the
  // executable entry.
  const Step steps[] = {{Qt::Key_unknown, programs}, {Qt::Key_Down, everything}, {Qt::Key_Up, programs}};
  CFileDialog dlg(TRUE, L"exe", L"*.exe", OFN_HIDEREADONLY | OFN_FILEMUSTEXIST, kFilter);
  RunFileDialog(dlg, [&](QFileDialog* pDialog) {
    auto* pTypes = pDialog->findChild<QComboBox*>("fileTypeCombo");
    for (const Step& step : steps) {
      if (step.key != Qt::Key_unknown) QTest::keyClick(pTypes, step.key);
      // The listing is polled because the file view fills its rows over time.
      EXPECT_TRUE(PumpUntil([&] { return Listed(pDialog) == step.listed; }, 5000))
          << Listed(pDialog).join(' ').toStdString() << " in " << pTypes->currentText().toStdString();
    }
    pDialog->reject();
  });
}

}  // namespace
