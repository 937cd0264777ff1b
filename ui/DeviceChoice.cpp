/*
 * Turns the device and rate data into what the dialog's lists offer, and reads the lists' text
 * back. It decides which devices fill the input and output lists, which rates a pair of devices
 * shares, and how the entry of a device that is not connected is marked and unmarked. It also
 * turns a rate entry's text into a number and finds where a format entry or an icon goes.
 * AbsentEntryText and NameOfEntryText share one suffix, so NameOfEntryText turns a marked entry
 * back into its stored name.
 */
#include "ui/DeviceChoice.h"

#include <algorithm>
#include <climits>
#include <cwctype>

// The number stored is the device's place in the vector, not in the list, so unprobed devices
// leave gaps: with device 0 unprobed, 1 input-only and 2 on both sides, inputs hold 1 and 2 and
// outputs hold 2.
DEVICE_LISTS ChooseDeviceLists(const std::vector<RtAudio::DeviceInfo>& devices, size_t nMaxEntries) {
  DEVICE_LISTS lists;
  for (unsigned int i = 0; i < devices.size(); ++i) {
    const RtAudio::DeviceInfo& info = devices[i];
    if (!info.probed) continue;
    if (info.inputChannels > 0 && lists.inputs.size() < nMaxEntries) lists.inputs.push_back({i, info.name});
    if (info.outputChannels > 0 && lists.outputs.size() < nMaxEntries) lists.outputs.push_back({i, info.name});
  }
  return lists;
}

std::vector<unsigned int> CommonSampleRates(const std::vector<unsigned int>& inputRates,
                                            const std::vector<unsigned int>& outputRates) {
  std::vector<unsigned int> rates;
  // Example: input {44100, 48000, 192000} and output {48000, 44100, 192000} give {44100, 48000};
  // 192000 falls to the cap and the order is the input's.
  for (unsigned int nRate : inputRates)
    if (nRate < 100000 && std::find(outputRates.begin(), outputRates.end(), nRate) != outputRates.end()) rates.push_back(nRate);
  return rates;
}

namespace {
const wchar_t kAbsentSuffix[] = L" (not connected)";
}  // namespace

std::wstring AbsentEntryText(const std::wstring& strName) { return strName + kAbsentSuffix; }

std::wstring NameOfEntryText(const std::wstring& strText, bool bAbsent) {
  const std::wstring strSuffix = kAbsentSuffix;
  // A text shorter than the suffix is returned whole, which also keeps the subtraction below from
  // wrapping; a connected device whose own name ends in the suffix keeps it, since only a marked
  // entry is cut.
  if (!bAbsent || strText.size() < strSuffix.size() ||
      strText.compare(strText.size() - strSuffix.size(), strSuffix.size(), strSuffix) != 0)
    return strText;
  return strText.substr(0, strText.size() - strSuffix.size());
}

std::vector<unsigned int> RatesWithAbsentDevice(const std::vector<unsigned int>* pPresentRates, int nStoredRate) {
  // The dialog stores -1 when no rate is selected, which lands here.
  if (nStoredRate <= 0) return {};
  const std::vector<unsigned int> stored{static_cast<unsigned int>(nStoredRate)};
  // Example: stored 48000 with present {44100, 48000} gives {48000}, with present {44100} nothing,
  // and with no present device {48000}; only the present-device path applies the 100000 cap.
  return pPresentRates ? CommonSampleRates(stored, *pPresentRates) : stored;
}

int ReadRateText(const wchar_t* pszText) {
  const wchar_t* p = pszText;
  while (*p && std::iswspace(static_cast<wint_t>(*p))) ++p;
  const bool bNegative = *p == L'-';
  if (*p == L'-' || *p == L'+') ++p;
  long long nValue = 0;
  // Each step is capped at INT_MAX + 1, so the long long never overflows however many digits
  // follow. That lets "-2147483648" reach INT_MIN, and "99999999999" ends at INT_MAX after the
  // clamp.
  for (; *p >= L'0' && *p <= L'9'; ++p) nValue = std::min<long long>(nValue * 10 + (*p - L'0'), INT_MAX + 1LL);
  nValue = bNegative ? -nValue : nValue;
  return static_cast<int>(std::clamp<long long>(nValue, INT_MIN, INT_MAX));
}

int FindFormatEntry(std::span<const unsigned int> flags, unsigned int nFlag) {
  const auto found = std::find(flags.begin(), flags.end(), nFlag);
  // Example: an absent flag gives 0, the same as a flag at the front, so the caller cannot tell
  // the two apart.
  return found == flags.end() ? 0 : static_cast<int>(found - flags.begin());
}

// Example: a client of 33 and an icon of 16 give (33 - 16 + 1) / 2 = 9; with 10 and 16 the
// division truncates -5 / 2 to -2.
int IconOffset(int nClient, int nIcon) { return (nClient - nIcon + 1) / 2; }
