#include "platform/DialogLabels.h"

#include <algorithm>

namespace {

// How far from the control a label may sit, in dialog units: a label on the row ends a little
// before the control; a label above it is on the line just over it.
constexpr int kMaxLeftGap = 20;
constexpr int kMaxAboveGap = 4;
// A list's template height is that of its dropped-down list; the closed box is one line high.
constexpr int kClosedListHeight = 12;

struct SPAN_DU {
  int nFrom, nTo;
  bool Overlaps(const SPAN_DU& other) const { return nFrom < other.nTo && other.nFrom < nTo; }
};

std::optional<std::wstring> LabelText(const AFX_DLGITEM& item) {
  if (item.ctrlClass != AfxCtrlClass::Static || (item.dwStyle & SS_TYPEMASK) == SS_BITMAP || !item.pszText) return std::nullopt;
  std::wstring strText(item.pszText);
  const size_t nColon = strText.rfind(L':');
  if (nColon == std::wstring::npos) return std::nullopt;
  strText.resize(nColon);
  std::erase(strText, L'&');
  while (!strText.empty() && strText.back() == L' ') strText.pop_back();
  if (strText.empty()) return std::nullopt;
  return strText;
}

}  // namespace

std::optional<std::wstring> AccessibleLabel(std::span<const AFX_DLGITEM> items, size_t nItem) {
  if (nItem >= items.size()) return std::nullopt;
  const AFX_DLGITEM& control = items[nItem];
  if (control.ctrlClass != AfxCtrlClass::ComboBox && control.ctrlClass != AfxCtrlClass::Trackbar) return std::nullopt;
  const int nHeight = control.ctrlClass == AfxCtrlClass::ComboBox ? std::min<int>(control.cy, kClosedListHeight) : control.cy;
  const SPAN_DU across{control.x, control.x + control.cx};
  const SPAN_DU down{control.y, control.y + nHeight};
  std::optional<std::wstring> strBest;
  int nBestGap = 0;
  for (const AFX_DLGITEM& item : items) {
    std::optional<std::wstring> strText = LabelText(item);
    if (!strText) continue;
    const SPAN_DU itemAcross{item.x, item.x + item.cx};
    const SPAN_DU itemDown{item.y, item.y + item.cy};
    int nGap = -1;
    if (itemDown.Overlaps(down) && itemAcross.nTo <= across.nFrom + 1 && across.nFrom - itemAcross.nTo <= kMaxLeftGap)
      nGap = std::max(0, across.nFrom - itemAcross.nTo);
    else if (itemAcross.Overlaps(across) && itemDown.nTo <= down.nFrom + 1 && down.nFrom - itemDown.nTo <= kMaxAboveGap)
      nGap = std::max(0, down.nFrom - itemDown.nTo);
    if (nGap >= 0 && (!strBest || nGap < nBestGap)) {
      strBest = std::move(strText);
      nBestGap = nGap;
    }
  }
  return strBest;
}
