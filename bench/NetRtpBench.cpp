// PipeWire's RTP between two private PipeWire servers that stand for two machines, set up by the README's
// commands and joined through the tests' UDP relays: Zelvo and pw-loopback, in turn, pass a test client's
// signal from this machine's input sink into the sender's sink, and the client records what the other
// machine's receiver plays into its output sink. Run with no loss, with 1 % of the datagrams lost, and
// with 5 +- 2 ms of delay; each pass ends with the link held for 3 s.
//   unshare --net tests/run-in-jack-namespace.sh build/bench/net_rtp_bench [seconds]
// Prints, per condition and pass: the lag (median), the 10 ms blocks of silence the far end played per
// minute (gaps), the processor time of both machines' servers (with their RTP clients) and of the pass,
// and the time from the link's return after the hold to the first sound. The rig checks itself first:
// with no loss pw-loopback's signal must reach the other end in most of the probes, else the run is void.
#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include "bench/JackStart.h"
#include "tests/NetworkSupport.h"
#include "tests/PulseTestClient.h"
#include "tests/RtpMachines.h"
#include "tests/TestSupport.h"

namespace {

constexpr size_t kRate = CSoundServer::kRate;
constexpr size_t kGapBlock = kRate / 100;
constexpr size_t kProbe = 512;

struct CONDITION {
  const char* pszName;
  double dDelayMs;
  double dJitterMs;
  double dLoss;
};

struct FIGURES {
  double dLagMs = -1;
  size_t nProbes = 0;
  size_t nCarried = 0;  // probes at which the far end follows the signal
  double dGapsPerMinute = 0;
  double dThisCpu = 0;
  double dOtherCpu = 0;
  double dPassCpu = 0;
  double dBackMs = -1;  // from the link's return to the first sound
};

// Zelvo's stored choices: this machine's input sink's monitor into the sender's sink, 16-bit at 48 kHz,
// started at once.
bool StoreZelvoSettings(const QTemporaryDir& config) {
  const QByteArray settings =
      "Windows Registry Editor Version 5.00\n\n"
      "[HKEY_CURRENT_USER\\Software\\Local AppWizard-Generated Applications\\Zelvo\\Kordani Zelvo]\n"
      "\"InputDevName\"=\"Monitor of zelvo_in\"\n\"OutputDevName\"=\"RTP to " +
      QByteArray(CRtpMachines::kOtherAddress) +
      "\"\n\"Format\"=dword:0000bb80\n\"SampleFormat\"=dword:00000002\n\"AutoRun\"=dword:00000001\n";
  QDir().mkpath(config.filePath("zelvo"));
  QFile file(config.filePath("zelvo/user.reg"));
  return file.open(QIODevice::WriteOnly) && file.write(settings) == settings.size();
}

// The far recording's lag at probes every half second, and its gaps, from nFrom to nTo.
void Analyse(const CPulseTestClient& client, size_t nFrom, size_t nTo, FIGURES& figures) {
  std::vector<double> aLags;
  for (size_t nAt = nFrom; nAt + kProbe <= nTo; nAt += kRate / 2) {
    ++figures.nProbes;
    if (const std::optional<std::ptrdiff_t> lag = client.CarriedLag(nAt, kProbe, kRate / 2)) {
      ++figures.nCarried;
      aLags.push_back(static_cast<double>(*lag));
    }
  }
  if (!aLags.empty()) figures.dLagMs = Median(aLags) * 1000.0 / kRate;
  size_t nGaps = 0;
  for (size_t nAt = nFrom; nAt + kGapBlock <= nTo; nAt += kGapBlock) {
    bool bSilent = true;
    for (size_t n = nAt; n < nAt + kGapBlock && bSilent; ++n)
      bSilent = client.Output().Sample(0, n) == 0.0f && client.Output().Sample(1, n) == 0.0f;
    nGaps += bSilent ? 1 : 0;
  }
  figures.dGapsPerMinute = static_cast<double>(nGaps) * 60.0 * kRate / static_cast<double>(nTo - nFrom);
}

// One pass: the pass started, settled, measured for nSeconds, then the link held for 3 s and the time to
// the first sound after it taken.
std::optional<FIGURES> RunPass(CRtpMachines& machines, bool bZelvo, int nSeconds) {
  constexpr int kSettleMs = 8000;
  const CPulseTestClient client(RTAUDIO_SINT16, {{}, machines.Other().PulseServer().toStdString()});
  QProcess pass;
  if (bZelvo) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("ZELVO_AUDIO_API", "pipewire");
    pass.setProcessEnvironment(env);
    pass.start(ZELVO_PROGRAM, {});
  } else {
    pass.start("pw-loopback", {"--capture-props=target.object=zelvo_in stream.capture.sink=true",
                               "--playback-props=target.object=rtp-to-other"});
  }
  if (!pass.waitForStarted(5000)) return std::nullopt;
  PumpFor(kSettleMs);
  FIGURES figures;
  const size_t nFrom = client.Output().Recorded();
  const double dThis = machines.This().CpuSeconds();
  const double dOther = machines.Other().CpuSeconds();
  const double dPass = ProcessCpuSeconds(pass.processId());
  PumpFor(nSeconds * 1000);
  const size_t nTo = client.Output().Recorded();
  const double dPercent = 100.0 / nSeconds;
  figures.dThisCpu = (machines.This().CpuSeconds() - dThis) * dPercent;
  figures.dOtherCpu = (machines.Other().CpuSeconds() - dOther) * dPercent;
  figures.dPassCpu = (ProcessCpuSeconds(pass.processId()) - dPass) * dPercent;
  machines.SetHeld(true);
  PumpFor(3000);
  const size_t nReturn = client.Output().Recorded();
  machines.SetHeld(false);
  if (PumpUntil([&] { return client.Output().FirstSound(nReturn).has_value(); }, 10000))
    figures.dBackMs = static_cast<double>(*client.Output().FirstSound(nReturn) - nReturn) * 1000.0 / kRate;
  pass.terminate();
  if (!pass.waitForFinished(5000)) pass.kill();
  Analyse(client, nFrom, nTo, figures);
  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  // Within the test client's 40 s of recording.
  const int nSeconds = argc >= 2 ? std::clamp(std::atoi(argv[1]), 5, 25) : 20;
  const CONDITION kConditions[] = {{"no loss", 0, 0, 0}, {"1 % loss", 0, 0, 0.01}, {"5 +- 2 ms delay", 5, 2, 0}};
  if (!RaiseLoopback()) {
    std::printf("void: the network namespace's loopback could not be brought up (run under unshare --net)\n");
    return 1;
  }
  QTemporaryDir config;
  if (!config.isValid() || !StoreZelvoSettings(config)) {
    std::printf("void: Zelvo's settings could not be stored\n");
    return 1;
  }
  setenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()).constData(), 1);
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  try {
    CRtpMachines machines;
    // The other machine's receiver plays once it has taken the sender's first announcement.
    QThread::sleep(2);
    std::printf("PipeWire RTP through UDP relays, %zu Hz, 16-bit, %d s per pass; this machine's input to the other's output\n",
                kRate, nSeconds);
    std::printf("%-16s %-12s %8s %9s %9s %9s %9s %8s\n", "condition", "pass", "lag ms", "gaps/min", "this cpu%", "other cpu%",
                "pass cpu%", "back ms");
    for (const CONDITION& condition : kConditions) {
      machines.SetDelay(condition.dDelayMs, condition.dJitterMs);
      machines.SetLoss(condition.dLoss);
      FIGURES aFigures[2];
      for (int nPass = 0; nPass < 2; ++nPass) {
        const bool bZelvo = nPass == 1;
        const std::optional<FIGURES> figures = RunPass(machines, bZelvo, nSeconds);
        if (!figures) {
          std::printf("void: %s could not be started\n", bZelvo ? "Zelvo" : "pw-loopback");
          return 1;
        }
        if (condition.dLoss == 0 && condition.dDelayMs == 0 && !bZelvo && figures->nCarried * 2 < figures->nProbes) {
          std::printf("void: with no loss pw-loopback's signal reached the other end in %zu of %zu probes\n", figures->nCarried,
                      figures->nProbes);
          return 1;
        }
        aFigures[nPass] = *figures;
        std::printf("%-16s %-12s %8.1f %9.1f %9.1f %9.1f %9.1f %8.0f\n", condition.pszName, bZelvo ? "Zelvo" : "pw-loopback",
                    figures->dLagMs, figures->dGapsPerMinute, figures->dThisCpu, figures->dOtherCpu, figures->dPassCpu,
                    figures->dBackMs);
      }
      char szRatio[16] = "- (none)";
      if (aFigures[0].dGapsPerMinute > 0)
        std::snprintf(szRatio, sizeof szRatio, "%.2fx", aFigures[1].dGapsPerMinute / aFigures[0].dGapsPerMinute);
      std::printf("%-16s Zelvo beside pw-loopback: lag %+.1f ms, gaps %s\n", condition.pszName,
                  aFigures[1].dLagMs - aFigures[0].dLagMs, szRatio);
    }
  } catch (const std::exception& error) {
    std::printf("void: %s\n", error.what());
    return 1;
  }
  return 0;
}
