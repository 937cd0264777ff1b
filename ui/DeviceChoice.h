// The decisions behind the device, rate and format lists, as plain functions.
#pragma once

#include "audiohost/AudioHost.h"

#include <span>
#include <string>
#include <vector>

struct DEVICE_ENTRY {
  unsigned int nDevice;
  std::string name;
};

struct DEVICE_LISTS {
  std::vector<DEVICE_ENTRY> inputs;
  std::vector<DEVICE_ENTRY> outputs;
};

// Each probed device goes into the input list when it has input channels and into the output list
// when it has output channels, in device order; a list stops growing at nMaxEntries.
DEVICE_LISTS ChooseDeviceLists(const std::vector<RtAudio::DeviceInfo>& devices, size_t nMaxEntries);
// The input device's rates below 100000 Hz that the output device also reports, in the input's order.
std::vector<unsigned int> CommonSampleRates(const std::vector<unsigned int>& inputRates,
                                            const std::vector<unsigned int>& outputRates);
// A stored device that is not connected stays the choice: its list holds it under this text, with this
// place in the list's device map, until the program ends.
constexpr unsigned int kAbsentDevice = 0xFFFFFFFF;
std::wstring AbsentEntryText(const std::wstring& strName);
// The stored name of such an entry's text; the text itself for any other.
std::wstring NameOfEntryText(const std::wstring& strText, bool bAbsent);
// The rates offered for a pair of which one device or both are not connected: those the connected one
// offers of the rate stored, which is all that is known of the absent one; the stored rate alone when
// neither is there; none without a stored rate.
std::vector<unsigned int> RatesWithAbsentDevice(const std::vector<unsigned int>* pPresentRates, int nStoredRate);
// A rate entry's text read as a decimal number: leading blanks and a sign accepted, reading stops at
// the first character that is not a digit, 0 when there is no digit.
int ReadRateText(const wchar_t* pszText);
// The position of a format flag in the format list; the first entry for a flag the list does not hold.
int FindFormatEntry(std::span<const unsigned int> flags, unsigned int nFlag);
// Where an icon goes to be centred in a client area, rounding as the window does.
int IconOffset(int nClient, int nIcon);
