// Sound to and from another machine over PipeWire's RTP, set up by the commands the README gives: a
// second private PipeWire stands for the other machine, reached over the loopback of a network namespace
// of the test's own, through relays of the test's own that can hold the link. The two machines go by
// addresses of their own in the loopback's range, where the relays listen; each passes on to the
// receiver behind it, which takes its port on every address. The pass is made in the dialog, as a user
// makes it, and the recording at the other end must follow the signal.
#include <QComboBox>
#include <QProcess>
#include <cstdio>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "audio/StreamSetup.h"
#include "tests/DialogTestSupport.h"
#include "tests/NetRelay.h"
#include "tests/NetworkChecks.h"
#include "tests/NetworkSupport.h"
#include "tests/PulseTestClient.h"
#include "tests/SoundServers.h"

namespace {

// The two machines' addresses, in host order, and as the commands give them.
constexpr in_addr_t kThisAddress = 0x7f000003;   // 127.0.0.3
constexpr in_addr_t kOtherAddress = 0x7f000002;  // 127.0.0.2
const QString kThisText = "127.0.0.3";
const QString kOtherText = "127.0.0.2";
// The RTP streams' ports each way, as the README gives them, and the announcements'.
constexpr uint16_t kToOtherPort = 46000;
constexpr uint16_t kToThisPort = 46002;
constexpr uint16_t kAnnouncePort = 9875;
// This machine's receiver waits for announcements at a port of its own, as on one loopback the other
// machine's receiver has the README's.
constexpr uint16_t kThisAnnouncePort = 9876;

// The README's PipeWire commands for one machine, as one script, with its addresses put for the test's
// and the port of announcements to this machine for the test's.
QString RtpScript(const QStringList& astrLines, bool bThisMachine) {
  QStringList astrScript;
  for (QString strLine : astrLines) {
    strLine.replace("192.168.1.10", kThisText).replace("192.168.1.20", kOtherText);
    const bool bToThis = strLine.contains(bThisMachine ? "module-rtp-source" : "module-rtp-sink");
    if (bToThis) strLine.replace(QString("sap.port = %1").arg(kAnnouncePort), QString("sap.port = %1").arg(kThisAnnouncePort));
    astrScript.append(strLine);
  }
  return astrScript.join('\n') + '\n';
}

class NetworkRtp : public DialogTest {
protected:
  void SetUp() override {
    DialogTest::SetUp();
    ASSERT_TRUE(RaiseLoopback()) << "the loopback could not be brought up";
    const README_COMMANDS commands = ReadmeCommands("PipeWire");
    ASSERT_FALSE(commands.astrOther.isEmpty() || commands.astrThis.isEmpty()) << "the README gives no commands";
    // Each stream and its announcements pass through a relay at the receiving machine's address.
    for (const auto& [nPort, nAddress] : {std::pair{kToOtherPort, kOtherAddress}, std::pair{kAnnouncePort, kOtherAddress},
                                          std::pair{kToThisPort, kThisAddress}, std::pair{kThisAnnouncePort, kThisAddress}})
      m_apRelays.push_back(std::make_unique<CNetRelay>(CNetRelay::PROTOCOL::Udp, nPort, nPort, nAddress));
    m_pFar = std::make_unique<CPipeWireServer>(CPipeWireServer::FAR{});
    SetFarDefaults();
    m_pFar->RunBeside(RtpScript(commands.astrOther, false));
    m_pNear = std::make_unique<CPipeWireServer>();
    m_pNear->RunBeside(RtpScript(commands.astrThis, true));
    m_strSink = DeviceDescription(*m_pNear, "sinks", "RTP to ", 10000);
    m_strSource = DeviceDescription(*m_pNear, "sources", "RTP from ", 15000);
  }
  void TearDown() override {
    m_pNear.reset();
    m_pFar.reset();
    m_apRelays.clear();
  }

  // The other machine's default output is the test's output sink, which its receiver plays into, and
  // its default input the input sink's monitor, which its sender takes.
  void SetFarDefaults() const {
    for (const QStringList& args : {QStringList{"set-default-sink", CSoundServer::kOutSink},
                                    QStringList{"set-default-source", QString(CSoundServer::kInSink) + ".monitor"}}) {
      QProcess pactl;
      pactl.setProcessEnvironment(m_pFar->ToolEnvironment());
      pactl.start("pactl", args);
      pactl.waitForFinished(5000);
    }
  }
  void HoldLink(bool bHeld) const {
    for (const auto& pRelay : m_apRelays) pRelay->SetHeld(bHeld);
  }
  CPulseTestClient::SERVERS FarOutput() const { return {{}, m_pFar->PulseServer().toStdString()}; }

  std::vector<std::unique_ptr<CNetRelay>> m_apRelays;
  std::unique_ptr<CPipeWireServer> m_pFar;
  std::unique_ptr<CPipeWireServer> m_pNear;
  std::string m_strSink;
  std::string m_strSource;
};

// PipeWire's RTP receiver follows the sender's clock by resampling all the time (its rate matching is
// always on), so the far recording is the signal resampled at a rate near one, whose delay drifts by
// frames while the receiver settles its latency, and which is exact only in stretches where the rate
// happens to round to one. Once the first latency has settled (5 s after the first sound), the
// recording must follow the signal; the delay at which it does, or none.
std::optional<std::ptrdiff_t> SettledLag(const CPulseTestClient& client) {
  const size_t nStart = client.Output().Recorded();
  if (!PumpUntil([&] { return client.Output().FirstSound(nStart).has_value(); }, 15000)) return std::nullopt;
  const size_t nFrom = *client.Output().FirstSound(nStart) + CSoundServer::kRate * 5;
  if (!PumpUntil([&] { return client.Output().Recorded() >= nFrom + CSoundServer::kRate; }, 15000)) return std::nullopt;
  return client.CarriedLag(nFrom, 512, CSoundServer::kRate / 2);
}

// Into the sender's sink, which the other machine's receiver plays into its output sink, and out of the
// receiver's source, which plays what the other machine's sender takes from its input sink: each listed
// under the description the commands give it, and the recording at the other end follows the signal.
TEST_F(NetworkRtp, RtpCarriesTheSignalBothWays) {
  ASSERT_EQ(m_strSink, "RTP to " + kOtherText.toStdString());
  ASSERT_EQ(m_strSource, "RTP from " + kOtherText.toStdString());
  const struct {
    const char* pszWay;
    std::string strInput;
    std::string strOutput;
    CPulseTestClient::SERVERS servers;
  } kWays[] = {{"into the sender's sink", m_pNear->MonitorDeviceName(CSoundServer::kInSink), m_strSink, FarOutput()},
               {"out of the receiver's source", m_strSource, CSoundServer::kOutSink, {m_pFar->PulseServer().toStdString(), {}}}};
  for (const auto& way : kWays) {
    SCOPED_TRACE(way.pszWay);
    StoreSettings(QString::fromWCharArray(AfxGetApp()->m_pszAppName), PassSettings(way.strInput, way.strOutput));
    const CPulseTestClient client(RTAUDIO_SINT16, way.servers);
    CZelvoDlg dlg;
    RunModal(dlg, [&] {
      EXPECT_EQ(qobject_cast<QComboBox*>(Item(dlg, IDC_INPUT_DEVICE))->currentText().toStdString(), way.strInput);
      EXPECT_EQ(qobject_cast<QComboBox*>(Item(dlg, IDC_OUTPUT_DEVICE))->currentText().toStdString(), way.strOutput);
      Press(dlg, IDOK);
      const std::optional<std::ptrdiff_t> lag = SettledLag(client);
      ASSERT_TRUE(lag.has_value()) << "the signal did not come through";
      std::printf("%s: %td frames after it was played\n", way.pszWay, *lag);
      Press(dlg, IDC_QUIT);
    });
  }
  EXPECT_EQ(m_boxes.Count(), 0u);
}

struct LINK_CASE {
  const char* pszName;
  void (*pDisturb)(NetworkRtp& test);
  bool bLagKept;  // the lag comes back no longer than it was, not only the sound
  bool bFarLost;  // the far server's recording client went with it
};

class NetworkRtpLink : public NetworkRtp, public ::testing::WithParamInterface<LINK_CASE> {
public:
  void HoldLinkFor(int nMs) {
    HoldLink(true);
    PumpFor(nMs);
    HoldLink(false);
  }
  void RestartFar() {
    m_pFar->Restart();
    SetFarDefaults();
  }
};

const LINK_CASE kLinkCases[] = {
    {"HeldForThreeSeconds", [](NetworkRtp& test) { static_cast<NetworkRtpLink&>(test).HoldLinkFor(3000); }, true, false},
    {"FarServerRestarted", [](NetworkRtp& test) { static_cast<NetworkRtpLink&>(test).RestartFar(); }, false, true},
};

void PrintTo(const LINK_CASE& link, std::ostream* pStream) { *pStream << link.pszName; }

// A link that stalls, or a far end that restarts: the pass into the sender's sink comes back by itself,
// and a stalled link leaves no backlog behind.
TEST_P(NetworkRtpLink, PassIntoTheSenderComesBackByItself) {
  StoreSettings(QString::fromWCharArray(AfxGetApp()->m_pszAppName),
                PassSettings(m_pNear->MonitorDeviceName(CSoundServer::kInSink), m_strSink));
  auto pClient = std::make_unique<CPulseTestClient>(RTAUDIO_SINT16, FarOutput());
  CZelvoDlg dlg;
  RunModal(dlg, [&] {
    Press(dlg, IDOK);
    const std::optional<std::ptrdiff_t> before = SettledLag(*pClient);
    ASSERT_TRUE(before.has_value()) << "the signal did not come through before the link was disturbed";
    GetParam().pDisturb(*this);
    if (GetParam().bFarLost) pClient = std::make_unique<CPulseTestClient>(RTAUDIO_SINT16, FarOutput());
    const std::optional<std::ptrdiff_t> after = SettledLag(*pClient);
    ASSERT_TRUE(after.has_value()) << "the signal did not come back";
    std::printf("%s: lag before %td frames, after %td frames\n", GetParam().pszName, *before, *after);
    if (GetParam().bLagKept) {
      EXPECT_LE(*after - *before, static_cast<std::ptrdiff_t>(BufferFramesForRate(CSoundServer::kRate) + 2 * 256))
          << "the stall left lag behind";
    }
    Press(dlg, IDC_QUIT);
  });
}

INSTANTIATE_TEST_SUITE_P(PipeWire, NetworkRtpLink, ::testing::ValuesIn(kLinkCases),
                         [](const ::testing::TestParamInfo<LINK_CASE>& info) { return std::string(info.param.pszName); });

}  // namespace
