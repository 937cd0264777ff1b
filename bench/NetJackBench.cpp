// netJACK2 between two private JACK servers that stand for two machines, joined through the tests' UDP
// relay: Zelvo and a plain JACK connection, in turn, pass a test client's signal into the other machine,
// whose server sends it straight back, and the client records what comes back. Run with no loss, with
// 1 % of the datagrams lost, and with 5 +- 2 ms of delay.
//   unshare --net tests/run-in-jack-namespace.sh build/bench/net_jack_bench [seconds]
// Prints, per condition and pass: the round trip's lag (median), the periods that came back other than
// sent (not exact, or at another lag than the one before: netJACK2 lost, repeated or spoiled them) per
// minute, and the processor time of both servers and of Zelvo. The rig checks itself first: with no
// loss the plain connection must come back exactly for most of the run, else the run is void.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/JackStart.h"
#include "bench/ProcessCpu.h"
#include "tests/JackFixture.h"
#include "tests/NetRelay.h"
#include "tests/NetworkSupport.h"

namespace {

constexpr uint16_t kMasterPort = 19000;
constexpr uint16_t kLinkPort = 29000;
constexpr const char* kFarServer = "zelvofar";
constexpr size_t kPeriod = CJackServer::kPeriod;
constexpr size_t kMaxLag = 16384;

pid_t Start(const std::vector<std::string>& astrArgs) {
  const pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    const int fdNull = open("/dev/null", O_WRONLY);
    dup2(fdNull, STDOUT_FILENO);
    dup2(fdNull, STDERR_FILENO);
    std::vector<char*> argv;
    for (const std::string& strArg : astrArgs) argv.push_back(const_cast<char*>(strArg.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

void Stop(pid_t pid) {
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}

bool Run(const std::vector<std::string>& astrArgs) {
  const pid_t pid = Start(astrArgs);
  int nStatus = 0;
  waitpid(pid, &nStatus, 0);
  return WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0;
}

bool Link(const std::string& strServer, const std::string& strFrom, const std::string& strTo, bool bMake) {
  return Run({bMake ? "jack_connect" : "jack_disconnect", "-s", strServer, strFrom, strTo});
}

// What came back over a stretch of the recording, period by period.
struct FIGURES {
  double dLagMs = 0;
  size_t nPeriods = 0;
  size_t nExact = 0;  // periods that repeat the signal exactly at some lag
  size_t nSlips = 0;  // periods not exact, or exact at another lag than the exact one before
};

FIGURES Analyse(const CTestClient& client, size_t nFrom, size_t nTo) {
  FIGURES figures;
  std::vector<double> aLags;
  std::optional<size_t> last;
  for (size_t nAt = nFrom; nAt + kPeriod <= nTo; nAt += kPeriod) {
    ++figures.nPeriods;
    std::optional<size_t> lag;
    // The lag of the period before is tried first, then every other.
    if (last && client.MaxError(0, *last, nAt, kPeriod) == 0.0f && client.MaxError(1, *last, nAt, kPeriod) == 0.0f)
      lag = last;
    else
      lag = client.FindLag(nAt, kPeriod, 0.0f, kMaxLag);
    if (!lag || (last && lag != last)) ++figures.nSlips;
    if (!lag) continue;
    ++figures.nExact;
    aLags.push_back(static_cast<double>(*lag));
    last = lag;
  }
  figures.dLagMs = aLags.empty() ? -1 : Median(aLags) * 1000.0 / CJackServer::kRate;
  return figures;
}

struct CONDITION {
  const char* pszName;
  double dDelayMs;
  double dJitterMs;
  double dLoss;
};

}  // namespace

int main(int argc, char** argv) {
  const int nSeconds = argc >= 2 ? std::max(5, std::atoi(argv[1])) : 30;
  const CONDITION kConditions[] = {{"no loss", 0, 0, 0}, {"1 % loss", 0, 0, 0.01}, {"5 +- 2 ms delay", 5, 2, 0}};
  constexpr int kSettleSeconds = 3;
  if (!RaiseLoopback()) {
    std::printf("void: the network namespace's loopback could not be brought up (run under unshare --net)\n");
    return 1;
  }
  QTemporaryDir config;
  const std::string strFar = HostName();
  if (!PrepareAutoRun(config, strFar.c_str())) return 1;
  CJackServer master(CJackServer::CYCLES::Async);
  const std::string strMaster = master.Name();
  CTestClient client(CJackServer::kRate * static_cast<size_t>(6 * (nSeconds + kSettleSeconds + 4) + 20));
  if (!Run({"jack_load", "netmanager", "-i", "-a 127.0.0.1"})) {
    std::printf("void: the netmanager client could not be loaded\n");
    return 1;
  }
  CNetRelay relay(CNetRelay::PROTOCOL::Udp, kLinkPort, kMasterPort);
  const pid_t far = Start({"jackd", "-n", kFarServer, "--no-realtime", "-d", "net", "-a", "127.0.0.1", "-p",
                           std::to_string(kLinkPort), "-C", "2", "-P", "2", "-s"});
  for (int i = 0; i < 100 && !client.SeesClient(strFar + ":"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  bool bRig = client.SeesClient(strFar + ":");
  // The other machine sends what it hears straight back.
  for (int c = 1; c <= 2 && bRig; ++c) {
    const std::string strChannel = std::to_string(c);
    bRig = Link(kFarServer, "system:capture_" + strChannel, "system:playback_" + strChannel, true) &&
           Link(strMaster, strFar + ":from_slave_" + strChannel, std::string(CTestClient::kName) + ":in_" + strChannel, true);
  }
  if (!bRig) {
    std::printf("void: the other machine's server did not join this one, or its loop could not be linked\n");
    Stop(far);
    return 1;
  }
  std::printf(
      "netJACK2 through a UDP relay, %u Hz, period %zu frames, %d s per pass; round trip to the other machine "
      "and straight back\n",
      CJackServer::kRate, kPeriod, nSeconds);
  std::printf("%-16s %-10s %9s %12s %10s %10s %10s\n", "condition", "pass", "lag ms", "slips/min", "near cpu%", "far cpu%",
              "zelvo cpu%");
  for (const CONDITION& condition : kConditions) {
    relay.SetDelay(condition.dDelayMs, condition.dJitterMs);
    relay.SetLoss(condition.dLoss);
    FIGURES aFigures[2];
    for (int nPass = 0; nPass < 2; ++nPass) {
      const bool bZelvo = nPass == 1;
      pid_t zelvo = -1;
      for (int c = 1; c <= 2 && !bZelvo; ++c) {
        const std::string strChannel = std::to_string(c);
        Link(strMaster, std::string(CTestClient::kName) + ":out_" + strChannel, strFar + ":to_slave_" + strChannel, true);
      }
      if (bZelvo) zelvo = Start({ZELVO_PROGRAM});
      std::this_thread::sleep_for(std::chrono::seconds(kSettleSeconds));
      const size_t nFrom = client.Recorded();
      const double dNear = ProcessCpuSeconds(master.Pid());
      const double dFar = ProcessCpuSeconds(far);
      const double dZelvo = bZelvo ? ProcessCpuSeconds(zelvo) : 0;
      std::this_thread::sleep_for(std::chrono::seconds(nSeconds));
      const size_t nTo = client.Recorded();
      // Seconds of processor time as a share of the pass's seconds, in per cent.
      const double dPercent = 100.0 / static_cast<double>(nSeconds);
      const double dNearCpu = (ProcessCpuSeconds(master.Pid()) - dNear) * dPercent;
      const double dFarCpu = (ProcessCpuSeconds(far) - dFar) * dPercent;
      const double dZelvoCpu = bZelvo ? (ProcessCpuSeconds(zelvo) - dZelvo) * dPercent : 0;
      if (bZelvo) {
        Stop(zelvo);
      } else {
        for (int c = 1; c <= 2; ++c) {
          const std::string strChannel = std::to_string(c);
          Link(strMaster, std::string(CTestClient::kName) + ":out_" + strChannel, strFar + ":to_slave_" + strChannel, false);
        }
      }
      std::this_thread::sleep_for(std::chrono::seconds(1));
      const FIGURES figures = aFigures[nPass] = Analyse(client, nFrom, nTo);
      if (condition.dLoss == 0 && condition.dDelayMs == 0 && !bZelvo && figures.nExact * 2 < figures.nPeriods) {
        std::printf("void: with no loss the plain connection came back exactly in %zu of %zu periods\n", figures.nExact,
                    figures.nPeriods);
        Stop(far);
        return 1;
      }
      const double dMinutes = static_cast<double>(figures.nPeriods * kPeriod) / CJackServer::kRate / 60.0;
      char szZelvo[16] = "-";
      if (bZelvo) std::snprintf(szZelvo, sizeof szZelvo, "%.1f", dZelvoCpu);
      std::printf("%-16s %-10s %9.1f %12.1f %10.1f %10.1f %10s\n", condition.pszName, bZelvo ? "Zelvo" : "connection",
                  figures.dLagMs, static_cast<double>(figures.nSlips) / dMinutes, dNearCpu, dFarCpu, szZelvo);
    }
    char szRatio[16] = "- (none)";
    if (aFigures[0].nSlips)
      std::snprintf(szRatio, sizeof szRatio, "%.2fx",
                    static_cast<double>(aFigures[1].nSlips) / static_cast<double>(aFigures[0].nSlips));
    std::printf("%-16s Zelvo beside the connection: lag %+.1f ms, slips %s\n", condition.pszName,
                aFigures[1].dLagMs - aFigures[0].dLagMs, szRatio);
  }
  Stop(far);
  return 0;
}
