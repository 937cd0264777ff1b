// Through a private PulseAudio or PipeWire server (bench/servers.sh starts them): the CPU time and the
// lag of Zelvo's worker passing sound from the monitor of the null sink zelvo_in to the null sink
// zelvo_out, beside a bare RtAudio program and the server's own loopbacks. A rig plays a known signal
// into zelvo_in and records both monitors, so that every frame that came out is checked; on PipeWire the
// rig is a client of PipeWire's own, elsewhere of the PulseAudio server. On PipeWire the
// worker is first measured beside pw-loopback with the graph held at 512 and at 1024 frames, once on the
// audio host's own choice of back end and once on the library's PulseAudio back end.
//   server_bench measure pulseaudio|pipewire [SECONDS]       the tables, for each format and peer
//   server_bench soak worker|bare FORMAT SECONDS [BUFFERS] [--quantum=N]
//                                      one long pass, checked frame by frame, after at most 10 s of the
//                                      idle (on PipeWire the sinks linked by pw-link, else the rig alone),
//                                      with the machine's own stalls beside its dropouts;
//                                      --quantum holds the PipeWire graph at N frames meanwhile
//   server_bench soak module-loopback|pw-loopback SECONDS [--quantum=N]
//                                      the same with the server's own loopback, for its gaps and drift
//   server_bench worker FORMAT         passes with the worker until standard input closes
//   server_bench bare FORMAT BUFFERS   the same with a bare RtAudio duplex stream and a memcpy callback;
//                                      BUFFERS > 0 is handed over as StreamOptions::numberOfBuffers
// ZELVO_BENCH_SERVERS names the server's processes whose CPU time counts: "name=pid name=pid ...".
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "audio/RecordSoundDirect.h"
#include "bench/LagAnalysis.h"
#include "bench/PipeWireRig.h"
#include "bench/ProcessCpu.h"
#include "bench/PulseRig.h"
#include "bench/SignalMatch.h"
#include "bench/StallWatch.h"

static_assert(CMonitorRig::kRate == kAnalysisRate);

namespace {

constexpr const char* kInSink = "zelvo_in";
constexpr const char* kOutSink = "zelvo_out";
constexpr double kWarmUpSeconds = 4.0;

struct FORMAT_NAME {
  const char* pszName;
  RtAudioFormat format;
  // The largest difference the format's quantisation makes to a signal below 0.5.
  float tolerance;
};
constexpr FORMAT_NAME kFormats[] = {
    {"sint8", RTAUDIO_SINT8, 1.5f / 128.0f}, {"sint16", RTAUDIO_SINT16, 1.5f / 32768.0f}, {"sint24", RTAUDIO_SINT24, 1e-6f},
    {"sint32", RTAUDIO_SINT32, 1e-6f},       {"float32", RTAUDIO_FLOAT32, 0.0f},          {"float64", RTAUDIO_FLOAT64, 0.0f},
};

const FORMAT_NAME& FormatByName(const std::string& strName) {
  for (const FORMAT_NAME& format : kFormats)
    if (strName == format.pszName) return format;
  throw std::runtime_error("unknown format " + strName);
}

// ---- the passing programs, run as children of the bench ----

// The device carrying a sink's monitor as input, or a sink as output. A monitor is listed under its own
// description, except by the library's PulseAudio back end on PipeWire, which merges it with its sink.
template <class AUDIO>
unsigned int FindDevice(AUDIO& audio, const std::string& strSink, bool bInput) {
  const std::vector<std::string> names =
      bInput ? std::vector<std::string>{"Monitor of " + strSink, strSink} : std::vector<std::string>{strSink};
  const unsigned int nCount = audio.getDeviceCount();
  for (const std::string& strName : names)
    for (unsigned int i = 0; i < nCount; ++i) {
      const RtAudio::DeviceInfo info = audio.getDeviceInfo(i);
      if (info.name == strName && (bInput ? info.inputChannels : info.outputChannels) > 0) return i;
    }
  throw std::runtime_error("no device for " + strSink);
}

// Says which back end passes the sound, once the stream has started.
void AnnounceAndWaitForEndOfInput(const std::string& strApi) {
  std::printf("ready %s\n", strApi.c_str());
  std::fflush(stdout);
  while (std::fgetc(stdin) != EOF) {
  }
}

int RunWorker(RtAudioFormat format) {
  auto* pWorker = new CRecordSoundDirect;
  pWorker->CreateThread();
  HANDLE hThread = pWorker->m_hThread;
  pWorker->m_inputParams.deviceId = FindDevice(pWorker->m_rtAudio, kInSink, true);
  pWorker->m_outputParams.deviceId = FindDevice(pWorker->m_rtAudio, kOutSink, false);
  pWorker->SetStreamParameters(CMonitorRig::kRate, format);
  PostThreadMessageW(pWorker->m_nThreadID, WM_AUDIO_START, 0, 0);
  AnnounceAndWaitForEndOfInput(AudioApiName(pWorker->m_rtAudio.getCurrentApi()));
  PostThreadMessageW(pWorker->m_nThreadID, WM_AUDIO_QUIT, 0, 0);
  return WaitForSingleObject(hThread, 5000) == WAIT_OBJECT_0 ? 0 : 1;
}

int BareCopy(void* pOut, void* pIn, unsigned int nFrames, double, RtAudioStreamStatus, void* pUser) {
  std::memcpy(pOut, pIn, *static_cast<const size_t*>(pUser) * nFrames);
  return 0;
}

int RunBare(RtAudioFormat format, unsigned int nBuffers) {
  RtAudio audio;
  RtAudio::StreamParameters input{FindDevice(audio, kInSink, true), 2, 0};
  RtAudio::StreamParameters output{FindDevice(audio, kOutSink, false), 2, 0};
  size_t nFrameBytes = 2 * static_cast<size_t>(BytesPerSampleForFormat(format, 0));
  unsigned int nFrames = BufferFramesForRate(CMonitorRig::kRate);
  RtAudio::StreamOptions options;
  options.numberOfBuffers = nBuffers;
  audio.openStream(&output, &input, format, CMonitorRig::kRate, &nFrames, &BareCopy, &nFrameBytes, nBuffers ? &options : nullptr);
  audio.startStream();
  AnnounceAndWaitForEndOfInput(RtAudio::getApiName(audio.getCurrentApi()));
  audio.abortStream();
  audio.closeStream();
  return 0;
}

// ---- what is measured ----

enum class PeerKind { None, Link, Worker, Bare, ModuleLoopback, PwLoopback };

struct PEER {
  PeerKind kind;
  const FORMAT_NAME* pFormat;
  unsigned int nBuffers;
  // The back end a worker is told to take through ZELVO_AUDIO_API; null: the audio host's own choice.
  const char* pszApi = nullptr;
  // With the back end the program said it took.
  std::string Label(const std::string& strApi) const {
    switch (kind) {
    case PeerKind::None: return "rig alone";
    case PeerKind::Link: return "pw-link, no client";
    case PeerKind::Worker: return std::string("Zelvo worker ") + pFormat->pszName + " " + strApi;
    case PeerKind::Bare:
      return std::string("bare RtAudio ") + pFormat->pszName + " " + strApi +
             (nBuffers ? " buffers=" + std::to_string(nBuffers) : "");
    case PeerKind::ModuleLoopback: return "module-loopback latency_msec=20";
    case PeerKind::PwLoopback: return "pw-loopback";
    }
    return {};
  }
};

// Runs a command of the sound server's tools and gives the first line it prints.
std::string RunTool(const std::string& strCommand) {
  FILE* pPipe = popen(strCommand.c_str(), "r");
  if (!pPipe) throw std::runtime_error("cannot run " + strCommand);
  char buffer[64] = {};
  const bool bRead = std::fgets(buffer, sizeof(buffer), pPipe) != nullptr;
  while (std::fgetc(pPipe) != EOF) {
  }
  if (pclose(pPipe) != 0) throw std::runtime_error(strCommand + " failed");
  std::string strOut = bRead ? buffer : "";
  strOut.erase(strOut.find_last_not_of(" \n") + 1);
  return strOut;
}

// Holds the PipeWire graph at a quantum through its settings metadata while the object lives, so that
// every program measured meanwhile runs at it; then lets the graph choose again.
class CHeldQuantum {
public:
  explicit CHeldQuantum(unsigned int nFrames) { Force(nFrames); }
  ~CHeldQuantum() {
    try {
      Force(0);
    } catch (const std::exception& error) {
      std::fprintf(stderr, "server_bench: %s\n", error.what());
    }
  }
  CHeldQuantum(const CHeldQuantum&) = delete;
  CHeldQuantum& operator=(const CHeldQuantum&) = delete;

private:
  static void Force(unsigned int nFrames) { RunTool("pw-metadata -n settings 0 clock.force-quantum " + std::to_string(nFrames)); }
};

// The links from zelvo_in's monitor to zelvo_out in the PipeWire graph, channel by channel: the server
// passes the sound itself, with no client.
const std::vector<std::string> kLinks = {std::string(kInSink) + ":monitor_FL " + kOutSink + ":playback_FL",
                                         std::string(kInSink) + ":monitor_FR " + kOutSink + ":playback_FR"};

// A passing program started for one measurement and stopped when the object goes.
class CPeerProcess {
public:
  CPeerProcess(const char* pszSelf, const PEER& peer) {
    if (peer.kind == PeerKind::Link) {
      for (const std::string& strLink : kLinks) RunTool("pw-link " + strLink);
      m_bLinked = true;
      return;
    }
    if (peer.kind == PeerKind::ModuleLoopback) {
      m_strModule = RunTool("pactl load-module module-loopback source=" + std::string(kInSink) + ".monitor sink=" + kOutSink +
                            " latency_msec=20");
      return;
    }
    if (peer.kind == PeerKind::None) return;
    std::vector<std::string> args;
    if (peer.kind == PeerKind::PwLoopback)
      args = {"pw-loopback", "-C", kInSink, "-P", kOutSink, "--capture-props=stream.capture.sink=true"};
    else if (peer.kind == PeerKind::Worker)
      args = {pszSelf, "worker", peer.pFormat->pszName};
    else
      args = {pszSelf, "bare", peer.pFormat->pszName, std::to_string(peer.nBuffers)};
    Spawn(args, peer.kind != PeerKind::PwLoopback, peer.pszApi);
  }
  ~CPeerProcess() {
    if (!m_strModule.empty()) RunTool("pactl unload-module " + m_strModule);
    if (m_bLinked)
      for (const std::string& strLink : kLinks) RunTool("pw-link -d " + strLink);
    if (m_pid <= 0) return;
    if (m_nInput >= 0)
      close(m_nInput);
    else
      kill(m_pid, SIGTERM);
    // A program stuck in its stop is killed, so that none outlives the bench.
    for (int i = 0; i < 100; ++i) {
      if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
  }
  CPeerProcess(const CPeerProcess&) = delete;
  CPeerProcess& operator=(const CPeerProcess&) = delete;
  pid_t Pid() const { return m_pid; }
  // The back end one of our programs said it passes sound with; empty for the others.
  const std::string& Api() const { return m_strApi; }

private:
  // Starts the program; one of ours says "ready" and its back end once its stream runs, and stops when
  // its input closes. pszApi, when given, is handed to it as ZELVO_AUDIO_API.
  void Spawn(const std::vector<std::string>& args, bool bOurs, const char* pszApi) {
    int aIn[2], aOut[2];
    if (pipe(aIn) != 0 || pipe(aOut) != 0) throw std::runtime_error("pipe failed");
    m_pid = fork();
    if (m_pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (pszApi) setenv("ZELVO_AUDIO_API", pszApi, 1);
      dup2(aIn[0], STDIN_FILENO);
      if (bOurs) dup2(aOut[1], STDOUT_FILENO);
      close(aIn[0]), close(aIn[1]), close(aOut[0]), close(aOut[1]);
      std::vector<char*> argv;
      for (const std::string& strArg : args) argv.push_back(const_cast<char*>(strArg.c_str()));
      argv.push_back(nullptr);
      execvp(argv[0], argv.data());
      _exit(127);
    }
    close(aIn[0]);
    close(aOut[1]);
    if (bOurs)
      m_nInput = aIn[1];
    else
      close(aIn[1]);
    char buffer[64] = {};
    const ssize_t nRead = bOurs ? read(aOut[0], buffer, sizeof(buffer) - 1) : 1;
    close(aOut[0]);
    if (nRead <= 0) throw std::runtime_error("the passing program did not start: " + args[0]);
    std::istringstream announced(buffer);
    std::string strReady;
    announced >> strReady >> m_strApi;
  }

  pid_t m_pid = -1;
  int m_nInput = -1;
  std::string m_strModule;
  bool m_bLinked = false;
  std::string m_strApi;
};

struct RESULT {
  std::string strApi;     // the back end the program said it passes sound with
  double dPeerCpu = 0;    // percent of one core
  double dServerCpu = 0;  // percent of one core
  RIG_READING rig;
  PASS_READING pass;
  // The measured stretch, and when each dropout in it was due, from its place in the out recording.
  std::chrono::steady_clock::time_point start;
  std::chrono::steady_clock::time_point end;
  std::vector<std::chrono::steady_clock::time_point> aDropoutTimes;
  bool IsVoid() const { return !rig.strVoid.empty(); }
  double TotalCpu() const { return dPeerCpu + dServerCpu; }
};

bool IsPipeWire(const std::vector<SERVER_PROCESS>& servers) {
  return std::any_of(servers.begin(), servers.end(), [](const SERVER_PROCESS& server) { return server.strName == "pipewire"; });
}

FRAMES Frames(const CRecording& recording) { return {recording.Data(), recording.Frames()}; }

// The rig's recordings of the in monitor did not start, so that what the peer did cannot be read back.
class CRigDidNotStart : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// The in recording may arrive later than the out one: waits, up to 10 s, until it holds what the last out
// frame came from at no lag, and a little more. Out frames it still lacks then are left unchecked.
void WaitForInFrames(const CMonitorRig& rig, const WINDOW& window) {
  const double dDue = static_cast<double>(window.nOutTo) - Median(window.aOut) + CMonitorRig::kRate / 10.0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (static_cast<double>(std::min(rig.In().Frames(), rig.Reference().Frames())) < dDue &&
         std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

// Waits until the peer plays into the out sink, records its monitor from then on, lets the stream settle
// and measures CPU time over the seconds given.
WINDOW RunWindow(CMonitorRig& rig, const std::vector<SERVER_PROCESS>& servers, const CPeerProcess& process, bool bPasses,
                 double dSeconds, RESULT& result) {
  if (bPasses && !rig.WaitForOutStream(10)) throw std::runtime_error("nothing plays into " + std::string(kOutSink));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // Room for the wait for the in recording at the end too.
  rig.StartOut(kWarmUpSeconds + dSeconds + 15);
  std::this_thread::sleep_for(std::chrono::duration<double>(kWarmUpSeconds));
  WINDOW window;
  window.nOutFrom = rig.Out().Frames();
  const auto start = std::chrono::steady_clock::now();
  const double dPeerStart = process.Pid() > 0 ? ProcessCpuSeconds(process.Pid()) : 0;
  const double dServerStart = ServerCpuSeconds(servers);
  while (std::chrono::steady_clock::now() - start < std::chrono::duration<double>(dSeconds)) {
    if (const CMonitorRig::OFFSETS offsets = rig.SampleOffsets(); offsets.bKnown) {
      window.aOut.push_back(offsets.dOut);
      window.aReference.push_back(offsets.dReference);
      window.aSeconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
      window.aOutFrames.push_back(static_cast<double>(rig.Out().Frames()));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  result.start = start;
  result.end = std::chrono::steady_clock::now();
  const double dWall = std::chrono::duration<double>(result.end - start).count();
  result.dPeerCpu = process.Pid() > 0 ? (ProcessCpuSeconds(process.Pid()) - dPeerStart) / dWall * 100 : 0;
  result.dServerCpu = (ServerCpuSeconds(servers) - dServerStart) / dWall * 100;
  window.nOutTo = rig.Out().Frames();
  if (bPasses) WaitForInFrames(rig, window);
  return window;
}

// On PipeWire, a rig of PipeWire's own: through its PulseAudio server, the rig's two recordings of one
// monitor parted in five runs of sixteen.
std::unique_ptr<CMonitorRig> MakeRig(const std::vector<SERVER_PROCESS>& servers, double dCapacitySeconds) {
  if (IsPipeWire(servers)) return std::make_unique<CPipeWireRig>(kInSink, kOutSink, dCapacitySeconds);
  return std::make_unique<CPulseRig>(kInSink, kOutSink, dCapacitySeconds);
}

// One run with a rig of its own: with one rig kept from run to run, every run after the first came out
// a constant 1.5 s late.
RESULT Measure(const char* pszSelf, const std::vector<SERVER_PROCESS>& servers, const PEER& peer, double dSeconds) {
  const std::unique_ptr<CMonitorRig> pRig = MakeRig(servers, dSeconds + kWarmUpSeconds + 60);
  CMonitorRig& rig = *pRig;
  if (!rig.WaitForInRecordings(20)) throw CRigDidNotStart("the rig's recordings of the in monitor did not start");
  CPeerProcess process(pszSelf, peer);
  RESULT result;
  result.strApi = process.Api();
  const WINDOW window = RunWindow(rig, servers, process, peer.kind != PeerKind::None, dSeconds, result);
  if (rig.In().IsFull() || rig.Out().IsFull()) throw std::runtime_error("the rig's recordings ran out of room");
  if (peer.kind == PeerKind::None) return result;
  const FRAMES in = Frames(rig.In());
  const double dWall = std::chrono::duration<double>(result.end - result.start).count();
  result.rig = CheckRig(in, Frames(rig.Reference()), window, dWall);
  result.pass = ReadPass(in, Frames(rig.Out()), window, dWall, peer.pFormat ? peer.pFormat->tolerance : 0, !IsPipeWire(servers));
  for (double dSeconds : result.pass.aDropoutSeconds)
    result.aDropoutTimes.push_back(
        result.start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(dSeconds)));
  return result;
}

// The quanta the PipeWire graph is held at for the comparison with pw-loopback: the one the worker's
// buffer rounds to at 48000 Hz, and twice that.
constexpr unsigned int kHeldQuanta[] = {512, 1024};
constexpr double kSoakIdleSeconds = 10.0;
constexpr int kRigAttempts = 3;

// Measure, again with a new rig when the rig's recordings did not start.
RESULT MeasureWithWorkingRig(const char* pszSelf, const std::vector<SERVER_PROCESS>& servers, const PEER& peer, double dSeconds) {
  for (int nAttempt = 1;; ++nAttempt) {
    try {
      return Measure(pszSelf, servers, peer, dSeconds);
    } catch (const CRigDidNotStart& error) {
      if (nAttempt == kRigAttempts) throw;
      std::fprintf(stderr, "server_bench: %s; measuring %s again\n", error.what(), peer.Label("").c_str());
    }
  }
}

void PrintHeader() {
  std::printf("%-38s %9s %9s %9s %9s %9s %9s %11s %7s %8s %7s\n", "program", "prog CPU", "server", "total", "over idle", "lag ms",
              "end lag", "frames", "bad", "dropout", "shifts");
}

std::string FormatLag(const std::optional<double>& dLagMs, const char* pszNone) {
  char szLag[16];
  std::snprintf(szLag, sizeof(szLag), "%.1f", dLagMs.value_or(0));
  return dLagMs ? szLag : pszNone;
}

std::string FormatPercent(const std::optional<double>& dPercent) {
  char szPercent[16];
  std::snprintf(szPercent, sizeof(szPercent), "%.1f%%", dPercent.value_or(0));
  return dPercent ? szPercent : "-";
}

// dIdle: the total CPU the row's total is counted over; none for a row measured before the idle one.
void PrintRow(const PEER& peer, const RESULT& result, const std::optional<double>& dIdle) {
  if (result.IsVoid()) {
    std::printf("%-38s void: %s\n", peer.Label(result.strApi).c_str(), result.rig.strVoid.c_str());
    std::fflush(stdout);
    return;
  }
  const bool bPasses = peer.kind != PeerKind::None;
  std::printf("%-38s %8.1f%% %8.1f%% %8.1f%% %9s %9s %9s %11zu %7zu %8zu %7zu\n", peer.Label(result.strApi).c_str(),
              result.dPeerCpu, result.dServerCpu, result.TotalCpu(),
              FormatPercent(dIdle ? std::optional(result.TotalCpu() - *dIdle) : std::nullopt).c_str(),
              FormatLag(result.pass.dLagMs, bPasses ? "no signal" : "-").c_str(), FormatLag(result.pass.dLagEndMs, "-").c_str(),
              result.pass.continuity.nChecked, result.pass.continuity.nBad, result.pass.continuity.aDropouts.size(),
              result.pass.continuity.nShiftChanges);
  std::fflush(stdout);
}

// What the rig's own check found over all the runs, for the notes.
struct RIG_CHECK {
  double dAlignmentError = 0;
  size_t nBad = 0;
  size_t nChecked = 0;
  size_t nRuns = 0;
  size_t nVoid = 0;
  void Add(const RESULT& result) {
    ++nRuns;
    nVoid += result.IsVoid() ? 1 : 0;
    dAlignmentError = std::max(dAlignmentError, std::fabs(result.rig.dAlignmentErrorFrames));
    nBad += result.rig.check.nBad;
    nChecked += result.rig.check.nChecked;
  }
};

// Measures the peers one after the other and prints a row for each; the total CPU of the peer at nIdle,
// measured before the others, is the idle they are counted over.
std::vector<RESULT> MeasureRows(const char* pszSelf, const std::vector<SERVER_PROCESS>& servers, const std::vector<PEER>& peers,
                                size_t nIdle, double dSeconds, RIG_CHECK& rigCheck) {
  PrintHeader();
  std::vector<RESULT> results;
  for (const PEER& peer : peers) {
    results.push_back(MeasureWithWorkingRig(pszSelf, servers, peer, dSeconds));
    rigCheck.Add(results.back());
    PrintRow(peer, results.back(), results.size() > nIdle ? std::optional(results[nIdle].TotalCpu()) : std::nullopt);
  }
  return results;
}

// "a / b = r", or no ratio where b is within the CPU time's resolution of nothing.
std::string FormatRatio(double dOurs, double dTheirs) {
  char szRatio[64];
  if (dTheirs < 0.05)
    std::snprintf(szRatio, sizeof(szRatio), "%.1f%% / %.1f%% (no ratio)", dOurs, dTheirs);
  else
    std::snprintf(szRatio, sizeof(szRatio), "%.1f%% / %.1f%% = %.2fx", dOurs, dTheirs, dOurs / dTheirs);
  return szRatio;
}

// nQuantum > 0: the graph is held at so many frames, and the lags are compared in quanta too.
void PrintComparison(const std::string& strLabel, const RESULT& ours, const char* pszPeer, const RESULT& loopback, double dIdle,
                     unsigned int nQuantum) {
  if (ours.IsVoid() || loopback.IsVoid()) {
    std::printf("%s / %s: void: %s\n", strLabel.c_str(), pszPeer, (ours.IsVoid() ? ours : loopback).rig.strVoid.c_str());
    std::fflush(stdout);
    return;
  }
  std::printf("%s / %s: client CPU %s; client + server over idle %s;\n", strLabel.c_str(), pszPeer,
              FormatRatio(ours.dPeerCpu, loopback.dPeerCpu).c_str(),
              FormatRatio(ours.TotalCpu() - dIdle, loopback.TotalCpu() - dIdle).c_str());
  std::printf("  lag %s / %s ms", FormatLag(ours.pass.dLagMs, "none").c_str(), FormatLag(loopback.pass.dLagMs, "none").c_str());
  if (ours.pass.dLagMs && loopback.pass.dLagMs && nQuantum)
    std::printf(", %+.2f quanta apart", (*ours.pass.dLagMs - *loopback.pass.dLagMs) / (nQuantum * 1000.0 / CMonitorRig::kRate));
  std::printf("; gaps: %zu / %zu bad frames, %zu / %zu dropouts, %zu / %zu shifts\n", ours.pass.continuity.nBad,
              loopback.pass.continuity.nBad, ours.pass.continuity.aDropouts.size(), loopback.pass.continuity.aDropouts.size(),
              ours.pass.continuity.nShiftChanges, loopback.pass.continuity.nShiftChanges);
  std::fflush(stdout);
}

// With the graph held at the quantum: the rig alone; the sinks linked in the graph, which joins them under
// one driver as any passing program does, and is the idle the others are counted over; the worker on the
// audio host's own choice of back end; pw-loopback; and the worker on the library's PulseAudio back end,
// which it took before it had its own.
void CompareAtQuantum(const char* pszSelf, const std::vector<SERVER_PROCESS>& servers, unsigned int nQuantum, double dSeconds,
                      RIG_CHECK& rigCheck) {
  const CHeldQuantum hold(nQuantum);
  std::printf(
      "pipewire, graph held at %u frames (%.1f ms) by clock.force-quantum, float32; %.0f s per run after %.0f s of warm-up;\n"
      "idle: the sinks linked by pw-link\n",
      nQuantum, nQuantum * 1000.0 / CMonitorRig::kRate, dSeconds, kWarmUpSeconds);
  const FORMAT_NAME* pFloat = &FormatByName("float32");
  const std::vector<PEER> peers{{PeerKind::None, nullptr, 0},
                                {PeerKind::Link, nullptr, 0},
                                {PeerKind::Worker, pFloat, 0},
                                {PeerKind::PwLoopback, nullptr, 0},
                                {PeerKind::Worker, pFloat, 0, "pulseaudio"}};
  constexpr size_t kIdle = 1, kLoopback = 3;
  const std::vector<RESULT> results = MeasureRows(pszSelf, servers, peers, kIdle, dSeconds, rigCheck);
  for (size_t i : {2, 4})
    PrintComparison(peers[i].Label(results[i].strApi), results[i], "pw-loopback", results[kLoopback], results[kIdle].TotalCpu(),
                    nQuantum);
  std::printf("\n");
}

void PrintNotes(const std::vector<SERVER_PROCESS>& servers, double dSeconds, const RIG_CHECK& rigCheck) {
  std::printf(
      "CPU: CPU time (user + system, from /proc/<pid>/stat, %ld ticks a second) used per second of wall time over %.0f s,\n"
      "in percent of one core; time spent waiting for a core on this loaded machine is not counted. Server:",
      sysconf(_SC_CLK_TCK), dSeconds);
  for (const SERVER_PROCESS& server : servers) std::printf(" %s", server.strName.c_str());
  std::printf(
      ".\nover idle: the total less that of the idle row of the same table, the rig alone unless it says otherwise.\n"
      "Lag: from zelvo_in playing a frame to zelvo_out playing it, as the server's timing of the recordings of their\n"
      "monitors tells, at the start and at the end of the run; that alignment, checked on two recordings of one\n"
      "monitor, was off by at most %.1f frames (%.2f ms). Where the output is not the input frame for frame (a\n"
      "loopback that resamples, or a pass whose rate was adapted), the lag is found by correlation over 10 ms at 100\n"
      "places along the run, each against the alignment within 2 s of it; the lag at the start and at the end are\n"
      "the medians of the first and the last tenth. A resampling loopback's frames are not checked, only its\n"
      "silences counted as dropouts.\n"
      "frames: frames checked one by one against the signal at one lag; bad: frames that differ; dropout: stretches\n"
      "of silence where sound was due; shifts: times the lag changed (frames skipped or repeated); end lag: the lag\n"
      "after the last shift. The rig's two recordings of zelvo_in's monitor differed in %zu of %zu frames.\n"
      "void: a run whose rig failed its own check (its two recordings of zelvo_in's monitor differ, or the recordings\n"
      "do not cover the run), for which no figure is given: %zu of %zu runs.\n",
      rigCheck.dAlignmentError, rigCheck.dAlignmentError * 1000.0 / CMonitorRig::kRate, rigCheck.nBad, rigCheck.nChecked,
      rigCheck.nVoid, rigCheck.nRuns);
}

int RunMeasure(const char* pszSelf, const std::string& strServer, double dSeconds) {
  const std::vector<SERVER_PROCESS> servers = ServerProcesses();
  const bool bPipeWire = strServer == "pipewire";
  RIG_CHECK rigCheck;
  if (bPipeWire)
    for (unsigned int nQuantum : kHeldQuanta) CompareAtQuantum(pszSelf, servers, nQuantum, dSeconds, rigCheck);
  std::vector<PEER> peers{{PeerKind::None, nullptr, 0}};
  for (const FORMAT_NAME& format : kFormats) {
    peers.push_back({PeerKind::Worker, &format, 0});
    peers.push_back({PeerKind::Bare, &format, 0});
  }
  // Zelvo's own PulseAudio client, which PipeWire's PulseAudio server serves only when it is asked for.
  if (bPipeWire) peers.push_back({PeerKind::Worker, &FormatByName("float32"), 0, "pulseaudio"});
  const size_t nModuleLoopback = peers.size();
  peers.push_back({PeerKind::ModuleLoopback, nullptr, 0});
  if (bPipeWire) peers.push_back({PeerKind::PwLoopback, nullptr, 0});
  std::printf("%s%s, null sinks at %u Hz float32, buffers of %u frames; %.0f s per run after %.0f s of warm-up\n",
              strServer.c_str(), bPipeWire ? " at the quantum the graph chooses" : "", CMonitorRig::kRate,
              BufferFramesForRate(CMonitorRig::kRate), dSeconds, kWarmUpSeconds);
  const std::vector<RESULT> results = MeasureRows(pszSelf, servers, peers, 0, dSeconds, rigCheck);
  // Every PulseAudio client's row beside the server's own loopback on the same sinks.
  for (size_t i = 0; i < peers.size(); ++i)
    if (peers[i].kind == PeerKind::Worker && results[i].strApi == "pulseaudio")
      PrintComparison(peers[i].Label(results[i].strApi), results[i], "module-loopback", results[nModuleLoopback],
                      results[0].TotalCpu(), 0);
  PrintNotes(servers, dSeconds, rigCheck);
  return 0;
}

// On PipeWire, the sinks linked in the graph, which joins them under one driver as any passing program
// does; elsewhere the rig alone.
PEER IdlePeer(const std::vector<SERVER_PROCESS>& servers) {
  return {IsPipeWire(servers) ? PeerKind::Link : PeerKind::None, nullptr, 0};
}

// bOwnClocks: the sinks keep time each on its own, as PulseAudio's do. PipeWire drives them both from one
// driver, and its timing of them jumps as it reshapes the graph, so no rate between them is told there.
void PrintDrift(const RESULT& result, const RESULT& idle, double dSeconds, bool bOwnClocks) {
  if (result.IsVoid()) {
    std::printf("void: %s\n", result.rig.strVoid.c_str());
    return;
  }
  std::printf("lag at start %s ms, at end %s ms", FormatLag(result.pass.dLagMs, "none").c_str(),
              FormatLag(result.pass.dLagEndMs, "none").c_str());
  if (result.pass.dLagMs && result.pass.dLagEndMs)
    std::printf(": drift %+.2f ms over %.0f s", *result.pass.dLagEndMs - *result.pass.dLagMs, dSeconds);
  if (result.pass.dOutClockPpm && bOwnClocks)
    std::printf("; the out sink plays %+.0f ppm against the in sink", *result.pass.dOutClockPpm);
  if (!result.pass.aLagTenthsMs.empty()) {
    std::printf("\nlag along the run, the median of each tenth, ms:");
    for (const std::optional<double>& dTenthMs : result.pass.aLagTenthsMs) std::printf(" %s", FormatLag(dTenthMs, "-").c_str());
  }
  std::printf(
      "\ngaps: %zu bad frames of %zu checked, %zu dropouts, %zu shifts\n"
      "CPU: client %.1f%%, client + server %.1f%%, %.1f%% over idle\n",
      result.pass.continuity.nBad, result.pass.continuity.nChecked, result.pass.continuity.aDropouts.size(),
      result.pass.continuity.nShiftChanges, result.dPeerCpu, result.TotalCpu(), result.TotalCpu() - idle.TotalCpu());
}

// The machine's stalls are noted from this long; a dropout this close to one is put down to it.
constexpr double kStallMs = 5.0;
constexpr std::chrono::milliseconds kStallMargin(50);

// The machine's stalls in the measured stretch, and the dropouts that came beside one, with the longest
// stall beside each; the others by when they came.
void PrintStalls(const CStallWatch& watch, const RESULT& result) {
  std::vector<STALL> stalls = watch.Stalls();
  std::erase_if(stalls, [&](const STALL& stall) { return stall.end < result.start || stall.end > result.end; });
  const auto nLong = std::count_if(stalls.begin(), stalls.end(), [](const STALL& stall) { return stall.dMs >= 4 * kStallMs; });
  double dLongest = 0;
  for (const STALL& stall : stalls) dLongest = std::max(dLongest, stall.dMs);
  std::printf(
      "machine stalls (a thread on each processor at the highest real-time priority%s woke late from a 1 ms sleep):\n"
      "  %zu of %.0f ms or more, %td of %.0f ms or more, the longest %.1f ms\n",
      watch.IsRealTime() ? "" : " (NOT TAKEN)", stalls.size(), kStallMs, nLong, 4 * kStallMs, dLongest);
  std::string strBeside, strOthers;
  size_t nBeside = 0;
  for (const auto at : result.aDropoutTimes) {
    const double dStallMs = LongestStallBeside(at, stalls, kStallMargin);
    char szItem[32];
    if (dStallMs > 0) {
      std::snprintf(szItem, sizeof(szItem), " %.0f", dStallMs);
      strBeside += szItem;
      ++nBeside;
    } else {
      std::snprintf(szItem, sizeof(szItem), " %.1f", std::chrono::duration<double>(at - result.start).count());
      strOthers += szItem;
    }
  }
  std::printf("dropouts within %lld ms of a stall: %zu (its length, ms:%s); with none: %zu (at s:%s)\n",
              static_cast<long long>(kStallMargin.count()), nBeside, strBeside.c_str(), result.aDropoutTimes.size() - nBeside,
              strOthers.c_str());
}

// nQuantum > 0 holds the PipeWire graph at that many frames for the whole soak.
int RunSoak(const char* pszSelf, const PEER& peer, double dSeconds, unsigned int nQuantum) {
  const std::vector<SERVER_PROCESS> servers = ServerProcesses();
  std::optional<CHeldQuantum> hold;
  if (nQuantum) hold.emplace(nQuantum);
  const double dIdleSeconds = std::min(dSeconds, kSoakIdleSeconds);
  const PEER idlePeer = IdlePeer(servers);
  std::printf("soak of %.0f s after %.0f s of warm-up, the idle (%s) measured for %.0f s first", dSeconds, kWarmUpSeconds,
              idlePeer.Label("").c_str(), dIdleSeconds);
  if (nQuantum) std::printf("; graph held at %u frames by clock.force-quantum", nQuantum);
  std::printf("\n");
  PrintHeader();
  RIG_CHECK rigCheck;
  const RESULT idle = MeasureWithWorkingRig(pszSelf, servers, idlePeer, dIdleSeconds);
  rigCheck.Add(idle);
  PrintRow(idlePeer, idle, idle.TotalCpu());
  const CStallWatch watch(kStallMs);
  const RESULT result = MeasureWithWorkingRig(pszSelf, servers, peer, dSeconds);
  rigCheck.Add(result);
  PrintRow(peer, result, idle.TotalCpu());
  PrintDrift(result, idle, dSeconds, !IsPipeWire(servers));
  PrintStalls(watch, result);
  PrintNotes(servers, dSeconds, rigCheck);
  return !result.IsVoid() && result.pass.dLagMs && result.pass.continuity.nBad == 0 && result.pass.continuity.nShiftChanges == 0
             ? 0
             : 1;
}

// Takes a trailing --quantum=N off the arguments; 0 when there is none.
unsigned int TakeQuantumOption(std::vector<std::string>& args) {
  constexpr std::string_view kOption = "--quantum=";
  if (args.empty() || !args.back().starts_with(kOption)) return 0;
  const auto nQuantum = static_cast<unsigned int>(std::stoul(args.back().substr(kOption.size())));
  args.pop_back();
  return nQuantum;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    std::vector<std::string> args(argv + 1, argv + argc);
    const unsigned int nQuantum = !args.empty() && args[0] == "soak" ? TakeQuantumOption(args) : 0;
    if (args.size() == 2 && args[0] == "worker") return RunWorker(FormatByName(args[1]).format);
    if (args.size() == 3 && args[0] == "bare")
      return RunBare(FormatByName(args[1]).format, static_cast<unsigned int>(std::stoul(args[2])));
    if (args.size() >= 2 && args[0] == "measure")
      return RunMeasure(argv[0], args[1], args.size() > 2 ? std::stod(args[2]) : 10.0);
    if (args.size() == 3 && args[0] == "soak" && (args[1] == "module-loopback" || args[1] == "pw-loopback")) {
      const PEER peer{args[1] == "module-loopback" ? PeerKind::ModuleLoopback : PeerKind::PwLoopback, nullptr, 0};
      return RunSoak(argv[0], peer, std::stod(args[2]), nQuantum);
    }
    if ((args.size() == 4 || args.size() == 5) && args[0] == "soak") {
      const PEER peer{args[1] == "worker" ? PeerKind::Worker : PeerKind::Bare, &FormatByName(args[2]),
                      args.size() == 5 ? static_cast<unsigned int>(std::stoul(args[4])) : 0};
      return RunSoak(argv[0], peer, std::stod(args[3]), nQuantum);
    }
    std::fprintf(stderr,
                 "usage: %s measure pulseaudio|pipewire [SECONDS] | soak worker|bare FORMAT SECONDS [BUFFERS] [--quantum=N] |"
                 " soak module-loopback|pw-loopback SECONDS [--quantum=N] |"
                 " worker FORMAT | bare FORMAT BUFFERS\n",
                 argv[0]);
    return 2;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "server_bench: %s\n", error.what());
    return 1;
  }
}
