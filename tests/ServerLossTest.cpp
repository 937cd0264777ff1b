// The sound server, or the chosen sink, going away while sound passes: the stream is ended at once
// with one box, nothing spins or floods the log, and the program stays usable and ends cleanly.
#include <QElapsedTimer>
#include <QProcess>
#include <QPushButton>
#include <memory>
#include <ostream>
#include <string>

#include "tests/DialogTestSupport.h"
#include "tests/SoundServers.h"

namespace {

struct LOSS_CASE {
  const char* pszName;
  std::unique_ptr<CSoundServer> (*pStart)();
  void (*pLose)(CSoundServer& server);
  const char* pszNamed;  // what the box must name; null: any text
};

std::unique_ptr<CSoundServer> StartPulseAudio() { return std::make_unique<CPulseAudioServer>(); }
std::unique_ptr<CSoundServer> StartPipeWire() { return std::make_unique<CPipeWireServer>(); }
void Crash(CSoundServer& server) { server.Crash(); }
void RemoveOutputSink(CSoundServer& server) { server.RemoveSink(CSoundServer::kOutSink); }

const LOSS_CASE kServers[] = {
    {"PulseAudio", StartPulseAudio, Crash, "PulseAudio server"},
    {"PulseAudioSink", StartPulseAudio, RemoveOutputSink, CSoundServer::kOutSink},
    {"PipeWire", StartPipeWire, Crash, "PipeWire server"},
    {"PipeWireSink", StartPipeWire, RemoveOutputSink, CSoundServer::kOutSink},
};

void PrintTo(const LOSS_CASE& server, std::ostream* pStream) { *pStream << server.pszName; }

class ServerLoss : public DialogTest, public ::testing::WithParamInterface<LOSS_CASE> {
protected:
  void SetUp() override {
    DialogTest::SetUp();
    m_pServer = GetParam().pStart();
  }
  void TearDown() override { m_pServer.reset(); }

  QByteArray DeviceSettings() const {
    return "\"InputDevName\"=\"" + QByteArray::fromStdString(m_pServer->MonitorDeviceName(CSoundServer::kInSink)) +
           "\"\n\"OutputDevName\"=\"" + CSoundServer::kOutSink +
           "\"\n\"Format\"=dword:0000bb80\n\"SampleFormat\"=dword:00000002\n";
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

TEST_P(ServerLoss, ProgramEndsTheStreamQuietlyAndExitsCleanlyWithItsBoxOpen) {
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
  PumpFor(2000);
  const double dUsed = ProcessCpuSeconds(zelvo.processId()) - dBefore;
  EXPECT_LT(dUsed, 0.02) << "the program goes on using the processor two seconds after its server went away";

  // The box about the loss is open now; the end of the session closes it and the program.
  zelvo.terminate();
  ASSERT_TRUE(zelvo.waitForFinished(10000)) << "SIGTERM did not end the program with its box open";
  EXPECT_EQ(zelvo.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(zelvo.exitCode(), 0);
  const QByteArray log = zelvo.readAllStandardError();
  EXPECT_LT(log.size(), 4096) << log.left(4096).toStdString();
  EXPECT_EQ(log.count("DIRECTPLAY: "), 1) << log.toStdString();
  if (GetParam().pszNamed) {
    EXPECT_TRUE(log.contains(GetParam().pszNamed)) << log.toStdString();
  }
}

TEST_P(ServerLoss, DialogReportsTheLossOnceAndStopAndQuitStillWork) {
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

    Press(dlg, IDOK);
    EXPECT_EQ(qobject_cast<QPushButton*>(Item(dlg, IDOK))->text(), "Start");
    PumpFor(1500);
    EXPECT_EQ(m_boxes.Count(), 1u) << "Stop after the loss showed a box";
    Press(dlg, IDC_QUIT);
  });
  EXPECT_TRUE(ReadSettings().contains("\"SampleFormat\"=dword:00000002\n")) << "Quit after the loss did not save";
}

INSTANTIATE_TEST_SUITE_P(Servers, ServerLoss, ::testing::ValuesIn(kServers),
                         [](const ::testing::TestParamInfo<LOSS_CASE>& info) { return std::string(info.param.pszName); });

}  // namespace
