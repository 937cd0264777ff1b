// Sound to and from another machine on the servers' own network transports, set up by the commands
// the README gives: a second private server stands for the other machine, reached over the loopback of
// a network namespace of the test's own through a relay of the test's own that can hold the link or
// cut it. The pass is made in the dialog, as a user makes it, and the recording at the other end must
// repeat the signal sample for sample.
#include <cstdio>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "audio/StreamSetup.h"
#include "tests/DialogTestSupport.h"
#include "tests/NetworkChecks.h"
#include "tests/NetworkSupport.h"
#include "tests/PulseTestClient.h"
#include "tests/SoundServers.h"
#include "tests/TunnelMachines.h"

namespace {

// The other machine's server lets this one in by the README's commands.
class NetworkSound : public NetworkTunnelTest {
protected:
  NetworkSound() : NetworkTunnelTest(CTunnelMachines::SERVERS::PulseAudio) {}
};

// Into a tunnel sink that leads to the other machine's output sink, and out of a tunnel source that
// records its input sink: each listed under the server's own description, which names where it leads,
// and the recording at the other end is exact, at 16 bits as the README's tunnels carry it.
TEST_F(NetworkSound, PulseAudioTunnelsCarryTheSignalExactlyBothWays) {
  LoadTunnels();
  for (const std::string& strTunnel : {m_strSink, m_strSource})
    ASSERT_NE(strTunnel.find("tcp:" + CTunnelMachines::kLinkAddress.toStdString()), std::string::npos)
        << "described as \"" << strTunnel << "\"";
  PassEachWay({{"into the tunnel sink", Near().MonitorDeviceName(CSoundServer::kInSink), m_strSink, FarOutput()},
               {"out of the tunnel source", m_strSource, CSoundServer::kOutSink, {Far().PulseServer().toStdString(), {}}}},
              [](const WAY&, const CPulseTestClient& client) {
                client.ExpectSignalFrom(0);
                ExpectExactFromNowOn(client);
              });
}

// The output lag as the far recording stands now: the first of twelve stretches that repeats the signal
// exactly tells it; none when none does. A tunnel's far stream runs dry now and then, and its recording
// client loses frames of its own.
std::optional<std::ptrdiff_t> OutputLag(const CPulseTestClient& client) {
  constexpr size_t kStretch = 4096;
  for (int nTry = 0; nTry < 12; ++nTry) {
    const size_t nFrom = client.Output().Recorded();
    if (!PumpUntil([&] { return client.Output().Recorded() >= nFrom + kStretch; }, 10000)) return std::nullopt;
    const CPulseTestClient::EXACT_RUN run = client.LongestExactRun(nFrom, kStretch, CSoundServer::kRate * 5);
    if (run.nFrames == kStretch) return run.nLag;
  }
  return std::nullopt;
}

struct LINK_CASE {
  const char* pszName;
  void (*pDisturb)(CNetRelay& relay, CSoundServer& far);
  bool bLagKept;  // the lag comes back no longer than it was, not only the sound
  bool bFarLost;  // the far server's recording client went with it
};

const LINK_CASE kLinkCases[] = {
    {"HeldForThreeSeconds",
     [](CNetRelay& relay, CSoundServer&) {
       relay.SetHeld(true);
       PumpFor(3000);
       relay.SetHeld(false);
     },
     true, false},
    {"Cut", [](CNetRelay& relay, CSoundServer&) { relay.Cut(); }, false, false},
    {"FarServerRestarted", [](CNetRelay&, CSoundServer& far) { far.Restart(); }, false, true},
};

void PrintTo(const LINK_CASE& link, std::ostream* pStream) { *pStream << link.pszName; }

class NetworkLink : public NetworkSound, public ::testing::WithParamInterface<LINK_CASE> {};

// A link that stalls, breaks or loses its far end: the pass comes back by itself once the tunnel is
// back, exact again, and a stalled link leaves no backlog behind.
TEST_P(NetworkLink, PassThroughATunnelSinkComesBackByItself) {
  LoadTunnels();
  StoreSettings(QString::fromWCharArray(AfxGetApp()->m_pszAppName),
                PassSettings(Near().MonitorDeviceName(CSoundServer::kInSink), m_strSink));
  auto pClient = std::make_unique<CPulseTestClient>(RTAUDIO_SINT16, FarOutput());
  CZelvoDlg dlg;
  RunModal(dlg, [&] {
    Press(dlg, IDOK);
    pClient->ExpectSignalFrom(0);
    // The tunnel's latency may still step in the first seconds.
    PumpFor(4000);
    const std::optional<std::ptrdiff_t> before = OutputLag(*pClient);
    ASSERT_TRUE(before.has_value()) << "no exact stretch before the link was disturbed";
    GetParam().pDisturb(m_pMachines->Link(), Far());
    if (GetParam().bFarLost) pClient = std::make_unique<CPulseTestClient>(RTAUDIO_SINT16, FarOutput());
    const size_t nFrom = pClient->Output().Recorded();
    ASSERT_TRUE(PumpUntil([&] { return pClient->Output().FirstSound(nFrom).has_value(); }, 10000))
        << "the sound did not come back";
    // A backlog the far server was handed at once is taken away within two of the controller's measurements.
    PumpFor(4000);
    const std::optional<std::ptrdiff_t> after = OutputLag(*pClient);
    ASSERT_TRUE(after.has_value()) << "the signal did not come back exactly";
    std::printf("%s: lag before %td frames, after %td frames\n", GetParam().pszName, *before, *after);
    // The tunnel's own latency can step down meanwhile, as it steps up now and then: only a lag that grew
    // is left behind.
    if (GetParam().bLagKept) {
      EXPECT_LE(*after - *before, static_cast<std::ptrdiff_t>(BufferFramesForRate(CSoundServer::kRate) + 2 * 256))
          << "the stall left lag behind";
    }
    Press(dlg, IDC_QUIT);
  });
}

INSTANTIATE_TEST_SUITE_P(PulseAudio, NetworkLink, ::testing::ValuesIn(kLinkCases),
                         [](const ::testing::TestParamInfo<LINK_CASE>& info) { return std::string(info.param.pszName); });

}  // namespace
