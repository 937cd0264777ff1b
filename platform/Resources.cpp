/*
 * Keeps one pointer to the program's resource tables, set by AfxSetResources, and answers each
 * lookup by scanning the matching table in order for the first entry with that id. Before the
 * tables are set, or when no entry matches, a lookup returns null; returned pointers point into
 * the caller's tables.
 */
#include "platform/Resources.h"

#include <map>

namespace {

const AFX_RESOURCES* g_pResources = nullptr;

// Takes a pointer to one of AFX_RESOURCES's span members, so one scan serves every table; with
// duplicate ids the earliest entry wins.
template <typename T>
const T* FindById(std::span<const T> AFX_RESOURCES::*pTable, UINT nID) {
  if (!g_pResources) return nullptr;
  for (const T& entry : g_pResources->*pTable)
    if (entry.nID == nID) return &entry;
  return nullptr;
}

}  // namespace

void AfxSetResources(const AFX_RESOURCES* pResources) { g_pResources = pResources; }

const AFX_DLGTEMPLATE* AfxFindTemplate(UINT nID) { return FindById(&AFX_RESOURCES::templates, nID); }

const wchar_t* AfxFindString(UINT nID) {
  const AFX_STRINGRES* p = FindById(&AFX_RESOURCES::strings, nID);
  return p ? p->pszText : nullptr;
}

const AFX_IMAGERES* AfxFindIcon(UINT nID) { return FindById(&AFX_RESOURCES::icons, nID); }

const AFX_IMAGERES* AfxFindBitmap(UINT nID) { return FindById(&AFX_RESOURCES::bitmaps, nID); }

const AFX_MENURES* AfxFindMenu(UINT nID) { return FindById(&AFX_RESOURCES::menus, nID); }
