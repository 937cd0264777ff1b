#include "platform/FileDialog.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QSortFilterProxyModel>
#include <algorithm>
#include <utility>

#include "platform/App.h"
#include "platform/QtText.h"

namespace {

QStringList SplitPatterns(const QString& strPatterns) {
  QStringList patterns;
  for (const QString& strPattern : strPatterns.split(u';'))
    if (const QString strTrimmed = strPattern.trimmed(); !strTrimmed.isEmpty()) patterns << strTrimmed;
  return patterns;
}

bool HasWildcards(const QString& strName) { return strName.contains(u'*') || strName.contains(u'?'); }

// One entry of the filter list: the name the user picks and the patterns it stands for.
struct FilterEntry {
  QString strName;
  QStringList patterns;
};

// "Name|patterns|Name|patterns||": the entries end at the first empty name.
QList<FilterEntry> ParseFilter(const QString& strFilter) {
  const QStringList parts = strFilter.split(u'|');
  QList<FilterEntry> entries;
  for (qsizetype i = 0; i + 1 < parts.size() && !parts[i].isEmpty(); i += 2)
    entries.append({parts[i], SplitPatterns(parts[i + 1])});
  return entries;
}

// Whether a pattern admits a file. Programs here carry no ".exe", so "*.exe" stands for the files
// the user may execute; "*.*" is every file, with or without a dot, as on Windows.
bool Admits(const QString& strPattern, const QFileInfo& info) {
  if (strPattern.compare(u"*.exe", Qt::CaseInsensitive) == 0) return info.isExecutable();
  if (strPattern == u"*.*") return true;
  return QDir::match(strPattern, info.fileName());
}

// Shows the folders and the files one of the current patterns admits; no patterns, every file.
// Sorting is left to the file system model, which keeps folders first.
class CPatternFilter : public QSortFilterProxyModel {
public:
  using QSortFilterProxyModel::QSortFilterProxyModel;

  void SetPatterns(QStringList patterns) {
    m_aPatterns = std::move(patterns);
    invalidateFilter();
  }

  void sort(int nColumn, Qt::SortOrder order) override { sourceModel()->sort(nColumn, order); }

protected:
  bool filterAcceptsRow(int nSourceRow, const QModelIndex& sourceParent) const override {
    const auto* pModel = static_cast<const QFileSystemModel*>(sourceModel());
    const QFileInfo info = pModel->fileInfo(pModel->index(nSourceRow, 0, sourceParent));
    return info.isDir() || m_aPatterns.isEmpty() ||
           std::any_of(m_aPatterns.begin(), m_aPatterns.end(), [&](const QString& p) { return Admits(p, info); });
  }

private:
  QStringList m_aPatterns;
};

// The toolkit's own file dialog, filtering through CPatternFilter and adding the default extension
// only to a typed name that does not exist as it stands but does with the extension.
class CFileChooser : public QFileDialog {
public:
  CFileChooser(QWidget* pParent, QString strDefExt) : QFileDialog(pParent), m_strDefExt(std::move(strDefExt)) {
    setOption(QFileDialog::DontUseNativeDialog);
    setAcceptMode(QFileDialog::AcceptOpen);
    m_pFilter = new CPatternFilter(this);
    setProxyModel(m_pFilter);
    connect(this, &QFileDialog::fileSelected, this, [this](const QString& strFile) { m_strChosen = strFile; });
    connect(this, &QFileDialog::filterSelected, this, [this](const QString& strName) { UseEntry(strName); });
  }

  // Lists the entries, the first selected; patterns from a wildcard file name filter until the user
  // picks an entry.
  void SetFilter(QList<FilterEntry> entries, const QStringList& initialPatterns) {
    m_aEntries = std::move(entries);
    QStringList names;
    for (const FilterEntry& entry : m_aEntries) names << entry.strName;
    setNameFilters(names);
    if (!initialPatterns.isEmpty())
      ApplyPatterns(initialPatterns);
    else if (!m_aEntries.isEmpty())
      ApplyPatterns(m_aEntries.front().patterns);
  }

  QString ChosenPath() const { return QDir::cleanPath(m_strChosen); }

protected:
  void accept() override {
    if (const QString strWithExt = TypedWithDefaultExtension(); !strWithExt.isEmpty()) {
      m_strChosen = strWithExt;
      QDialog::accept();
      return;
    }
    QFileDialog::accept();
  }

private:
  // The typed file with the default extension, when only that exists; otherwise empty.
  QString TypedWithDefaultExtension() const {
    const QStringList files = selectedFiles();
    if (m_strDefExt.isEmpty() || files.size() != 1 || QFileInfo::exists(files.front())) return {};
    const QFileInfo withExt(files.front() + u'.' + m_strDefExt);
    return withExt.isFile() ? withExt.absoluteFilePath() : QString();
  }

  void UseEntry(const QString& strName) {
    const qsizetype nIndex = nameFilters().indexOf(strName);
    if (nIndex >= 0 && nIndex < m_aEntries.size()) ApplyPatterns(m_aEntries[nIndex].patterns);
  }

  // The dialog gives its file system model the patterns of the entry picked; here they filter by
  // our rules instead, so the model itself shows every name.
  void ApplyPatterns(const QStringList& patterns) {
    static_cast<QFileSystemModel*>(m_pFilter->sourceModel())->setNameFilters({});
    m_pFilter->SetPatterns(patterns);
  }

  QString m_strDefExt;
  CPatternFilter* m_pFilter;
  QList<FilterEntry> m_aEntries;
  QString m_strChosen;
};

QWidget* OwnerWidget(CWnd* pParentWnd) {
  if (pParentWnd) return pParentWnd->GetWidget();
  const CWinApp* pApp = AfxGetApp();
  return pApp && pApp->m_pMainWnd ? pApp->m_pMainWnd->GetWidget() : nullptr;
}

}  // namespace

// The dialog always opens files; the structure size and the style choice have no meaning here.
CFileDialog::CFileDialog(BOOL, LPCWSTR lpszDefExt, LPCWSTR lpszFileName, DWORD dwFlags, LPCWSTR lpszFilter, CWnd* pParentWnd,
                         DWORD, BOOL)
    : m_strDefExt(lpszDefExt),
      m_strFileName(lpszFileName),
      m_strFilter(lpszFilter),
      m_dwFlags(dwFlags),
      m_pParentWnd(pParentWnd) {}

intptr_t CFileDialog::DoModal() {
  m_strPathName.Empty();
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return IDCANCEL;
  CFileChooser dlg(OwnerWidget(m_pParentWnd), ToQ(m_strDefExt));
  dlg.setFileMode(m_dwFlags & OFN_FILEMUSTEXIST ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
  dlg.setDirectory(QDir::currentPath());
  const QString strFileName = ToQ(m_strFileName);
  const bool bWildcards = HasWildcards(strFileName);
  dlg.SetFilter(ParseFilter(ToQ(m_strFilter)), bWildcards ? SplitPatterns(strFileName) : QStringList());
  if (!bWildcards && !strFileName.isEmpty()) dlg.selectFile(strFileName);
  if (dlg.exec() != QDialog::Accepted) return IDCANCEL;
  const QString strPath = dlg.ChosenPath();
  m_strPathName = strPath.toStdWString();
  if (!(m_dwFlags & OFN_NOCHANGEDIR)) QDir::setCurrent(QFileInfo(strPath).absolutePath());
  return IDOK;
}

CString CFileDialog::GetPathName() const { return m_strPathName; }
