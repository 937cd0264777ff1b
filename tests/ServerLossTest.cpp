// The sound server, or the chosen sink, going away while sound passes: the stream is ended at once
// with one box, and the pass waits for what went without spinning or flooding the log; it comes back by
// itself, on the devices chosen and on no other, and Stop and Quit still work.
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "audio/StreamSetup.h"
#include "tests/DialogTestSupport.h"
#include "tests/PulseTestClient.h"
#include "tests/SoundServers.h"

namespace {

// The checkers' builds run several times slower; what they use of the processor is held to that.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr double kCheckedBuildSlowdown = 4.0;
#else
constexpr double kCheckedBuildSlowdown = 1.0;
#endif

struct LOSS_CASE {
  const char* pszName;
  std::unique_ptr<CSoundServer> (*pStart)();
  void (*pLose)(CSoundServer& server);
  void (*pReturn)(CSoundServer& server);  // brings back what went
  const char* pszNamed;                   // what the box must name
};

std::unique_ptr<CSoundServer> StartPulseAudio() { return std::make_unique<CPulseAudioServer>(); }
std::unique_ptr<CSoundServer> StartPipeWire() { return std::make_unique<CPipeWireServer>(); }
void Crash(CSoundServer& server) { server.Crash(); }
void Restart(CSoundServer& server) { server.Restart(); }
void RemoveOutputSink(CSoundServer& server) { server.RemoveSink(CSoundServer::kOutSink); }
void AddOutputSink(CSoundServer& server) { server.AddSink(CSoundServer::kOutSink, CSoundServer::kOutSink); }
void RemoveInputSink(CSoundServer& server) { server.RemoveSink(CSoundServer::kInSink); }
void AddInputSink(CSoundServer& server) { server.AddSink(CSoundServer::kInSink, CSoundServer::kInSink); }

const LOSS_CASE kServers[] = {
    {"PulseAudio", StartPulseAudio, Crash, Restart, "PulseAudio server"},
    {"PulseAudioSink", StartPulseAudio, RemoveOutputSink, AddOutputSink, CSoundServer::kOutSink},
    {"PulseAudioInputSink", StartPulseAudio, RemoveInputSink, AddInputSink, CSoundServer::kInSink},
    {"PipeWire", StartPipeWire, Crash, Restart, "PipeWire server"},
    {"PipeWireSink", StartPipeWire, RemoveOutputSink, AddOutputSink, CSoundServer::kOutSink},
    {"PipeWireInputSink", StartPipeWire, RemoveInputSink, AddInputSink, CSoundServer::kInSink},
};

void PrintTo(const LOSS_CASE& server, std::ostream* pStream) { *pStream << server.pszName; }

class ServerLoss : public DialogTest, public ::testing::WithParamInterface<LOSS_CASE> {
protected:
  void SetUp() override {
    DialogTest::SetUp();
    m_pServer = GetParam().pStart();
  }
  void TearDown() override { m_pServer.reset(); }

  QByteArray DeviceSettings(RtAudioFormat format = RTAUDIO_SINT16) const {
    return "\"InputDevName\"=\"" + QByteArray::fromStdString(m_pServer->MonitorDeviceName(CSoundServer::kInSink)) +
           "\"\n\"OutputDevName\"=\"" + CSoundServer::kOutSink + "\"\n\"Format\"=dword:0000bb80\n\"SampleFormat\"=dword:" +
           QByteArray::number(static_cast<qulonglong>(format), 16).rightJustified(8, '0') + "\n";
  }
  // Waits until the server carries a playback stream, which only Zelvo plays, and then for the open to
  // finish: the library opens its recording stream after it, and libpulse can hang for good when its
  // server dies in the middle of an open.
  static bool WaitForZelvosStream() {
    if (!PumpUntil([] { return CSoundServer::PlaybackStreams().value_or(0) > 0; }, 10000)) return false;
    PumpFor(1000);
    return true;
  }
  static void Press(CZelvoDlg& dlg, UINT nID) { qobject_cast<QPushButton*>(Item(dlg, nID))->click(); }

  std::unique_ptr<CSoundServer> m_pServer;
};

TEST_P(ServerLoss, ProgramWaitsQuietlyAndExitsCleanlyWithItsBoxOpen) {
  StoreSettings("Zelvo", DeviceSettings() + "\"AutoRun\"=dword:00000001\n");
  QProcess zelvo;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "offscreen");
  zelvo.setProcessEnvironment(env);
  zelvo.start(ZELVO_PROGRAM, {});
  ASSERT_TRUE(zelvo.waitForStarted());
  ASSERT_TRUE(WaitForZelvosStream()) << "the program did not start passing sound";

  GetParam().pLose(*m_pServer);
  PumpFor(2000);
  const double dBefore = ProcessCpuSeconds(zelvo.processId());
  constexpr int kWatchMs = 4000;
  PumpFor(kWatchMs);
  const double dUsed = ProcessCpuSeconds(zelvo.processId()) - dBefore;
  std::printf("%s: processor time while waiting: %.2f %% of a core\n", GetParam().pszName, dUsed * 100000.0 / kWatchMs);
  EXPECT_LT(dUsed, 0.005 * kWatchMs / 1000.0 * kCheckedBuildSlowdown)
      << "waiting for what went takes more than half a percent of a processor";

  // The box about the loss is open now; the end of the session closes it and the program.
  zelvo.terminate();
  ASSERT_TRUE(zelvo.waitForFinished(10000)) << "SIGTERM did not end the program with its box open";
  EXPECT_EQ(zelvo.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(zelvo.exitCode(), 0);
  const QByteArray log = zelvo.readAllStandardError();
  EXPECT_LT(log.size(), 4096) << log.left(4096).toStdString();
  EXPECT_EQ(log.count("DIRECTPLAY: "), 1) << log.toStdString();
  EXPECT_TRUE(log.contains(GetParam().pszNamed)) << log.toStdString();
}

TEST_P(ServerLoss, DialogWaitsAfterTheLossAndStopEndsTheWait) {
  StoreSettings(QString::fromWCharArray(AfxGetApp()->m_pszAppName), DeviceSettings());
  CZelvoDlg dlg;
  RunModal(dlg, [&] {
    Press(dlg, IDOK);
    ASSERT_TRUE(WaitForZelvosStream());
    GetParam().pLose(*m_pServer);
    ASSERT_TRUE(PumpUntil([&] { return m_boxes.Count() == 1; }, 5000)) << "the loss was not reported";
    EXPECT_EQ(m_boxes.Boxes()[0].text.rfind(L"DIRECTPLAY: ", 0), 0u);
    PumpFor(1500);
    EXPECT_EQ(m_boxes.Count(), 1u) << "the loss was reported more than once";
    EXPECT_EQ(qobject_cast<QPushButton*>(Item(dlg, IDOK))->text(), "Stop") << "the dialog left its running state";

    Press(dlg, IDOK);
    EXPECT_EQ(qobject_cast<QPushButton*>(Item(dlg, IDOK))->text(), "Start");
    PumpFor(1000);
    // What went comes back after the wait was ended: nothing starts.
    GetParam().pReturn(*m_pServer);
    PumpFor(2000);
    EXPECT_EQ(CSoundServer::PlaybackStreams().value_or(-1), 0) << "a pass started after Stop ended its wait";
    EXPECT_EQ(m_boxes.Count(), 1u) << "Stop after the loss showed a box";
    Press(dlg, IDC_QUIT);
  });
  EXPECT_TRUE(ReadSettings().contains("\"SampleFormat\"=dword:00000002\n")) << "Quit after the loss did not save";
}

// The pass comes back by itself, bit for bit, once what went is back; meanwhile nothing reaches the
// default sink, nor a sink of the same description that is not the one chosen; the box closes itself.
TEST_P(ServerLoss, PassComesBackByItselfOnTheChosenDeviceOnly) {
  StoreSettings(QString::fromWCharArray(AfxGetApp()->m_pszAppName), DeviceSettings(RTAUDIO_FLOAT32));
  auto pClient = std::make_unique<CPulseTestClient>(RTAUDIO_FLOAT32);
  const CLogRecorder log;
  const bool bClientStays = GetParam().pLose == RemoveOutputSink;
  CZelvoDlg dlg;
  RunModal(dlg, [&] {
    // The real box, to see it close by itself.
    AfxSetMessageBoxHook(nullptr);
    const auto boxOpen = [] {
      for (QWidget* pWidget : QApplication::topLevelWidgets())
        if (qobject_cast<QMessageBox*>(pWidget) && pWidget->isVisible()) return true;
      return false;
    };
    Press(dlg, IDOK);
    pClient->ExpectSignalFrom(0);
    if (bClientStays) {
      GetParam().pLose(*m_pServer);
      ASSERT_TRUE(PumpUntil(boxOpen, 5000)) << "the loss was not reported";
      // A sink that only looks like the one chosen is not taken for it.
      m_pServer->AddSink("zelvo_twin", CSoundServer::kOutSink);
      const CMonitorRecorder twin("zelvo_twin", CSoundServer::kRate * 10);
      PumpFor(2000);
      ASSERT_GT(twin.Recorded(), 0u) << "the twin sink's monitor was not recorded";
      EXPECT_FALSE(twin.FirstSound(0).has_value()) << "sound reached a sink of the same description";
      GetParam().pReturn(*m_pServer);
      pClient->RecordOutputAgain();
    } else {
      // The test client plays into what goes, or goes with it: a new one plays and records once it is back.
      pClient.reset();
      GetParam().pLose(*m_pServer);
      ASSERT_TRUE(PumpUntil(boxOpen, 5000)) << "the loss was not reported";
      PumpFor(1000);
      GetParam().pReturn(*m_pServer);
      pClient = std::make_unique<CPulseTestClient>(RTAUDIO_FLOAT32);
    }
    pClient->ExpectSignalFrom(0);
    EXPECT_TRUE(PumpUntil([&] { return !boxOpen(); }, 5000)) << "the box about the loss stayed open";
    EXPECT_EQ(qobject_cast<QPushButton*>(Item(dlg, IDOK))->text(), "Stop");
    Press(dlg, IDC_QUIT);
  });
  EXPECT_FALSE(pClient->Spare().FirstSound(0).has_value()) << "sound reached the default sink";
  EXPECT_TRUE(CLogRecorder::Logged("audio", "the devices are back: sound passes again"))
      << CLogRecorder::Lines().join('\n').toStdString();
}

// What happens once per server, whatever goes.
using ServerLossOnce = ServerLoss;
const LOSS_CASE kServersOnce[] = {kServers[0], kServers[3]};

// A stored output that is not there at start-up stays the choice: the start waits for it and plays
// nowhere else, the pass begins when it appears, and Quit saves it unchanged.
TEST_P(ServerLossOnce, StoredOutputAbsentAtStartIsWaitedForAndKept) {
  auto pClient = std::make_unique<CPulseTestClient>(RTAUDIO_FLOAT32);
  m_pServer->RemoveSink(CSoundServer::kOutSink);
  StoreSettings(QString::fromWCharArray(AfxGetApp()->m_pszAppName),
                DeviceSettings(RTAUDIO_FLOAT32) + "\"AutoRun\"=dword:00000001\n");
  CZelvoDlg dlg;
  RunModal(dlg, [&] {
    EXPECT_EQ(qobject_cast<QComboBox*>(Item(dlg, IDC_OUTPUT_DEVICE))->currentText(),
              QString(CSoundServer::kOutSink) + " (not connected)");
    EXPECT_EQ(qobject_cast<QPushButton*>(Item(dlg, IDOK))->text(), "Stop");
    ASSERT_TRUE(PumpUntil([&] { return m_boxes.Count() == 1; }, 5000)) << "the absent device was not reported";
    EXPECT_NE(m_boxes.Boxes()[0].text.find(L"zelvo_out"), std::wstring::npos);
    PumpFor(1500);
    m_pServer->AddSink(CSoundServer::kOutSink, CSoundServer::kOutSink);
    pClient->RecordOutputAgain();
    pClient->ExpectSignalFrom(0);
    Press(dlg, IDC_QUIT);
  });
  EXPECT_FALSE(pClient->Spare().FirstSound(0).has_value()) << "sound reached the default sink";
  EXPECT_EQ(m_boxes.Count(), 1u);
  EXPECT_TRUE(ReadSettings().contains("\"OutputDevName\"=\"zelvo_out\"\n")) << ReadSettings().toStdString();
}

// Quit while the pass waits: the settings are saved, the stored device among them, and the dialog ends.
TEST_P(ServerLossOnce, QuitDuringTheWaitSavesAndEnds) {
  m_pServer->RemoveSink(CSoundServer::kOutSink);
  StoreSettings(QString::fromWCharArray(AfxGetApp()->m_pszAppName), DeviceSettings() + "\"AutoRun\"=dword:00000001\n");
  CZelvoDlg dlg;
  RunModal(dlg, [&] {
    ASSERT_TRUE(PumpUntil([&] { return m_boxes.Count() == 1; }, 5000)) << "the absent device was not reported";
    Press(dlg, IDC_QUIT);
  });
  EXPECT_TRUE(ReadSettings().contains("\"OutputDevName\"=\"zelvo_out\"\n")) << ReadSettings().toStdString();
  EXPECT_EQ(CSoundServer::PlaybackStreams().value_or(-1), 0);
}

// A server stopped for three seconds and let go on, as a stalled machine: within a second the lag is
// back where it was, with no backlog of what was captured meanwhile left behind.
TEST_P(ServerLossOnce, LagIsBackWithinASecondOfAStall) {
  StoreSettings(QString::fromWCharArray(AfxGetApp()->m_pszAppName), DeviceSettings(RTAUDIO_FLOAT32));
  const CPulseTestClient client(RTAUDIO_FLOAT32);
  CZelvoDlg dlg;
  RunModal(dlg, [&] {
    Press(dlg, IDOK);
    client.ExpectSignalFrom(0);
    // The lag is told against the input sink's monitor, recorded beside the output's, so that the signal's
    // own way into the input sink, which the stall also holds up, does not count.
    constexpr size_t kStretch = 4096;
    // Both recordings pass through the server's own client, which now and then loses frames of its own
    // on a busy machine; a stretch where either did says nothing, and the next is taken, six at most.
    const auto lagNow = [&]() -> std::optional<std::ptrdiff_t> {
      for (int nTry = 0; nTry < 6; ++nTry) {
        const size_t nOut = client.Output().Recorded();
        const size_t nIn = client.Input().Recorded();
        EXPECT_TRUE(PumpUntil(
            [&] { return client.Output().Recorded() >= nOut + kStretch && client.Input().Recorded() >= nIn + kStretch; }, 10000))
            << "the recording stalled";
        const CPulseTestClient::EXACT_RUN out = client.LongestExactRun(nOut, kStretch, CSoundServer::kRate * 5);
        const CPulseTestClient::EXACT_RUN in = client.LongestExactInputRun(nIn, kStretch, CSoundServer::kRate * 5);
        // How far behind the input the output plays, as both recordings stand now: told this way it holds
        // whatever either recording lost in the stall.
        if (out.nFrames == kStretch && in.nFrames == kStretch)
          return (out.nLag - static_cast<std::ptrdiff_t>(nOut)) - (in.nLag - static_cast<std::ptrdiff_t>(nIn));
        std::printf("exact frames of %zu: output %zu, input %zu\n", kStretch, out.nFrames, in.nFrames);
      }
      return std::nullopt;
    };
    PumpFor(3000);  // the lag a pass holds is settled in its first seconds
    const std::optional<std::ptrdiff_t> before = lagNow();
    ASSERT_TRUE(before.has_value()) << "no exact stretch before the stall";
    m_pServer->Stall(3000);
    PumpFor(1000);
    const std::optional<std::ptrdiff_t> after = lagNow();
    ASSERT_TRUE(after.has_value()) << "the signal did not come back exactly a second after the stall";
    std::printf("lag before the stall %td frames, a second after it %td frames\n", *before, *after);
    // Within a buffer, told to within the two recordings' reads of 256 frames each.
    EXPECT_LE(std::abs(*after - *before), static_cast<std::ptrdiff_t>(BufferFramesForRate(CSoundServer::kRate) + 2 * 256))
        << "the stall left lag behind";
    Press(dlg, IDC_QUIT);
  });
}

INSTANTIATE_TEST_SUITE_P(Servers, ServerLoss, ::testing::ValuesIn(kServers),
                         [](const ::testing::TestParamInfo<LOSS_CASE>& info) { return std::string(info.param.pszName); });

INSTANTIATE_TEST_SUITE_P(Servers, ServerLossOnce, ::testing::ValuesIn(kServersOnce),
                         [](const ::testing::TestParamInfo<LOSS_CASE>& info) { return std::string(info.param.pszName); });

// On PulseAudio each sink runs at its own rate: one that comes back at another rate ends the pass with a
// box that says so, rather than being resampled to in secret.
using ServerLossRate = ServerLoss;

TEST_P(ServerLossRate, ADeviceBackAtAnotherRateEndsThePassWithABox) {
  StoreSettings(QString::fromWCharArray(AfxGetApp()->m_pszAppName), DeviceSettings());
  CZelvoDlg dlg;
  RunModal(dlg, [&] {
    Press(dlg, IDOK);
    ASSERT_TRUE(WaitForZelvosStream());
    RemoveOutputSink(*m_pServer);
    ASSERT_TRUE(PumpUntil([&] { return m_boxes.Count() == 1; }, 5000)) << "the loss was not reported";
    m_pServer->AddSink(CSoundServer::kOutSink, CSoundServer::kOutSink, 44100);
    ASSERT_TRUE(PumpUntil([&] { return m_boxes.Count() == 2; }, 5000)) << "the refusal was not reported";
    EXPECT_NE(m_boxes.Boxes()[1].text.find(L"can no longer take 48000 Hz"), std::wstring::npos);
    PumpFor(1000);
    EXPECT_EQ(CSoundServer::PlaybackStreams().value_or(-1), 0) << "the pass went on at another rate";
    Press(dlg, IDOK);
    Press(dlg, IDC_QUIT);
  });
  EXPECT_EQ(m_boxes.Count(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Servers, ServerLossRate, ::testing::Values(kServers[0]),
                         [](const ::testing::TestParamInfo<LOSS_CASE>& info) { return std::string(info.param.pszName); });

}  // namespace
