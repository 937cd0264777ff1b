// The checks the tests of sound to another machine make through a server's PulseAudio interface and
// in the dialog: the devices a server lists, the settings of a pass, and what reaches the other end.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/DialogTestSupport.h"
#include "tests/PulseTestClient.h"
#include "tests/SoundServers.h"
#include "tests/TunnelMachines.h"

// The description of the first of a server's sinks or sources (pactl's kind) whose description begins
// with the text, once it is listed; empty when none is within the time given.
std::string DeviceDescription(const CSoundServer& server, const char* pszKind, const QString& strBeginning,
                              int nTimeoutMs = 5000);

// The stored settings of a pass between two devices at 48 kHz, 16-bit.
QByteArray PassSettings(const std::string& strInput, const std::string& strOutput);

// Presses a button of the dialog, as the user does.
void Press(CZelvoDlg& dlg, UINT nID);

// Once the pass has settled, and for as long as a rate controller would take to move the rate, the far
// recording repeats the signal with no frame missing or repeated: both servers run on one clock, so the
// pass is not resampled.
void ExpectExactFromNowOn(const CPulseTestClient& client);

// PipeWire's RTP receiver and its PulseAudio tunnels follow the far clock by resampling all the time
// (their rate matching is always on), so the far recording is the signal resampled at a rate near one,
// whose delay drifts by frames while the transport settles its latency, and which is exact only in
// stretches where the rate happens to round to one. Once the first latency has settled (5 s after the
// first sound), the recording must follow the signal within the next two seconds; the first delay at
// which it does, or none.
std::optional<std::ptrdiff_t> SettledLag(const CPulseTestClient& client);

// The tests of sound to another machine, which make each pass in the dialog as the user does.
class NetworkDialogTest : public DialogTest {
protected:
  // One way of a pass: the devices Zelvo is given, and the servers the test client plays into and records.
  struct WAY {
    const char* pszWay;
    std::string strInput;
    std::string strOutput;
    CPulseTestClient::SERVERS servers;
  };
  // For each way in turn: the devices stored, the dialog's lists showing them, Start pressed, the check
  // made on what reaches the other end, then Quit; no box is shown.
  void PassEachWay(const std::vector<WAY>& aWays, const std::function<void(const WAY&, const CPulseTestClient&)>& check);
  // A check for PassEachWay on a transport that resamples: the far recording follows the signal once
  // settled; the lag is printed under the way's name.
  static void ExpectFollowing(const WAY& way, const CPulseTestClient& client);
  // One way, on a transport that resamples: Start pressed, the far recording follows the signal, the
  // link is disturbed, and the far recording follows it again (recorded anew where the far server went
  // with the disturbance); the lags before and after are printed under the way's name.
  void FollowAcross(const WAY& way, const std::function<void()>& disturb, bool bFarLost);
};

// The tests of PulseAudio's tunnels between two servers of one kind, joined as the README's commands
// for them join two machines: this machine loads its tunnels, through the link, once a test is ready.
class NetworkTunnelTest : public NetworkDialogTest {
protected:
  explicit NetworkTunnelTest(CTunnelMachines::SERVERS servers) : m_servers(servers) {}
  void SetUp() override;
  void TearDown() override { m_pMachines.reset(); }

  CSoundServer& Near() const { return m_pMachines->This(); }
  CSoundServer& Far() const { return m_pMachines->Other(); }
  // Runs this machine's commands: the tunnels, listed once they reach the other machine.
  void LoadTunnels();
  CPulseTestClient::SERVERS FarOutput() const { return {{}, Far().PulseServer().toStdString()}; }
  CPulseTestClient::SERVERS FarInput() const { return {Far().PulseServer().toStdString(), {}}; }

  CTunnelMachines::SERVERS m_servers;
  std::unique_ptr<CTunnelMachines> m_pMachines;
  std::string m_strSink;
  std::string m_strSource;
};
