// PulseAudio's tunnels between two private servers that stand for two machines, PulseAudio or, with
// "pipewire", PipeWire's PulseAudio server, set up by the README's commands for them and joined through
// the tests' TCP relay: the server's own loopback (module-loopback, or pw-loopback) and Zelvo, in turn,
// pass a test client's signal from this machine's input sink into the tunnel sink, and the client
// records the other machine's output sink. Run with no delay and with 5 +- 2 ms of delay; a stream
// loses nothing on the way, as TCP resends what is lost, so there is no run with loss. Each pass ends
// with the link held for 3 s.
//   unshare --net tests/run-in-jack-namespace.sh build/bench/net_tunnel_bench [seconds] [pipewire]
// Prints, per condition and pass: the lag (median), the 10 ms blocks of silence the far end played per
// minute (gaps), the processor time of both servers and of the pass, and the time from the link's
// return after the hold to the first sound. The rig checks itself first: with no delay the server's own
// loopback's signal must reach the other end in most of the probes, else the run is void.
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
#include "tests/TunnelMachines.h"

namespace {

struct CONDITION {
  const char* pszName;
  double dDelayMs;
  double dJitterMs;
};

// Runs pactl against a server; its output, empty when it fails.
QByteArray Pactl(const CSoundServer& server, const QStringList& args) {
  return TryTool("pactl", args, server.ToolEnvironment()).value_or(QByteArray());
}

// The tunnel sink's name once this machine lists it, within 10 s; empty when it does not.
QByteArray TunnelSink(const CSoundServer& server) {
  for (int nTry = 0; nTry < 100; ++nTry) {
    for (const QByteArray& line : Pactl(server, {"list", "short", "sinks"}).split('\n'))
      if (line.contains("tunnel")) return line.split('\t').value(1);
    QThread::msleep(100);
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int nSeconds = argc >= 2 ? std::clamp(std::atoi(argv[1]), 5, 25) : 20;
  const bool bPipeWire = argc >= 3 && QByteArray(argv[2]) == "pipewire";
  const CONDITION kConditions[] = {{"no delay", 0, 0}, {"5 +- 2 ms delay", 5, 2}};
  if (!RaiseLoopback()) {
    std::printf("void: the network namespace's loopback could not be brought up (run under unshare --net)\n");
    return 1;
  }
  QTemporaryDir config;
  if (!StoreNetAutoRun(config, "Tunnel to tcp:" + CTunnelMachines::kLinkAddress + "/" + CSoundServer::kOutSink)) {
    std::printf("void: Zelvo's settings could not be stored\n");
    return 1;
  }
  try {
    CTunnelMachines machines(bPipeWire ? CTunnelMachines::SERVERS::PipeWire : CTunnelMachines::SERVERS::PulseAudio);
    QByteArray sink;
    QByteArray module;
    QProcess process;
    const NET_PASS moduleLoopback{"module-loopback",
                                  [&] {
                                    module = Pactl(machines.This(), {"load-module", "module-loopback",
                                                                     QString("source=%1.monitor").arg(CSoundServer::kInSink),
                                                                     "sink=" + QString::fromUtf8(sink), "latency_msec=20"})
                                                 .trimmed();
                                    return module.isEmpty() ? qint64{-1} : qint64{0};
                                  },
                                  [&] {
                                    Pactl(machines.This(), {"unload-module", QString::fromUtf8(module)});
                                  }};
    const NET_PASS kPasses[] = {bPipeWire ? PwLoopbackPass(process, sink) : moduleLoopback,
                                ZelvoPass(process, bPipeWire ? "pipewire" : "pulseaudio")};
    const QStringList astrTunnelModules = bPipeWire ? QStringList{"module-tunnel-sink", "module-tunnel-source"}
                                                    : QStringList{"module-tunnel-sink-new", "module-tunnel-source-new"};
    std::printf("%s tunnel through a TCP relay, %u Hz, 16-bit, %d s per pass; this machine's input to the other's output\n",
                bPipeWire ? "PipeWire's PulseAudio" : "PulseAudio", CSoundServer::kRate, nSeconds);
    PrintNetHeader();
    for (const CONDITION& condition : kConditions) {
      machines.Link().SetDelay(condition.dDelayMs, condition.dJitterMs);
      NET_FIGURES aFigures[2];
      for (int nPass = 0; nPass < 2; ++nPass) {
        // Fresh tunnels for every pass: the held link at the end of a pass leaves a backlog in the far stream.
        for (const QString& strModule : astrTunnelModules) Pactl(machines.This(), {"unload-module", strModule});
        machines.LoadTunnels();
        sink = TunnelSink(machines.This());
        if (sink.isEmpty()) {
          std::printf("void: this machine did not list the tunnel sink\n");
          return 1;
        }
        const std::optional<NET_FIGURES> figures = MeasurePass(
            machines.This(), machines.Other(), [&](bool bHeld) { machines.Link().SetHeld(bHeld); }, kPasses[nPass], nSeconds);
        if (!figures) {
          std::printf("void: %s could not be started\n", kPasses[nPass].pszName);
          return 1;
        }
        if (condition.dDelayMs == 0 && nPass == 0 && figures->nCarried * 2 < figures->nProbes) {
          std::printf("void: with no delay %s's signal reached the other end in %zu of %zu probes\n", kPasses[0].pszName,
                      figures->nCarried, figures->nProbes);
          return 1;
        }
        aFigures[nPass] = *figures;
        PrintNetRow(condition.pszName, kPasses[nPass].pszName, *figures);
      }
      PrintNetComparison(condition.pszName, kPasses[0].pszName, aFigures[0], aFigures[1]);
    }
  } catch (const std::exception& error) {
    std::printf("void: %s\n", error.what());
    return 1;
  }
  return 0;
}
