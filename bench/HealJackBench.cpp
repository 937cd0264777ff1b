// Through a private JACK server: the client whose ports Zelvo passes from and to leaves and registers
// again under its name, many times, while Zelvo runs with AutoRun; Zelvo links it again each time.
//   heal_jack_bench [cycles [gap-ms]]   run inside its own JACK namespace (tests/run-in-jack-namespace.sh)
// Prints the cycles that came back, the time from the client's return to the first frame passed back
// exactly, the frames that reached another client, the processor time while Zelvo waits, and the lag
// before the first departure and after each return. JACK has no peer that links a client again by
// itself: a program linked to a client that leaves stays unlinked.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/JackStart.h"
#include "bench/ProcessCpu.h"
#include "tests/JackFixture.h"

namespace {

constexpr size_t kRecordFrames = CJackServer::kRate * 20;
// How long after the client registers again its signal must come back exactly.
constexpr auto kReturnTimeout = std::chrono::seconds(10);

// Waits for the client's signal to come back exactly: the frame, counted from the client's start, at
// which it first came back, and the lag in frames; nullopt when it did not in time.
struct RETURN {
  size_t nFirst;
  size_t nLag;
};
std::optional<RETURN> WaitForExactSignal(const CTestClient& client) {
  const auto deadline = std::chrono::steady_clock::now() + kReturnTimeout;
  std::optional<size_t> first;
  while (!(first = client.FirstSound(0)) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  if (!first) return std::nullopt;
  WaitForFrames(client, CJackServer::kRate / 5);
  const std::optional<size_t> lag = client.FindLag(*first + 2 * CJackServer::kPeriod, CJackServer::kRate / 10, 0.0f);
  if (!lag) return std::nullopt;
  return RETURN{*first, *lag};
}

}  // namespace

int main(int argc, char** argv) {
  const int nCycles = argc >= 2 ? std::max(1, std::atoi(argv[1])) : 50;
  const int nGapMs = argc >= 3 ? std::max(100, std::atoi(argv[2])) : 1000;
  QTemporaryDir config;
  if (!PrepareAutoRun(config)) return 1;
  CJackServer server;
  // Another client, which nothing of the pass may reach; it records the whole run.
  const CTestClient spare(CJackServer::kRate * static_cast<size_t>(nCycles * (nGapMs / 1000 + 2) + 30), "spare");
  auto pClient = std::make_unique<CTestClient>(kRecordFrames);
  const pid_t pid = fork();
  if (pid == 0) {
    execl(ZELVO_PROGRAM, ZELVO_PROGRAM, static_cast<char*>(nullptr));
    _exit(127);
  }
  const std::optional<RETURN> start = WaitForExactSignal(*pClient);
  std::printf("JACK dummy driver: %u Hz, period %u frames; %d cycles of the client leaving for %d ms\n", CJackServer::kRate,
              CJackServer::kPeriod, nCycles, nGapMs);
  if (!start) {
    std::printf("void: Zelvo did not pass the client's signal back exactly at its start\n");
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    return 1;
  }
  std::vector<double> returnMs, waitCpu, lagChangeMs;
  int nResumed = 0;
  for (int i = 0; i < nCycles; ++i) {
    pClient.reset();
    // The wait itself, once the loss has been handled: from a tenth of the gap on.
    std::this_thread::sleep_for(std::chrono::milliseconds(nGapMs / 10));
    const double dCpuBefore = ProcessCpuSeconds(pid);
    std::this_thread::sleep_for(std::chrono::milliseconds(nGapMs - nGapMs / 10));
    const double dCpuAfter = ProcessCpuSeconds(pid);
    if (dCpuBefore >= 0 && dCpuAfter >= 0) waitCpu.push_back((dCpuAfter - dCpuBefore) * 100000.0 / (nGapMs - nGapMs / 10));
    pClient = std::make_unique<CTestClient>(kRecordFrames);
    // The rig: the new client runs, whatever Zelvo does.
    WaitForFrames(*pClient, CJackServer::kPeriod * 4);
    if (const std::optional<RETURN> back = WaitForExactSignal(*pClient)) {
      ++nResumed;
      returnMs.push_back(static_cast<double>(back->nFirst) * 1000.0 / CJackServer::kRate);
      lagChangeMs.push_back((static_cast<double>(back->nLag) - static_cast<double>(start->nLag)) * 1000.0 / CJackServer::kRate);
    }
  }
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  const std::optional<size_t> heardBySpare = spare.FirstSound(0);
  std::printf("resumed: %d of %d\n", nResumed, nCycles);
  if (!returnMs.empty()) {
    std::printf("return to the first exact frame: median %.0f ms, maximum %.0f ms\n", Median(returnMs),
                *std::max_element(returnMs.begin(), returnMs.end()));
    const auto [least, most] = std::minmax_element(lagChangeMs.begin(), lagChangeMs.end());
    std::printf("lag before the first departure %.1f ms; after the returns, %+.1f to %+.1f ms from it (a period is %.1f ms)\n",
                static_cast<double>(start->nLag) * 1000.0 / CJackServer::kRate, *least, *most,
                CJackServer::kPeriod * 1000.0 / CJackServer::kRate);
  }
  std::printf("frames that reached another client: %s\n", heardBySpare ? "some" : "0");
  if (!waitCpu.empty())
    std::printf("processor time while waiting, from a tenth of the gap on: median %.2f %%, most %.2f %% of a core\n",
                Median(waitCpu), *std::max_element(waitCpu.begin(), waitCpu.end()));
  return 0;
}
