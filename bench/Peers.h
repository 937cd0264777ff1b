// The programs and tools the server bench measures, each kind declared once by name, and the sample
// formats the bench's own programs pass.
#pragma once

#include <sys/types.h>

#include <RtAudio.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bench/BenchSinks.h"
#include "bench/ServerTools.h"

struct FORMAT_NAME {
  const char* pszName;
  RtAudioFormat format;
  // The largest difference the format's quantisation makes to a signal below 0.5.
  float tolerance;
};
inline constexpr FORMAT_NAME kFormats[] = {
    {"sint8", RTAUDIO_SINT8, 1.5f / 128.0f}, {"sint16", RTAUDIO_SINT16, 1.5f / 32768.0f}, {"sint24", RTAUDIO_SINT24, 1e-6f},
    {"sint32", RTAUDIO_SINT32, 1e-6f},       {"float32", RTAUDIO_FLOAT32, 0.0f},          {"float64", RTAUDIO_FLOAT64, 0.0f},
};

// Throws std::runtime_error for a name that is none of them.
const FORMAT_NAME& FormatByName(const std::string& strName);

class CPeerProcess;
struct PEER;

// A kind of peer: how it is named on the command line, labelled in the report and started.
struct PEER_KIND {
  const char* pszName;
  bool bFormat = false;  // one of the bench's own programs, told a sample format
  std::string (*label)(const PEER& peer, const std::string& strApi) = nullptr;
  // Starts it for one measurement; null for the rig alone, which passes nothing.
  void (*start)(CPeerProcess& process, const char* pszSelf, const PEER& peer) = nullptr;
};

// The kind of that name; throws std::runtime_error for none.
const PEER_KIND& PeerKind(std::string_view name);

struct PEER {
  const PEER_KIND* pKind;
  const FORMAT_NAME* pFormat = nullptr;
  unsigned int nBuffers = 0;  // > 0: handed to a bare RtAudio program as StreamOptions::numberOfBuffers
  // The back end a worker is told to take through ZELVO_AUDIO_API; null: the audio host's own choice.
  const char* pszApi = nullptr;
  bool Is(std::string_view name) const { return name == pKind->pszName; }
  bool Passes() const { return pKind->start != nullptr; }
  // With the back end the program said it took.
  std::string Label(const std::string& strApi) const { return pKind->label(*this, strApi); }
};

// Variables set in a program's environment, by name.
using ENVIRONMENT = std::vector<std::pair<std::string, std::string>>;

// A peer started for one measurement and stopped when the object goes.
class CPeerProcess {
public:
  CPeerProcess(const char* pszSelf, const PEER& peer);
  ~CPeerProcess();
  CPeerProcess(const CPeerProcess&) = delete;
  CPeerProcess& operator=(const CPeerProcess&) = delete;
  pid_t Pid() const { return m_pid; }
  // The back end one of our programs said it passes sound with; empty for the others.
  const std::string& Api() const { return m_strApi; }

  // What a kind's start does: links in the PipeWire graph, undone at the end;
  void Link(const std::vector<std::string>& aLinks);
  // a PulseAudio module, unloaded at the end;
  void LoadModule(const std::string& strModule);
  // a program; one of ours says "ready" and its back end once its stream runs, and stops when its input
  // closes. The environment's variables given are set for it.
  void Spawn(const std::vector<std::string>& args, bool bOurs, const ENVIRONMENT& environment = {});
  // A folder of the peer's own, removed with it.
  std::filesystem::path OwnFolder();

private:
  void Stop();

  pid_t m_pid = -1;
  int m_nInput = -1;
  std::string m_strModule;
  std::vector<std::string> m_aLinks;
  std::string m_strApi;
  std::filesystem::path m_folder;
};
