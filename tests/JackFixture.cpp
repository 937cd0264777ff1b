/*
 * Starts a private jackd with the dummy driver and provides JACK clients that the tests drive
 * against it. The constructor forks and execs jackd, then polls with a probe client until the
 * server takes clients. Clients must therefore be opened only after the server is up, and closed
 * before it is killed. CTestClient's process callback plays TestSignal on two outputs and appends
 * its two inputs to preallocated buffers. It publishes the recorded frame count through an atomic
 * that the analysis methods read back. CClientCounter collects, under a mutex, the names that JACK
 * reports from its own thread.
 */
#include "tests/JackFixture.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "tests/TestSignal.h"

namespace {

// Opens and closes a throwaway client without starting a server, so success means the server named
// by JACK_DEFAULT_SERVER already accepts clients.
bool ServerAnswers() {
  jack_status_t status{};
  jack_client_t* pProbe = jack_client_open("zelvoprobe", JackNoStartServer, &status);
  if (!pProbe) return false;
  jack_client_close(pProbe);
  return true;
}

// JACK keeps a slot for every server name it has seen in the namespace, and has eight; a later server
// takes over the slot of a dead one only under the same name. The names are therefore reused in turn.
int NextServerNumber() {
  static int nServers = 0;
  // Cycles 1 to 8: the first call gives 1, the eighth 8, the ninth 1 again.
  return nServers++ % 8 + 1;
}

}  // namespace

CJackServer::CJackServer(CYCLES cycles)
    : m_strName("zelvo" + std::to_string(getpid()) + "_" + std::to_string(NextServerNumber())) {
  // The library's complaints while the server is still coming up are expected; keep the log readable.
  jack_set_error_function([](const char*) {});
  jack_set_info_function([](const char*) {});
  // Sets the server name for this whole process, so ServerAnswers and every client opened later
  // without a server name join this server.
  setenv("JACK_DEFAULT_SERVER", m_strName.c_str(), 1);
  setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
  const std::string rate = std::to_string(kRate);
  const std::string period = std::to_string(kPeriod);
  std::vector<const char*> argv = {"jackd", "-n", m_strName.c_str()};
  if (cycles == CYCLES::Sync) argv.push_back("-S");
  // No realtime scheduling, the dummy driver at kRate frames a second with kPeriod-frame cycles,
  // and two capture and two playback channels.
  for (const char* pszArgument : {"--no-realtime", "-d", "dummy", "-r", rate.c_str(), "-p", period.c_str(), "-C", "2", "-P", "2"})
    argv.push_back(pszArgument);
  // execvp needs the argument list to end in a null pointer.
  argv.push_back(nullptr);
  m_pid = fork();
  if (m_pid == 0) {
    // The server must not outlive the test, nor hold its output open.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    const int fdNull = open("/dev/null", O_WRONLY);
    dup2(fdNull, STDOUT_FILENO);
    dup2(fdNull, STDERR_FILENO);
    execvp("jackd", const_cast<char**>(argv.data()));
    // Reached only when exec fails; _exit skips the parent's atexit handlers and buffered output,
    // and the parent then finds the child already gone.
    _exit(127);
  }
  int nStatus = 0;
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Fifty milliseconds gives a failed exec time to exit; reaping the child here means jackd could
  // not run, while a running child is left alone.
  if (m_pid < 0 || waitpid(m_pid, &nStatus, WNOHANG) == m_pid) {
    m_pid = -1;
    std::fprintf(stderr, "jackd could not be started: the real-sound tests need jackd2 (scripts/setup.sh installs it)\n");
    std::abort();
  }
  // Polls every 25 ms, up to 200 times, which is 5 s.
  for (int i = 0; i < 200 && !ServerAnswers(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  if (!ServerAnswers()) {
    std::fprintf(stderr, "jackd did not take clients within 5 s\n");
    std::abort();
  }
}

CJackServer::~CJackServer() { Kill(); }

// Resets m_pid to -1, so calling Kill again or destroying the object afterwards does nothing;
// waitpid reaps the child so that it leaves no zombie.
void CJackServer::Kill() {
  if (m_pid <= 0) return;
  kill(m_pid, SIGKILL);
  waitpid(m_pid, nullptr, 0);
  m_pid = -1;
}

CTestClient::CTestClient(size_t nRecordFrames, const char* pszName) {
  // Sized up front so that Process never allocates; the default is 20 s at 48000 frames a second,
  // or 960000 frames per channel.
  for (auto& record : m_aRecord) record.assign(nRecordFrames, 0.0f);
  jack_status_t status{};
  // JackUseExactName makes the open fail rather than give the client another name when this name
  // is taken.
  m_pClient = jack_client_open(pszName, static_cast<jack_options_t>(JackNoStartServer | JackUseExactName), &status);
  if (!m_pClient) {
    std::fprintf(stderr, "the test client could not join the JACK server\n");
    std::abort();
  }
  for (int c = 0; c < 2; ++c) {
    const std::string out = "out_" + std::to_string(c + 1);
    const std::string in = "in_" + std::to_string(c + 1);
    m_aOut[c] = jack_port_register(m_pClient, out.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    m_aIn[c] = jack_port_register(m_pClient, in.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
  }
  // The callbacks are set before jack_activate, because JACK starts calling Process as soon as the
  // client is active.
  jack_set_process_callback(m_pClient, &CTestClient::Process, this);
  jack_on_shutdown(m_pClient, &CTestClient::OnShutdown, this);
  jack_activate(m_pClient);
}

CTestClient::~CTestClient() {
  // After the server has gone, libjack crashes in jack_client_close; the dead client is left as it is.
  if (m_bShutDown) return;
  jack_deactivate(m_pClient);
  jack_client_close(m_pClient);
}

CClientCounter::CClientCounter() {
  m_pClient = jack_client_open("counter", JackNoStartServer, nullptr);
  if (!m_pClient) {
    std::fprintf(stderr, "the counting client could not join the JACK server\n");
    std::abort();
  }
  jack_set_client_registration_callback(m_pClient, &CClientCounter::OnClient, this);
  jack_activate(m_pClient);
}

CClientCounter::~CClientCounter() {
  jack_deactivate(m_pClient);
  jack_client_close(m_pClient);
}

std::vector<std::string> CClientCounter::Joined() const {
  std::lock_guard lock(m_mutex);
  return m_joined;
}

// Called on JACK's thread, hence the lock; departures (nRegistered 0) are ignored, so names stay
// listed after their clients leave, and a name that joins twice is listed twice.
void CClientCounter::OnClient(const char* pszName, int nRegistered, void* pArg) {
  auto* pSelf = static_cast<CClientCounter*>(pArg);
  std::lock_guard lock(pSelf->m_mutex);
  if (nRegistered) pSelf->m_joined.emplace_back(pszName);
}

float CTestClient::Signal(int nChannel, size_t nFrame) { return TestSignal(nChannel, nFrame); }

// Runs on JACK's process thread once a cycle; m_nPlayed carries the frame position across cycles,
// so the played signal is continuous.
int CTestClient::Process(jack_nframes_t nFrames, void* pArg) {
  auto* pSelf = static_cast<CTestClient*>(pArg);
  for (int c = 0; c < 2; ++c) {
    auto* pOut = static_cast<float*>(jack_port_get_buffer(pSelf->m_aOut[c], nFrames));
    for (jack_nframes_t i = 0; i < nFrames; ++i) pOut[i] = Signal(c, pSelf->m_nPlayed + i);
  }
  pSelf->m_nPlayed += nFrames;
  const size_t nAt = pSelf->m_nRecorded.load(std::memory_order_relaxed);
  // Clamps the copy to the space left, e.g. 960000 frames with nAt at 959872 and 256-frame cycles
  // takes 128; once the buffer is full, nothing more is recorded.
  const size_t nTake = std::min<size_t>(nFrames, pSelf->m_aRecord[0].size() - nAt);
  for (int c = 0; c < 2; ++c) {
    const auto* pIn = static_cast<const float*>(jack_port_get_buffer(pSelf->m_aIn[c], nFrames));
    std::copy(pIn, pIn + nTake, pSelf->m_aRecord[c].begin() + static_cast<std::ptrdiff_t>(nAt));
  }
  // The release store pairs with the acquire load in Recorded, so a reader sees every sample up to
  // the count it reads.
  pSelf->m_nRecorded.store(nAt + nTake, std::memory_order_release);
  return 0;
}

bool CTestClient::IsConnected() const {
  for (int c = 0; c < 2; ++c)
    if (jack_port_connected(m_aOut[c]) > 0 || jack_port_connected(m_aIn[c]) > 0) return true;
  return false;
}

bool CTestClient::SeesClient(const std::string& strPrefix) const {
  // The prefix is a regular expression; the caret anchors it to the start of the full
  // "client:port" name.
  const char** ppPorts = jack_get_ports(m_pClient, ("^" + strPrefix).c_str(), nullptr, 0);
  const bool bSeen = ppPorts != nullptr;
  jack_free(ppPorts);
  return bSeen;
}

void CTestClient::OnShutdown(void* pArg) { static_cast<CTestClient*>(pArg)->m_bShutDown = true; }

std::optional<size_t> CTestClient::FirstSound(size_t nFrom) const {
  const size_t nEnd = Recorded();
  for (size_t i = nFrom; i < nEnd; ++i)
    if (m_aRecord[0][i] != 0.0f || m_aRecord[1][i] != 0.0f) return i;
  return std::nullopt;
}

// Frames not yet recorded are skipped; a frame before the lag has no signal frame to match, so the
// result is infinite.
float CTestClient::MaxError(int nChannel, size_t nLag, size_t nFrom, size_t nFrames) const {
  float maxError = 0.0f;
  for (size_t i = nFrom; i < nFrom + nFrames && i < Recorded(); ++i) {
    if (i < nLag) return INFINITY;
    maxError = std::max(maxError, std::fabs(m_aRecord[nChannel][i] - Signal(nChannel, i - nLag)));
  }
  return maxError;
}

std::optional<size_t> CTestClient::FindLag(size_t nFrom, size_t nFrames, float tolerance, size_t nMaxLag) const {
  // Lags are tried from 0 upwards, so the smallest fitting one is returned; nLag never exceeds
  // nFrom, which keeps every compared frame at or after the lag.
  for (size_t nLag = 0; nLag < nMaxLag && nLag <= nFrom; ++nLag) {
    // A cheap look at a few frames first, then the whole stretch on both channels.
    if (MaxError(0, nLag, nFrom, 8) > tolerance) continue;
    if (MaxError(0, nLag, nFrom, nFrames) <= tolerance && MaxError(1, nLag, nFrom, nFrames) <= tolerance) return nLag;
  }
  return std::nullopt;
}

std::optional<size_t> CTestClient::FindLagInSomeStretch(size_t nFrom, float tolerance, int nStretches) const {
  constexpr size_t kStretch = 8192;
  for (int i = 0; i < nStretches; ++i) {
    // For example, with nFrom 48000 the third stretch starts at 48000 + 2 × 8192 = 64384.
    const size_t nStart = nFrom + static_cast<size_t>(i) * kStretch;
    // Waits up to 2000 × 5 ms, or 10 s, for the stretch to be recorded.
    for (int n = 0; n < 2000 && Recorded() < nStart + kStretch; ++n) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (std::optional<size_t> lag = FindLag(nStart, kStretch, tolerance)) return lag;
  }
  return std::nullopt;
}

void WaitForFrames(const CTestClient& client, size_t nFrames) {
  const size_t nTarget = client.Recorded() + nFrames;
  // Gives up after 10 s without reporting whether the target was reached.
  for (int i = 0; i < 2000 && client.Recorded() < nTarget; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}
