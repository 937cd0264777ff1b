// Zelvo on its own PipeWire back end: the devices as the server describes them, at the rates the graph
// runs at, and a chosen sink that goes away while sound passes and comes back.
#include <QComboBox>
#include <QDir>
#include <QPushButton>
#include <map>
#include <memory>
#include <utility>

#include "audio/StreamSetup.h"
#include "tests/DialogTestSupport.h"
#include "tests/PulseTestClient.h"
#include "tests/SoundServers.h"

namespace {

class PipeWireHost : public DialogTest {
protected:
  void SetUp() override {
    DialogTest::SetUp();
    m_pServer = std::make_unique<CPipeWireServer>();
  }
  void TearDown() override { m_pServer.reset(); }

  static QByteArray DeviceSettings() {
    return QByteArray("\"InputDevName\"=\"Monitor of ") + CSoundServer::kInSink + "\"\n\"OutputDevName\"=\"" +
           CSoundServer::kOutSink + "\"\n\"Format\"=dword:0000bb80\n\"SampleFormat\"=dword:00000010\n";
  }
  static void Press(CZelvoDlg& dlg, UINT nID) { qobject_cast<QPushButton*>(Item(dlg, nID))->click(); }

  std::unique_ptr<CPipeWireServer> m_pServer;
};

TEST_F(PipeWireHost, ListsSinksAndMonitorsApartByUniqueDescriptionAtTheGraphsRates) {
  m_pServer->AddSink("twin_a", "Twin");
  m_pServer->AddSink("twin_b", "Twin");
  CPipeWireServer::SetGraphSetting("clock.allowed-rates", "[ 44100 48000 ]");
  CAudioHost host;
  ASSERT_EQ(host.getCurrentApi(), AUDIO_API::PipeWire);
  const std::vector<RtAudio::DeviceInfo> devices = EnumerateDevices(host);
  std::map<std::string, std::pair<unsigned int, unsigned int>> channels;  // name: input, output
  for (const RtAudio::DeviceInfo& info : devices) {
    EXPECT_TRUE(channels.emplace(info.name, std::pair{info.inputChannels, info.outputChannels}).second) << "twice: " << info.name;
    EXPECT_EQ(info.sampleRates, (std::vector<unsigned int>{44100, 48000})) << info.name;
    EXPECT_EQ(info.preferredSampleRate, CSoundServer::kRate) << info.name;
  }
  const std::pair<const char*, std::pair<unsigned int, unsigned int>> expected[] = {
      {"zelvo_in", {0, 2}}, {"Monitor of zelvo_in", {2, 0}}, {"Twin", {0, 2}},
      {"Twin (2)", {0, 2}}, {"Monitor of Twin", {2, 0}},     {"Monitor of Twin (2)", {2, 0}},
  };
  for (const auto& [pszName, inOut] : expected) EXPECT_EQ(channels[pszName], inOut) << pszName;
  EXPECT_EQ(devices.at(host.getDefaultOutputDevice()).name, CSoundServer::kSpareSink);
  EXPECT_EQ(devices.at(host.getDefaultInputDevice()).name, std::string("Monitor of ") + CSoundServer::kSpareSink);

  // The dialog offers those rates and no others, and picks the last.
  CZelvoDlg dlg;
  RunModal(dlg, [&] {
    ChooseEntry(dlg, IDC_INPUT_DEVICE, L"Monitor of Twin (2)");
    ChooseEntry(dlg, IDC_OUTPUT_DEVICE, L"Twin");
    auto* pRates = qobject_cast<QComboBox*>(Item(dlg, IDC_SAMPLE_RATE));
    ASSERT_EQ(pRates->count(), 2);
    EXPECT_EQ(pRates->itemText(0), "44100");
    EXPECT_EQ(pRates->itemText(1), "48000");
    EXPECT_EQ(pRates->currentText(), "48000");
    Press(dlg, IDC_QUIT);
  });
}

// The threads of this process.
int ThreadCount() { return static_cast<int>(QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot).size()); }

// After a loss and a return, Stop leaves no thread of the server's behind: nothing wakes while idle.
TEST_F(PipeWireHost, StartPassesAgainOnceTheChosenSinkIsBack) {
  StoreSettings(QString::fromWCharArray(AfxGetApp()->m_pszAppName), DeviceSettings());
  auto pClient = std::make_unique<CPulseTestClient>(RTAUDIO_FLOAT32);
  CZelvoDlg dlg;
  RunModal(dlg, [&] {
    const int nIdleThreads = ThreadCount();
    Press(dlg, IDOK);
    pClient->ExpectSignalFrom(0);
    m_pServer->RemoveSink(CSoundServer::kOutSink);
    ASSERT_TRUE(PumpUntil([&] { return m_boxes.Count() == 1; }, 5000)) << "the sink's going was not reported";
    EXPECT_EQ(m_boxes.Boxes()[0].text, L"DIRECTPLAY: the output device \"zelvo_out\" is no longer available.");
    PumpFor(1000);
    EXPECT_EQ(m_boxes.Count(), 1u) << "the sink's going was reported more than once";
    Press(dlg, IDOK);
    EXPECT_EQ(qobject_cast<QPushButton*>(Item(dlg, IDOK))->text(), "Start");

    pClient.reset();
    m_pServer->AddSink(CSoundServer::kOutSink, CSoundServer::kOutSink);
    pClient = std::make_unique<CPulseTestClient>(RTAUDIO_FLOAT32);
    const int nClientThreads = ThreadCount() - nIdleThreads;
    Press(dlg, IDOK);
    pClient->ExpectSignalFrom(0);
    EXPECT_GT(ThreadCount(), nIdleThreads + nClientThreads) << "the stream runs on no thread of its own";
    Press(dlg, IDOK);
    pClient->ExpectSilenceAfterStop();
    // The worker closes the stream a moment after Stop; its threads are gone once it has.
    EXPECT_TRUE(PumpUntil([&] { return ThreadCount() == nIdleThreads + nClientThreads; }, 10000))
        << ThreadCount() - nIdleThreads - nClientThreads << " threads stay after Stop";
    Press(dlg, IDC_QUIT);
  });
  EXPECT_FALSE(pClient->Spare().FirstSound(0).has_value()) << "sound reached the default sink";
  EXPECT_EQ(m_boxes.Count(), 1u);
}

}  // namespace
