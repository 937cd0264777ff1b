// The plain decisions: stream parameters, failure texts, device lists, rates, icon placement and what
// a click on the notification-area icon sends its window.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "audio/FormatCarry.h"
#include "audio/RecordSoundDirect.h"
#include "platform/DialogLabels.h"
#include "platform/TrayClicks.h"
#include "platform/WindowSystem.h"
#include "ui/DeviceChoice.h"

namespace {

// The cases fit 512 × rate / 44100 rounded down. For example, 48000 gives 24 576 000 / 44100 =
// 557.28, so 557, and a rate of -1 gives 0.
TEST(StreamSetup, BufferFramesKeepTheBufferAt512FramesOf44100Hz) {
  const std::pair<int, unsigned int> cases[] = {{8000, 92},   {11025, 128}, {16000, 185},  {22050, 256},  {32000, 371},
                                                {44100, 512}, {48000, 557}, {88200, 1024}, {96000, 1114}, {-1, 0}};
  for (auto [nRate, nFrames] : cases) EXPECT_EQ(BufferFramesForRate(nRate), nFrames) << nRate;
}

// Each plain flag maps to its sample size. No flag, an unknown flag or two flags at once give back
// the fallback passed as the second argument, 7 here.
TEST(StreamSetup, BytesPerSampleFollowTheFormatAndIgnoreUnknownFlags) {
  const std::pair<RtAudioFormat, int> cases[] = {{RTAUDIO_SINT8, 1},
                                                 {RTAUDIO_SINT16, 2},
                                                 {RTAUDIO_SINT24, 3},
                                                 {RTAUDIO_SINT32, 4},
                                                 {RTAUDIO_FLOAT32, 4},
                                                 {RTAUDIO_FLOAT64, 8},
                                                 {0, 7},
                                                 {64, 7},
                                                 {RTAUDIO_SINT8 | RTAUDIO_SINT16, 7}};
  for (auto [format, nBytes] : cases) EXPECT_EQ(BytesPerSampleForFormat(format, 7), nBytes) << format;
}

TEST(StreamSetup, SetStreamParametersDerivesTheStreamAndKeepsTheDevices) {
  CRecordSoundDirect worker;
  worker.m_inputParams.deviceId = 5;
  worker.m_outputParams.deviceId = 6;
  // Rate -1 passes into the unsigned sample rate as 4294967295, while its buffer comes to 0
  // frames.
  worker.SetStreamParameters(-1, RTAUDIO_FLOAT64);
  const STREAM_SETUP setup = worker.GetStreamSetup();
  EXPECT_EQ(setup.sampleRate, 4294967295u);
  EXPECT_EQ(setup.bufferFrames, 0u);
  EXPECT_EQ(setup.bytesPerSample, 8);
  // The device numbers set beforehand survive the call, and both directions are given 2 channels.
  EXPECT_EQ(setup.input.deviceId, 5u);
  EXPECT_EQ(setup.output.deviceId, 6u);
  EXPECT_EQ(setup.input.nChannels, 2u);
  EXPECT_EQ(setup.output.nChannels, 2u);
  // An unknown format is stored as given, and the sample size stays at the 8 bytes the earlier
  // call set.
  worker.SetStreamParameters(48000, 0x40);
  EXPECT_EQ(worker.m_format, 0x40u);
  EXPECT_EQ(worker.m_bytesPerSample, 8);
}

TEST(StreamSetup, CallbackWithoutUserDataLeavesTheOutputAlone) {
  unsigned char input[64];
  unsigned char output[64];
  // The distinct fill bytes show whether the callback wrote anything to the output.
  std::fill(std::begin(input), std::end(input), 0x11);
  std::fill(std::begin(output), std::end(output), 0x22);
  // Without user data the callback returns 0, which tells the stream to go on, and writes nothing.
  EXPECT_EQ(DuplexCallback(output, input, 8, 0.0, 0, nullptr), 0);
  EXPECT_TRUE(std::all_of(std::begin(output), std::end(output), [](unsigned char c) { return c == 0x22; }));
}

TEST(StreamSetup, FailureTextFitsTheBoxAndKeepsWhatFits) {
  // The message gets the "DIRECTPLAY: " prefix, and 247 characters after it are kept whole.
  EXPECT_EQ(FormatAudioFailure(CString("no device")).str(), L"DIRECTPLAY: no device");
  const std::string exact(247, 'x');
  EXPECT_EQ(FormatAudioFailure(CString(exact.c_str())).str(), L"DIRECTPLAY: " + std::wstring(247, L'x'));
  // 251 characters are cut back to the first 247, which drops "tail".
  const std::string longer = std::string(247, 'y') + "tail";
  EXPECT_EQ(FormatAudioFailure(CString(longer.c_str())).str(), L"DIRECTPLAY: " + std::wstring(247, L'y'));
  // Invalid bytes become replacement characters, not a crash.
  EXPECT_EQ(FormatAudioFailure(CString("bad \xff byte")).str(), L"DIRECTPLAY: bad \uFFFD byte");
  // A valid two-byte UTF-8 sequence becomes a single wide character.
  EXPECT_EQ(FormatAudioFailure(CString("K\xc3\xa1ra")).str(), L"DIRECTPLAY: K\u00e1ra");
}

// Among the cases, only PulseAudio swaps a format: SINT8 and FLOAT64 open as FLOAT32. Its other
// formats, and those on JACK, ALSA and PipeWire, open as chosen.
TEST(FormatCarry, OpensConvertedFormatsAsFloatOnPulseAudioOnly) {
  struct CASE {
    AUDIO_API api;
    RtAudioFormat chosen;
    RtAudioFormat opened;
  };
  const CASE cases[] = {
      {AUDIO_API::PulseAudio, RTAUDIO_SINT8, RTAUDIO_FLOAT32}, {AUDIO_API::PulseAudio, RTAUDIO_FLOAT64, RTAUDIO_FLOAT32},
      {AUDIO_API::PulseAudio, RTAUDIO_SINT16, RTAUDIO_SINT16}, {AUDIO_API::PulseAudio, RTAUDIO_SINT24, RTAUDIO_SINT24},
      {AUDIO_API::PulseAudio, RTAUDIO_SINT32, RTAUDIO_SINT32}, {AUDIO_API::PulseAudio, RTAUDIO_FLOAT32, RTAUDIO_FLOAT32},
      {AUDIO_API::Jack, RTAUDIO_SINT8, RTAUDIO_SINT8},         {AUDIO_API::Alsa, RTAUDIO_SINT8, RTAUDIO_SINT8},
      {AUDIO_API::Jack, RTAUDIO_FLOAT64, RTAUDIO_FLOAT64},     {AUDIO_API::PipeWire, RTAUDIO_SINT8, RTAUDIO_SINT8},
      {AUDIO_API::PipeWire, RTAUDIO_FLOAT64, RTAUDIO_FLOAT64},
  };
  for (const CASE& c : cases) EXPECT_EQ(OpenFormatFor(c.api, c.chosen), c.opened) << AudioApiName(c.api) << " " << c.chosen;
}

// The library's FLOAT32 -> SINT8 -> FLOAT32, as RtApi::convertBuffer in 5.2 writes it.
TEST(FormatCarry, QuantisesThroughEightBitsAsTheLibrary) {
  struct CASE {
    float in;
    float out;
  };
  // Traced: 1/256 × 128 = 0.5 rounds away from zero to 1, giving 1/128; 0.3 × 128 = 38.4 gives 38;
  // 1.0 × 128 = 128 is held at 127; -1.01 × 128 = -129.28 wraps to 127.
  const CASE cases[] = {
      {0.0f, 0.0f},        {1.0f / 256, 1.0f / 128}, {-1.0f / 256, -1.0f / 128},  // halves round away from zero
      {0.3f, 38.0f / 128}, {-0.3f, -38.0f / 128},    {1.0f, 127.0f / 128},        // clipped at the top
      {-1.0f, -1.0f},      {-1.01f, 127.0f / 128},                                // wraps below -1, as the library does
  };
  for (const CASE& c : cases) {
    float out = 0;
    CopyThroughFormat(&out, &c.in, 1, RTAUDIO_SINT8);
    // Each value is carried through SINT8 on its own.
    EXPECT_EQ(out, c.out) << c.in;
  }
  // The smallest denormal float is among the values checked.
  const float in[] = {0.25f, -0.75f, std::numeric_limits<float>::denorm_min()};
  float out[3];
  CopyThroughFormat(out, in, 3, RTAUDIO_FLOAT64);
  EXPECT_EQ(std::memcmp(in, out, sizeof(in)), 0);  // 64-bit float carries every 32-bit value unchanged
}

// Builds a device with just a name, channel counts and the probed flag; the other fields keep the
// library's defaults.
RtAudio::DeviceInfo Device(const char* pszName, unsigned int nIn, unsigned int nOut, bool bProbed = true) {
  RtAudio::DeviceInfo info;
  info.probed = bProbed;
  info.name = pszName;
  info.inputChannels = nIn;
  info.outputChannels = nOut;
  return info;
}

TEST(StreamSetup, DevicesAreFoundByNameAndDirectionPreferringTheirOldPlace) {
  const std::vector<RtAudio::DeviceInfo> devices = {Device("system", 2, 2), Device("mic", 2, 0), Device("twin", 0, 2),
                                                    Device("twin", 2, 2), Device("gone", 2, 2, false)};
  // Each case gives a name, a direction, the place the device was last at, and the index expected.
  const struct {
    const wchar_t* pszName;
    bool bInput;
    unsigned int nHint;
    std::optional<unsigned int> nFound;
  } cases[] = {
      {L"mic", true, 0, 1u},
      {L"mic", false, 1, std::nullopt},
      {L"twin", false, 3, 3u},
      {L"twin", false, 0, 2u},
      {L"twin", true, 2, 3u},
      {L"twin", false, 99, 2u},
      {L"gone", true, 4, std::nullopt},
      {L"Mic", true, 1, std::nullopt},
      {L"", true, 0, std::nullopt},
  };
  // Per the cases, a name matches only exactly, case included. Only probed devices with channels
  // in the asked direction count. The hint wins when its device fits; otherwise the first device
  // that fits is taken, so a hint of 99, out of range, falls back to 2.
  for (const auto& c : cases)
    EXPECT_EQ(FindDeviceByName(devices, c.pszName, c.bInput, c.nHint), c.nFound) << CString(c.pszName).str() << " " << c.nHint;
}

TEST(StreamSetup, ADeviceThatReturnsIsFoundByItsKeyNotByItsDescription) {
  // A sink gone and another of the same description in its place: only the key finds the one chosen.
  const std::vector<RtAudio::DeviceInfo> devices = {Device("Headset", 0, 2), Device("Monitor of Headset", 2, 0),
                                                    Device("Headset (2)", 0, 2), Device("gone", 2, 2, false)};
  // Keys sit beside the devices by index, so "usb_headset" is found at 2 even though its
  // description differs.
  const std::vector<std::string> keys = {"twin_sink", "twin_sink (monitor)", "usb_headset", "old"};
  const struct {
    const char* pszKey;
    bool bInput;
    std::optional<unsigned int> nFound;
  } cases[] = {
      {"usb_headset", false, 2u},          {"usb_headset", true, std::nullopt}, {"twin_sink (monitor)", true, 1u},
      {"bt_headset", false, std::nullopt}, {"old", true, std::nullopt},         {"", false, std::nullopt},
  };
  // The key must fit the direction too: "usb_headset" has no inputs, so it is not found as an
  // input. The unprobed "old" and an empty key are not found.
  for (const auto& c : cases) EXPECT_EQ(FindDeviceByKey(devices, keys, c.pszKey, c.bInput), c.nFound) << c.pszKey;
}

TEST(StreamSetup, AReturningDeviceThatNoLongerTakesTheRateEndsThePassAndOnlyAMissingDeviceIsWaitedFor) {
  RtAudio::DeviceInfo device = Device("Headset", 0, 2);
  device.sampleRates = {44100, 48000};
  // 48000 is among the device's rates, so nothing is refused. 96000 is not, so the text names the
  // direction and the rate.
  EXPECT_EQ(RefusalOfReturn(device, false, 48000), std::nullopt);
  EXPECT_EQ(RefusalOfReturn(device, false, 96000),
            "the output device \"Headset\" is back but can no longer take 96000 Hz; sound no longer passes.");
  device.sampleRates.clear();  // rates not known: the open itself decides
  EXPECT_EQ(RefusalOfReturn(device, true, 96000), std::nullopt);

  // These error kinds are waited on as a missing device; the kinds in the next loop are not.
  for (RtAudioError::Type type : {RtAudioError::INVALID_DEVICE, RtAudioError::NO_DEVICES_FOUND, RtAudioError::SYSTEM_ERROR,
                                  RtAudioError::DRIVER_ERROR, RtAudioError::THREAD_ERROR})
    EXPECT_TRUE(WaitsForDevice(type)) << type;
  for (RtAudioError::Type type : {RtAudioError::INVALID_PARAMETER, RtAudioError::INVALID_USE, RtAudioError::MEMORY_ERROR,
                                  RtAudioError::UNSPECIFIED, RtAudioError::WARNING})
    EXPECT_FALSE(WaitsForDevice(type)) << type;
}

TEST(StreamSetup, DefaultDevicesAreTheFirstTheLibraryMarksElseTheFirst) {
  // Builds a two-way device marked as default for either direction, or neither.
  const auto device = [](bool bDefaultInput, bool bDefaultOutput) {
    RtAudio::DeviceInfo info = Device("d", 2, 2);
    info.isDefaultInput = bDefaultInput;
    info.isDefaultOutput = bDefaultOutput;
    return info;
  };
  const struct {
    std::vector<RtAudio::DeviceInfo> devices;
    unsigned int nInput, nOutput;
  } cases[] = {
      {{device(false, false), device(true, false), device(false, true), device(true, true)}, 1, 2},
      {{device(false, false), device(false, false)}, 0, 0},
      {{}, 0, 0},
  };
  // In the first case the first device marked for input is 1 and for output 2, which passes over
  // 3, marked for both. With none marked, or no devices, the answer is 0.
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(DefaultDevice(cases[i].devices, true), cases[i].nInput) << "case " << i;
    EXPECT_EQ(DefaultDevice(cases[i].devices, false), cases[i].nOutput) << "case " << i;
  }
}

// The cases fit the lowest place whose probed device has at least 2 inputs and, unless it is
// first, follows a device that also has. {1, 2, 2} gives 2 because the device at 1 follows one
// with a single input.
TEST(StreamSetup, SafeJackInputPlaceHasCapturingDevicesAtItAndBeforeIt) {
  const auto capture = [](unsigned int nIn) { return Device("d", nIn, 2); };
  const struct {
    std::vector<RtAudio::DeviceInfo> devices;
    std::optional<unsigned int> nPlace;
  } cases[] = {
      {{capture(2)}, 0u},
      {{capture(2), capture(0), capture(2)}, 0u},
      {{capture(0), capture(2), capture(2)}, 2u},
      {{capture(0), capture(2), capture(0), capture(2)}, std::nullopt},
      {{capture(1), capture(2), capture(2)}, 2u},
      {{Device("d", 2, 0, false), capture(2), capture(2)}, 2u},
      {{}, std::nullopt},
  };
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(SafeJackInputPlace(cases[i].devices, 2), cases[i].nPlace) << "case " << i;
}

TEST(StreamSetup, WarningsAreLoggedOncePerSecondAndAFloodMeansTheStreamIsLost) {
  WARNING_RATE rate;
  // A fresh state logs the first warning; another within the same second stays quiet.
  EXPECT_EQ(JudgeWarning(rate, 10.0), WarningVerdict::Log);
  EXPECT_EQ(JudgeWarning(rate, 10.5), WarningVerdict::Quiet);
  // A few a second, as a working stream's over- and underruns come, never mean a loss.
  for (double t = 11.0; t < 70.0; t += 0.25) EXPECT_NE(JudgeWarning(rate, t), WarningVerdict::Lost) << t;
  WARNING_RATE flood;
  int nLogged = 0, nLost = 0;
  // 5000 warnings 0.4 ms apart run from 100.0 s to just under 102.0 s, two seconds, each with one
  // logged line and one loss report.
  for (int i = 0; i < 5000; ++i) {
    const WarningVerdict verdict = JudgeWarning(flood, 100.0 + i * 0.0004);
    nLogged += verdict == WarningVerdict::Log;
    nLost += verdict == WarningVerdict::Lost;
  }
  EXPECT_EQ(nLogged, 2) << "two seconds began";
  EXPECT_EQ(nLost, 2) << "said once per second";
  WARNING_RATE first;
  // Twenty warnings at one instant stay below the loss threshold, and the next one crosses it.
  for (int i = 0; i < 20; ++i) JudgeWarning(first, 5.0);
  EXPECT_EQ(JudgeWarning(first, 5.0), WarningVerdict::Lost) << "the 21st within a second";
}

TEST(DeviceChoice, ListsTakeProbedDevicesByDirectionInDeviceOrder) {
  const std::vector<RtAudio::DeviceInfo> devices = {Device("out", 0, 2),  Device("in", 2, 0),
                                                    Device("both", 2, 2), Device("unprobed", 2, 2, false),
                                                    Device("none", 0, 0), Device("both", 1, 1)};
  // Only probed devices with channels in a direction enter that list, keeping their original
  // index. Two-way devices, even two with one name, appear in both lists; the unprobed one and the
  // one with no channels appear in neither.
  const DEVICE_LISTS lists = ChooseDeviceLists(devices, 512);
  ASSERT_EQ(lists.inputs.size(), 3u);
  EXPECT_EQ(lists.inputs[0].nDevice, 1u);
  EXPECT_EQ(lists.inputs[1].nDevice, 2u);
  EXPECT_EQ(lists.inputs[2].nDevice, 5u);
  EXPECT_EQ(lists.inputs[1].name, "both");
  ASSERT_EQ(lists.outputs.size(), 3u);
  EXPECT_EQ(lists.outputs[0].nDevice, 0u);
  EXPECT_EQ(lists.outputs[1].nDevice, 2u);
  EXPECT_EQ(lists.outputs[2].nDevice, 5u);
  // An empty device list gives empty lists.
  EXPECT_TRUE(ChooseDeviceLists({}, 512).inputs.empty());
}

TEST(DeviceChoice, ListsStopAtTheirCapacity) {
  // 600 two-way devices fill both lists to 512 before the output-only device at 600 is reached, so
  // it is left out.
  std::vector<RtAudio::DeviceInfo> devices(600, Device("d", 2, 2));
  devices.push_back(Device("late output", 0, 2));
  const DEVICE_LISTS lists = ChooseDeviceLists(devices, 512);
  EXPECT_EQ(lists.inputs.size(), 512u);
  EXPECT_EQ(lists.outputs.size(), 512u);
  // The inputs hold the first 512 devices, indexes 0 to 511.
  EXPECT_EQ(lists.inputs.back().nDevice, 511u);
}

TEST(DeviceChoice, CommonRatesFollowTheInputBelow100000) {
  using Rates = std::vector<unsigned int>;
  const struct {
    Rates in, out, expected;
  } cases[] = {
      {{8000, 11025, 22050, 44100, 48000, 96000, 192000}, {44100, 48000, 96000, 192000}, {44100, 48000, 96000}},
      {{192000}, {192000}, {}},
      {{100000}, {100000}, {}},
      {{96000}, {96000, 44100}, {96000}},
      {{48000, 44100, 48000}, {44100, 48000, 48000}, {48000, 44100, 48000}},
      {{44100}, {}, {}},
      {{99999, 100001}, {100001, 99999}, {99999}},
  };
  // Per the cases, a rate is kept when the output also offers it and it is below 100000. Order and
  // repeats follow the input list, and an output with no rates leaves nothing.
  for (const auto& c : cases) EXPECT_EQ(CommonSampleRates(c.in, c.out), c.expected);
}

TEST(DeviceChoice, AStoredDeviceThatIsNotConnectedKeepsItsNameAndItsRate) {
  // The mark is appended to the name. Stripping it again needs the flag saying the entry was added
  // as absent.
  EXPECT_EQ(AbsentEntryText(L"Zelvo Out"), L"Zelvo Out (not connected)");
  EXPECT_EQ(NameOfEntryText(L"Zelvo Out (not connected)", true), L"Zelvo Out");
  // A connected device whose own name ends so keeps it whole.
  EXPECT_EQ(NameOfEntryText(L"Zelvo Out (not connected)", false), L"Zelvo Out (not connected)");
  // A bare mark strips to an empty name, and a text shorter than the mark is left as it is.
  EXPECT_EQ(NameOfEntryText(L" (not connected)", true), L"");
  EXPECT_EQ(NameOfEntryText(L"short", true), L"short");

  const std::vector<unsigned int> present = {44100, 48000};
  // When the devices' rates are known, the stored rate stays only if it is offered. With none
  // known (nullptr), the stored rate alone is offered, unless it is -1.
  EXPECT_EQ(RatesWithAbsentDevice(&present, 48000), std::vector<unsigned int>{48000});
  EXPECT_EQ(RatesWithAbsentDevice(&present, 96000), std::vector<unsigned int>{});
  EXPECT_EQ(RatesWithAbsentDevice(nullptr, 96000), std::vector<unsigned int>{96000});
  EXPECT_EQ(RatesWithAbsentDevice(nullptr, -1), std::vector<unsigned int>{});
}

TEST(DeviceChoice, RateTextReadsLikeTheRuntimeLibrary) {
  const std::pair<const wchar_t*, int> cases[] = {
      {L"44100", 44100}, {L"  48000", 48000},          {L"-1", -1},
      {L"+8000", 8000},  {L"96000 Hz", 96000},         {L"abc", 0},
      {L"", 0},          {L"99999999999", 2147483647}, {L"-99999999999", -2147483647 - 1}};
  // Leading spaces and a sign are accepted, and reading stops at the first non-digit. Text with no
  // digits gives 0, and values past int's range are held at its limits.
  for (auto [pszText, nValue] : cases) EXPECT_EQ(ReadRateText(pszText), nValue) << pszText;
}

TEST(Painting, IconIsCentredRoundingTowardZero) {
  // The cases fit (client - icon + 1) / 2 with integer division toward zero: 101 gives 70 / 2 =
  // 35, 28 gives -3 / 2 = -1, and 0 gives -31 / 2 = -15.
  const std::tuple<int, int, int> cases[] = {{30, 32, 0},   {31, 32, 0},  {32, 32, 0}, {100, 32, 34},
                                             {101, 32, 35}, {28, 32, -1}, {0, 32, -15}};
  for (auto [nClient, nIcon, nOffset] : cases) EXPECT_EQ(IconOffset(nClient, nIcon), nOffset) << nClient;
}

TEST(TrayClicks, AStatusNotifierHostsClickRestoresItsMiddleClickSendsNothingAndAnX11TrayPassesClicksAsTheyCome) {
  using R = QSystemTrayIcon;
  const struct {
    QSystemTrayIcon::ActivationReason reason;
    TRAY_HOST host;
    std::vector<UINT> messages;
  } cases[] = {
      {R::Trigger, TRAY_HOST::X11Tray, {WM_LBUTTONDOWN, WM_LBUTTONUP}},
      {R::DoubleClick, TRAY_HOST::X11Tray, {WM_LBUTTONDBLCLK, WM_LBUTTONUP}},
      {R::Context, TRAY_HOST::X11Tray, {WM_RBUTTONDOWN, WM_RBUTTONUP}},
      {R::MiddleClick, TRAY_HOST::X11Tray, {WM_MBUTTONDOWN, WM_MBUTTONUP}},
      {R::Unknown, TRAY_HOST::X11Tray, {}},
      {R::Trigger, TRAY_HOST::StatusNotifier, {WM_LBUTTONDBLCLK, WM_LBUTTONUP}},
      {R::DoubleClick, TRAY_HOST::StatusNotifier, {WM_LBUTTONDBLCLK, WM_LBUTTONUP}},
      {R::Context, TRAY_HOST::StatusNotifier, {WM_RBUTTONDOWN, WM_RBUTTONUP}},
      {R::MiddleClick, TRAY_HOST::StatusNotifier, {}},
      {R::Unknown, TRAY_HOST::StatusNotifier, {}},
  };
  // In the X11 tray each reason sends its own button's down and up. From a StatusNotifier host a
  // single click is sent as a double click and a middle click sends nothing; Unknown sends nothing
  // from either host.
  for (const auto& c : cases)
    EXPECT_EQ(TrayMouseMessages(c.reason, c.host), c.messages)
        << "reason " << c.reason << (c.host == TRAY_HOST::X11Tray ? " in the X11 tray" : " from a StatusNotifier host");
}

TEST(StreamSetup, APassByNumbersWithNothingAtANumberSaysWhichKindOfDeviceIsMissing) {
  // The devices have no names, since only their channel counts and places decide.
  const auto device = [](unsigned int nIn, unsigned int nOut) {
    RtAudio::DeviceInfo info;
    info.probed = true;
    info.inputChannels = nIn;
    info.outputChannels = nOut;
    return info;
  };
  // duplex is one device both ways; split has an input at 0 and an output at 1.
  const std::vector<RtAudio::DeviceInfo> duplex{device(2, 2)};
  const std::vector<RtAudio::DeviceInfo> split{device(2, 0), device(0, 2)};
  struct MISSING_CASE {
    const std::vector<RtAudio::DeviceInfo>* pDevices;
    unsigned int nInput, nOutput;
    const char* pszMissing;  // the start of the text; nullptr: nothing is missing
  };
  const std::vector<RtAudio::DeviceInfo> none;
  // Device numbers are indexes. In split, 1 has no input and 0 has no output; in duplex, 1 lies
  // past the end; an empty list lacks both.
  const MISSING_CASE cases[] = {
      {&duplex, 0, 0, nullptr},
      {&split, 0, 1, nullptr},
      {&none, 0, 0, "there is no input device and no output device"},
      {&split, 1, 1, "there is no input device"},
      {&split, 0, 0, "there is no output device"},
      {&duplex, 0, 1, "there is no output device"},
  };
  for (const MISSING_CASE& c : cases) {
    const std::optional<std::string> text = MissingDevicesText(*c.pDevices, c.nInput, c.nOutput);
    ASSERT_EQ(text.has_value(), c.pszMissing != nullptr) << c.nInput << " " << c.nOutput;
    if (text) {
      // rfind from position 0 returns 0 only when the text begins with the expected start.
      EXPECT_EQ(text->rfind(c.pszMissing, 0), 0u) << *text;
    }
  }
}

// A list at (100, 50), 80 by 12 dialog units, and one candidate label placed around it.
TEST(DialogLabels, AListIsNamedByTheNearestColonLabelLeftOfItOrJustAboveIt) {
  using enum AfxCtrlClass;
  // Labels are visible left-aligned text statics. Each item gives its ID, class, text, x, y, width
  // and height, then its style.
  constexpr DWORD kLabel = SS_LEFT | WS_VISIBLE;
  struct LABEL_CASE {
    AFX_DLGITEM label;
    const wchar_t* pszName;  // nullptr: the list has no name
  };
  // The first label ends at x 95, just left of the list and level with it, and its mnemonic & and
  // colon are dropped; text after a colon, as in "Volume:  MIN", is dropped too. Labels that end
  // 50 units short, lie 22 above, sit below or to the right, have no colon, have nothing before
  // the colon, show a bitmap, or are check boxes name nothing.
  const LABEL_CASE cases[] = {
      {{0, Static, L"&Device:", 40, 52, 55, 8, kLabel}, L"Device"},
      {{0, Static, L"Volume:  MIN", 40, 52, 60, 8, SS_RIGHT}, L"Volume"},
      {{0, Static, L"Device:", 100, 40, 50, 8, kLabel}, L"Device"},
      {{0, Static, L">", 92, 52, 8, 8, kLabel}, nullptr},
      {{0, Static, L"Device:", 10, 52, 40, 8, kLabel}, nullptr},
      {{0, Static, L"Device:", 100, 20, 50, 8, kLabel}, nullptr},
      {{0, Static, L"Device:", 100, 64, 50, 8, kLabel}, nullptr},
      {{0, Static, L"Device:", 190, 52, 40, 8, kLabel}, nullptr},
      {{0, Static, L":", 80, 52, 10, 8, kLabel}, nullptr},
      {{0, Static, L"Device:", 40, 50, 55, 40, SS_BITMAP | WS_VISIBLE}, nullptr},
      {{0, Button, L"Device:", 40, 52, 55, 8, BS_AUTOCHECKBOX}, nullptr},
  };
  for (const LABEL_CASE& c : cases) {
    // The list has ID 1 and sits second, so index 1 asks for its name.
    const AFX_DLGITEM items[] = {c.label, {1, ComboBox, L"", 100, 50, 80, 100, CBS_DROPDOWN}};
    const std::optional<std::wstring> strName = AccessibleLabel(items, 1);
    EXPECT_EQ(strName.has_value(), c.pszName != nullptr) << testing::PrintToString(std::wstring(c.label.pszText));
    if (strName && c.pszName) {
      EXPECT_EQ(*strName, c.pszName);
    }
    // The label itself, at index 0, gets no name.
    EXPECT_FALSE(AccessibleLabel(items, 0));
  }
  // Of two labels, the nearer one names it; other controls get no name from a label.
  const AFX_DLGITEM items[] = {{0, Static, L"Far:", 80, 52, 15, 8, kLabel},
                               {0, Static, L"Near:", 90, 52, 9, 8, kLabel},
                               {1, ComboBox, L"", 100, 50, 80, 100, CBS_DROPDOWN},
                               {2, Edit, L"", 100, 50, 80, 12, 0}};
  // "Near:" ends at 99, closer than "Far:" at 95, so it names the list.
  EXPECT_EQ(AccessibleLabel(items, 2), std::optional<std::wstring>(L"Near"));
  // A text field at the same place gets no name from a label.
  EXPECT_FALSE(AccessibleLabel(items, 3));
}

TEST(WindowSystem, AWaylandSessionWithXWaylandRunsThroughXUnlessThePlatformIsChosen) {
  struct PLATFORM_CASE {
    WINDOW_SESSION session;
    bool bXReachable;
    const char* pszPlatform;  // nullptr: the toolkit chooses
    bool bAsksX;              // X is asked only where its answer decides
  };
  // Session fields are the chosen platform, the session type and the Wayland display. X is asked
  // only when no platform is chosen (unset or empty) and either the session type is wayland or a
  // display is set, empty counting as unset. Its reachability then decides between xcb and the
  // toolkit's choice.
  const PLATFORM_CASE cases[] = {
      {{nullptr, "wayland", "wayland-0"}, true, "xcb", true},
      {{"", "wayland", "wayland-0"}, true, "xcb", true},
      {{nullptr, nullptr, "wayland-0"}, true, "xcb", true},
      {{nullptr, "wayland", nullptr}, true, "xcb", true},
      {{nullptr, "wayland", "wayland-0"}, false, nullptr, true},
      {{"wayland", "wayland", "wayland-0"}, true, nullptr, false},
      {{"offscreen", "wayland", "wayland-0"}, true, nullptr, false},
      {{nullptr, "x11", nullptr}, true, nullptr, false},
      {{nullptr, "tty", ""}, true, nullptr, false},
  };
  // The probe passed in captures nothing, so it reaches the case's answer and counts its calls
  // through these statics.
  static bool s_bXReachable;
  static int s_nAsked;
  for (const PLATFORM_CASE& c : cases) {
    s_bXReachable = c.bXReachable;
    s_nAsked = 0;
    const std::optional<std::string> strPlatform = PreferredPlatform(c.session, [] {
      ++s_nAsked;
      return s_bXReachable;
    });
    const auto name = [](const char* psz) { return psz ? psz : "-"; };
    EXPECT_EQ(strPlatform.value_or("(toolkit)"), std::string(c.pszPlatform ? c.pszPlatform : "(toolkit)"))
        << name(c.session.pszPlatform) << " " << name(c.session.pszSessionType) << " " << name(c.session.pszWayland) << " "
        << c.bXReachable;
    // The count shows whether X was asked once or not at all in each case.
    EXPECT_EQ(s_nAsked, c.bAsksX ? 1 : 0) << name(c.session.pszPlatform) << " " << name(c.session.pszSessionType);
  }
  // The entry name is the path's last part in lower case.
  EXPECT_EQ(DesktopEntryName("/usr/bin/Zelvo"), "zelvo");
  EXPECT_EQ(DesktopEntryName("Zelvo"), "zelvo");
}

}  // namespace
