// The stream a start request opens, and the rules that derive it from the user's choices.
#pragma once

#include "audiohost/AudioHost.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Core.h"

struct STREAM_SETUP {
  RtAudio::StreamParameters input;
  RtAudio::StreamParameters output;
  RtAudioFormat format;
  unsigned int sampleRate;
  unsigned int bufferFrames;
  int bytesPerSample;
  // The devices' names as the user chose them; the start opens the devices of these names as they
  // stand then. Empty: the device numbers above are taken as they are.
  CString inputName;
  CString outputName;
  // The devices as listed moments before the request, which the start resolves the names against
  // rather than listing them again; null: the start lists them.
  std::shared_ptr<const std::vector<RtAudio::DeviceInfo>> devices;
};

// The library's record of every device; a device it fails to describe counts as not probed, and the
// failure is logged.
std::vector<RtAudio::DeviceInfo> EnumerateDevices(CAudioHost& audio);
// The device the library takes by default for input or output: the first it marks as such, else the
// first device.
unsigned int DefaultDevice(const std::vector<RtAudio::DeviceInfo>& devices, bool bInput);
// The device of that name with channels in the direction needed: the one at nHint when it still has
// the name, else the first that has it; nullopt when none does.
std::optional<unsigned int> FindDeviceByName(const std::vector<RtAudio::DeviceInfo>& devices, const CString& name, bool bInput,
                                             unsigned int nHint);

// The device with that key, what the server knows it by (keys[i] is device i's), with channels in the
// direction needed; nullopt when none is there.
std::optional<unsigned int> FindDeviceByKey(const std::vector<RtAudio::DeviceInfo>& devices, const std::vector<std::string>& keys,
                                            const std::string& strKey, bool bInput);
// What is missing when a pass asked for by device numbers alone finds no device of a kind at its
// number: the lists had nothing to choose. Nothing when both devices are there.
std::optional<std::string> MissingDevicesText(const std::vector<RtAudio::DeviceInfo>& devices, unsigned int nInput,
                                              unsigned int nOutput);
// Why a device that came back cannot carry the pass on at its rate, if it cannot: a device that lists
// its rates and not this one. Nothing is resampled in its place.
std::optional<std::string> RefusalOfReturn(const RtAudio::DeviceInfo& device, bool bInput, unsigned int nRate);
// Whether a failure to open means a device or server is not there (yet), rather than a request that
// cannot be met.
bool WaitsForDevice(RtAudioError::Type type);

// The device place to hand the library for a JACK input that is then connected by name. The library
// looks its input up by place in a list of the server's clients to which, on some servers, its own new
// client is added ahead of others, moving every later device down one place. A place whose device and
// whose predecessor both offer the channels is safe wherever that client lands; nullopt when none is.
std::optional<unsigned int> SafeJackInputPlace(const std::vector<RtAudio::DeviceInfo>& devices, unsigned int nChannels);

// Warnings from the library over time. It warns on every pass of its loop when it can no longer read
// or write, and such a loop spins: so many warnings within a second mean the stream is lost.
struct WARNING_RATE {
  double dWindowStart = -1.0;
  unsigned int nInWindow = 0;
};
enum class WarningVerdict { Log, Quiet, Lost };
// Counts a warning at dNow (seconds): the first of each second is logged, the rest are not, and the
// one that makes the second's count pass the limit says the stream is lost.
WarningVerdict JudgeWarning(WARNING_RATE& rate, double dNow);

// Frames per buffer that keep every buffer at 512 frames' length at 44100 Hz: rate * 512 / 44100,
// truncated toward zero.
unsigned int BufferFramesForRate(int nRate);
// Bytes of one sample of a format in the library's buffers; nPrevious for a flag it does not know.
int BytesPerSampleForFormat(RtAudioFormat format, int nPrevious);
// "DIRECTPLAY: " and the text, cut so that the whole fits 259 characters.
CString FormatAudioFailure(const CString& text);
