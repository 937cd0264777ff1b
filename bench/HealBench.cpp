// Through a private PulseAudio or PipeWire server (bench/servers.sh starts them): a pass whose output sink
// goes away and comes back. Zelvo, started with "AutoRun" from stored settings, passes sound from the
// monitor of the null sink zelvo_in to the null sink zelvo_out; then, cycle after cycle, zelvo_out's
// module is unloaded, and loaded again with the same name a second later. Each cycle measures the time
// from the sink's return to the first frame of the signal on its monitor, the CPU time spent while the
// sink is away, and the lag once it is back; over the whole run, what reached the default sink
// zelvo_spare. The server's own loopback goes through the same cycles in the same run.
//   heal_bench measure pulseaudio|pipewire [CYCLES [WAIT_SECONDS]]
//     CYCLES defaults to 50; WAIT_SECONDS (3 by default) is how long after each return the signal is
//     waited for before the cycle counts as not resumed
// ZELVO_BENCH_SERVERS names the server's processes whose CPU time counts: "name=pid name=pid ...".
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/AutoRunSettings.h"
#include "bench/BenchSinks.h"
#include "bench/HealRig.h"
#include "bench/ProcessCpu.h"
#include "bench/PulseRig.h"
#include "bench/ServerTools.h"
#include "bench/SignalMatch.h"

namespace {

constexpr const char* kSpareSink = "zelvo_spare";
// A sink loaded beside zelvo_out at each return, into which the rig plays at once: when a client that
// plays as soon as a sink appears is heard there, the floor of any return on this server.
constexpr const char* kFloorSink = "zelvo_floor";
constexpr double kRate = CHealRig::kRate;
// How long the sink stays away in each cycle.
constexpr double kGapSeconds = 1.0;
// Recorded after the signal's return in each cycle, for the lag; the lag is read from this far on.
constexpr double kAfterSeconds = 0.8;
constexpr double kSettleSeconds = 0.3;
// Recorded once the program passes, before the first loss; the lag is read from this far on, once the
// server has settled its graph about the new stream.
constexpr double kBeforeSeconds = 2.5;
constexpr double kBeforeSettleSeconds = 1.0;
// The stretch a frame's match is checked over.
constexpr size_t kMatchFrames = 480;
constexpr float kSilence = 1e-6f;
// Frames played into zelvo_spare at the start, to show that its recording sees what reaches it.
constexpr size_t kBurstFrames = 4800;
// A recording of a returned sink that starts later than this must begin with silence, so that it is
// known to have caught the start of the sound.
constexpr double kLatestRecorderMs = 100;
// How far the lag of two recordings of one monitor may be from 0: chunks arrive as fragments of 10 ms cut
// from the server's cycle, so a recording's earliest chunk may stand up to a fragment off the cycle's end.
constexpr double kReferenceToleranceMs = 11;

double Seconds(HealClock::duration duration) { return std::chrono::duration<double>(duration).count(); }

std::string Format(const char* pszFormat, double d) {
  char sz[64];
  std::snprintf(sz, sizeof(sz), pszFormat, d);
  return sz;
}

bool IsSilent(const float* pData, size_t nFrame) {
  return std::fabs(pData[nFrame * 2]) <= kSilence && std::fabs(pData[nFrame * 2 + 1]) <= kSilence;
}

// The first frame from nFrom on, before nTo, that is not silence; nTo when there is none.
size_t FirstSound(const float* pData, size_t nFrom, size_t nTo) {
  while (nFrom < nTo && IsSilent(pData, nFrom)) ++nFrom;
  return nFrom;
}

size_t SoundFrames(const CTimedRecording& recording, size_t nFrom, size_t nTo) {
  size_t nSound = 0;
  for (size_t j = nFrom; j < std::min(nTo, recording.Frames()); ++j) nSound += !IsSilent(recording.Data(), j);
  return nSound;
}

// ---- the server's tools ----

// Every line a command prints.
std::vector<std::string> ToolLines(const std::string& strCommand) {
  FILE* pPipe = popen((strCommand + " 2>/dev/null").c_str(), "r");
  if (!pPipe) throw std::runtime_error("cannot run " + strCommand);
  std::vector<std::string> lines;
  char buffer[1024];
  while (std::fgets(buffer, sizeof(buffer), pPipe)) lines.emplace_back(buffer);
  pclose(pPipe);
  return lines;
}

std::string SinkArguments(const char* pszSink) {
  return std::string("sink_name=") + pszSink +
         " rate=48000 channels=2 format=float32le sink_properties=device.description=" + pszSink;
}

// The module that made a sink, as bench/servers.sh loaded it.
std::string SinkModule(const char* pszSink) {
  for (const std::string& strLine : ToolLines("pactl list short modules"))
    if (strLine.find("module-null-sink") != std::string::npos && strLine.find(SinkArguments(pszSink)) != std::string::npos)
      return strLine.substr(0, strLine.find_first_of(" \t"));
  throw std::runtime_error(std::string("no module made the sink ") + pszSink);
}

// Loads a null sink as bench/servers.sh does; PipeWire's PulseAudio server may refuse a sink whose
// namesake is still being taken down, so it is tried for up to two seconds. The module's number.
std::string LoadSink(const char* pszSink) {
  for (int i = 0;; ++i) {
    try {
      return RunTool(std::string("pactl load-module module-null-sink ") + SinkArguments(pszSink));
    } catch (const std::runtime_error&) {
      if (i == 100) throw;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
}

// ---- the passing programs ----

enum class Kind { Zelvo, PwLoopback, ModuleLoopback };

const char* LabelOf(Kind kind) {
  switch (kind) {
  case Kind::Zelvo: return "Zelvo (AutoRun)";
  case Kind::PwLoopback: return "pw-loopback dont-reconnect";
  case Kind::ModuleLoopback: return "module-loopback sink_dont_move";
  }
  return "";
}

// A passing program started for one row and stopped when the object goes; a program's standard output
// and error go to a log in the folder given.
class CPassingProgram {
public:
  CPassingProgram(Kind kind, const std::filesystem::path& folder) : m_log(folder / "program.log") {
    if (kind == Kind::ModuleLoopback) {
      m_strModule = RunTool(std::string("pactl load-module module-loopback source=") + kInSink + ".monitor sink=" + kOutSink +
                            " sink_dont_move=true latency_msec=20");
      return;
    }
    std::vector<std::string> args;
    if (kind == Kind::Zelvo) {
      StoreAutoRunSettings(folder / "config");
      args = {ZELVO_PROGRAM};
    } else {
      args = {"pw-loopback", "--capture-props", std::string("stream.capture.sink=true target.object=") + kInSink,
              "--playback-props", std::string("target.object=") + kOutSink + " node.dont-reconnect=true"};
    }
    const std::string strConfig = (folder / "config").string();
    const std::string strLog = m_log.string();
    m_pid = fork();
    if (m_pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (kind == Kind::Zelvo) {
        setenv("XDG_CONFIG_HOME", strConfig.c_str(), 1);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
      }
      const int nLog = open(strLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(nLog, STDOUT_FILENO);
      dup2(nLog, STDERR_FILENO);
      std::vector<char*> argv;
      for (const std::string& strArg : args) argv.push_back(const_cast<char*>(strArg.c_str()));
      argv.push_back(nullptr);
      execvp(argv[0], argv.data());
      _exit(127);
    }
    if (m_pid < 0) throw std::runtime_error("fork failed");
  }
  ~CPassingProgram() { Stop(); }
  CPassingProgram(const CPassingProgram&) = delete;
  CPassingProgram& operator=(const CPassingProgram&) = delete;

  // -1 for a loopback inside the server.
  pid_t Pid() const { return m_pid; }
  void Stop() {
    if (!m_strModule.empty()) {
      // The module unloads itself when its sink goes; then there is nothing left to unload.
      try {
        RunTool("pactl unload-module " + m_strModule);
      } catch (const std::runtime_error&) {
      }
      m_strModule.clear();
    }
    if (m_pid <= 0) return;
    kill(m_pid, SIGTERM);
    // A program stuck in its stop is killed, so that none outlives the bench.
    for (int i = 0; i < 100; ++i) {
      if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) return void(m_pid = -1);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
    m_pid = -1;
  }
  std::vector<std::string> LogLines() const {
    std::vector<std::string> lines;
    std::ifstream file(m_log);
    for (std::string strLine; std::getline(file, strLine);) lines.push_back(strLine);
    return lines;
  }

private:
  std::filesystem::path m_log;
  pid_t m_pid = -1;
  std::string m_strModule;
};

// ---- reading the recordings ----

struct RECORDED {
  const CTimedRecording* pRecording;
  std::vector<CTimedRecording::CHUNK> chunks;
  FRAMES Frames() const { return {pRecording->Data(), pRecording->Frames()}; }
};

RECORDED Take(const CTimedRecording& recording) { return {&recording, recording.Chunks()}; }

// When the chunk holding a frame arrived.
std::optional<HealClock::time_point> ArrivalOf(const RECORDED& recorded, size_t nFrame) {
  const auto it = std::upper_bound(recorded.chunks.begin(), recorded.chunks.end(), nFrame,
                                   [](size_t n, const CTimedRecording::CHUNK& chunk) { return n < chunk.nEnd; });
  if (it == recorded.chunks.end()) return std::nullopt;
  return it->at;
}

// The recording's clock against wall time: the seconds from the epoch at which its frame 0 would have
// arrived, had it come with the least delay any chunk arriving between from and to came with.
std::optional<double> EarliestOffset(const RECORDED& recorded, HealClock::time_point epoch, HealClock::time_point from,
                                     HealClock::time_point to) {
  std::optional<double> dOffset;
  for (const CTimedRecording::CHUNK& chunk : recorded.chunks)
    if (chunk.at >= from && chunk.at <= to) {
      const double d = Seconds(chunk.at - epoch) - static_cast<double>(chunk.nEnd) / kRate;
      dOffset = dOffset ? std::min(*dOffset, d) : d;
    }
  return dOffset;
}

struct ARRIVAL {
  size_t nFrame = 0;    // the first out frame of the signal
  long long k = 0;      // the out frame holds the in frame k earlier
  bool bExact = false;  // else found by correlation: the program resampled
  size_t nStray = 0;    // frames of sound before it that were not the signal
  HealClock::time_point at;
};

bool ExactAt(FRAMES in, FRAMES out, size_t nOut, long long k) {
  const long long nIn = static_cast<long long>(nOut) - k;
  if (nIn < 0 || nIn >= static_cast<long long>(in.nFrames) || nOut >= out.nFrames) return false;
  return in.pData[nIn * 2] == out.pData[nOut * 2] && in.pData[nIn * 2 + 1] == out.pData[nOut * 2 + 1];
}

// The shifts an out frame arriving at an instant may have from the in recording: a lag from -0.1 s to 2 s.
std::pair<long long, long long> ShiftRange(double dInOffset, HealClock::time_point epoch, size_t nOut, HealClock::time_point at) {
  const double dInFrame = (Seconds(at - epoch) - dInOffset) * kRate;
  const auto kCentre = static_cast<long long>(nOut) - static_cast<long long>(dInFrame);
  return {kCentre - static_cast<long long>(kRate / 10), kCentre + static_cast<long long>(2 * kRate)};
}

// The first frame of the signal in the out recording from nFrom on: the first frame that is exactly the
// signal, or for a program that resamples, the first sound that correlates with it.
std::optional<ARRIVAL> FindArrival(const RECORDED& in, const RECORDED& out, size_t nFrom, HealClock::time_point epoch) {
  const FRAMES inFrames = in.Frames(), outFrames = out.Frames();
  const size_t j0 = FirstSound(outFrames.pData, nFrom, outFrames.nFrames);
  if (j0 + kMatchFrames > outFrames.nFrames) return std::nullopt;
  const auto at0 = ArrivalOf(out, j0);
  if (!at0) return std::nullopt;
  // The in recording's clock about then: the in frame played as the out frame arrived.
  const auto dInOffset = EarliestOffset(in, epoch, *at0 - std::chrono::seconds(2), *at0 + std::chrono::milliseconds(500));
  if (!dInOffset) return std::nullopt;
  const auto [kMin, kMax] = ShiftRange(*dInOffset, epoch, j0, *at0);
  if (const auto k = FindShift(inFrames, outFrames, j0, kMatchFrames, kMin, kMax, 0)) return ARRIVAL{j0, *k, true, 0, *at0};
  // The first sound was not the signal: the signal found further on, and followed back frame by frame.
  const size_t jLate = std::min(j0 + static_cast<size_t>(0.3 * kRate), outFrames.nFrames - kMatchFrames);
  if (jLate > j0)
    if (const auto k = FindShift(inFrames, outFrames, jLate, kMatchFrames, kMin - static_cast<long long>(kRate / 10),
                                 kMax + static_cast<long long>(kRate / 10), 0)) {
      size_t j = jLate;
      while (j > j0 && ExactAt(inFrames, outFrames, j - 1, *k)) --j;
      const size_t nStray = outFrames.nFrames ? SoundFrames(*out.pRecording, j0, j) : 0;
      return ARRIVAL{j, *k, true, nStray, ArrivalOf(out, j).value_or(*at0)};
    }
  if (const auto k = FindShiftByCorrelation(inFrames, outFrames, j0, kMatchFrames, kMin, kMax))
    return ARRIVAL{j0, *k, false, 0, *at0};
  return std::nullopt;
}

// The lag from zelvo_in playing a frame to zelvo_out playing it, in ms, over the out frames from nFrom on,
// by each recording's least-delayed chunks around them; and the frames checked exactly meanwhile with the
// bad ones among them.
struct LAG {
  std::optional<double> dMs;
  size_t nChecked = 0;
  size_t nBad = 0;
};
LAG LagOver(const RECORDED& in, const RECORDED& out, const ARRIVAL& arrival, size_t nFrom, HealClock::time_point epoch,
            std::optional<size_t> nTo = std::nullopt) {
  LAG lag;
  const FRAMES inFrames = in.Frames(), outFrames = out.Frames();
  const size_t nEnd = std::min(nTo.value_or(outFrames.nFrames), outFrames.nFrames);
  if (nFrom + kMatchFrames >= nEnd || out.chunks.empty()) return lag;
  long long k = arrival.k;
  if (arrival.bExact) {
    const CONTINUITY continuity = CheckContinuity(inFrames, outFrames, arrival.nFrame, nEnd, k, 0, kRate);
    lag.nChecked = continuity.nChecked;
    lag.nBad = continuity.nBad;
    if (continuity.nShiftChanges) k = continuity.kLast;
  } else if (const auto kNow =
                 FindShiftByCorrelation(inFrames, outFrames, nFrom, kMatchFrames, k - static_cast<long long>(kRate / 10),
                                        k + static_cast<long long>(kRate / 10))) {
    k = *kNow;
  }
  const auto from = ArrivalOf(out, nFrom), to = ArrivalOf(out, nEnd - 1);
  if (!from || !to) return lag;
  const auto dOut = EarliestOffset(out, epoch, *from, *to);
  const auto dIn = EarliestOffset(in, epoch, *from, *to);
  if (dOut && dIn) lag.dMs = (*dOut - *dIn + static_cast<double>(k) / kRate) * 1000;
  return lag;
}

// ---- one row: a program through the cycles ----

struct CYCLE {
  HealClock::time_point returned;  // the load command's completion
  std::unique_ptr<CTimedRecording> pOut;
  HealClock::time_point outReady;  // the recording of the returned sink's monitor runs
  HealClock::time_point floorReturned;
  HealClock::time_point floorReady;
  std::unique_ptr<CTimedRecording> pFloor;
  double dGapSeconds = 0;
  double dProgramCpu = 0;
  double dServerCpu = 0;
};

struct ROW {
  std::string strVoid;  // the rig's check failed: why
  std::optional<ARRIVAL> before;
  std::optional<double> dLagBeforeMs;
  int nCycles = 0;
  int nResumed = 0;
  bool bInexact = false;
  std::vector<double> aReturnMs;
  std::vector<double> aFloorMs;
  std::vector<double> aLagAfterMs;
  size_t nChecked = 0;
  size_t nBad = 0;
  size_t nStray = 0;
  size_t nSpareFrames = 0;
  std::optional<double> dProgramCpu;  // percent of a core while the sink is away
  double dServerCpu = 0;
  double dReferenceLagMs = 0;
  size_t nInputOffSignal = 0;
  std::vector<std::string> aNotResumed;  // what a cycle that did not resume recorded
  std::vector<std::string> aVoidCycles;  // why the rig's check failed in a cycle    // frames of the stretches compared in which
                                         // zelvo_in did not play the signal
  double dLatestRecorderMs = 0;          // the longest a recording of a returned sink took to start
  std::vector<std::string> log;
};

// The frames of a recording that arrived by an instant.
size_t FramesBy(const RECORDED& recorded, HealClock::time_point at) {
  size_t nFrames = 0;
  for (const CTimedRecording::CHUNK& chunk : recorded.chunks)
    if (chunk.at <= at) nFrames = chunk.nEnd;
  return nFrames;
}

// The in monitor's recording is a faithful reference for the out frames from nOutFrom to the end of
// their recording: over the in frames they are compared with, the second recording of that monitor holds
// the same frames, so that no frame was lost or changed in the recording. Why, when it is not. The frames
// in which the monitor itself did not carry the signal (the server played the rig's signal with a gap)
// are added to nOffSignal: a program that passes the monitor passes those too.
std::optional<std::string> InFault(const CHealRig& rig, const RECORDED& in, const RECORDED& reference, const RECORDED& out,
                                   const ARRIVAL& arrival, size_t nOutFrom, size_t& nOffSignal) {
  const long long nFrom = static_cast<long long>(nOutFrom) - arrival.k;
  const long long nTo = static_cast<long long>(out.Frames().nFrames) - arrival.k;
  if (nFrom < 0 || nTo > static_cast<long long>(in.Frames().nFrames)) return "zelvo_in's monitor was not recorded for it";
  const float* p = in.pRecording->Data();
  const FRAMES second = reference.Frames();
  const auto iEnd = static_cast<size_t>(nTo);
  const size_t i0 = FirstSound(p, static_cast<size_t>(nFrom), iEnd);
  if (i0 == iEnd) return "zelvo_in's monitor carried no sound";
  // The same frame in the second recording; through PipeWire's PulseAudio server either recording may
  // start seconds after the other.
  std::optional<long long> nShift;
  const long long nSpan = static_cast<long long>(20 * kRate);
  for (long long r = std::max(0LL, static_cast<long long>(i0) - nSpan);
       r < std::min(static_cast<long long>(second.nFrames), static_cast<long long>(i0) + nSpan) && !nShift; ++r)
    if (second.pData[r * 2] == p[i0 * 2] && second.pData[r * 2 + 1] == p[i0 * 2 + 1]) nShift = r - static_cast<long long>(i0);
  if (!nShift) return "the second recording of zelvo_in's monitor did not hold its frames";
  size_t nDisagree = 0;
  for (size_t i = i0; i < iEnd; ++i) {
    const long long r = static_cast<long long>(i) + *nShift;
    nDisagree +=
        r >= static_cast<long long>(second.nFrames) || second.pData[r * 2] != p[i * 2] || second.pData[r * 2 + 1] != p[i * 2 + 1];
  }
  if (nDisagree)
    return "the two recordings of zelvo_in's monitor differ in " + std::to_string(nDisagree) + " of " +
           std::to_string(iEnd - i0) + " frames";
  std::optional<size_t> nSignal;
  for (size_t n = 0; n < rig.Played() && !nSignal; ++n)
    if (CPulseRig::Signal(0, n) == p[i0 * 2] && CPulseRig::Signal(1, n) == p[i0 * 2 + 1]) nSignal = n;
  if (!nSignal) return "zelvo_in's monitor carried what was not the signal";
  for (size_t i = i0; i < iEnd; ++i)
    nOffSignal += CPulseRig::Signal(0, i - i0 + *nSignal) != p[i * 2] || CPulseRig::Signal(1, i - i0 + *nSignal) != p[i * 2 + 1];
  return std::nullopt;
}

// The recording holds silence before its first sound, at least a millisecond of it.
bool BeganSilent(size_t nFirstSound) { return nFirstSound >= static_cast<size_t>(kRate / 1000); }

// Waits, up to the seconds given, for sound on the out recording from nFrom on and then records the
// seconds after it; true when sound came.
bool WaitForSound(const CHealRig& rig, size_t nFrom, double dWaitSeconds, double dAfterSeconds) {
  const auto end = HealClock::now() + std::chrono::duration<double>(dWaitSeconds);
  size_t nSeen = nFrom;
  while (HealClock::now() < end) {
    const CTimedRecording& out = *rig.Out();
    const size_t nNow = out.Frames();
    for (; nSeen < nNow; ++nSeen)
      if (!IsSilent(out.Data(), nSeen)) {
        std::this_thread::sleep_for(std::chrono::duration<double>(dAfterSeconds));
        return true;
      }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// Plays a burst into zelvo_spare and counts it on the recording of its monitor: why, when it did not show
// there as itself.
std::optional<std::string> SpareBurstFault(CHealRig& rig) {
  const size_t nFrom = rig.Spare().Frames();
  if (!rig.PlayBurst(kSpareSink, kBurstFrames)) return "a burst into zelvo_spare was not played";
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const size_t nSeen = SoundFrames(rig.Spare(), nFrom, rig.Spare().Frames());
  if (nSeen < kBurstFrames * 9 / 10 || nSeen > kBurstFrames * 11 / 10)
    return "a burst of " + std::to_string(kBurstFrames) + " frames into zelvo_spare showed as " + std::to_string(nSeen);
  return std::nullopt;
}

ROW RunRow(Kind kind, int nCycles, double dWaitSeconds, const std::vector<SERVER_PROCESS>& servers) {
  ROW row;
  row.nCycles = nCycles;
  const double dRowSeconds = 30 + nCycles * (kGapSeconds + dWaitSeconds + kAfterSeconds + 1);
  CHealRig rig(kInSink, kSpareSink, dRowSeconds);
  if (!rig.WaitForRecordings(20)) return row.strVoid = "the rig's recordings of the monitors did not start", row;
  // The spare sink's recording must see what reaches it: a burst played into it before the row and one
  // after it each show as so many frames.
  if (const auto why = SpareBurstFault(rig)) return row.strVoid = "before the row, " + *why, row;
  const size_t nSpareFrom = rig.Spare().Frames();

  const std::filesystem::path folder = std::filesystem::temp_directory_path() / ("zelvo-heal-" + std::to_string(getpid()));
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  const HealClock::time_point epoch = HealClock::now();
  std::vector<CYCLE> cycles;
  std::unique_ptr<CTimedRecording> pBefore;
  std::string strOutModule = SinkModule(kOutSink);
  std::string strFloorModule = LoadSink(kFloorSink);
  {
    if (!rig.StartOut(kOutSink, dWaitSeconds + 15 + kBeforeSeconds, 2))
      return row.strVoid = "zelvo_out's monitor could not be recorded", row;
    CPassingProgram program(kind, folder);
    const bool bPassed = WaitForSound(rig, 0, 15, kBeforeSeconds);
    pBefore = rig.StopOut();
    if (bPassed)
      for (int i = 0; i < nCycles; ++i) {
        CYCLE cycle;
        RunTool("pactl unload-module " + strFloorModule);
        const double dProgramStart = program.Pid() > 0 ? ProcessCpuSeconds(program.Pid()) : 0;
        const double dServerStart = ServerCpuSeconds(servers);
        RunTool("pactl unload-module " + strOutModule);
        const HealClock::time_point gone = HealClock::now();
        std::this_thread::sleep_for(std::chrono::duration<double>(kGapSeconds));
        // The CPU time from the sink's removal to its return.
        cycle.dGapSeconds = Seconds(HealClock::now() - gone);
        cycle.dProgramCpu = program.Pid() > 0 ? ProcessCpuSeconds(program.Pid()) - dProgramStart : 0;
        cycle.dServerCpu = ServerCpuSeconds(servers) - dServerStart;
        strOutModule = LoadSink(kOutSink);
        cycle.returned = HealClock::now();
        if (!rig.StartOut(kOutSink, dWaitSeconds + kAfterSeconds + 5, 2))
          return row.strVoid = "the returned zelvo_out's monitor could not be recorded", row;
        cycle.outReady = HealClock::now();
        strFloorModule = LoadSink(kFloorSink);
        cycle.floorReturned = HealClock::now();
        if (!rig.StartFloor(kFloorSink, dWaitSeconds + kAfterSeconds + 5))
          return row.strVoid = "the rig could not play into and record a fresh zelvo_floor", row;
        cycle.floorReady = HealClock::now();
        WaitForSound(rig, 0, dWaitSeconds, kAfterSeconds);
        cycle.pOut = rig.StopOut();
        cycle.pFloor = rig.StopFloor();
        cycles.push_back(std::move(cycle));
      }
    program.Stop();
    row.log = program.LogLines();
  }
  RunTool("pactl unload-module " + strFloorModule);
  std::filesystem::remove_all(folder);
  // What reached zelvo_spare has arrived on its monitor.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  row.nSpareFrames = SoundFrames(rig.Spare(), nSpareFrom, rig.Spare().Frames());
  if (const auto why = SpareBurstFault(rig)) return row.strVoid = "after the row, " + *why, row;

  // The rig's own check: the recordings whole, the spare sink's heard, two recordings of the in monitor
  // alike wherever out frames are compared with it, every out recording caught the start of its sound.
  const RECORDED in = Take(rig.In()), reference = Take(rig.Reference()), spare = Take(rig.Spare());
  for (const auto& [pRecorded, pszName] : {std::pair{&in, "zelvo_in's monitor"}, std::pair{&reference, "zelvo_in's monitor"},
                                           std::pair{&spare, "zelvo_spare's monitor"}}) {
    const std::string strName = std::string("the recording of ") + pszName;
    if (pRecorded->pRecording->IsFull()) return row.strVoid = strName + " ran out of room", row;
    if (pRecorded->pRecording->HoleFrames()) return row.strVoid = strName + " had holes", row;
  }
  const RECORDED before = Take(*pBefore);
  if (pBefore->IsFull() || pBefore->HoleFrames() || before.chunks.empty())
    return row.strVoid = "the recording before the first loss was not whole", row;
  row.before = FindArrival(in, before, 0, epoch);
  if (row.before) {
    const size_t nFrom = row.before->nFrame + static_cast<size_t>(kBeforeSettleSeconds * kRate);
    if (const auto why = InFault(rig, in, reference, before, *row.before, nFrom, row.nInputOffSignal))
      return row.strVoid = "before the first loss, " + *why, row;
    row.bInexact = !row.before->bExact;
    row.dLagBeforeMs = LagOver(in, before, *row.before, nFrom, epoch).dMs;
    // The two recordings of the in monitor agree over the same stretch of time.
    if (const auto from = ArrivalOf(before, nFrom)) {
      const size_t nAt = FramesBy(reference, *from), nTo = FramesBy(reference, before.chunks.back().at);
      const auto arrival = FindArrival(in, reference, nAt, epoch);
      if (!arrival || !arrival->bExact)
        return row.strVoid = "the second recording of zelvo_in's monitor did not match the first", row;
      const LAG lag = LagOver(in, reference, *arrival, arrival->nFrame, epoch, nTo);
      if (!lag.dMs) return row.strVoid = "the two recordings of zelvo_in's monitor gave no lag", row;
      if (lag.nBad || std::fabs(*lag.dMs) > kReferenceToleranceMs)
        return row.strVoid = "two recordings of zelvo_in's monitor disagree (lag " + Format("%.1f", lag.dMs.value_or(0)) +
                             " ms, " + std::to_string(lag.nBad) + " frames differ)",
               row;
      row.dReferenceLagMs = *lag.dMs;
    }
  }
  double dGap = 0, dProgramCpu = 0;
  for (const CYCLE& cycle : cycles) {
    const RECORDED out = Take(*cycle.pOut);
    if (cycle.pOut->IsFull() || cycle.pOut->HoleFrames() || out.chunks.empty())
      return row.strVoid = "a recording of the returned zelvo_out was not whole", row;
    // The recordings of the returned sinks ran from the moment they were back.
    const double dRecorderMs =
        std::max(Seconds(cycle.outReady - cycle.returned), Seconds(cycle.floorReady - cycle.floorReturned)) * 1000;
    row.dLatestRecorderMs = std::max(row.dLatestRecorderMs, dRecorderMs);
    const RECORDED floor = Take(*cycle.pFloor);
    const size_t nFloorSound = FirstSound(floor.Frames().pData, 0, floor.Frames().nFrames);
    const auto floorAt = ArrivalOf(floor, nFloorSound);
    if (!floorAt || cycle.pFloor->HoleFrames() || floor.chunks.empty())
      return row.strVoid = "the rig's own stream into a fresh zelvo_floor was not heard", row;
    if (Seconds(cycle.floorReady - cycle.floorReturned) * 1000 > kLatestRecorderMs && !BeganSilent(nFloorSound))
      return row.strVoid = "the recording of zelvo_floor started late and missed the start of its sound", row;
    row.aFloorMs.push_back(Seconds(*floorAt - cycle.floorReturned) * 1000);
    dGap += cycle.dGapSeconds;
    dProgramCpu += cycle.dProgramCpu;
    row.dServerCpu += cycle.dServerCpu;
    const std::string strCycle = "cycle " + std::to_string(&cycle - cycles.data() + 1) + ": ";
    const auto arrival = FindArrival(in, out, 0, epoch);
    // Not resumed. The recording ran through the wait; PipeWire may leave a sink nothing plays into
    // unscheduled for part of it, and then nothing could reach it either.
    if (!arrival) {
      const auto soundAt = ArrivalOf(out, FirstSound(out.Frames().pData, 0, out.Frames().nFrames));
      row.aNotResumed.push_back(
          strCycle +
          (soundAt ? Format("sound from %.0f ms after the return, never the signal", Seconds(*soundAt - cycle.returned) * 1000)
                   : Format("silence over the %.1f s recorded", static_cast<double>(out.Frames().nFrames) / kRate)));
      continue;
    }
    if (Seconds(cycle.outReady - cycle.returned) * 1000 > kLatestRecorderMs && !BeganSilent(arrival->nFrame))
      return row.strVoid = "a recording of the returned zelvo_out started late and missed the start of the sound", row;
    if (Seconds(arrival->at - cycle.returned) > dWaitSeconds) {
      row.aNotResumed.push_back(strCycle + "the signal came " +
                                Format("%.0f ms after the return", Seconds(arrival->at - cycle.returned) * 1000));
      continue;
    }
    // A cycle whose reference failed the check gives no figure; the row is void when a tenth of them did.
    if (const auto why = InFault(rig, in, reference, out, *arrival, arrival->nFrame, row.nInputOffSignal)) {
      row.aVoidCycles.push_back(*why);
      if (row.aVoidCycles.size() * 10 > cycles.size())
        return row.strVoid = std::to_string(row.aVoidCycles.size()) + " cycles that resumed were void, the last as " + *why, row;
      continue;
    }
    ++row.nResumed;
    row.bInexact = row.bInexact || !arrival->bExact;
    row.nStray += arrival->nStray;
    row.aReturnMs.push_back(Seconds(arrival->at - cycle.returned) * 1000);
    const LAG lag = LagOver(in, out, *arrival, arrival->nFrame + static_cast<size_t>(kSettleSeconds * kRate), epoch);
    if (lag.dMs) row.aLagAfterMs.push_back(*lag.dMs);
    row.nChecked += lag.nChecked;
    row.nBad += lag.nBad;
  }
  if (dGap > 0) {
    if (kind != Kind::ModuleLoopback) row.dProgramCpu = dProgramCpu / dGap * 100;
    row.dServerCpu = row.dServerCpu / dGap * 100;
  }
  return row;
}

// ---- the table ----

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void PrintHeader() {
  std::printf("%-31s %8s %17s %13s %6s %9s %8s %8s %8s %8s %13s %7s\n", "program", "resumed", "return->sound ms", "floor ms",
              "spare", "wait CPU", "server", "lag pre", "lag post", "change", "frames", "bad");
  std::printf("%-31s %8s %17s %13s %6s %9s %8s %8s %8s %8s %13s %7s\n", "", "", "median / max", "median / max", "frames",
              "program", "CPU", "ms", "median", "largest", "after return", "");
}

void PrintRow(Kind kind, const ROW& row) {
  if (!row.strVoid.empty()) {
    std::printf("%-31s void: %s\n", LabelOf(kind), row.strVoid.c_str());
    return;
  }
  if (!row.before) {
    std::printf("%-31s passed no sound before the first loss\n", LabelOf(kind));
    return;
  }
  const std::string strResumed =
      std::to_string(row.nResumed) + "/" + std::to_string(row.nCycles - static_cast<int>(row.aVoidCycles.size()));
  const auto medianAndMax = [](const std::vector<double>& aMs) {
    return aMs.empty() ? std::string("-")
                       : Format("%.0f", Median(aMs)) + " / " + Format("%.0f", *std::max_element(aMs.begin(), aMs.end()));
  };
  const std::string strReturn = medianAndMax(row.aReturnMs), strFloor = medianAndMax(row.aFloorMs);
  std::string strChange = "-", strLagAfter = "-";
  if (row.dLagBeforeMs && !row.aLagAfterMs.empty()) {
    double dLargest = 0;
    for (double d : row.aLagAfterMs)
      if (std::fabs(d - *row.dLagBeforeMs) >= std::fabs(dLargest)) dLargest = d - *row.dLagBeforeMs;
    strChange = Format("%+.1f", dLargest);
    strLagAfter = Format("%.1f", Median(row.aLagAfterMs));
  }
  std::printf("%-31s %8s %17s %13s %6zu %9s %7.2f%% %8s %8s %8s %13s %7s\n", LabelOf(kind), strResumed.c_str(), strReturn.c_str(),
              strFloor.c_str(), row.nSpareFrames, row.dProgramCpu ? Format("%.2f%%", *row.dProgramCpu).c_str() : "in server",
              row.dServerCpu, row.dLagBeforeMs ? Format("%.1f", *row.dLagBeforeMs).c_str() : "-", strLagAfter.c_str(),
              strChange.c_str(), row.bInexact ? "resampled" : std::to_string(row.nChecked).c_str(),
              row.bInexact ? "-" : std::to_string(row.nBad).c_str());
  for (const std::string& strWhy : row.aVoidCycles)
    std::printf("  a cycle that resumed was void and is left out of the figures: %s\n", strWhy.c_str());
  // A program that never resumes (the peers) is told by its count alone.
  if (row.nResumed)
    for (const std::string& strWhat : row.aNotResumed) std::printf("  not resumed in %s\n", strWhat.c_str());
  if (row.nInputOffSignal)
    std::printf("  zelvo_in's monitor itself (both recordings of it alike) was not the signal in %zu of the frames compared\n",
                row.nInputOffSignal);
  if (row.nStray) std::printf("  %zu frames of sound that were not the signal came before it on returns\n", row.nStray);
}

// Zelvo's log: its boxes and returns; when a cycle did not resume, its lines about boxes and sound, each
// different one once with the times it came.
void PrintLog(const ROW& row) {
  size_t nBoxes = 0, nBack = 0;
  std::vector<std::pair<std::string, size_t>> lines;
  for (const std::string& strLine : row.log) {
    nBoxes += strLine.find("box: ") != std::string::npos;
    nBack += strLine.find("the devices are back: sound passes again") != std::string::npos;
    if (strLine.find("box: ") == std::string::npos && strLine.find("audio: ") == std::string::npos) continue;
    const auto it = std::find_if(lines.begin(), lines.end(), [&](const auto& line) { return line.first == strLine; });
    if (it == lines.end())
      lines.emplace_back(strLine, 1);
    else
      ++it->second;
  }
  std::printf("Zelvo's log: %zu boxes, %zu \"the devices are back: sound passes again\", %zu lines in all\n", nBoxes, nBack,
              row.log.size());
  if (row.strVoid.empty() && row.nResumed == row.nCycles) return;
  for (const auto& [strLine, nTimes] : lines) std::printf("  %zux %s\n", nTimes, strLine.c_str());
}

int RunMeasure(const std::string& strServer, int nCycles, double dWaitSeconds) {
  const std::vector<SERVER_PROCESS> servers = ServerProcesses();
  const bool bPipeWire = strServer == "pipewire";
  const Kind peer = bPipeWire ? Kind::PwLoopback : Kind::ModuleLoopback;
  std::printf(
      "%s: %d cycles of zelvo_out's null-sink module unloaded, %.0f s away, loaded again with the same name; the signal\n"
      "waited for up to %.0f s after each return; null sinks at 48000 Hz float32, zelvo_spare the default sink\n",
      strServer.c_str(), nCycles, kGapSeconds, dWaitSeconds);
  std::fflush(stdout);
  PrintHeader();
  std::vector<ROW> rows;
  for (Kind kind : {Kind::Zelvo, peer}) {
    rows.push_back(RunRow(kind, nCycles, dWaitSeconds, servers));
    PrintRow(kind, rows.back());
    std::fflush(stdout);
  }
  PrintLog(rows[0]);
  const ROW &zelvo = rows[0], &loopback = rows[1];
  if (zelvo.strVoid.empty() && loopback.strVoid.empty() && zelvo.dProgramCpu && loopback.dProgramCpu)
    std::printf("wait CPU, Zelvo / pw-loopback: %.2f%% / %.2f%%%s\n", *zelvo.dProgramCpu, *loopback.dProgramCpu,
                *loopback.dProgramCpu >= 0.05 ? Format(" = %.2fx", *zelvo.dProgramCpu / *loopback.dProgramCpu).c_str()
                                              : " (no ratio: below the CPU time's resolution)");
  if (zelvo.strVoid.empty() && loopback.strVoid.empty() && !zelvo.aReturnMs.empty() && !loopback.aReturnMs.empty())
    std::printf("return->sound median, Zelvo / %s: %.2fx\n", LabelOf(peer), Median(zelvo.aReturnMs) / Median(loopback.aReturnMs));
  if (zelvo.strVoid.empty() && !zelvo.aReturnMs.empty() && !zelvo.aFloorMs.empty())
    std::printf("return->sound median, Zelvo / the floor in the same cycles: %.0f / %.0f ms = %.2fx, %+.0f ms\n",
                Median(zelvo.aReturnMs), Median(zelvo.aFloorMs), Median(zelvo.aReturnMs) / Median(zelvo.aFloorMs),
                Median(zelvo.aReturnMs) - Median(zelvo.aFloorMs));
  std::printf(
      "resumed: cycles whose signal was back on zelvo_out within %.0f s of the load command's completion, of the cycles\n"
      "whose rig held (a cycle whose recordings of zelvo_in failed the check is left out, and named); a loopback\n"
      "that does not come back counts 0. return->sound: from that completion to the arrival of the first frame that is\n"
      "exactly the signal (for a loopback that resamples, the first sound that correlates with it) on a recording of the\n"
      "new sink's monitor started at once. floor: the same for the rig's own stream, played and recorded at once into a\n"
      "null sink zelvo_floor loaded just after zelvo_out at each return: the server's own floor. The recordings of the\n"
      "returned sinks ran within %.0f / %.0f ms of their loads (those later than %.0f ms began with silence).\n"
      "spare frames: frames of sound on zelvo_spare's monitor over the row (a burst of %zu frames played into it before\n"
      "and after the row showed there as such). wait CPU: CPU time (user + system, /proc/PID/stat, %ld ticks a second)\n"
      "of the program, and of the server's processes, from the unload's completion to the load, over those gaps' wall\n"
      "time, in %% of one core. lag: from zelvo_in playing a frame to zelvo_out playing it, by the earliest arrival of\n"
      "the two monitors' recorded chunks, from %.1f s after the sound first came to the first loss, and from %.1f s after\n"
      "each return (two recordings of zelvo_in's monitor agree to %+.2f / %+.2f ms); change: the return whose lag\n"
      "differs most from the lag before. frames, bad: frames checked one by one after each return, and those that were\n"
      "not the signal at the lag.\n",
      dWaitSeconds, zelvo.dLatestRecorderMs, loopback.dLatestRecorderMs, kLatestRecorderMs, kBurstFrames, sysconf(_SC_CLK_TCK),
      kBeforeSettleSeconds, kSettleSeconds, zelvo.dReferenceLagMs, loopback.dReferenceLagMs);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() >= 2 && args.size() <= 4 && args[0] == "measure" && (args[1] == "pulseaudio" || args[1] == "pipewire"))
      return RunMeasure(args[1], args.size() > 2 ? std::max(1, std::stoi(args[2])) : 50,
                        args.size() > 3 ? std::stod(args[3]) : 3.0);
    std::fprintf(stderr, "usage: %s measure pulseaudio|pipewire [CYCLES [WAIT_SECONDS]]\n", argv[0]);
    return 2;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "heal_bench: %s\n", error.what());
    return 1;
  }
}
