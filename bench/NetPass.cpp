/*
 * Measures how a pass carries a test signal from one sound server to another and prints the
 * results. MeasurePass starts the test client's recording and then the pass through its NET_PASS
 * start function. It lets the pass settle, takes CPU time around the measured span, holds and
 * frees the link, then stops the pass and gives the recorded span to Analyse for lag and gaps.
 * StoreNetAutoRun must run before a ZelvoPass starts, because the environment it sets is read when
 * that pass's process starts.
 */
#include "bench/NetPass.h"

#include <QDir>
#include <QFile>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench/JackStart.h"
#include "tests/PulseTestClient.h"
#include "tests/TestSupport.h"

namespace {

constexpr size_t kRate = CSoundServer::kRate;
// One hundredth of the rate is the 10 ms block in which silence counts as one gap.
constexpr size_t kGapBlock = kRate / 100;
constexpr size_t kProbe = 512;

void Analyse(const CPulseTestClient& client, size_t nFrom, size_t nTo, NET_FIGURES& figures) {
  std::vector<double> aLags;
  // A probe starts every half second until a whole probe no longer fits before nTo, and each probe
  // that CarriedLag finds carried adds its lag in frames.
  for (size_t nAt = nFrom; nAt + kProbe <= nTo; nAt += kRate / 2) {
    ++figures.nProbes;
    if (const std::optional<std::ptrdiff_t> lag = client.CarriedLag(nAt, kProbe, kRate / 2)) {
      ++figures.nCarried;
      aLags.push_back(static_cast<double>(*lag));
    }
  }
  // With no carried probe dLagMs keeps -1, which the printers show as none; at a rate of 48000, a
  // median of 960 frames gives 20 ms.
  if (!aLags.empty()) figures.dLagMs = Median(aLags) * 1000.0 / kRate;
  size_t nGaps = 0;
  // A block is silent only when both channels are exactly zero in every frame, and the inner loop
  // stops at the first sound.
  for (size_t nAt = nFrom; nAt + kGapBlock <= nTo; nAt += kGapBlock) {
    bool bSilent = true;
    for (size_t n = nAt; n < nAt + kGapBlock && bSilent; ++n)
      bSilent = client.Output().Sample(0, n) == 0.0f && client.Output().Sample(1, n) == 0.0f;
    nGaps += bSilent ? 1 : 0;
  }
  // The count is scaled from the span's length in frames to a minute: 3 silent blocks over 20 s of
  // frames give 3 × 60 / 20 = 9.
  figures.dGapsPerMinute = static_cast<double>(nGaps) * 60.0 * kRate / static_cast<double>(nTo - nFrom);
}

// Ends a pass's program, killed when it does not end by itself in time.
void Stop(QProcess& process) {
  // terminate asks the process to end, and kill follows only if it has not exited after 5 s.
  process.terminate();
  if (!process.waitForFinished(5000)) process.kill();
}

}  // namespace

bool StoreNetAutoRun(const QTemporaryDir& config, const QString& strOutput) {
  const QByteArray settings =
      "Windows Registry Editor Version 5.00\n\n"
      "[HKEY_CURRENT_USER\\Software\\Local AppWizard-Generated Applications\\Zelvo\\Kordani Zelvo]\n"
      "\"InputDevName\"=\"Monitor of zelvo_in\"\n\"OutputDevName\"=\"" +
      strOutput.toUtf8() + "\"\n\"Format\"=dword:0000bb80\n\"SampleFormat\"=dword:00000002\n\"AutoRun\"=dword:00000001\n";
  // The settings go under the folder that XDG_CONFIG_HOME is set to below.
  QDir().mkpath(config.filePath("zelvo"));
  QFile file(config.filePath("zelvo/user.reg"));
  // A short write counts as failure, so a partial file is never reported as stored.
  if (!config.isValid() || !file.open(QIODevice::WriteOnly) || file.write(settings) != settings.size()) return false;
  // These variables are set in this process's own environment, so programs started afterwards
  // inherit them; offscreen lets the program run with no display.
  setenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()).constData(), 1);
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  return true;
}

NET_PASS ZelvoPass(QProcess& process, const QString& strApi) {
  return {"Zelvo",
          [&process, strApi] {
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert("ZELVO_AUDIO_API", strApi);
            process.setProcessEnvironment(env);
            process.start(ZELVO_PROGRAM, {});
            return process.waitForStarted(5000) ? process.processId() : qint64{-1};
          },
          [&process] { Stop(process); }};
}

NET_PASS PwLoopbackPass(QProcess& process, const QByteArray& target) {
  // A node's name may hold colons, which the properties' syntax takes for separators unless quoted.
  return {"pw-loopback",
          [&process, &target] {
            process.start("pw-loopback", {"--capture-props=target.object=zelvo_in stream.capture.sink=true",
                                          "--playback-props=target.object=\"" + QString::fromUtf8(target) + "\""});
            return process.waitForStarted(5000) ? process.processId() : qint64{-1};
          },
          [&process] { Stop(process); }};
}

std::optional<NET_FIGURES> MeasurePass(CSoundServer& thisMachine, CSoundServer& other, const std::function<void(bool)>& hold,
                                       const NET_PASS& pass, int nSeconds) {
  constexpr int kSettleMs = 8000;
  // The client is made before the pass starts, so its recording is already running; it records
  // from the other server's PulseAudio address.
  const CPulseTestClient client(RTAUDIO_SINT16, {{}, other.PulseServer().toStdString()});
  const qint64 nPid = pass.start();
  if (nPid < 0) return std::nullopt;
  PumpFor(kSettleMs);
  NET_FIGURES figures;
  const size_t nFrom = client.Output().Recorded();
  const double dThis = thisMachine.CpuSeconds();
  const double dOther = other.CpuSeconds();
  // A pid of 0 means the pass runs inside the server, so there is no process to time and dPassCpu
  // stays -1.
  const double dPass = nPid > 0 ? ProcessCpuSeconds(nPid) : 0;
  PumpFor(nSeconds * 1000);
  const size_t nTo = client.Output().Recorded();
  // CPU seconds over the span become a percentage of one processor: 2 s over 20 s gives 10.
  const double dPercent = 100.0 / nSeconds;
  figures.dThisCpu = (thisMachine.CpuSeconds() - dThis) * dPercent;
  figures.dOtherCpu = (other.CpuSeconds() - dOther) * dPercent;
  if (nPid > 0) figures.dPassCpu = (ProcessCpuSeconds(nPid) - dPass) * dPercent;
  // nTo is taken before the hold, so the held seconds never count as gaps.
  hold(true);
  PumpFor(3000);
  const size_t nReturn = client.Output().Recorded();
  hold(false);
  // dBackMs stays -1 when no sound follows within 10 s.
  if (PumpUntil([&] { return client.Output().FirstSound(nReturn).has_value(); }, 10000))
    figures.dBackMs = static_cast<double>(*client.Output().FirstSound(nReturn) - nReturn) * 1000.0 / kRate;
  pass.stop();
  // Analysis runs after the pass has stopped, on frames that were already recorded.
  Analyse(client, nFrom, nTo, figures);
  return figures;
}

void PrintNetHeader() {
  std::printf("%-16s %-16s %8s %9s %9s %10s %9s %8s\n", "condition", "pass", "lag ms", "gaps/min", "this cpu%", "other cpu%",
              "pass cpu%", "back ms");
}

void PrintNetRow(const char* pszCondition, const char* pszPass, const NET_FIGURES& figures) {
  char szPass[16] = "-";
  // A pass inside the server keeps dPassCpu at -1 and prints "-".
  if (figures.dPassCpu >= 0) std::snprintf(szPass, sizeof szPass, "%.1f", figures.dPassCpu);
  // No lag where the far end followed the signal in none of the probes.
  char szLag[16] = "-";
  if (figures.dLagMs >= 0) std::snprintf(szLag, sizeof szLag, "%.1f", figures.dLagMs);
  std::printf("%-16s %-16s %8s %9.1f %9.1f %10.1f %9s %8.0f\n", pszCondition, pszPass, szLag, figures.dGapsPerMinute,
              figures.dThisCpu, figures.dOtherCpu, szPass, figures.dBackMs);
}

void PrintNetComparison(const char* pszCondition, const char* pszPeer, const NET_FIGURES& peer, const NET_FIGURES& zelvo) {
  char szRatio[16] = "- (none)";
  // This is the second pass's gaps divided by the peer's; it stays none when the peer had no gaps,
  // so there is no division by zero.
  if (peer.dGapsPerMinute > 0) std::snprintf(szRatio, sizeof szRatio, "%.2fx", zelvo.dGapsPerMinute / peer.dGapsPerMinute);
  char szLag[32] = "- (none found)";
  // This is a signed difference: 45.0 ms against 40.0 ms prints "+5.0 ms".
  if (peer.dLagMs >= 0 && zelvo.dLagMs >= 0) std::snprintf(szLag, sizeof szLag, "%+.1f ms", zelvo.dLagMs - peer.dLagMs);
  std::printf("%-16s Zelvo beside %s: lag %s, gaps %s\n", pszCondition, pszPeer, szLag, szRatio);
}
