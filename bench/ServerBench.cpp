// Through a private PulseAudio or PipeWire server (bench/servers.sh starts them): the CPU time and the
// lag of Zelvo's worker passing sound from the monitor of the null sink zelvo_in to the null sink
// zelvo_out, beside a bare RtAudio program and the server's own loopbacks. A rig plays a known signal
// into zelvo_in and records both monitors, so that every frame that came out is checked; on PipeWire the
// rig is a client of PipeWire's own, elsewhere of the PulseAudio server. On PipeWire the
// worker is first measured beside pw-loopback with the graph held at 512 and at 1024 frames, once on the
// audio host's own choice of back end and once on the library's PulseAudio back end.
//   server_bench measure pulseaudio|pipewire [SECONDS]       the tables, for each format and peer
//   server_bench soak worker|bare FORMAT SECONDS [BUFFERS] [--quantum=N] [--beside] [--stalls=MS]
//                                      one long pass, checked frame by frame, after at most 10 s of the
//                                      idle (on PipeWire the sinks linked by pw-link, else the rig alone),
//                                      with the machine's own stalls beside its dropouts;
//                                      --quantum holds the PipeWire graph at N frames meanwhile; --beside
//                                      then runs the server's own loopback for as long, and compares them;
//                                      --stalls=MS stops the server's processes and the program's with
//                                      SIGSTOP for MS ms every 0.6 s over the first two thirds of each pass,
//                                      as a machine that stalls does, so that each peer meets the same stalls
//   server_bench soak module-loopback|pw-loopback|zelvo SECONDS [--quantum=N] [--beside] [--stalls=MS]
//                                      the same with the server's own loopback, for its gaps and drift, or
//                                      with the program itself started with "AutoRun"
//   server_bench first-sound [PAIRS]   on PipeWire: from the start of the program with "AutoRun", and of
//                                      pw-loopback, to the first frame each plays exactly; PAIRS is 5 by default
//   server_bench worker FORMAT         passes with the worker until standard input closes
//   server_bench bare FORMAT BUFFERS   the same with a bare RtAudio duplex stream and a memcpy callback;
//                                      BUFFERS > 0 is handed over as StreamOptions::numberOfBuffers
// ZELVO_BENCH_SERVERS names the server's processes whose CPU time counts: "name=pid name=pid ...".
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "audio/RecordSoundDirect.h"
#include "bench/FirstSound.h"
#include "bench/LagAnalysis.h"
#include "bench/Peers.h"
#include "bench/PipeWireRig.h"
#include "bench/ProcessCpu.h"
#include "bench/PulseRig.h"
#include "bench/Report.h"
#include "bench/ServerTools.h"
#include "bench/SignalMatch.h"
#include "bench/StallWatch.h"

static_assert(CMonitorRig::kRate == kAnalysisRate);

namespace {

constexpr double kWarmUpSeconds = 4.0;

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

bool IsPipeWire(const std::vector<SERVER_PROCESS>& servers) {
  return std::any_of(servers.begin(), servers.end(), [](const SERVER_PROCESS& server) { return server.strName == "pipewire"; });
}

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

// Stops the server's processes and the peer's for the time given, as a stall of the machine does.
STALL MakeStall(const std::vector<SERVER_PROCESS>& servers, pid_t peerPid, double dMs) {
  std::vector<pid_t> aPids;
  for (const SERVER_PROCESS& server : servers) aPids.push_back(server.pid);
  if (peerPid > 0) aPids.push_back(peerPid);
  const auto stopped = std::chrono::steady_clock::now();
  for (pid_t pid : aPids) kill(pid, SIGSTOP);
  std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(dMs));
  for (pid_t pid : aPids) kill(pid, SIGCONT);
  const auto resumed = std::chrono::steady_clock::now();
  return {resumed, std::chrono::duration<double, std::milli>(resumed - stopped).count()};
}

// Every so many of the window's 100 ms steps, a stall is made when stalls are asked for, in the first
// part of the window only: the last third shows whether the lag comes back once they stop.
constexpr int kStepsPerStall = 6;
constexpr double kStalledShare = 2.0 / 3.0;

// Waits until the peer plays into the out sink, records its monitor from then on, lets the stream settle
// and measures CPU time over the seconds given, making stalls of dStallMs meanwhile when it is not 0.
WINDOW RunWindow(CMonitorRig& rig, const std::vector<SERVER_PROCESS>& servers, const CPeerProcess& process, bool bPasses,
                 double dSeconds, double dStallMs, RESULT& result) {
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
  for (int nStep = 1; std::chrono::steady_clock::now() - start < std::chrono::duration<double>(dSeconds); ++nStep) {
    if (const CMonitorRig::OFFSETS offsets = rig.SampleOffsets(); offsets.bKnown) {
      window.aOut.push_back(offsets.dOut);
      window.aReference.push_back(offsets.dReference);
      window.aSeconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
      window.aOutFrames.push_back(static_cast<double>(rig.Out().Frames()));
    }
    if (dStallMs > 0 && nStep % kStepsPerStall == 0 &&
        std::chrono::steady_clock::now() - start < std::chrono::duration<double>(dSeconds * kStalledShare)) {
      result.aStallsMade.push_back(MakeStall(servers, process.Pid(), dStallMs));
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
RESULT Measure(const char* pszSelf, const std::vector<SERVER_PROCESS>& servers, const PEER& peer, double dSeconds,
               double dStallMs) {
  const std::unique_ptr<CMonitorRig> pRig = MakeRig(servers, dSeconds + kWarmUpSeconds + 60);
  CMonitorRig& rig = *pRig;
  if (!rig.WaitForInRecordings(20)) throw CRigDidNotStart("the rig's recordings of the in monitor did not start");
  CPeerProcess process(pszSelf, peer);
  RESULT result;
  result.strApi = process.Api();
  const WINDOW window = RunWindow(rig, servers, process, peer.Passes(), dSeconds, dStallMs, result);
  if (rig.In().IsFull() || rig.Out().IsFull()) throw std::runtime_error("the rig's recordings ran out of room");
  if (!peer.Passes()) return result;
  const FRAMES in = Frames(rig.In());
  const FRAMES out = Frames(rig.Out());
  const double dWall = std::chrono::duration<double>(result.end - result.start).count();
  result.rig = CheckRig(in, Frames(rig.Reference()), out, window, dWall);
  result.pass = ReadPass(in, out, window, dWall, peer.pFormat ? peer.pFormat->tolerance : 0, !IsPipeWire(servers));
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
RESULT MeasureWithWorkingRig(const char* pszSelf, const std::vector<SERVER_PROCESS>& servers, const PEER& peer, double dSeconds,
                             double dStallMs = 0) {
  for (int nAttempt = 1;; ++nAttempt) {
    try {
      return Measure(pszSelf, servers, peer, dSeconds, dStallMs);
    } catch (const CRigDidNotStart& error) {
      if (nAttempt == kRigAttempts) throw;
      std::fprintf(stderr, "server_bench: %s; measuring %s again\n", error.what(), peer.Label("").c_str());
    }
  }
}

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
  const std::vector<PEER> peers{{.pKind = &PeerKind("rig")},
                                {.pKind = &PeerKind("pw-link")},
                                {.pKind = &PeerKind("worker"), .pFormat = pFloat},
                                {.pKind = &PeerKind("pw-loopback")},
                                {.pKind = &PeerKind("worker"), .pFormat = pFloat, .pszApi = "pulseaudio"}};
  constexpr size_t kIdle = 1, kLoopback = 3;
  const std::vector<RESULT> results = MeasureRows(pszSelf, servers, peers, kIdle, dSeconds, rigCheck);
  for (size_t i : {2, 4})
    PrintComparison(peers[i].Label(results[i].strApi), results[i], "pw-loopback", results[kLoopback], results[kIdle].TotalCpu(),
                    nQuantum);
  std::printf("\n");
}

int RunMeasure(const char* pszSelf, const std::string& strServer, double dSeconds) {
  const std::vector<SERVER_PROCESS> servers = ServerProcesses();
  const bool bPipeWire = strServer == "pipewire";
  RIG_CHECK rigCheck;
  if (bPipeWire)
    for (unsigned int nQuantum : kHeldQuanta) CompareAtQuantum(pszSelf, servers, nQuantum, dSeconds, rigCheck);
  std::vector<PEER> peers{{.pKind = &PeerKind("rig")}};
  for (const FORMAT_NAME& format : kFormats) {
    peers.push_back({.pKind = &PeerKind("worker"), .pFormat = &format});
    peers.push_back({.pKind = &PeerKind("bare"), .pFormat = &format});
  }
  // Zelvo's own PulseAudio client, which PipeWire's PulseAudio server serves only when it is asked for.
  if (bPipeWire) peers.push_back({.pKind = &PeerKind("worker"), .pFormat = &FormatByName("float32"), .pszApi = "pulseaudio"});
  const size_t nModuleLoopback = peers.size();
  peers.push_back({.pKind = &PeerKind("module-loopback")});
  if (bPipeWire) peers.push_back({.pKind = &PeerKind("pw-loopback")});
  std::printf("%s%s, null sinks at %u Hz float32, buffers of %u frames; %.0f s per run after %.0f s of warm-up\n",
              strServer.c_str(), bPipeWire ? " at the quantum the graph chooses" : "", CMonitorRig::kRate,
              BufferFramesForRate(CMonitorRig::kRate), dSeconds, kWarmUpSeconds);
  const std::vector<RESULT> results = MeasureRows(pszSelf, servers, peers, 0, dSeconds, rigCheck);
  // Every PulseAudio client's row beside the server's own loopback on the same sinks.
  for (size_t i = 0; i < peers.size(); ++i)
    if (peers[i].Is("worker") && results[i].strApi == "pulseaudio")
      PrintComparison(peers[i].Label(results[i].strApi), results[i], "module-loopback", results[nModuleLoopback],
                      results[0].TotalCpu(), 0);
  PrintNotes(servers, dSeconds, rigCheck);
  return 0;
}

// On PipeWire, the sinks linked in the graph, which joins them under one driver as any passing program
// does; elsewhere the rig alone.
PEER IdlePeer(const std::vector<SERVER_PROCESS>& servers) {
  return {.pKind = &PeerKind(IsPipeWire(servers) ? "pw-link" : "rig")};
}

// The soak's options: --quantum=N (0 when there is none), --beside and --stalls=MS (0 when there is none).
struct SOAK_OPTIONS {
  unsigned int nQuantum = 0;
  bool bBeside = false;
  double dStallMs = 0;
};

// The soak: the idle first, then the peer for the seconds given, and with bBeside the server's own
// loopback after it for as long, compared with it.
int RunSoak(const char* pszSelf, const PEER& peer, const SOAK_OPTIONS& options, double dSeconds) {
  const std::vector<SERVER_PROCESS> servers = ServerProcesses();
  std::vector<PEER> peers{peer};
  if (options.bBeside) peers.push_back({.pKind = &PeerKind(IsPipeWire(servers) ? "pw-loopback" : "module-loopback")});
  std::optional<CHeldQuantum> hold;
  if (options.nQuantum) hold.emplace(options.nQuantum);
  const double dIdleSeconds = std::min(dSeconds, kSoakIdleSeconds);
  const PEER idlePeer = IdlePeer(servers);
  std::printf("soak of %.0f s after %.0f s of warm-up, the idle (%s) measured for %.0f s first", dSeconds, kWarmUpSeconds,
              idlePeer.Label("").c_str(), dIdleSeconds);
  if (options.nQuantum) std::printf("; graph held at %u frames by clock.force-quantum", options.nQuantum);
  if (options.dStallMs > 0)
    std::printf(
        "; the server's processes and the program's stopped for %.0f ms every %.1f s over the first two thirds of each pass",
        options.dStallMs, kStepsPerStall / 10.0);
  std::printf("\n");
  PrintHeader();
  RIG_CHECK rigCheck;
  const RESULT idle = MeasureWithWorkingRig(pszSelf, servers, idlePeer, dIdleSeconds);
  rigCheck.Add(idle);
  PrintRow(idlePeer, idle, idle.TotalCpu());
  const CStallWatch watch(kStallMs);
  std::vector<RESULT> results;
  for (const PEER& measured : peers) {
    results.push_back(MeasureWithWorkingRig(pszSelf, servers, measured, dSeconds, options.dStallMs));
    rigCheck.Add(results.back());
    PrintRow(measured, results.back(), idle.TotalCpu());
  }
  for (size_t i = 0; i < peers.size(); ++i) {
    std::printf("%s:\n", peers[i].Label(results[i].strApi).c_str());
    PrintDrift(results[i], idle, dSeconds, !IsPipeWire(servers));
    PrintStalls(watch, results[i]);
    if (!results[i].aStallsMade.empty())
      std::printf("stalls made: %zu of %.0f ms\n", results[i].aStallsMade.size(), options.dStallMs);
  }
  if (peers.size() == 2)
    PrintComparison(peers[0].Label(results[0].strApi), results[0], peers[1].pKind->pszName, results[1], idle.TotalCpu(),
                    options.nQuantum);
  PrintNotes(servers, dSeconds, rigCheck);
  const RESULT& result = results.front();
  return !result.IsVoid() && result.pass.dLagMs && result.pass.continuity.nBad == 0 && result.pass.continuity.nShiftChanges == 0
             ? 0
             : 1;
}

// Takes the soak's options off the arguments.
SOAK_OPTIONS TakeSoakOptions(std::vector<std::string>& args) {
  constexpr std::string_view kQuantum = "--quantum=";
  constexpr std::string_view kStalls = "--stalls=";
  SOAK_OPTIONS options;
  std::erase_if(args, [&](const std::string& strArg) {
    if (strArg.starts_with(kQuantum))
      options.nQuantum = static_cast<unsigned int>(std::stoul(strArg.substr(kQuantum.size())));
    else if (strArg.starts_with(kStalls))
      options.dStallMs = std::stod(strArg.substr(kStalls.size()));
    else if (strArg == "--beside")
      options.bBeside = true;
    else
      return false;
    return true;
  });
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    std::vector<std::string> args(argv + 1, argv + argc);
    const SOAK_OPTIONS soak = !args.empty() && args[0] == "soak" ? TakeSoakOptions(args) : SOAK_OPTIONS{};
    if (args.size() == 2 && args[0] == "worker") return RunWorker(FormatByName(args[1]).format);
    if (args.size() == 3 && args[0] == "bare")
      return RunBare(FormatByName(args[1]).format, static_cast<unsigned int>(std::stoul(args[2])));
    if (args.size() >= 2 && args[0] == "measure")
      return RunMeasure(argv[0], args[1], args.size() > 2 ? std::stod(args[2]) : 10.0);
    if (args.size() <= 2 && args[0] == "first-sound") return RunFirstSound(argv[0], args.size() == 2 ? std::stoi(args[1]) : 5);
    // soak PEER [FORMAT] SECONDS [BUFFERS]: a peer of the bench's own programs takes a format.
    if (args.size() >= 3 && args[0] == "soak") {
      PEER peer{.pKind = &PeerKind(args[1])};
      const size_t nSecondsAt = peer.pKind->bFormat ? 3 : 2;
      if (peer.pKind->bFormat) peer.pFormat = &FormatByName(args[2]);
      if (args.size() > nSecondsAt + 1) peer.nBuffers = static_cast<unsigned int>(std::stoul(args[nSecondsAt + 1]));
      if (peer.Passes() && args.size() > nSecondsAt && args.size() <= nSecondsAt + 2)
        return RunSoak(argv[0], peer, soak, std::stod(args[nSecondsAt]));
    }
    std::fprintf(stderr,
                 "usage: %s measure pulseaudio|pipewire [SECONDS] | soak worker|bare FORMAT SECONDS [BUFFERS] [--quantum=N] "
                 "[--beside] [--stalls=MS] |"
                 " soak module-loopback|pw-loopback|zelvo SECONDS [--quantum=N] [--beside] [--stalls=MS] | first-sound [PAIRS] |"
                 " worker FORMAT | bare FORMAT BUFFERS\n",
                 argv[0]);
    return 2;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "server_bench: %s\n", error.what());
    return 1;
  }
}
