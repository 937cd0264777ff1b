// Sound to and from another machine over PipeWire's RTP, set up by the commands the README gives: a
// second private PipeWire stands for the other machine, reached over the loopback of a network namespace
// of the test's own, through relays of the test's own that can hold the link. The pass is made in the
// dialog, as a user makes it, and the recording at the other end must follow the signal.
#include <memory>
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

// Into the sender's sink, which the other machine's receiver plays into its output sink, and out of the
// receiver's source, which plays what the other machine's sender takes from its input sink: each listed
// under the description the commands give it, and the recording at the other end follows the signal.
TEST_F(NetworkRtp, RtpCarriesTheSignalBothWays) {
  ASSERT_EQ(m_strSink, "RTP to " + std::string(CRtpMachines::kOtherAddress));
  ASSERT_EQ(m_strSource, "RTP from " + std::string(CRtpMachines::kOtherAddress));
  PassEachWay({{"into the sender's sink", Near().MonitorDeviceName(CSoundServer::kInSink), m_strSink, FarOutput()},
               {"out of the receiver's source", m_strSource, CSoundServer::kOutSink, FarInput()}},
              ExpectFollowing);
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
  FollowAcross(
      {GetParam().pszName, Near().MonitorDeviceName(CSoundServer::kInSink), m_strSink, FarOutput()},
      [this] { GetParam().pDisturb(*this); }, GetParam().bFarLost);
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
