// A program for the tests of sound to another machine, run as a client of the other machine's JACK
// server: it links its two outputs to that server's playback ports and its two inputs to its capture
// ports, plays the test signal on the outputs and records the inputs into a file that the test maps.
// The file holds the number of frames recorded so far (64 bits), then the first channel's frames, then
// the second's, as floats. It waits up to ten seconds for the server and its ports, and runs until its
// server goes or it is terminated.
//
//   jack_end SERVER CLIENT FILE FRAMES
#include <fcntl.h>
#include <jack/jack.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/TestSignal.h"

namespace {

struct END {
  jack_port_t* aOut[2] = {};
  jack_port_t* aIn[2] = {};
  uint64_t* pRecorded = nullptr;
  float* aRecord[2] = {};
  size_t nFrames = 0;
  size_t nPlayed = 0;
};

std::atomic<bool> g_bEnd{false};
std::atomic<bool> g_bServerGone{false};

int Process(jack_nframes_t nFrames, void* pArg) {
  auto* pEnd = static_cast<END*>(pArg);
  for (int c = 0; c < 2; ++c) {
    auto* pOut = static_cast<float*>(jack_port_get_buffer(pEnd->aOut[c], nFrames));
    for (jack_nframes_t i = 0; i < nFrames; ++i) pOut[i] = TestSignal(c, pEnd->nPlayed + i);
  }
  pEnd->nPlayed += nFrames;
  std::atomic_ref<uint64_t> recorded(*pEnd->pRecorded);
  const size_t nAt = recorded.load(std::memory_order_relaxed);
  const size_t nTake = std::min<size_t>(nFrames, pEnd->nFrames - nAt);
  for (int c = 0; c < 2; ++c) {
    const auto* pIn = static_cast<const float*>(jack_port_get_buffer(pEnd->aIn[c], nFrames));
    std::copy(pIn, pIn + nTake, pEnd->aRecord[c] + nAt);
  }
  recorded.store(nAt + nTake, std::memory_order_release);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: jack_end SERVER CLIENT FILE FRAMES\n");
    return 2;
  }
  END end;
  end.nFrames = std::strtoull(argv[4], nullptr, 10);
  const size_t nBytes = sizeof(uint64_t) + 2 * end.nFrames * sizeof(float);
  const int fd = open(argv[3], O_RDWR);
  void* pMap = fd < 0 ? MAP_FAILED : mmap(nullptr, nBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (pMap == MAP_FAILED) {
    std::perror(argv[3]);
    return 1;
  }
  end.pRecorded = static_cast<uint64_t*>(pMap);
  end.aRecord[0] = reinterpret_cast<float*>(end.pRecorded + 1);
  end.aRecord[1] = end.aRecord[0] + end.nFrames;

  jack_client_t* pClient = nullptr;
  for (int nTry = 0; nTry < 100 && !pClient; ++nTry) {
    jack_status_t status{};
    pClient = jack_client_open(argv[2], static_cast<jack_options_t>(JackNoStartServer | JackUseExactName | JackServerName),
                               &status, argv[1]);
    if (!pClient) usleep(100000);
  }
  if (!pClient) {
    std::fprintf(stderr, "jack_end: the server %s does not take the client\n", argv[1]);
    return 1;
  }
  for (int c = 0; c < 2; ++c) {
    const std::string strChannel = std::to_string(c + 1);
    end.aOut[c] = jack_port_register(pClient, ("out_" + strChannel).c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    end.aIn[c] = jack_port_register(pClient, ("in_" + strChannel).c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
  }
  jack_set_process_callback(pClient, Process, &end);
  jack_on_shutdown(
      pClient,
      [](void*) {
        g_bServerGone = true;
        g_bEnd = true;
      },
      nullptr);
  signal(SIGTERM, [](int) { g_bEnd = true; });
  if (jack_activate(pClient) != 0) return 1;
  // The network driver registers the system ports once it has reached its master.
  const auto linked = [&] {
    for (int c = 0; c < 2; ++c) {
      const std::string strChannel = std::to_string(c + 1);
      const int nIn = jack_connect(pClient, ("system:capture_" + strChannel).c_str(), jack_port_name(end.aIn[c]));
      const int nOut = jack_connect(pClient, jack_port_name(end.aOut[c]), ("system:playback_" + strChannel).c_str());
      if ((nIn != 0 && nIn != EEXIST) || (nOut != 0 && nOut != EEXIST)) return false;
    }
    return true;
  };
  bool bLinked = false;
  for (int nTry = 0; nTry < 100 && !(bLinked = linked()); ++nTry) usleep(100000);
  if (!bLinked) {
    std::fprintf(stderr, "jack_end: the server's system ports could not be linked\n");
    return 1;
  }
  while (!g_bEnd) usleep(20000);
  // A client whose server has gone is left as it is: closing it then can crash libjack.
  if (g_bServerGone) return 0;
  jack_deactivate(pClient);
  jack_client_close(pClient);
  return 0;
}
