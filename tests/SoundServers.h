// Private PulseAudio and PipeWire servers for the real-sound tests, each with its own runtime folder
// and socket and three null sinks: the default one, which no test plays into, and the two that carry
// the test signal into Zelvo and back out of it.
#pragma once

#include <QProcess>
#include <QTemporaryDir>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Runs a tool to its end, in this process's environment or the one given; its output, or nullopt when it
// fails or hangs. Throws when it is not installed.
std::optional<QByteArray> TryTool(const QString& strProgram, const QStringList& args,
                                  const std::optional<QProcessEnvironment>& env = std::nullopt);

// Seconds of processor time a process has used so far; negative when it cannot be read.
double ProcessCpuSeconds(qint64 nPid);

// Sets environment variables for the life of the object and restores them afterwards.
class CScopedEnvironment {
public:
  ~CScopedEnvironment();
  void Set(const char* pszName, const QString& strValue);

private:
  std::vector<std::pair<QByteArray, std::optional<QByteArray>>> m_aSaved;
};

// A server program in its own process group, so that whatever it starts ends with it; it is also
// killed when the test process dies. Stopped (terminated, then killed) when the object goes.
class CServerProcess {
public:
  // Starts the program with the environment given, its output in the log file; throws when the
  // program cannot be started.
  CServerProcess(const QString& strProgram, const QStringList& args, const QProcessEnvironment& env, const QString& strLog);
  ~CServerProcess();
  bool IsRunning();
  // The process group the program and whatever it starts run in.
  qint64 Group() const { return m_nGroup; }
  // Kills the program and its group at once, without a chance to clean up.
  void Kill();
  // Sends a signal to the program and its group.
  void Signal(int nSignal);

private:
  QProcess m_process;
  qint64 m_nGroup = 0;
};

// A private sound server with the three sinks, on a socket that this process and the programs it
// starts are pointed at; stopped, with everything it started, when the object goes.
class CSoundServer {
public:
  // The sinks the test plays into and records from, and the default sink no sound may reach.
  static constexpr const char* kInSink = "zelvo_in";
  static constexpr const char* kOutSink = "zelvo_out";
  static constexpr const char* kSpareSink = "zelvo_spare";
  static constexpr unsigned int kRate = 48000;

  virtual ~CSoundServer();
  // The name the audio library lists a sink's monitor under, as an input device.
  virtual std::string MonitorDeviceName(const std::string& strSink) const = 0;
  // The folder the server's sockets are in.
  QString RuntimeDir() const { return Path("run"); }
  // Ends every process of the server at once, as a crash would.
  void Crash();
  // Crashes the server and starts it again, with its sinks, on the same sockets.
  void Restart();
  // Stops every process of the server for a while and lets it go on, as a stall of the machine would.
  void Stall(int nMs);
  // The playback streams the server carries now; nullopt when it does not answer.
  static std::optional<int> PlaybackStreams();
  // Adds a null sink, at the test rate unless told otherwise, described as given; waits until the server
  // lists it.
  void AddSink(const QString& strName, const QString& strDescription, unsigned int nRate = kRate) const;
  // Unloads the null sink of that name; waits until the server no longer lists it.
  void RemoveSink(const QString& strName) const;
  // Loads a module of the server's PulseAudio interface, as pactl does; its index.
  int LoadModule(const QStringList& args) const;
  // The address a PulseAudio client is given to reach this server.
  const QString& PulseServer() const { return m_strPulseServer; }
  // The environment pactl is run in to reach this server.
  QProcessEnvironment ToolEnvironment() const;
  // Runs a shell script beside the server, in its processes' environment, as a service of the machine
  // would: for as long as the server runs, and again whenever it is started again.
  void RunBeside(const QString& strScript);
  // Seconds of processor time the server's processes, and what they started, have used so far.
  double CpuSeconds() const;

protected:
  // Points this process, and every program it starts, at the server's socket, unless the server stands
  // for another machine's.
  explicit CSoundServer(bool bPointHere = true);
  QString Path(const QString& strName) const { return m_dir.path() + "/" + strName; }
  // The environment of the server's own processes: everything they keep lives in the temporary folder.
  QProcessEnvironment ServerEnvironment() const;
  CServerProcess& Start(const QString& strProgram, const QStringList& args, const QString& strLog);
  // Writes a file under the server's temporary folder, making its folders; throws when it cannot.
  void WriteFile(const QString& strName, const QByteArray& text) const;
  // Waits until the server answers with every test sink listed; throws, with the logs, when it does not.
  void WaitForSinks() const;
  // Throws, with the servers' logs, when what is required does not hold.
  void Require(bool bHolds, const std::string& strWhat) const;
  // Starts the server's processes and makes its sinks.
  virtual void Launch() = 0;

  QTemporaryDir m_dir;
  bool m_bPointHere;
  QString m_strPulseServer;
  QStringList m_astrBeside;
  CScopedEnvironment m_environment;
  // Stopped in the reverse order of their start.
  std::vector<std::unique_ptr<CServerProcess>> m_aProcesses;
};

// PulseAudio itself: the sinks come from its start-up script.
class CPulseAudioServer : public CSoundServer {
public:
  CPulseAudioServer();
  // One that stands for another machine's: this process is not pointed at it, and its start-up script
  // loads these modules too (each as pactl's "load-module" would take it), as that machine's owner
  // would, to let other machines in.
  struct FAR {
    QStringList astrModules;
  };
  explicit CPulseAudioServer(FAR far);
  std::string MonitorDeviceName(const std::string& strSink) const override { return "Monitor of " + strSink; }

protected:
  void Launch() override;

private:
  QStringList m_astrFarModules;
};

// PipeWire with its session manager and its PulseAudio server, on a D-Bus session bus of its own;
// the sinks are made through the PulseAudio server.
class CPipeWireServer : public CSoundServer {
public:
  CPipeWireServer();
  // One that stands for another machine's: this process is not pointed at it.
  struct FAR {};
  explicit CPipeWireServer(FAR);
  std::string MonitorDeviceName(const std::string& strSink) const override { return "Monitor of " + strSink; }
  // Sets a key of the graph's "settings" metadata, as pw-metadata does.
  static void SetGraphSetting(const QString& strKey, const QString& strValue);

protected:
  void Launch() override;
};
