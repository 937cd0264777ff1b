// Which audio interface serves: a JACK server that runs beside PipeWire, the one ZELVO_AUDIO_API
// names, and a named one that is not there, which lists nothing and says so at Start.
#include <QComboBox>
#include <QPushButton>
#include <algorithm>
#include <memory>

#include "audio/StreamSetup.h"
#include "tests/DialogTestSupport.h"
#include "tests/JackFixture.h"
#include "tests/SoundServers.h"

namespace {

// True when any enumerated device's name equals strName exactly; an empty device list gives false.
bool Lists(const std::vector<RtAudio::DeviceInfo>& devices, const std::string& strName) {
  return std::any_of(devices.begin(), devices.end(), [&](const RtAudio::DeviceInfo& info) { return info.name == strName; });
}

// Fixture for the audio-interface choice: the DialogTest base runs the dialog and counts message
// boxes in m_boxes, and m_environment sets ZELVO_AUDIO_API before each host or dialog is built.
class AudioChoice : public DialogTest {
protected:
  // The dialog lists no device, and Start shows exactly one box, with that text.
  void ExpectEmptyListsAndOneBoxOnStart(const wchar_t* pszBox) {
    CZelvoDlg dlg;
    RunModal(dlg, [&] {
      EXPECT_EQ(qobject_cast<QComboBox*>(Item(dlg, IDC_INPUT_DEVICE))->count(), 0);
      EXPECT_EQ(qobject_cast<QComboBox*>(Item(dlg, IDC_OUTPUT_DEVICE))->count(), 0);
      qobject_cast<QPushButton*>(Item(dlg, IDOK))->click();
      // First waits up to ten seconds for any box, then pumps one more second so that a second box
      // raised by the same Start would be counted before the count must be exactly one.
      ASSERT_TRUE(PumpUntil([&] { return m_boxes.Count() > 0; }, 10000)) << "Start said nothing";
      PumpFor(1000);
      ASSERT_EQ(m_boxes.Count(), 1u);
      EXPECT_EQ(m_boxes.Boxes()[0].text, pszBox);
      qobject_cast<QPushButton*>(Item(dlg, IDC_QUIT))->click();
    });
  }

  CScopedEnvironment m_environment;
};

TEST_F(AudioChoice, AJackServerBesidePipeWireServesUnlessAnotherIsNamed) {
  const CPipeWireServer pipeWire;
  const CJackServer jack;
  // No case has set ZELVO_AUDIO_API yet, so this checks that JACK is picked over the PipeWire
  // server running beside it.
  EXPECT_EQ(CAudioHost().getCurrentApi(), AUDIO_API::Jack);

  struct CASE {
    const char* pszForced;
    AUDIO_API api;
    const char* pszListed;  // a device that interface lists
  };
  const CASE cases[] = {
      {"jack", AUDIO_API::Jack, "system"},
      {"pipewire", AUDIO_API::PipeWire, "Monitor of zelvo_in"},
      {"pulseaudio", AUDIO_API::PulseAudio, CSoundServer::kInSink},
      {"alsa", AUDIO_API::Alsa, nullptr},
  };
  // A new host is built after each Set, so each host reads the variable as that case left it.
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.pszForced);
    m_environment.Set("ZELVO_AUDIO_API", c.pszForced);
    CAudioHost host;
    EXPECT_EQ(host.getCurrentApi(), c.api);
    // The ALSA case has no device name to look for (nullptr), so only the chosen interface is
    // checked.
    if (c.pszListed) {
      EXPECT_TRUE(Lists(EnumerateDevices(host), c.pszListed));
    }
  }
}

// The PulseAudio server's three sinks are all removed, so with pulseaudio forced neither list has
// a device, and the single box must name both the missing input and the missing output.
TEST_F(AudioChoice, StartWithNoDeviceAtAllSaysWhatIsMissingInTheProgramsOwnWords) {
  const CPulseAudioServer server;
  for (const char* pszSink : {CSoundServer::kInSink, CSoundServer::kOutSink, CSoundServer::kSpareSink})
    server.RemoveSink(pszSink);
  m_environment.Set("ZELVO_AUDIO_API", "pulseaudio");
  ExpectEmptyListsAndOneBoxOnStart(
      L"DIRECTPLAY: there is no input device and no output device to pass sound between. "
      L"Connect them, then choose them in the Input Device and Output Device lists.");
}

struct MISSING_CASE {
  const char* pszForced;
  bool bPipeWire;  // else PulseAudio runs
  const wchar_t* pszBox;
};

// Each MISSING_CASE forces an interface whose server is not started while the other sound server
// runs, as bPipeWire selects.
class AudioChoiceMissing : public AudioChoice, public ::testing::WithParamInterface<MISSING_CASE> {};

TEST_P(AudioChoiceMissing, ListsNothingAndStartSaysWhatIsMissing) {
  // pServer keeps the chosen server running until the end of the test body.
  std::unique_ptr<CSoundServer> pServer;
  if (GetParam().bPipeWire)
    pServer = std::make_unique<CPipeWireServer>();
  else
    pServer = std::make_unique<CPulseAudioServer>();
  m_environment.Set("ZELVO_AUDIO_API", GetParam().pszForced);
  ExpectEmptyListsAndOneBoxOnStart(GetParam().pszBox);
}

// The name lambda makes each instance's suffix the forced name, as in
// Interfaces/AudioChoiceMissing.ListsNothingAndStartSaysWhatIsMissing/jack.
INSTANTIATE_TEST_SUITE_P(
    Interfaces, AudioChoiceMissing,
    ::testing::Values(MISSING_CASE{"jack", true, L"DIRECTPLAY: no JACK server is running (the audio interface is jack)."},
                      MISSING_CASE{"pipewire", false,
                                   L"DIRECTPLAY: no PipeWire server is running (the audio interface is pipewire)."}),
    [](const ::testing::TestParamInfo<MISSING_CASE>& info) { return std::string(info.param.pszForced); });

}  // namespace
