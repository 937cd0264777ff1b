/*
 * Helpers that turn the user's device choices and the library's device list into a stream. They
 * list the devices, find one by default flag, name or server key, word what is missing or refused,
 * pick a JACK input place, size buffers and samples, and rate-limit the library's warnings. Device
 * indices match the library's numbering throughout, because EnumerateDevices keeps a slot for each
 * device it cannot query. The only state is the WARNING_RATE a caller passes in.
 */
#include "audio/StreamSetup.h"

#include <algorithm>
#include <string>

namespace {
constexpr int kMaxBoxText = 259;
const wchar_t kFailurePrefix[] = L"DIRECTPLAY: ";
// A working stream warns a few times a second at most (an over- or underrun); a dead one hundreds.
constexpr unsigned int kLostWarningsPerSecond = 20;

// A device must be probed, so an empty slot from a failed query never matches. It must also have
// channels in the needed direction and an exactly equal name.
bool HasNameAndDirection(const RtAudio::DeviceInfo& info, const CString& name, bool bInput) {
  return info.probed && (bInput ? info.inputChannels : info.outputChannels) > 0 && CString(info.name.c_str()) == name;
}
}  // namespace

unsigned int BufferFramesForRate(int nRate) {
  // The product is taken in long long so that rate * 512 cannot overflow int. At 48000 Hz this
  // gives 24576000 / 44100 = 557 frames, and at 96000 Hz 1114.
  return static_cast<unsigned int>(static_cast<int>(static_cast<long long>(nRate) * 512 / 44100));
}

int BytesPerSampleForFormat(RtAudioFormat format, int nPrevious) {
  switch (format) {
  case RTAUDIO_SINT8: return 1;
  case RTAUDIO_SINT16: return 2;
  case RTAUDIO_SINT24: return 3;  // packed in three bytes by this library version
  case RTAUDIO_SINT32: return 4;
  case RTAUDIO_FLOAT32: return 4;
  case RTAUDIO_FLOAT64: return 8;
  // An unknown flag keeps the size already in use rather than guessing one.
  default: return nPrevious;
  }
}

CString FormatAudioFailure(const CString& strText) {
  std::wstring text = strText.str();
  // std::size counts the terminating null, hence the minus one. The room is 259 - 12 = 247
  // characters, so a 300-character text is cut to 247.
  const size_t nRoom = kMaxBoxText - (std::size(kFailurePrefix) - 1);
  if (text.size() > nRoom) text.resize(nRoom);
  return CString(std::wstring(kFailurePrefix) + text);
}

std::vector<RtAudio::DeviceInfo> EnumerateDevices(CAudioHost& audio) {
  std::vector<RtAudio::DeviceInfo> devices;
  unsigned int nCount = 0;
  try {
    nCount = audio.getDeviceCount();
  } catch (const RtAudioError& error) {
    AfxLogFailure(L"devices", CString(("the devices could not be listed: " + error.getMessage()).c_str()));
    // A failed count yields an empty list, which callers see as no devices at all.
    return devices;
  }
  for (unsigned int i = 0; i < nCount; ++i) {
    try {
      devices.push_back(audio.getDeviceInfo(i));
    } catch (const RtAudioError& error) {
      AfxLogFailure(L"devices",
                    CString(("device " + std::to_string(i) + " could not be queried: " + error.getMessage()).c_str()));
      // A default record, not probed and with no channels, keeps the slot so that device i stays
      // at index i.
      devices.push_back(RtAudio::DeviceInfo{});
    }
  }
  return devices;
}

unsigned int DefaultDevice(const std::vector<RtAudio::DeviceInfo>& devices, bool bInput) {
  for (unsigned int i = 0; i < devices.size(); ++i)
    if (bInput ? devices[i].isDefaultInput : devices[i].isDefaultOutput) return i;
  // The result is also 0 when the list is empty or nothing is marked, so it does not prove that a
  // device exists.
  return 0;
}

std::optional<unsigned int> FindDeviceByName(const std::vector<RtAudio::DeviceInfo>& devices, const CString& name, bool bInput,
                                             unsigned int nHint) {
  // The hint is tried first so that, among devices sharing a name, the one chosen before goes on
  // being chosen.
  if (nHint < devices.size() && HasNameAndDirection(devices[nHint], name, bInput)) return nHint;
  for (unsigned int i = 0; i < devices.size(); ++i)
    if (HasNameAndDirection(devices[i], name, bInput)) return i;
  return std::nullopt;
}

std::optional<unsigned int> FindDeviceByKey(const std::vector<RtAudio::DeviceInfo>& devices, const std::vector<std::string>& keys,
                                            const std::string& strKey, bool bInput) {
  // Only indices present in both lists are searched, so a device with no key entry never matches.
  for (unsigned int i = 0; i < devices.size() && i < keys.size(); ++i)
    if (keys[i] == strKey && devices[i].probed && (bInput ? devices[i].inputChannels : devices[i].outputChannels) > 0) return i;
  return std::nullopt;
}

std::optional<std::string> MissingDevicesText(const std::vector<RtAudio::DeviceInfo>& devices, unsigned int nInput,
                                              unsigned int nOutput) {
  // A number past the end of the list counts as no device of that kind.
  const bool bInput = nInput < devices.size() && devices[nInput].inputChannels > 0;
  const bool bOutput = nOutput < devices.size() && devices[nOutput].outputChannels > 0;
  if (bInput && bOutput) return std::nullopt;
  if (!bInput && !bOutput)
    return "there is no input device and no output device to pass sound between. Connect them, then choose them "
           "in the Input Device and Output Device lists.";
  if (!bInput) return "there is no input device to take sound from. Connect one, then choose it in the Input Device list.";
  return "there is no output device to play the sound. Connect one, then choose it in the Output Device list.";
}

std::optional<std::string> RefusalOfReturn(const RtAudio::DeviceInfo& device, bool bInput, unsigned int nRate) {
  const std::vector<unsigned int>& rates = device.sampleRates;
  // A device that lists no rates is taken to accept any rate.
  if (rates.empty() || std::find(rates.begin(), rates.end(), nRate) != rates.end()) return std::nullopt;
  return std::string(bInput ? "the input device \"" : "the output device \"") + device.name +
         "\" is back but can no longer take " + std::to_string(nRate) + " Hz; sound no longer passes.";
}

bool WaitsForDevice(RtAudioError::Type type) {
  switch (type) {
  case RtAudioError::NO_DEVICES_FOUND:
  case RtAudioError::INVALID_DEVICE:
  case RtAudioError::DRIVER_ERROR:
  case RtAudioError::SYSTEM_ERROR:
  case RtAudioError::THREAD_ERROR: return true;
  default: return false;
  }
}

std::optional<unsigned int> SafeJackInputPlace(const std::vector<RtAudio::DeviceInfo>& devices, unsigned int nChannels) {
  const auto offers = [&](unsigned int i) { return devices[i].probed && devices[i].inputChannels >= nChannels; };
  for (unsigned int i = 0; i < devices.size(); ++i)
    if (offers(i) && (i == 0 || offers(i - 1))) return i;
  return std::nullopt;
}

WarningVerdict JudgeWarning(WARNING_RATE& rate, double dNow) {
  // A negative start marks a fresh WARNING_RATE, and a gap of a second or more opens a new window.
  if (rate.dWindowStart < 0 || dNow - rate.dWindowStart >= 1.0) {
    rate.dWindowStart = dNow;
    rate.nInWindow = 1;
    return WarningVerdict::Log;
  }
  // With a limit of 20, warnings 2 to 20 of a window are Quiet. Because of the ==, only the 21st
  // is Lost, and any later ones in that window are Quiet again.
  return ++rate.nInWindow == kLostWarningsPerSecond + 1 ? WarningVerdict::Lost : WarningVerdict::Quiet;
}
