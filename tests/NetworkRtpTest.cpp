// Sound to and from another machine over PipeWire's RTP, set up by the commands the README gives: a
// second private PipeWire stands for the other machine, reached over the loopback of a network namespace
// of the test's own, through relays of the test's own that can hold the link. The pass is made in the
// dialog, as a user makes it, and the recording at the other end must follow the signal.
#include <cstdio>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "tests/DialogTestSupport.h"
#include "tests/NetworkChecks.h"
#include "tests/NetworkSupport.h"
#include "tests/PulseTestClient.h"
#include "tests/RtpMachines.h"

namespace {

class NetworkRtp : public NetworkDialogTest {
protected:
  void SetUp() override {
    DialogTest::SetUp();
    ASSERT_TRUE(RaiseLoopback()) << "the loopback could not be brought up";
    m_pMachines = std::make_unique<CRtpMachines>();
    m_strSink = DeviceDescription(Near(), "sinks", "RTP to ", 10000);
    m_strSource = DeviceDescription(Near(), "sources", "RTP from ", 15000);
  }
  void TearDown() override { m_pMachines.reset(); }

  CPipeWireServer& Near() const { return m_pMachines->This(); }
  CPipeWireServer& Far() const { return m_pMachines->Other(); }
  CPulseTestClient::SERVERS FarOutput() const { return {{}, Far().PulseServer().toStdString()}; }
  CPulseTestClient::SERVERS FarInput() const { return {Far().PulseServer().toStdString(), {}}; }

  std::unique_ptr<CRtpMachines> m_pMachines;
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
  // A receiver drops a stream whose announcements have stopped after 10 to 20 s (the README's
  // sap.interval.sec), and a restarted sender's new stream plays once the old one is gone.
  if (!PumpUntil([&] { return client.Output().FirstSound(nStart).has_value(); }, 25000)) return std::nullopt;
  const size_t nFrom = *client.Output().FirstSound(nStart) + CSoundServer::kRate * 5;
  if (!PumpUntil([&] { return client.Output().Recorded() >= nFrom + CSoundServer::kRate; }, 15000)) return std::nullopt;
  return client.CarriedLag(nFrom, 512, CSoundServer::kRate / 2);
}

// Into the sender's sink, which the other machine's receiver plays into its output sink, and out of the
// receiver's source, which plays what the other machine's sender takes from its input sink: each listed
// under the description the commands give it, and the recording at the other end follows the signal.
TEST_F(NetworkRtp, RtpCarriesTheSignalBothWays) {
  ASSERT_EQ(m_strSink, "RTP to " + std::string(CRtpMachines::kOtherAddress));
  ASSERT_EQ(m_strSource, "RTP from " + std::string(CRtpMachines::kOtherAddress));
  PassEachWay({{"into the sender's sink", Near().MonitorDeviceName(CSoundServer::kInSink), m_strSink, FarOutput()},
               {"out of the receiver's source", m_strSource, CSoundServer::kOutSink, FarInput()}},
              [](const WAY& way, const CPulseTestClient& client) {
                const std::optional<std::ptrdiff_t> lag = SettledLag(client);
                ASSERT_TRUE(lag.has_value()) << "the signal did not come through";
                std::printf("%s: %td frames after it was played\n", way.pszWay, *lag);
              });
}

struct LINK_CASE {
  const char* pszName;
  void (*pDisturb)(NetworkRtp& test);
  bool bFarLost;  // the far server's recording client went with it
};

class NetworkRtpLink : public NetworkRtp, public ::testing::WithParamInterface<LINK_CASE> {
public:
  void HoldLinkFor(int nMs) {
    m_pMachines->SetHeld(true);
    PumpFor(nMs);
    m_pMachines->SetHeld(false);
  }
  void RestartFar() { Far().Restart(); }
};

const LINK_CASE kLinkCases[] = {
    {"HeldForThreeSeconds", [](NetworkRtp& test) { static_cast<NetworkRtpLink&>(test).HoldLinkFor(3000); }, false},
    {"FarServerRestarted", [](NetworkRtp& test) { static_cast<NetworkRtpLink&>(test).RestartFar(); }, true},
};

void PrintTo(const LINK_CASE& link, std::ostream* pStream) { *pStream << link.pszName; }

// A link that stalls, or a far end that restarts: the pass into the sender's sink comes back by itself.
// Nothing on this machine stalls with the link, so Zelvo's part of the lag stays as it was; the lag at
// the other end after a stall is the receiver's own, which starts again at its target latency while its
// rate matching goes on from where it was (50 to 2,700 frames more than before in our runs; the
// benchmark sets it beside pw-loopback's).
TEST_P(NetworkRtpLink, PassIntoTheSenderComesBackByItself) {
  StoreSettings(QString::fromWCharArray(AfxGetApp()->m_pszAppName),
                PassSettings(Near().MonitorDeviceName(CSoundServer::kInSink), m_strSink));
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
    Press(dlg, IDC_QUIT);
  });
}

INSTANTIATE_TEST_SUITE_P(PipeWire, NetworkRtpLink, ::testing::ValuesIn(kLinkCases),
                         [](const ::testing::TestParamInfo<LINK_CASE>& info) { return std::string(info.param.pszName); });

// The other machine's server restarts under a pass out of the receiver's source: its sender starts a
// new stream, which this machine's receiver takes as a new source of the same name, and the pass follows
// it.
TEST_F(NetworkRtp, PassOutOfTheReceiverFollowsTheOtherMachinesNewStream) {
  StoreSettings(QString::fromWCharArray(AfxGetApp()->m_pszAppName), PassSettings(m_strSource, CSoundServer::kOutSink));
  auto pClient = std::make_unique<CPulseTestClient>(RTAUDIO_SINT16, FarInput());
  CZelvoDlg dlg;
  RunModal(dlg, [&] {
    Press(dlg, IDOK);
    ASSERT_TRUE(SettledLag(*pClient).has_value()) << "the signal did not come through before the restart";
    Far().Restart();
    pClient = std::make_unique<CPulseTestClient>(RTAUDIO_SINT16, FarInput());
    EXPECT_TRUE(SettledLag(*pClient).has_value()) << "the signal did not come back";
    Press(dlg, IDC_QUIT);
  });
}

}  // namespace
