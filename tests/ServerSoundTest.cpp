// The whole program with real sound on the servers desktops run, PulseAudio and PipeWire: Start and
// Stop in the dialog, and the start at start-up, pass the signal sample for sample from one null
// sink's monitor to another null sink, and nothing reaches the default sink.
#include <QComboBox>
#include <QElapsedTimer>
#include <QProcess>
#include <QPushButton>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <ostream>
#include <thread>
#include <vector>

#include "audio/StreamSetup.h"
#include "audiohost/AudioHost.h"
#include "tests/DialogTestSupport.h"
#include "tests/PulseTestClient.h"
#include "tests/SoundServers.h"

namespace {

// The formats, each of which carries a signal on its grid unchanged through every server.
struct FORMAT_CASE {
  int nEntry;  // position in the dialog's format list
  RtAudioFormat format;
  const char* pszName;
};

const FORMAT_CASE kAllFormats[] = {
    {0, RTAUDIO_SINT8, "Signed 8-bit Integer"},      {1, RTAUDIO_SINT16, "Signed 16-bit Integer"},
    {2, RTAUDIO_SINT24, "Signed 24-bit Integer"},    {3, RTAUDIO_SINT32, "Signed 32-bit Integer"},
    {4, RTAUDIO_FLOAT32, "32-bit Normalized Float"}, {5, RTAUDIO_FLOAT64, "64-bit Normalized Float"}};

struct SERVER_CASE {
  const char* pszName;
  std::unique_ptr<CSoundServer> (*pStart)();
  const char* pszForcedApi;  // ZELVO_AUDIO_API, if set
};

const SERVER_CASE kServers[] = {
    {"PulseAudio", [] { return std::unique_ptr<CSoundServer>(std::make_unique<CPulseAudioServer>()); }, nullptr},
    {"PipeWire", [] { return std::unique_ptr<CSoundServer>(std::make_unique<CPipeWireServer>()); }, nullptr},
    // PipeWire's PulseAudio server, through Zelvo's PulseAudio client.
    {"PipeWirePulse", [] { return std::unique_ptr<CSoundServer>(std::make_unique<CPipeWireServer>()); }, "pulseaudio"},
};

void PrintTo(const SERVER_CASE& server, std::ostream* pStream) { *pStream << server.pszName; }

class ServerSound : public DialogTest, public ::testing::WithParamInterface<SERVER_CASE> {
protected:
  void SetUp() override {
    DialogTest::SetUp();
    m_pServer = GetParam().pStart();
    if (GetParam().pszForcedApi) m_environment.Set("ZELVO_AUDIO_API", GetParam().pszForcedApi);
  }
  void TearDown() override { m_pServer.reset(); }

  // The input sink's monitor as input, the output sink as output, at the sinks' rate.
  QByteArray DeviceSettings() const {
    return "\"InputDevName\"=\"" + QByteArray::fromStdString(m_pServer->MonitorDeviceName(CSoundServer::kInSink)) +
           "\"\n\"OutputDevName\"=\"" + CSoundServer::kOutSink +
           "\"\n\"Format\"=dword:" + QByteArray::number(CSoundServer::kRate, 16).rightJustified(8, '0') + "\n";
  }
  static QString Text(const CZelvoDlg& dlg, UINT nID) { return qobject_cast<QComboBox*>(Item(dlg, nID))->currentText(); }
  static void Press(CZelvoDlg& dlg, UINT nID) { qobject_cast<QPushButton*>(Item(dlg, nID))->click(); }

  std::unique_ptr<CSoundServer> m_pServer;
  CScopedEnvironment m_environment;
};

TEST_P(ServerSound, StartPassesTheSignalExactlyUntilStop) {
  StoreSettings(QString::fromWCharArray(AfxGetApp()->m_pszAppName), DeviceSettings());
  for (const FORMAT_CASE& c : kAllFormats) {
    SCOPED_TRACE(c.pszName);
    const CPulseTestClient client(c.format);
    CZelvoDlg dlg;
    RunModal(dlg, [&] {
      EXPECT_EQ(Text(dlg, IDC_INPUT_DEVICE).toStdString(), m_pServer->MonitorDeviceName(CSoundServer::kInSink));
      EXPECT_EQ(Text(dlg, IDC_OUTPUT_DEVICE).toStdString(), CSoundServer::kOutSink);
      EXPECT_EQ(Text(dlg, IDC_SAMPLE_RATE), QString::number(CSoundServer::kRate));
      ChooseFormat(dlg, c.nEntry);
      Press(dlg, IDOK);
      client.ExpectSignalFrom(0);
      Press(dlg, IDOK);
      client.ExpectSilenceAfterStop();
    });
    EXPECT_FALSE(client.Spare().FirstSound(0).has_value()) << "sound reached the default sink";
  }
  EXPECT_EQ(m_boxes.Count(), 0u);
}

TEST_P(ServerSound, StartsPassingAtStartUpFromTheStoredSettings) {
  for (const FORMAT_CASE& c : kAllFormats) {
    SCOPED_TRACE(c.pszName);
    StoreSettings("Zelvo", DeviceSettings() + "\"SampleFormat\"=dword:" +
                               QByteArray::number(c.format, 16).rightJustified(8, '0') + "\n\"AutoRun\"=dword:00000001\n");
    const CPulseTestClient client(c.format);
    QProcess zelvo;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    zelvo.setProcessEnvironment(env);
    zelvo.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const size_t nFrom = client.Output().Recorded();
    QElapsedTimer timer;
    timer.start();
    zelvo.start(ZELVO_PROGRAM, {});
    ASSERT_TRUE(zelvo.waitForStarted());
    ASSERT_TRUE(PumpUntil([&] { return client.Output().FirstSound(nFrom).has_value(); }, 10000)) << "nothing came back";
    std::printf("%s, %s: process start to first frame passed back: %lld ms\n", GetParam().pszName, c.pszName,
                static_cast<long long>(timer.elapsed()));
    client.ExpectSignalFrom(nFrom);
    // Ended as at log-out: the program closes its dialog, stops the pass and exits cleanly.
    zelvo.terminate();
    ASSERT_TRUE(zelvo.waitForFinished(10000));
    EXPECT_EQ(zelvo.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(zelvo.exitCode(), 0);
    client.ExpectSilenceAfterStop();
    EXPECT_FALSE(client.Spare().FirstSound(0).has_value()) << "sound reached the default sink";
  }
}

// Copies input to output, and once, two seconds in, holds the server's thread for far longer than the
// streams' queues, as a stall of the machine does.
struct HELD_COPY {
  std::atomic<size_t> nFrames{0};
  std::atomic<bool> bHeld{false};
};
int HeldCopy(void* pOutput, void* pInput, unsigned int nFrames, double, RtAudioStreamStatus, void* pData) {
  auto* pCopy = static_cast<HELD_COPY*>(pData);
  std::memcpy(pOutput, pInput, nFrames * 2 * sizeof(float));
  if (pCopy->nFrames.fetch_add(nFrames) >= CSoundServer::kRate * 2 && !pCopy->bHeld) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    pCopy->bHeld = true;
  }
  return 0;
}

// Meanwhile the server has played on and captured audio the stream never received; once the callback
// runs again the signal comes back, and the output does not stay silent.
TEST_P(ServerSound, PassesAgainAfterAStallLongerThanItsQueues) {
  const CPulseTestClient client(RTAUDIO_FLOAT32);
  CAudioHost host;
  const std::vector<RtAudio::DeviceInfo> devices = EnumerateDevices(host);
  const std::optional<unsigned int> nInput =
      FindDeviceByName(devices, CString(m_pServer->MonitorDeviceName(CSoundServer::kInSink).c_str()), true, 0);
  const std::optional<unsigned int> nOutput = FindDeviceByName(devices, CString(CSoundServer::kOutSink), false, 0);
  ASSERT_TRUE(nInput && nOutput) << "the sinks are not among the devices";
  RtAudio::StreamParameters input{*nInput, 2, 0};
  RtAudio::StreamParameters output{*nOutput, 2, 0};
  unsigned int nFrames = 512;
  HELD_COPY copy;
  host.openStream(&output, &input, RTAUDIO_FLOAT32, CSoundServer::kRate, &nFrames, HeldCopy, &copy);
  host.startStream();
  client.ExpectSignalFrom(0);
  ASSERT_TRUE(PumpUntil([&] { return copy.bHeld.load(); }, 10000)) << "the callback was not held";
  client.ExpectSignalFrom(client.Output().Recorded() + CSoundServer::kRate / 5);
  host.stopStream();
  host.closeStream();
}

INSTANTIATE_TEST_SUITE_P(Servers, ServerSound, ::testing::ValuesIn(kServers),
                         [](const ::testing::TestParamInfo<SERVER_CASE>& info) { return std::string(info.param.pszName); });

}  // namespace
