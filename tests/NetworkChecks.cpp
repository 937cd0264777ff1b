#include "tests/NetworkChecks.h"

#include <unistd.h>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QPushButton>
#include <cstdio>
#include <memory>

#include "tests/NetworkSupport.h"

std::string DeviceDescription(const CSoundServer& server, const char* pszKind, const QString& strBeginning, int nTimeoutMs) {
  const QByteArray prefix = "Description: " + strBeginning.toUtf8();
  for (int nWaited = 0; nWaited <= nTimeoutMs; nWaited += 100) {
    for (const QByteArray& line : TryTool("pactl", {"list", pszKind}, server.ToolEnvironment()).value_or("").split('\n'))
      if (line.trimmed().startsWith(prefix)) return line.trimmed().mid(13).toStdString();
    PumpFor(100);
  }
  return {};
}

QByteArray PassSettings(const std::string& strInput, const std::string& strOutput) {
  return "\"InputDevName\"=\"" + QByteArray::fromStdString(strInput) + "\"\n\"OutputDevName\"=\"" +
         QByteArray::fromStdString(strOutput) + "\"\n\"Format\"=dword:0000bb80\n\"SampleFormat\"=dword:00000002\n";
}

void Press(CZelvoDlg& dlg, UINT nID) { qobject_cast<QPushButton*>(Item(dlg, nID))->click(); }

namespace {

// Milliseconds of processor time the machine's host has taken from it so far, summed over its
// processors ("steal" in /proc/stat); 0 where the kernel does not count it. The thread checker's build
// checks no stretch, and so does not use it.
[[maybe_unused]] double StolenMs() {
  QFile stat("/proc/stat");
  if (!stat.open(QIODevice::ReadOnly)) return 0.0;
  const QList<QByteArray> aFields = stat.readLine().simplified().split(' ');
  return aFields.size() > 8 ? aFields[8].toDouble() * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK)) : 0.0;
}

}  // namespace

// Most glitches of the pass seen on this machine came while its host took the processors from it for
// tenths of a second, now and then for seconds on end, and the far server's recording client loses
// frames then too. So a stretch spoiled while the host took time, or in the stretch before, as the pass
// puts a glitch right over a few seconds, is taken again, for up to a minute; of the stretches spoiled
// while the machine kept its processors, the third fails.
void ExpectExactFromNowOn(const CPulseTestClient& client) {
  // The thread checker's build runs several times slower, too slow for the pass to keep the far stream
  // fed for seconds on end: there the exact stretch the caller found first is what is checked.
#if defined(__SANITIZE_THREAD__)
  (void)client;
#else
  constexpr size_t kStretch = CSoundServer::kRate * 3;
  constexpr double kStolenMs = 50.0;  // 5 of the kernel's ticks, over both stretches and all processors
  PumpFor(9000);
  double dStolenFromMs = StolenMs();
  PumpFor(3000);
  QElapsedTimer waited;
  waited.start();
  for (int nSpoiled = 0;;) {
    const double dStretchStolenFromMs = StolenMs();
    const size_t nFrom = client.Output().Recorded();
    ASSERT_TRUE(PumpUntil([&] { return client.Output().Recorded() >= nFrom + kStretch; }, 10000)) << "the recording stalled";
    const CPulseTestClient::EXACT_RUN run = client.LongestExactRun(nFrom, kStretch, CSoundServer::kRate * 5);
    if (run.nFrames == kStretch) return;
    const double dStolenMs = StolenMs() - dStolenFromMs;
    if (dStolenMs < kStolenMs) ++nSpoiled;
    if (nSpoiled == 3 || waited.elapsed() > 60000) {
      ADD_FAILURE() << "frames went missing or were repeated: " << run.nFrames << " of " << kStretch << " exact, " << run.nLag
                    << " frames after they were played; the host took " << dStolenMs << " ms of processor time meanwhile";
      return;
    }
    dStolenFromMs = dStretchStolenFromMs;
  }
#endif
}

std::optional<std::ptrdiff_t> SettledLag(const CPulseTestClient& client) {
  const size_t nStart = client.Output().Recorded();
  // A receiver drops a stream whose announcements have stopped after 10 to 20 s (the README's
  // sap.interval.sec), and a restarted sender's new stream plays once the old one is gone.
  if (!PumpUntil([&] { return client.Output().FirstSound(nStart).has_value(); }, 25000)) return std::nullopt;
  // A probe can fall where the rate matching moves the delay by a frame within it: four are taken, half
  // a second apart.
  const size_t nFrom = *client.Output().FirstSound(nStart) + CSoundServer::kRate * 5;
  if (!PumpUntil([&] { return client.Output().Recorded() >= nFrom + CSoundServer::kRate * 2; }, 15000)) return std::nullopt;
  for (size_t nProbe = 0; nProbe < 4; ++nProbe)
    if (const std::optional<std::ptrdiff_t> lag =
            client.CarriedLag(nFrom + nProbe * CSoundServer::kRate / 2, 512, CSoundServer::kRate / 2))
      return lag;
  return std::nullopt;
}

void NetworkDialogTest::PassEachWay(const std::vector<WAY>& aWays,
                                    const std::function<void(const WAY&, const CPulseTestClient&)>& check) {
  for (const WAY& way : aWays) {
    SCOPED_TRACE(way.pszWay);
    StoreSettings(QString::fromWCharArray(AfxGetApp()->m_pszAppName), PassSettings(way.strInput, way.strOutput));
    const CPulseTestClient client(RTAUDIO_SINT16, way.servers);
    CZelvoDlg dlg;
    RunModal(dlg, [&] {
      EXPECT_EQ(qobject_cast<QComboBox*>(Item(dlg, IDC_INPUT_DEVICE))->currentText().toStdString(), way.strInput);
      EXPECT_EQ(qobject_cast<QComboBox*>(Item(dlg, IDC_OUTPUT_DEVICE))->currentText().toStdString(), way.strOutput);
      Press(dlg, IDOK);
      check(way, client);
      Press(dlg, IDC_QUIT);
    });
  }
  EXPECT_EQ(m_boxes.Count(), 0u);
}

void NetworkDialogTest::ExpectFollowing(const WAY& way, const CPulseTestClient& client) {
  const std::optional<std::ptrdiff_t> lag = SettledLag(client);
  ASSERT_TRUE(lag.has_value()) << "the signal did not come through";
  std::printf("%s: %td frames after it was played\n", way.pszWay, *lag);
}

void NetworkDialogTest::FollowAcross(const WAY& way, const std::function<void()>& disturb, bool bFarLost) {
  StoreSettings(QString::fromWCharArray(AfxGetApp()->m_pszAppName), PassSettings(way.strInput, way.strOutput));
  auto pClient = std::make_unique<CPulseTestClient>(RTAUDIO_SINT16, way.servers);
  CZelvoDlg dlg;
  RunModal(dlg, [&] {
    Press(dlg, IDOK);
    const std::optional<std::ptrdiff_t> before = SettledLag(*pClient);
    ASSERT_TRUE(before.has_value()) << "the signal did not come through before the link was disturbed";
    disturb();
    if (bFarLost) pClient = std::make_unique<CPulseTestClient>(RTAUDIO_SINT16, way.servers);
    const std::optional<std::ptrdiff_t> after = SettledLag(*pClient);
    ASSERT_TRUE(after.has_value()) << "the signal did not come back";
    std::printf("%s: lag before %td frames, after %td frames\n", way.pszWay, *before, *after);
    Press(dlg, IDC_QUIT);
  });
}

void NetworkTunnelTest::SetUp() {
  DialogTest::SetUp();
  ASSERT_TRUE(RaiseLoopback()) << "the loopback could not be brought up";
  m_pMachines = std::make_unique<CTunnelMachines>(m_servers);
}

void NetworkTunnelTest::LoadTunnels() {
  m_pMachines->LoadTunnels();
  m_strSink = DeviceDescription(Near(), "sinks", "Tunnel to ");
  m_strSource = DeviceDescription(Near(), "sources", "Tunnel to ");
}
