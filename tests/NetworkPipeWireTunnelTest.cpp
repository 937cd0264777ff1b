// Sound to and from another machine over PipeWire's PulseAudio tunnels, set up by the commands the
// README gives: a second private PipeWire stands for the other machine, reached over the loopback of a
// network namespace of the test's own through a relay of the test's own that can hold the link. The
// pass is made in the dialog, as a user makes it, and the recording at the other end must follow the
// signal.
#include <ostream>
#include <string>

#include "tests/DialogTestSupport.h"
#include "tests/NetworkChecks.h"
#include "tests/PulseTestClient.h"
#include "tests/TunnelMachines.h"

namespace {

class NetworkPipeWireTunnel : public NetworkTunnelTest {
protected:
  NetworkPipeWireTunnel() : NetworkTunnelTest(CTunnelMachines::SERVERS::PipeWire) {}
  void SetUp() override {
    NetworkTunnelTest::SetUp();
    LoadTunnels();
  }
};

// Into a tunnel sink that leads to the other machine's output sink, and out of a tunnel source that
// records its input sink: each listed under the server's own description, which names where it leads,
// and the recording at the other end follows the signal.
TEST_F(NetworkPipeWireTunnel, TunnelsCarryTheSignalBothWays) {
  const std::string strLink = "Tunnel to tcp:" + CTunnelMachines::kLinkAddress.toStdString();
  ASSERT_EQ(m_strSink, strLink + "/" + CSoundServer::kOutSink);
  ASSERT_EQ(m_strSource, strLink + "/" + CSoundServer::kInSink + ".monitor");
  PassEachWay({{"into the tunnel sink", Near().MonitorDeviceName(CSoundServer::kInSink), m_strSink, FarOutput()},
               {"out of the tunnel source", m_strSource, CSoundServer::kOutSink, FarInput()}},
              ExpectFollowing);
}

struct LINK_CASE {
  const char* pszName;
  void (*pDisturb)(NetworkPipeWireTunnel& test);
  bool bFarLost;  // the far server's recording client went with it
};

class NetworkPipeWireTunnelLink : public NetworkPipeWireTunnel, public ::testing::WithParamInterface<LINK_CASE> {
public:
  void HoldLinkFor(int nMs) {
    m_pMachines->Link().SetHeld(true);
    PumpFor(nMs);
    m_pMachines->Link().SetHeld(false);
  }
  // The tunnel goes with the other machine's server; once that answers again, the user loads the
  // tunnel again by the README's commands.
  void RestartFarAndLoadTunnelsAgain() {
    Far().Restart();
    ASSERT_TRUE(PumpUntil([&] { return DeviceDescription(Near(), "sinks", "Tunnel to ", 0).empty(); }, 10000))
        << "the tunnel stayed after the other machine's server went";
    LoadTunnels();
    ASSERT_FALSE(m_strSink.empty()) << "the tunnel could not be loaded again";
  }
};

const LINK_CASE kLinkCases[] = {
    {"HeldForThreeSeconds", [](NetworkPipeWireTunnel& test) { static_cast<NetworkPipeWireTunnelLink&>(test).HoldLinkFor(3000); },
     false},
    {"FarServerRestarted",
     [](NetworkPipeWireTunnel& test) { static_cast<NetworkPipeWireTunnelLink&>(test).RestartFarAndLoadTunnelsAgain(); }, true},
};

void PrintTo(const LINK_CASE& link, std::ostream* pStream) { *pStream << link.pszName; }

// A link that stalls, or a far end that restarts and whose tunnel is loaded again: the pass into the
// tunnel sink comes back by itself.
TEST_P(NetworkPipeWireTunnelLink, PassIntoTheTunnelComesBackByItself) {
  FollowAcross(
      {GetParam().pszName, Near().MonitorDeviceName(CSoundServer::kInSink), m_strSink, FarOutput()},
      [this] { GetParam().pDisturb(*this); }, GetParam().bFarLost);
}

INSTANTIATE_TEST_SUITE_P(PipeWire, NetworkPipeWireTunnelLink, ::testing::ValuesIn(kLinkCases),
                         [](const ::testing::TestParamInfo<LINK_CASE>& info) { return std::string(info.param.pszName); });

}  // namespace
