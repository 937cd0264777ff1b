#include "platform/Diagnostics.h"

#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace {

// A category per area, made on first use and kept for the whole run (a category keeps its name's address).
// Information and above are on; debug lines only when the rules switch them on.
const QLoggingCategory& CategoryOf(LPCWSTR pszArea) {
  static std::mutex mutex;
  static auto* pCategories = new std::map<std::string, std::unique_ptr<QLoggingCategory>>;
  const std::string name =
      (QString::fromWCharArray(AfxProgramName()) + QLatin1Char('.') + QString::fromWCharArray(pszArea)).toLower().toStdString();
  std::lock_guard lock(mutex);
  auto [it, bNew] = pCategories->try_emplace(name);
  if (bNew) it->second = std::make_unique<QLoggingCategory>(it->first.c_str(), QtInfoMsg);
  return *it->second;
}

}  // namespace

LPCWSTR AfxProgramName() {
  static const std::wstring name = [] {
    const QString program = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
    return (program.isEmpty() ? QStringLiteral("Zelvo") : QFileInfo(program).completeBaseName()).toStdWString();
  }();
  return name.c_str();
}

namespace {

QString LineOf(LPCWSTR pszText) {
  return QString::fromWCharArray(AfxProgramName()) + QStringLiteral(": ") + QString::fromWCharArray(pszText ? pszText : L"");
}

}  // namespace

void AfxLogFailure(LPCWSTR pszArea, LPCWSTR pszText) {
  qCWarning(CategoryOf(pszArea ? pszArea : L"general")).noquote() << LineOf(pszText);
}

void AfxLogDebug(LPCWSTR pszArea, LPCWSTR pszText) {
  qCDebug(CategoryOf(pszArea ? pszArea : L"general")).noquote() << LineOf(pszText);
}
