/*
 * Starts and stops the peers that the server bench measures. Each entry of kPeerKinds gives a
 * kind's name, its report label and its start function, and PeerKind and FormatByName look entries
 * up by name, throwing for unknown names. A CPeerProcess runs its kind's start in the constructor.
 * That start calls Link, LoadModule, Spawn or OwnFolder on it, and each of these records what must
 * be undone. The destructor undoes it all in order: it unloads the module, removes the links, ends
 * the process and then deletes the folder.
 */
#include "bench/Peers.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "bench/AutoRunSettings.h"

namespace {

// The links from zelvo_in's monitor to zelvo_out in the PipeWire graph, channel by channel: the server
// passes the sound itself, with no client.
const std::vector<std::string> kLinks = {std::string(kInSink) + ":monitor_FL " + kOutSink + ":playback_FL",
                                         std::string(kInSink) + ":monitor_FR " + kOutSink + ":playback_FR"};

// The back end a worker is told to take.
ENVIRONMENT ApiOf(const PEER& peer) { return peer.pszApi ? ENVIRONMENT{{"ZELVO_AUDIO_API", peer.pszApi}} : ENVIRONMENT{}; }

// The suffix is empty for 0, so the label names buffers only when they are set: 4 gives "
// buffers=4".
std::string Buffers(const PEER& peer) { return peer.nBuffers ? " buffers=" + std::to_string(peer.nBuffers) : ""; }

// "rig" has no start, so PEER::Passes is false for it and its CPeerProcess starts nothing.
const PEER_KIND kPeerKinds[] = {
    {.pszName = "rig", .label = [](const PEER&, const std::string&) -> std::string { return "rig alone"; }},
    // The sinks linked in the PipeWire graph: the server passes the sound itself, with no client.
    {.pszName = "pw-link",
     .label = [](const PEER&, const std::string&) -> std::string { return "pw-link, no client"; },
     .start = [](CPeerProcess& process, const char*, const PEER&) { process.Link(kLinks); }},
    {.pszName = "worker",
     .bFormat = true,
     .label = [](const PEER& peer,
                 const std::string& strApi) { return std::string("Zelvo worker ") + peer.pFormat->pszName + " " + strApi; },
     .start =
         [](CPeerProcess& process, const char* pszSelf, const PEER& peer) {
           // This is one of ours, so Spawn waits for its "ready" line and reads the back end from
           // it.
           process.Spawn({pszSelf, "worker", peer.pFormat->pszName}, true, ApiOf(peer));
         }},
    {.pszName = "bare",
     .bFormat = true,
     .label =
         [](const PEER& peer, const std::string& strApi) {
           return std::string("bare RtAudio ") + peer.pFormat->pszName + " " + strApi + Buffers(peer);
         },
     .start =
         [](CPeerProcess& process, const char* pszSelf, const PEER& peer) {
           // nBuffers goes as the fourth argument even when it is 0.
           process.Spawn({pszSelf, "bare", peer.pFormat->pszName, std::to_string(peer.nBuffers)}, true, ApiOf(peer));
         }},
    {.pszName = "module-loopback",
     .label = [](const PEER&, const std::string&) -> std::string { return "module-loopback latency_msec=20"; },
     .start =
         [](CPeerProcess& process, const char*, const PEER&) {
           // LoadModule keeps what pactl returns, and Stop later hands it to pactl unload-module.
           process.LoadModule("module-loopback source=" + std::string(kInSink) + ".monitor sink=" + kOutSink +
                              " latency_msec=20");
         }},
    // The program itself, as a user starts it with "AutoRun" stored, with no display.
    {.pszName = "zelvo",
     .label = [](const PEER&, const std::string&) -> std::string { return "Zelvo (AutoRun)"; },
     .start =
         [](CPeerProcess& process, const char*, const PEER&) {
           // XDG_CONFIG_HOME points the program at this folder, which is removed together with the
           // peer.
           const std::filesystem::path config = process.OwnFolder();
           StoreAutoRunSettings(config);
           // This is not one of ours, so Spawn does not wait for a ready line and Stop ends it
           // with SIGTERM.
           process.Spawn({ZELVO_PROGRAM}, false, {{"XDG_CONFIG_HOME", config.string()}, {"QT_QPA_PLATFORM", "offscreen"}});
         }},
    {.pszName = "pw-loopback",
     .label = [](const PEER&, const std::string&) -> std::string { return "pw-loopback"; },
     .start =
         [](CPeerProcess& process, const char*, const PEER&) {
           // stream.capture.sink=true makes pw-loopback capture from the sink given by -C rather
           // than from a source.
           process.Spawn({"pw-loopback", "-C", kInSink, "-P", kOutSink, "--capture-props=stream.capture.sink=true"}, false);
         }},
};

}  // namespace

// This is a linear search over kFormats, and the first matching name wins.
const FORMAT_NAME& FormatByName(const std::string& strName) {
  for (const FORMAT_NAME& format : kFormats)
    if (strName == format.pszName) return format;
  throw std::runtime_error("unknown format " + strName);
}

const PEER_KIND& PeerKind(std::string_view name) {
  for (const PEER_KIND& kind : kPeerKinds)
    if (name == kind.pszName) return kind;
  throw std::runtime_error("unknown peer " + std::string(name));
}

// A peer that does not pass starts nothing, so m_pid stays -1.
CPeerProcess::CPeerProcess(const char* pszSelf, const PEER& peer) {
  if (peer.Passes()) peer.pKind->start(*this, pszSelf, peer);
}

// The error_code overload keeps remove_all from throwing inside the destructor.
CPeerProcess::~CPeerProcess() {
  Stop();
  std::error_code error;
  if (!m_folder.empty()) std::filesystem::remove_all(m_folder, error);
}

void CPeerProcess::Stop() {
  if (!m_strModule.empty()) RunTool("pactl unload-module " + m_strModule);
  for (const std::string& strLink : m_aLinks) RunTool("pw-link -d " + strLink);
  // Links and modules have no process, and a pid of -1 or 0 means there is none to end.
  if (m_pid <= 0) return;
  // One of ours stops when its input closes, while other programs get SIGTERM.
  if (m_nInput >= 0)
    close(m_nInput);
  else
    kill(m_pid, SIGTERM);
  // A program stuck in its stop is killed, so that none outlives the bench.
  for (int i = 0; i < 100; ++i) {
    // 100 waits of 50 ms give 5 s before SIGKILL, and the final waitpid reaps the killed child.
    if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  kill(m_pid, SIGKILL);
  waitpid(m_pid, nullptr, 0);
}

void CPeerProcess::Link(const std::vector<std::string>& aLinks) {
  for (const std::string& strLink : aLinks) {
    RunTool("pw-link " + strLink);
    // Each link is recorded after pw-link runs, so Stop removes it with pw-link -d.
    m_aLinks.push_back(strLink);
  }
}

std::filesystem::path CPeerProcess::OwnFolder() {
  if (m_folder.empty()) {
    std::string strTemplate = (std::filesystem::temp_directory_path() / "zelvo-bench-peer.XXXXXX").string();
    // mkdtemp replaces the trailing X's in place, so strTemplate then holds the new folder's name.
    if (!mkdtemp(strTemplate.data())) throw std::runtime_error("cannot make a folder for the peer");
    // The folder is made only once, and later calls return the same path.
    m_folder = strTemplate;
  }
  return m_folder;
}

void CPeerProcess::LoadModule(const std::string& strModule) { m_strModule = RunTool("pactl load-module " + strModule); }

void CPeerProcess::Spawn(const std::vector<std::string>& args, bool bOurs, const ENVIRONMENT& environment) {
  int aIn[2], aOut[2];
  if (pipe(aIn) != 0 || pipe(aOut) != 0) throw std::runtime_error("pipe failed");
  m_pid = fork();
  if (m_pid == 0) {
    // The child is killed if the bench dies, so no peer outlives it.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    for (const auto& [strName, strValue] : environment) setenv(strName.c_str(), strValue.c_str(), 1);
    dup2(aIn[0], STDIN_FILENO);
    // Only ours has its output piped back; other programs keep the bench's output.
    if (bOurs) dup2(aOut[1], STDOUT_FILENO);
    close(aIn[0]), close(aIn[1]), close(aOut[0]), close(aOut[1]);
    std::vector<char*> argv;
    for (const std::string& strArg : args) argv.push_back(const_cast<char*>(strArg.c_str()));
    argv.push_back(nullptr);
    // execvp searches PATH, so tool names work as they are; exit code 127 marks a failed exec.
    execvp(argv[0], argv.data());
    _exit(127);
  }
  close(aIn[0]);
  // The parent closes its copy of the write end, so read sees end of file if the child exits
  // without writing.
  close(aOut[1]);
  // For ours the write end of its input is kept, and Stop closes it to end the program.
  if (bOurs)
    m_nInput = aIn[1];
  else
    close(aIn[1]);
  char buffer[64] = {};
  // Other programs are not waited for, so nRead is set to 1 as if a line had come.
  const ssize_t nRead = bOurs ? read(aOut[0], buffer, sizeof(buffer) - 1) : 1;
  close(aOut[0]);
  if (nRead <= 0) throw std::runtime_error("the passing program did not start: " + args[0]);
  std::istringstream announced(buffer);
  std::string strReady;
  // The line is "ready" followed by the back end; the first word is dropped, and m_strApi stays
  // empty for programs that are not ours.
  announced >> strReady >> m_strApi;
}
