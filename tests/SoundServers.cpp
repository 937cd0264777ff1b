/*
 * Starts private sound servers as child processes, each in a process group of its own, with their
 * homes, runtime sockets and configuration in a temporary folder, and drives them through pactl
 * and pw-metadata. CSoundServer owns that folder, the environment changes that point this process
 * at the server, and the list of CServerProcess objects; each subclass's Launch starts its
 * programs through Start and ends with WaitForSinks, which throws through Require with the tails
 * of every log. Tools are given five seconds each by TryTool, and WaitFor polls a condition for up
 * to fifteen seconds. Restart needs Crash, the removal of stale sockets, Launch and the scripts of
 * RunBeside, in that order.
 */
#include "tests/SoundServers.h"

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <algorithm>
#include <functional>
#include <stdexcept>
#include <utility>

namespace {

// The limit of WaitFor, which tries its condition every 20 ms.
constexpr int kStartTimeoutMs = 15000;
// The sinks both Launches make and WaitForSinks requires; the spare one is made the default.
const char* const kTestSinks[] = {CSoundServer::kSpareSink, CSoundServer::kInSink, CSoundServer::kOutSink};

std::string MissingToolText(const QString& strProgram) {
  return strProgram.toStdString() + " could not be started: the real-sound tests need it (scripts/setup.sh installs it)";
}

// The last lines of a log, to explain a server that did not come up.
QByteArray LogTail(const QString& strLog) {
  // Only the last 1500 bytes, so that Require's message stays short; an unreadable log gives "(no
  // log)".
  QFile file(strLog);
  if (!file.open(QIODevice::ReadOnly)) return "(no log)\n";
  const QByteArray text = file.readAll();
  return text.right(1500);
}

// Runs a tool to its end against the private server; throws when it is missing, fails or hangs.
QByteArray RunTool(const QString& strProgram, const QStringList& args,
                   const std::optional<QProcessEnvironment>& env = std::nullopt) {
  // A missing program has already thrown in TryTool; here a failure or a hang also throws, with
  // the command line.
  const std::optional<QByteArray> output = TryTool(strProgram, args, env);
  if (!output) throw std::runtime_error((strProgram + " " + args.join(' ') + " failed").toStdString());
  return *output;
}

// The condition is tried before any wait, so one that holds returns at once; false once more than
// 15 s have passed.
bool WaitFor(const std::function<bool()>& condition) {
  QElapsedTimer timer;
  timer.start();
  while (!condition()) {
    if (timer.elapsed() > kStartTimeoutMs) return false;
    QThread::msleep(20);
  }
  return true;
}

}  // namespace

// Five seconds to start, else it throws; five to finish, else the tool is killed and reaped and
// nullopt returned. A crash or a nonzero exit also gives nullopt; only standard output is
// returned.
std::optional<QByteArray> TryTool(const QString& strProgram, const QStringList& args,
                                  const std::optional<QProcessEnvironment>& env) {
  QProcess tool;
  if (env) tool.setProcessEnvironment(*env);
  tool.start(strProgram, args);
  // Throwing here, not returning nullopt, keeps a WaitFor loop from retrying a missing program for
  // 15 s.
  if (!tool.waitForStarted(5000)) throw std::runtime_error(MissingToolText(strProgram));
  if (!tool.waitForFinished(5000)) {
    tool.kill();
    tool.waitForFinished();
    return std::nullopt;
  }
  if (tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0) return std::nullopt;
  return tool.readAllStandardOutput();
}

double ProcessCpuSeconds(qint64 nPid) {
  QFile stat(QString("/proc/%1/stat").arg(nPid));
  if (!stat.open(QIODevice::ReadOnly)) return -1.0;
  // The fields after the command's closing parenthesis; user and system time are the 12th and 13th.
  const QByteArray text = stat.readAll();
  // The last ')' is used since the command itself may hold spaces or parentheses; +2 skips ") ",
  // so index 0 is the state field. E.g. 250 ticks at 100 ticks a second give 2.5 s.
  const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
  return static_cast<double>(fields[11].toLongLong() + fields[12].toLongLong()) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Restored in reverse so a variable set twice ends as it was before the first Set: A unset, Set
// A=x, Set A=y saves (A, none), (A, x); the undo puts x back, then unsets A.
CScopedEnvironment::~CScopedEnvironment() {
  for (auto it = m_aSaved.rbegin(); it != m_aSaved.rend(); ++it) {
    if (it->second)
      qputenv(it->first.constData(), *it->second);
    else
      qunsetenv(it->first.constData());
  }
}

void CScopedEnvironment::Set(const char* pszName, const QString& strValue) {
  std::optional<QByteArray> previous;
  // Unset and set-but-empty are told apart, so an empty value is put back rather than removed.
  if (qEnvironmentVariableIsSet(pszName)) previous = qgetenv(pszName);
  m_aSaved.emplace_back(pszName, previous);
  qputenv(pszName, strValue.toLocal8Bit());
}

// Output and errors go together into the log; the modifier runs in the child before the program
// starts.
CServerProcess::CServerProcess(const QString& strProgram, const QStringList& args, const QProcessEnvironment& env,
                               const QString& strLog) {
  m_process.setProcessEnvironment(env);
  m_process.setProcessChannelMode(QProcess::MergedChannels);
  m_process.setStandardOutputFile(strLog);
  m_process.setChildProcessModifier([] {
    // Its own group, so that the stop reaches whatever it starts; and no server outlives the test.
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
  });
  m_process.start(strProgram, args);
  if (!m_process.waitForStarted(5000)) throw std::runtime_error(MissingToolText(strProgram));
  // setpgid(0, 0) made the child its group's leader, so its pid is the group id; kill with the
  // negated id reaches the whole group.
  m_nGroup = m_process.processId();
}

bool CServerProcess::IsRunning() {
  // A zero wait takes note of an end the event loop has not seen yet.
  return m_process.state() != QProcess::NotRunning && !m_process.waitForFinished(0);
}

void CServerProcess::Kill() {
  // Then waits up to 3 s so that QProcess takes note of the end.
  kill(static_cast<pid_t>(-m_nGroup), SIGKILL);
  m_process.waitForFinished(3000);
}

void CServerProcess::Signal(int nSignal) { kill(static_cast<pid_t>(-m_nGroup), nSignal); }

// Terminate, wait 3 s, kill; the last kill is sent even after a clean exit.
CServerProcess::~CServerProcess() {
  if (m_process.state() != QProcess::NotRunning) {
    kill(static_cast<pid_t>(-m_nGroup), SIGTERM);
    if (!m_process.waitForFinished(3000)) {
      kill(static_cast<pid_t>(-m_nGroup), SIGKILL);
      m_process.waitForFinished(3000);
    }
  }
  // Anything the server started and left behind in its group.
  kill(static_cast<pid_t>(-m_nGroup), SIGKILL);
}

// The PulseAudio address is the native socket under the folder's run/pulse; the run folder is left
// open to its owner only.
CSoundServer::CSoundServer(bool bPointHere) : m_bPointHere(bPointHere), m_strPulseServer("unix:" + Path("run/pulse/native")) {
  if (!m_dir.isValid()) throw std::runtime_error("no temporary folder for the sound server");
  QDir().mkpath(Path("run/pulse"));
  QFile::setPermissions(Path("run"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  // No memfd blocks: PulseAudio 16.1 aborts when a sink is unloaded while a client records its monitor
  // through them ("Cannot send block reference with non-registered memfd ID", then an assertion in
  // memblock.c), which tests that take sinks away would trip over.
  WriteFile("client.conf", "autospawn = no\nenable-memfd = no\n");
  // A server for another machine leaves this process's environment untouched.
  if (!bPointHere) return;
  // Through m_environment, so each variable is restored when the server object goes.
  m_environment.Set("PULSE_SERVER", m_strPulseServer);
  m_environment.Set("PULSE_CLIENTCONFIG", Path("client.conf"));
  m_environment.Set("PULSE_COOKIE", Path("cookie"));
  m_environment.Set("PULSE_RUNTIME_PATH", Path("run/pulse"));
}

// The objects stay in the list; Restart clears it.
void CSoundServer::Crash() {
  for (const auto& pProcess : m_aProcesses) pProcess->Kill();
}

// Blocks the calling thread for nMs between stopping and continuing every group.
void CSoundServer::Stall(int nMs) {
  for (const auto& pProcess : m_aProcesses) pProcess->Signal(SIGSTOP);
  QThread::msleep(static_cast<unsigned long>(nMs));
  for (const auto& pProcess : m_aProcesses) pProcess->Signal(SIGCONT);
}

void CSoundServer::Restart() {
  Crash();
  // Clearing the list runs each destructor, which sends the final kill to its group.
  m_aProcesses.clear();
  // What the killed processes left behind would pass for the new ones' sockets.
  for (const char* pszSocket : {"run/bus", "run/pipewire-0", "run/pipewire-0.lock", "run/pulse/native"})
    QFile::remove(Path(pszSocket));
  Launch();
  // The scripts start after Launch, so they find the new server.
  for (const QString& strScript : m_astrBeside) Start("sh", {"-c", strScript}, "beside.log");
}

void CSoundServer::RunBeside(const QString& strScript) {
  m_astrBeside.append(strScript);
  Start("sh", {"-c", strScript}, "beside.log");
}

// Scans every process in /proc and sums those whose group is one of the server's, so children
// still in a group count; one that ends mid-scan counts as 0.
double CSoundServer::CpuSeconds() const {
  double dTotal = 0.0;
  for (const QString& strPid : QDir("/proc").entryList(QDir::Dirs)) {
    bool bNumber = false;
    const qint64 nPid = strPid.toLongLong(&bNumber);
    if (!bNumber) continue;
    QFile stat("/proc/" + strPid + "/stat");
    if (!stat.open(QIODevice::ReadOnly)) continue;
    // The process group is the fifth field, the third after the command's closing parenthesis.
    const QByteArray text = stat.readAll();
    const qint64 nGroup = text.mid(text.lastIndexOf(')') + 2).split(' ').value(2).toLongLong();
    for (const auto& pProcess : m_aProcesses)
      if (pProcess->Group() == nGroup) dTotal += std::max(0.0, ProcessCpuSeconds(nPid));
  }
  return dTotal;
}

// Static, so pactl runs in this process's environment and reaches the server this process is
// pointed at; one line per stream.
std::optional<int> CSoundServer::PlaybackStreams() {
  const std::optional<QByteArray> streams = TryTool("pactl", {"list", "short", "sink-inputs"});
  if (!streams) return std::nullopt;
  return static_cast<int>(streams->count('\n'));
}

void CSoundServer::AddSink(const QString& strName, const QString& strDescription, unsigned int nRate) const {
  LoadModule({"module-null-sink", "sink_name=" + strName, QString("rate=%1").arg(nRate), "channels=2", "format=float32le",
              "sink_properties=device.description=" + strDescription});
  // Tabs around the name keep zelvo_in from matching a sink named zelvo_in2.
  Require(WaitFor([&] {
            return TryTool("pactl", {"list", "short", "sinks"}, ToolEnvironment())
                .value_or("")
                .contains("\t" + strName.toUtf8() + "\t");
          }),
          "the sink " + strName.toStdString() + " was not listed");
}

void CSoundServer::RemoveSink(const QString& strName) const {
  const QByteArray modules = TryTool("pactl", {"list", "short", "modules"}, ToolEnvironment()).value_or("");
  // sink_name followed by a space or at the line's end, so removing "a" leaves "ab" loaded; the
  // module's index is the first tab field.
  for (const QByteArray& line : modules.split('\n'))
    if (line.contains("sink_name=" + strName.toUtf8() + " ") || line.endsWith("sink_name=" + strName.toUtf8()))
      RunTool("pactl", {"unload-module", QString::fromUtf8(line.split('\t').value(0))}, ToolEnvironment());
  Require(WaitFor([&] {
            // A pactl that fails counts as the sink still being listed.
            return !TryTool("pactl", {"list", "short", "sinks"}, ToolEnvironment())
                        .value_or("\t" + strName.toUtf8() + "\t")
                        .contains("\t" + strName.toUtf8() + "\t");
          }),
          "the sink " + strName.toStdString() + " is still listed");
}

int CSoundServer::LoadModule(const QStringList& args) const {
  // pactl prints the new module's index; output that is not a number gives 0.
  return RunTool("pactl", QStringList{"load-module"} + args, ToolEnvironment()).trimmed().toInt();
}

// PULSE_SERVER is set here, so pactl reaches this server even when this process is not pointed at
// it.
QProcessEnvironment CSoundServer::ToolEnvironment() const {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("PULSE_SERVER", m_strPulseServer);
  return env;
}

// Popping from the back stops processes in reverse order of start, e.g. pipewire-pulse before
// wireplumber, pipewire and dbus. Then m_environment is restored and m_dir, declared first, goes
// last.
CSoundServer::~CSoundServer() {
  while (!m_aProcesses.empty()) m_aProcesses.pop_back();
}

QProcessEnvironment CSoundServer::ServerEnvironment() const {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // HOME and the XDG folders put everything the server keeps into the temporary folder.
  env.insert("HOME", m_dir.path());
  env.insert("XDG_RUNTIME_DIR", Path("run"));
  env.insert("XDG_CONFIG_HOME", Path("config"));
  env.insert("XDG_STATE_HOME", Path("state"));
  env.insert("XDG_DATA_HOME", Path("data"));
  env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + Path("run/bus"));
  env.insert("PULSE_RUNTIME_PATH", Path("run/pulse"));
  // Not another server's, which this process may be pointed at.
  env.remove("PULSE_SERVER");
  env.remove("PIPEWIRE_RUNTIME_DIR");
  env.remove("DISPLAY");
  return env;
}

void CSoundServer::WriteFile(const QString& strName, const QByteArray& text) const {
  QDir().mkpath(QFileInfo(Path(strName)).path());
  QFile file(Path(strName));
  // A short write counts as a failure.
  if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
    throw std::runtime_error(("the file " + strName + " could not be written").toStdString());
}

CServerProcess& CSoundServer::Start(const QString& strProgram, const QStringList& args, const QString& strLog) {
  // The reference stays valid, the process being held by unique_ptr, until the list is cleared.
  return *m_aProcesses.emplace_back(std::make_unique<CServerProcess>(strProgram, args, ServerEnvironment(), Path(strLog)));
}

void CSoundServer::Require(bool bHolds, const std::string& strWhat) const {
  if (bHolds) return;
  std::string strText = strWhat;
  // Every *.log in the folder, sorted by name.
  for (const QString& strLog : QDir(m_dir.path()).entryList({"*.log"}, QDir::Files, QDir::Name))
    strText += "\n--- " + strLog.toStdString() + ":\n" + LogTail(Path(strLog)).toStdString();
  throw std::runtime_error(strText);
}

void CPipeWireServer::SetGraphSetting(const QString& strKey, const QString& strValue) {
  // Runs in this process's environment, so it reaches the PipeWire this process is pointed at.
  RunTool("pw-metadata", {"-n", "settings", "0", strKey, strValue});
}

void CSoundServer::WaitForSinks() const {
  const bool bListed = WaitFor([this] {
    const std::optional<QByteArray> sinks = TryTool("pactl", {"list", "short", "sinks"}, ToolEnvironment());
    if (!sinks) return false;
    for (const char* pszSink : kTestSinks)
      if (!sinks->contains(QByteArray("\t") + pszSink + "\t")) return false;
    return true;
  });
  Require(bListed, "the sound server did not list its null sinks in time");
}

CPulseAudioServer::CPulseAudioServer() { Launch(); }

// Launch runs in each derived constructor since a virtual call from the base constructor would not
// reach it; m_astrFarModules is set before the body, where Launch reads it.
CPulseAudioServer::CPulseAudioServer(FAR far) : CSoundServer(false), m_astrFarModules(std::move(far.astrModules)) { Launch(); }

void CPulseAudioServer::Launch() {
  // -n skips the default script, so this one alone loads the socket, with anonymous access, and
  // the sinks.
  QString strScript = "load-module module-native-protocol-unix auth-anonymous=1 socket=" + Path("run/pulse/native") + "\n";
  for (const QString& strModule : m_astrFarModules) strScript += "load-module " + strModule + "\n";
  for (const char* pszSink : kTestSinks)
    strScript += QString(
                     "load-module module-null-sink sink_name=%1 rate=%2 channels=2 format=float32le "
                     "sink_properties=device.description=%1\n")
                     .arg(pszSink)
                     .arg(kRate);
  // A stream that names no sink reaches the spare one, where no test records.
  strScript += QString("set-default-sink %1\n").arg(kSpareSink);
  WriteFile("server.pa", strScript.toUtf8());
  // No real-time threads: a busy test machine must not stall behind them.
  Start("pulseaudio",
        {"-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no", "--realtime=no", "--log-target=stderr", "-F",
         Path("server.pa")},
        "pulseaudio.log");
  WaitForSinks();
}

CPipeWireServer::CPipeWireServer() { Launch(); }

CPipeWireServer::CPipeWireServer(FAR) : CSoundServer(false) { Launch(); }

void CPipeWireServer::Launch() {
  // Each program starts only once what it needs is there: the bus socket, then pipewire-0, then
  // wireplumber's metadata, then pipewire-pulse's answer.
  Start("dbus-daemon", {"--session", "--nofork", "--nopidfile", "--address=unix:path=" + Path("run/bus")}, "dbus.log");
  Require(WaitFor([this] { return QFile::exists(Path("run/bus")); }), "the D-Bus session bus did not come up");
  Start("pipewire", {}, "pipewire.log");
  Require(WaitFor([this] { return QFile::exists(Path("run/pipewire-0")); }), "pipewire did not come up");
  // PipeWire's clients, this process and the programs it starts among them, look for its socket here.
  if (m_bPointHere) m_environment.Set("PIPEWIRE_RUNTIME_DIR", RuntimeDir());
  // The session manager watches null sinks only: no sound cards, cameras or Bluetooth, whose monitors
  // need what a container or a fresh server may lack (logind's run folders, a system bus) and end it.
  WriteFile("config/wireplumber/main.lua.d/80-null-sinks-only.lua",
            "alsa_monitor.enabled = false\nv4l2_monitor.enabled = false\nlibcamera_monitor.enabled = false\n");
  WriteFile("config/wireplumber/bluetooth.lua.d/80-null-sinks-only.lua", "bluez_monitor.enabled = false\n");
  CServerProcess& sessionManager = Start("wireplumber", {}, "wireplumber.log");
  // Default devices live in the session manager's "default" metadata; without it none can be set.
  Require(WaitFor([this] {
            // pw-metadata reaches pipewire-0 through the server environment's XDG_RUNTIME_DIR.
            const std::optional<QByteArray> found = TryTool("pw-metadata", {"-n", "default"}, ServerEnvironment());
            return found && found->contains("Found \"default\" metadata");
          }),
          "the session manager (wireplumber) published no \"default\" metadata");
  Start("pipewire-pulse", {}, "pipewire-pulse.log");
  Require(WaitFor([this] { return TryTool("pactl", {"info"}, ToolEnvironment()).has_value(); }), "pipewire-pulse did not answer");
  // Checked after pipewire-pulse answers, since wireplumber may end after publishing its metadata.
  Require(sessionManager.IsRunning(), "the session manager (wireplumber) has ended");
  for (const char* pszSink : kTestSinks)
    RunTool("pactl",
            {"load-module", "module-null-sink", QString("sink_name=%1").arg(pszSink), QString("rate=%1").arg(kRate), "channels=2",
             "format=float32le", QString("sink_properties=device.description=%1").arg(pszSink)},
            ToolEnvironment());
  RunTool("pactl", {"set-default-sink", kSpareSink}, ToolEnvironment());
  WaitForSinks();
}
