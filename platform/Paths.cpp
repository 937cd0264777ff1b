/*
 * Provides Windows-style path calls on a POSIX system: splitting a wide path into four parts,
 * stripping enclosing quotes, and reading the current directory and the running program's file.
 * _wsplitpath_s works on a copy of the path and fills the caller's buffers only after every part
 * is known. The two queries return through CopyOut, which reports the size needed when the buffer
 * is short.
 */
#include "platform/Paths.h"

#include <unistd.h>

#include <QDir>
#include <QFile>
#include <cerrno>
#include <cwchar>
#include <string>

namespace {

// Copies a part into its buffer; false when it does not fit (terminator included).
bool PutPart(const std::wstring& part, wchar_t* buffer, size_t nElements) {
  // A null buffer means the part is not wanted, so it counts as fitting; _wsplitpath_s has already
  // refused a null buffer that has a size.
  if (!buffer) return true;
  // The terminator needs room too: "ab" needs 3 elements, so a 2-element buffer refuses it.
  if (part.size() + 1 > nElements) return false;
  std::wmemcpy(buffer, part.c_str(), part.size() + 1);
  return true;
}

DWORD CopyOut(const std::wstring& text, wchar_t* lpBuffer, DWORD nBufferLength) {
  // When the buffer is missing or short, nothing is written and the needed size with terminator is
  // returned, so "/home" into 4 elements returns 6. On success the length without the terminator
  // is returned (5), which lets a caller tell the two results apart.
  if (!lpBuffer || text.size() + 1 > nBufferLength) return static_cast<DWORD>(text.size() + 1);
  std::wmemcpy(lpBuffer, text.c_str(), text.size() + 1);
  return static_cast<DWORD>(text.size());
}

}  // namespace

errno_t _wsplitpath_s(const wchar_t* path, wchar_t* drive, size_t driveNumberOfElements, wchar_t* dir, size_t dirNumberOfElements,
                      wchar_t* fname, size_t nameNumberOfElements, wchar_t* ext, size_t extNumberOfElements) {
  const std::pair<wchar_t*, size_t> buffers[] = {
      {drive, driveNumberOfElements}, {dir, dirNumberOfElements}, {fname, nameNumberOfElements}, {ext, extNumberOfElements}};
  // Every buffer and size pair is checked before the path, so a mismatched pair gives EINVAL even
  // when the path is valid.
  for (auto [pBuffer, nElements] : buffers)
    if ((!pBuffer && nElements) || (pBuffer && !nElements)) return EINVAL;
  if (!path) return EINVAL;
  // Buffers are emptied first, so a part the path lacks reads as empty.
  for (auto [pBuffer, nElements] : buffers)
    if (pBuffer) pBuffer[0] = L'\0';

  std::wstring rest(path);
  std::wstring driveText;
  // Only a colon in the second position marks a drive, so "C:x" gives drive "C:" and name "x".
  if (rest.size() >= 2 && rest[1] == L':') {
    driveText = rest.substr(0, 2);
    rest.erase(0, 2);
  }
  const size_t nSlash = rest.find_last_of(L"\\/");
  // Example: "C:\a\b.txt" gives dir "\a\", file "b.txt", name "b" and ext ".txt". With no dot,
  // substr(0, npos) keeps the whole file part as the name.
  const std::wstring dirText = nSlash == std::wstring::npos ? std::wstring() : rest.substr(0, nSlash + 1);
  const std::wstring file = nSlash == std::wstring::npos ? rest : rest.substr(nSlash + 1);
  const size_t nDot = file.find_last_of(L'.');
  const std::wstring nameText = file.substr(0, nDot);
  const std::wstring extText = nDot == std::wstring::npos ? std::wstring() : file.substr(nDot);

  if (PutPart(driveText, drive, driveNumberOfElements) && PutPart(dirText, dir, dirNumberOfElements) &&
      PutPart(nameText, fname, nameNumberOfElements) && PutPart(extText, ext, extNumberOfElements))
    return 0;
  // If one part does not fit, every part is emptied, including the ones already copied.
  for (auto [pBuffer, nElements] : buffers)
    if (pBuffer) pBuffer[0] = L'\0';
  return ERANGE;
}

BOOL PathUnquoteSpacesW(wchar_t* lpsz) {
  if (!lpsz) return FALSE;
  const size_t nLength = std::wcslen(lpsz);
  // Example: "\"a b\"" has length 5 and becomes "a b". A lone quote has length 1 and is left as it
  // is.
  if (nLength < 2 || lpsz[0] != L'"' || lpsz[nLength - 1] != L'"') return FALSE;
  std::wmemmove(lpsz, lpsz + 1, nLength - 2);
  lpsz[nLength - 2] = L'\0';
  return TRUE;
}

DWORD GetCurrentDirectoryW(DWORD nBufferLength, wchar_t* lpBuffer) {
  std::string current(4096, '\0');
  // getcwd fails with ERANGE when the buffer is short, so the buffer doubles from 4096 until the
  // path fits. Any other error gives 0.
  while (!getcwd(current.data(), current.size())) {
    if (errno != ERANGE) return 0;
    current.resize(current.size() * 2);
  }
  return CopyOut(QFile::decodeName(current.c_str()).toStdWString(), lpBuffer, nBufferLength);
}

DWORD GetModuleFileNameW(HMODULE hModule, wchar_t* lpFilename, DWORD nSize) {
  // Only the null module, meaning this program, is handled. A non-null module, a missing buffer or
  // a zero size gives 0.
  if (hModule || !lpFilename || nSize == 0) return 0;
  // /proc/self/exe links to the running program; an empty target means the link could not be read.
  const QString program = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
  if (program.isEmpty()) return 0;
  const std::wstring text = QDir::toNativeSeparators(program).toStdWString();
  if (text.size() + 1 <= nSize) return CopyOut(text, lpFilename, nSize);
  // Example: with nSize 4, three characters and a terminator are written and 4 is returned. A full
  // fit returns less than nSize, so a return equal to nSize shows the text was cut.
  std::wmemcpy(lpFilename, text.c_str(), nSize - 1);
  lpFilename[nSize - 1] = L'\0';
  return nSize;
}
