// Sound to and from another machine over netJACK2, set up by the commands the README gives: this
// machine's JACK server takes in a second one on the network driver, which stands for the other
// machine, over the loopback of a network namespace of the test's own and through a relay of the
// test's own. The pass is made in the dialog, as a user makes it, and what is recorded at the other
// end must repeat the signal sample for sample.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <QComboBox>
#include <QElapsedTimer>
#include <QProcess>
#include <QPushButton>
#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>

#include "tests/DialogTestSupport.h"
#include "tests/JackFixture.h"
#include "tests/NetRelay.h"
#include "tests/NetworkSupport.h"
#include "tests/SoundServers.h"
#include "tests/TestSignal.h"

namespace {

constexpr uint16_t kMasterPort = 19000;  // netJACK2's own port, where this machine's server takes others in
constexpr uint16_t kLinkPort = 29000;    // the relay's end of the link, which the other machine is given
constexpr const char* kFarServer = "zelvofar";
constexpr size_t kRecordFrames = CJackServer::kRate * 90;
// How far apart in time the two ends' test clients may have started, in frames.
constexpr std::ptrdiff_t kMaxShift = CJackServer::kRate * 60;

// The README's JACK commands, with its address of this machine put for the loopback, which the other
// machine reaches at the port given; its JACK server runs under a name of its own.
README_COMMANDS NetJackCommands(uint16_t nFarPort) {
  README_COMMANDS commands = ReadmeCommands("JACK");
  for (QString& strLine : commands.astrThis) strLine.replace("-a 192.168.1.10", "-a 127.0.0.1");
  for (QString& strLine : commands.astrOther) {
    strLine.replace("-a 192.168.1.10", QString("-a 127.0.0.1 -p %1").arg(nFarPort));
    if (strLine.startsWith("jackd ")) strLine.replace(0, 5, QString("jackd -n %1 --no-realtime").arg(kFarServer));
  }
  return commands;
}

// The test client at the other end: a program of its own on the other machine's server, which plays
// the signal into that machine's playback ports and records its capture ports into a file the test
// maps, as a client of another server cannot share this process with the test's own.
class CFarEnd {
public:
  explicit CFarEnd(const QString& strFile) {
    const size_t nBytes = sizeof(uint64_t) + 2 * kRecordFrames * sizeof(float);
    const int fd = open(strFile.toLocal8Bit().constData(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || ftruncate(fd, static_cast<off_t>(nBytes)) != 0) throw std::runtime_error("no file for the far end's recording");
    void* pMap = mmap(nullptr, nBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (pMap == MAP_FAILED) throw std::runtime_error("the far end's recording could not be mapped");
    m_pRecorded = static_cast<uint64_t*>(pMap);
    m_pProcess =
        std::make_unique<CServerProcess>(JACK_END, QStringList{kFarServer, "farend", strFile, QString::number(kRecordFrames)},
                                         QProcessEnvironment::systemEnvironment(), strFile + ".log");
  }
  ~CFarEnd() {
    m_pProcess.reset();
    munmap(m_pRecorded, sizeof(uint64_t) + 2 * kRecordFrames * sizeof(float));
  }
  CFarEnd(const CFarEnd&) = delete;
  CFarEnd& operator=(const CFarEnd&) = delete;

  size_t Recorded() const { return std::atomic_ref<uint64_t>(*m_pRecorded).load(std::memory_order_acquire); }
  float Sample(int nChannel, size_t nFrame) const {
    return reinterpret_cast<const float*>(m_pRecorded + 1)[static_cast<size_t>(nChannel) * kRecordFrames + nFrame];
  }

private:
  uint64_t* m_pRecorded = nullptr;
  std::unique_ptr<CServerProcess> m_pProcess;
};

// The other machine reaches this one's port straight, or through the relay. netJACK2 itself loses or
// repeats a period now and then when its datagrams go through a forwarder in between, however quick
// (without Zelvo: a period in 1 to 20 seconds through the relay or a two-thread forwarder, even one at
// realtime priority), so a pass through it can be exact only for stretches.
class NetworkJack : public DialogTest {
protected:
  explicit NetworkJack(uint16_t nFarPort = kMasterPort) : m_nFarPort(nFarPort) {}
  void SetUp() override {
    DialogTest::SetUp();
    ASSERT_TRUE(RaiseLoopback()) << "the loopback could not be brought up";
    m_commands = NetJackCommands(m_nFarPort);
    ASSERT_FALSE(m_commands.astrOther.isEmpty() || m_commands.astrThis.isEmpty()) << "the README gives no commands";
    m_pNear = std::make_unique<CJackServer>(CJackServer::CYCLES::Async);
    m_pNearClient = std::make_unique<CTestClient>(kRecordFrames);
    for (const QString& strCommand : m_commands.astrThis) {
      QStringList astrArguments = QProcess::splitCommand(strCommand);
      const QString strProgram = astrArguments.takeFirst();
      ASSERT_EQ(QProcess::execute(strProgram, astrArguments), 0) << strCommand.toStdString();
    }
    m_pRelay = std::make_unique<CNetRelay>(CNetRelay::PROTOCOL::Udp, kLinkPort, kMasterPort);
    StartFar();
  }
  void TearDown() override {
    m_pFarEnd.reset();
    m_pFar.reset();
    m_pRelay.reset();
    m_pNearClient.reset();
    m_pNear.reset();
  }

  // Starts the other machine's server by the README's command, and once this machine lists it, the test
  // client there.
  void StartFar() {
    m_pFarEnd.reset();
    if (m_pFar) {
      m_pFar.reset();
      ASSERT_TRUE(PumpUntil([&] { return !m_pNearClient->SeesClient(HostName() + ":"); }, 10000))
          << "this machine still lists the other one after its server stopped";
    }
    QStringList astrArguments = QProcess::splitCommand(m_commands.astrOther.first());
    const QString strProgram = astrArguments.takeFirst();
    m_pFar = std::make_unique<CServerProcess>(strProgram, astrArguments, QProcessEnvironment::systemEnvironment(),
                                              m_dir.filePath("far-jackd.log"));
    ASSERT_TRUE(PumpUntil([&] { return m_pNearClient->SeesClient(HostName() + ":"); }, 10000))
        << "this machine does not list the other one";
    m_pFarEnd = std::make_unique<CFarEnd>(m_dir.filePath("far-end.raw"));
  }
  static QByteArray Settings(const std::string& strInput, const std::string& strOutput) {
    return "\"InputDevName\"=\"" + QByteArray::fromStdString(strInput) + "\"\n\"OutputDevName\"=\"" +
           QByteArray::fromStdString(strOutput) + "\"\n\"Format\"=dword:0000bb80\n\"SampleFormat\"=dword:00000010\n";
  }
  static void Press(CZelvoDlg& dlg, UINT nID) { qobject_cast<QPushButton*>(Item(dlg, nID))->click(); }

  const uint16_t m_nFarPort;
  README_COMMANDS m_commands;
  std::unique_ptr<CJackServer> m_pNear;
  std::unique_ptr<CTestClient> m_pNearClient;
  std::unique_ptr<CNetRelay> m_pRelay;
  std::unique_ptr<CServerProcess> m_pFar;
  std::unique_ptr<CFarEnd> m_pFarEnd;
};

// The shift at which a recording repeats the signal exactly over a stretch of nFrames frames, taken from
// up to nTries such stretches; none when none does.
template <class RECORDING>
std::optional<std::ptrdiff_t> ExactShift(const RECORDING& recording, size_t nFrames = CJackServer::kRate, int nTries = 10) {
  for (int nTry = 0; nTry < nTries; ++nTry) {
    const size_t nFrom = recording.Recorded();
    if (!PumpUntil([&] { return recording.Recorded() >= nFrom + nFrames; }, 5000)) return std::nullopt;
    if (std::optional<std::ptrdiff_t> shift = FindShift(recording, nFrom, nFrames, 0.0f, kMaxShift)) return shift;
  }
  return std::nullopt;
}

// Through the relay, where netJACK2 slips more often: a stretch of 16 periods, 85 ms.
constexpr size_t kLinkStretch = 16 * CJackServer::kPeriod;

// Into the other machine and out of it, on a straight link: listed under its host name, and the
// recording at the other end is exact, at 32-bit float as the link carries it. Whether periods go
// missing on the way is netJACK2's own doing (see above), measured beside a plain JACK connection by
// the benchmark rather than asserted here.
TEST_F(NetworkJack, NetJack2CarriesTheSignalExactlyBothWays) {
  const struct {
    const char* pszWay;
    std::string strInput;
    std::string strOutput;
    std::function<std::optional<std::ptrdiff_t>()> exactShift;
  } kWays[] = {{"into the other machine", CTestClient::kName, HostName(), [&] { return ExactShift(*m_pFarEnd); }},
               {"out of the other machine", HostName(), CTestClient::kName, [&] { return ExactShift(*m_pNearClient); }}};
  for (const auto& way : kWays) {
    SCOPED_TRACE(way.pszWay);
    StoreSettings(QString::fromWCharArray(AfxGetApp()->m_pszAppName), Settings(way.strInput, way.strOutput));
    CZelvoDlg dlg;
    RunModal(dlg, [&] {
      EXPECT_EQ(qobject_cast<QComboBox*>(Item(dlg, IDC_INPUT_DEVICE))->currentText().toStdString(), way.strInput);
      EXPECT_EQ(qobject_cast<QComboBox*>(Item(dlg, IDC_OUTPUT_DEVICE))->currentText().toStdString(), way.strOutput);
      Press(dlg, IDOK);
      PumpFor(1000);
      EXPECT_TRUE(way.exactShift().has_value()) << "the signal did not come through exactly";
      Press(dlg, IDC_QUIT);
    });
  }
  EXPECT_EQ(m_boxes.Count(), 0u);
}

struct LINK_CASE {
  const char* pszName;
  void (*pDisturb)(NetworkJack& test, CNetRelay& relay);
};

class NetworkJackLink : public NetworkJack, public ::testing::WithParamInterface<LINK_CASE> {
public:
  NetworkJackLink() : NetworkJack(kLinkPort) {}
  void RestartFar() { StartFar(); }
};

const LINK_CASE kLinkCases[] = {
    {"HeldForThreeSeconds",
     [](NetworkJack&, CNetRelay& relay) {
       relay.SetHeld(true);
       PumpFor(3000);
       relay.SetHeld(false);
     }},
    {"FarServerRestarted", [](NetworkJack& test, CNetRelay&) { static_cast<NetworkJackLink&>(test).RestartFar(); }},
};

void PrintTo(const LINK_CASE& link, std::ostream* pStream) { *pStream << link.pszName; }

// A link that stalls, or a far server that goes and comes back: the pass into it comes back by itself,
// exact again, within ten seconds (netJACK2 takes its time to find that its peer is gone).
TEST_P(NetworkJackLink, PassIntoTheOtherMachineComesBackByItself) {
  StoreSettings(QString::fromWCharArray(AfxGetApp()->m_pszAppName), Settings(CTestClient::kName, HostName()));
  CZelvoDlg dlg;
  RunModal(dlg, [&] {
    Press(dlg, IDOK);
    PumpFor(1000);
    const std::optional<std::ptrdiff_t> before = ExactShift(*m_pFarEnd, kLinkStretch);
    ASSERT_TRUE(before.has_value()) << "no exact stretch before the link was disturbed";
    GetParam().pDisturb(*this, *m_pRelay);
    QElapsedTimer back;
    back.start();
    // The far end records on at its own count of frames: what came before shows in the stretches no more.
    const std::optional<std::ptrdiff_t> after = ExactShift(*m_pFarEnd, kLinkStretch, 120);
    ASSERT_TRUE(after.has_value()) << "the signal did not come back exactly";
    std::printf("%s: exact again %lld ms after the link's return\n", GetParam().pszName, static_cast<long long>(back.elapsed()));
    Press(dlg, IDC_QUIT);
  });
}

INSTANTIATE_TEST_SUITE_P(JACK, NetworkJackLink, ::testing::ValuesIn(kLinkCases),
                         [](const ::testing::TestParamInfo<LINK_CASE>& info) { return std::string(info.param.pszName); });

}  // namespace
