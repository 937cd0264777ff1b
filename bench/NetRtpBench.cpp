// PipeWire's RTP between two private PipeWire servers that stand for two machines, set up by the README's
// commands and joined through the tests' UDP relays: pw-loopback and Zelvo, in turn, pass a test client's
// signal from this machine's input sink into the sender's sink, and the client records what the other
// machine's receiver plays into its output sink. Run with no loss, with 1 % of the datagrams lost, and
// with 5 +- 2 ms of delay; each pass ends with the link held for 3 s.
//   unshare --net tests/run-in-jack-namespace.sh build/bench/net_rtp_bench [seconds]
// Prints, per condition and pass: the lag (median), the 10 ms blocks of silence the far end played per
// minute (gaps), the processor time of both machines' servers (with their RTP clients) and of the pass,
// and the time from the link's return after the hold to the first sound. The rig checks itself first:
// with no loss pw-loopback's signal must reach the other end in most of the probes, else the run is void.
#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>

#include "bench/NetPass.h"
#include "tests/NetworkSupport.h"
#include "tests/RtpMachines.h"

namespace {

struct CONDITION {
  const char* pszName;
  double dDelayMs;
  double dJitterMs;
  double dLoss;
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int nSeconds = argc >= 2 ? std::clamp(std::atoi(argv[1]), 5, 25) : 20;
  const CONDITION kConditions[] = {{"no loss", 0, 0, 0}, {"1 % loss", 0, 0, 0.01}, {"5 +- 2 ms delay", 5, 2, 0}};
  if (!RaiseLoopback()) {
    std::printf("void: the network namespace's loopback could not be brought up (run under unshare --net)\n");
    return 1;
  }
  QTemporaryDir config;
  if (!StoreNetAutoRun(config, QString("RTP to ") + CRtpMachines::kOtherAddress)) {
    std::printf("void: Zelvo's settings could not be stored\n");
    return 1;
  }
  try {
    CRtpMachines machines;
    // The other machine's receiver plays once it has taken the sender's first announcement.
    QThread::sleep(2);
    QProcess process;
    const QByteArray sender = "rtp-to-other";
    const NET_PASS kPasses[] = {PwLoopbackPass(process, sender), ZelvoPass(process, "pipewire")};
    std::printf("PipeWire RTP through UDP relays, %u Hz, 16-bit, %d s per pass; this machine's input to the other's output\n",
                CSoundServer::kRate, nSeconds);
    PrintNetHeader();
    for (const CONDITION& condition : kConditions) {
      machines.SetDelay(condition.dDelayMs, condition.dJitterMs);
      machines.SetLoss(condition.dLoss);
      NET_FIGURES aFigures[2];
      for (int nPass = 0; nPass < 2; ++nPass) {
        const std::optional<NET_FIGURES> figures = MeasurePass(
            machines.This(), machines.Other(), [&](bool bHeld) { machines.SetHeld(bHeld); }, kPasses[nPass], nSeconds);
        if (!figures) {
          std::printf("void: %s could not be started\n", kPasses[nPass].pszName);
          return 1;
        }
        if (condition.dLoss == 0 && condition.dDelayMs == 0 && nPass == 0 && figures->nCarried * 2 < figures->nProbes) {
          std::printf("void: with no loss pw-loopback's signal reached the other end in %zu of %zu probes\n", figures->nCarried,
                      figures->nProbes);
          return 1;
        }
        aFigures[nPass] = *figures;
        PrintNetRow(condition.pszName, kPasses[nPass].pszName, *figures);
      }
      PrintNetComparison(condition.pszName, "pw-loopback", aFigures[0], aFigures[1]);
    }
  } catch (const std::exception& error) {
    std::printf("void: %s\n", error.what());
    return 1;
  }
  return 0;
}
