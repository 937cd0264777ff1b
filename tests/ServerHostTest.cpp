// Zelvo on its own clients of the desktop's sound servers: the devices as the server describes them,
// at the rates they run at without resampling, and a chosen sink that goes away while sound passes and
// comes back.
#include <QComboBox>
#include <QDir>
#include <QPushButton>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <utility>

#include "audio/StreamSetup.h"
#include "tests/DialogTestSupport.h"
#include "tests/PulseTestClient.h"
#include "tests/SoundServers.h"

namespace {

struct HOST_CASE {
  const char* pszName;
  std::unique_ptr<CSoundServer> (*pStart)();
  AUDIO_API api;
  std::vector<unsigned int> rates;  // what every device offers once the graph may run at 44100 and 48000
};

const HOST_CASE kHosts[] = {
    {"PipeWire",
     [] { return std::unique_ptr<CSoundServer>(std::make_unique<CPipeWireServer>()); },
     AUDIO_API::PipeWire,
     {44100, 48000}},
    // A PulseAudio device offers its own rate alone.
    {"PulseAudio",
     [] { return std::unique_ptr<CSoundServer>(std::make_unique<CPulseAudioServer>()); },
     AUDIO_API::PulseAudio,
     {48000}},
};

void PrintTo(const HOST_CASE& host, std::ostream* pStream) { *pStream << host.pszName; }

class ServerHost : public DialogTest, public ::testing::WithParamInterface<HOST_CASE> {
protected:
  void SetUp() override {
    DialogTest::SetUp();
    m_pServer = GetParam().pStart();
  }
  void TearDown() override { m_pServer.reset(); }

  static QByteArray DeviceSettings() {
    return QByteArray("\"InputDevName\"=\"Monitor of ") + CSoundServer::kInSink + "\"\n\"OutputDevName\"=\"" +
           CSoundServer::kOutSink + "\"\n\"Format\"=dword:0000bb80\n\"SampleFormat\"=dword:00000010\n";
  }
  static void Press(CZelvoDlg& dlg, UINT nID) { qobject_cast<QPushButton*>(Item(dlg, nID))->click(); }

  std::unique_ptr<CSoundServer> m_pServer;
};

TEST_P(ServerHost, ListsSinksAndMonitorsApartByUniqueDescriptionAtRatesWithoutResampling) {
  m_pServer->AddSink("twin_a", "Twin");
  m_pServer->AddSink("twin_b", "Twin");
  if (GetParam().api == AUDIO_API::PipeWire) CPipeWireServer::SetGraphSetting("clock.allowed-rates", "[ 44100 48000 ]");
  CAudioHost host;
  ASSERT_EQ(host.getCurrentApi(), GetParam().api);
  const std::vector<RtAudio::DeviceInfo> devices = EnumerateDevices(host);
  std::map<std::string, std::pair<unsigned int, unsigned int>> channels;  // name: input, output
  for (const RtAudio::DeviceInfo& info : devices) {
    EXPECT_TRUE(channels.emplace(info.name, std::pair{info.inputChannels, info.outputChannels}).second) << "twice: " << info.name;
    EXPECT_EQ(info.sampleRates, GetParam().rates) << info.name;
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
    ASSERT_EQ(pRates->count(), static_cast<int>(GetParam().rates.size()));
    for (int i = 0; i < pRates->count(); ++i)
      EXPECT_EQ(pRates->itemText(i), QString::number(GetParam().rates[static_cast<size_t>(i)]));
    EXPECT_EQ(pRates->currentText(), "48000");
    Press(dlg, IDC_QUIT);
  });
}

// The threads of this process.
int ThreadCount() { return static_cast<int>(QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot).size()); }

// After a loss and a return, Stop leaves no thread of the server's behind: nothing wakes while idle.
TEST_P(ServerHost, StartPassesAgainOnceTheChosenSinkIsBack) {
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

INSTANTIATE_TEST_SUITE_P(Servers, ServerHost, ::testing::ValuesIn(kHosts),
                         [](const ::testing::TestParamInfo<HOST_CASE>& info) { return std::string(info.param.pszName); });

}  // namespace
