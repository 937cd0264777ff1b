// Through a private JACK server: the time from a program's start to the first frame it passes back
// exactly, for Zelvo started with AutoRun beside a bare RtAudio program that opens, starts and copies.
//   start_bench [pairs [program]]   runs both alternately and prints each time, both medians and the
//                                   ratio (run it inside its own JACK namespace); the program is the
//                                   Zelvo built beside this, or the one given (another build of it)
//   start_bench bare                the bare program: passes the test client's sound until it is terminated
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/BarePass.h"
#include "bench/JackStart.h"
#include "tests/JackFixture.h"

namespace {

int RunBare() {
  RtAudio audio;
  StartBarePass(audio);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigprocmask(SIG_BLOCK, &set, nullptr);
  int nSignal = 0;
  sigwait(&set, &nSignal);
  audio.abortStream();
  audio.closeStream();
  return 0;
}

// Starts a program, waits for the test client's signal to come back exactly, and ends the program:
// the milliseconds from the start to the first frame passed back; nullopt when none came back exact.
std::optional<double> TimeToFirstFrame(const std::vector<std::string>& command, CTestClient& client) {
  std::vector<char*> argv;
  for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  const size_t nFrom = client.Recorded();
  const pid_t pid = fork();
  if (pid == 0) {
    execv(argv[0], argv.data());
    _exit(127);
  }
  std::optional<size_t> first;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!(first = client.FirstSound(nFrom)) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::optional<double> ms;
  if (first) {
    WaitForFrames(client, 4 * CJackServer::kRate / 10);
    if (client.FindLag(*first + 2 * CJackServer::kPeriod, CJackServer::kRate / 10, 0.0f))
      ms = static_cast<double>(*first - nFrom) * 1000.0 / CJackServer::kRate;
  }
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  // The stream's end has reached the server before the next run starts.
  WaitForFrames(client, CJackServer::kRate / 2);
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "bare") == 0) return RunBare();
  const int nPairs = argc >= 2 ? std::max(1, std::atoi(argv[1])) : 7;
  const std::string program = argc >= 3 ? argv[2] : ZELVO_PROGRAM;
  QTemporaryDir config;
  if (!PrepareAutoRun(config)) return 1;
  CJackServer server;
  CTestClient client(CJackServer::kRate * 4 * static_cast<size_t>(nPairs) * 2 + CJackServer::kRate * 20);
  std::printf("JACK dummy driver: %u Hz, period %u frames; process start to the first frame passed back exactly\n",
              CJackServer::kRate, CJackServer::kPeriod);
  std::vector<double> zelvo, bare;
  for (int i = 0; i < nPairs; ++i) {
    const std::optional<double> zelvoMs = TimeToFirstFrame({program}, client);
    const std::optional<double> bareMs = TimeToFirstFrame({argv[0], "bare"}, client);
    if (!zelvoMs || !bareMs) {
      std::fprintf(stderr, "pair %d: %s passed nothing back exactly\n", i + 1, zelvoMs ? "the bare program" : "Zelvo");
      return 1;
    }
    std::printf("pair %d: Zelvo %.0f ms, bare RtAudio %.0f ms\n", i + 1, *zelvoMs, *bareMs);
    std::fflush(stdout);
    zelvo.push_back(*zelvoMs);
    bare.push_back(*bareMs);
  }
  const double zelvoMedian = Median(zelvo), bareMedian = Median(bare);
  std::printf("median: Zelvo %.0f ms, bare RtAudio %.0f ms, ratio %.2f\n", zelvoMedian, bareMedian, zelvoMedian / bareMedian);
  return 0;
}
