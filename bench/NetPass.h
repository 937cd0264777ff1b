// A pass of sound into another machine, as the network benchmarks measure it: the test client plays the
// signal into this machine's input sink and records the other machine's output sink, and the pass (Zelvo
// or a server's own loopback) carries it between them for a while; then the link is held for 3 s.
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QTemporaryDir>
#include <functional>
#include <optional>
#include <string>

#include "tests/SoundServers.h"

struct NET_FIGURES {
  double dLagMs = -1;  // median over probes every half second
  size_t nProbes = 0;
  size_t nCarried = 0;        // probes at which the far end follows the signal
  double dGapsPerMinute = 0;  // 10 ms blocks of silence at the far end
  double dThisCpu = 0;        // per cent of one processor, this machine's server and all it started
  double dOtherCpu = 0;
  double dPassCpu = -1;  // none when the pass runs inside the server
  double dBackMs = -1;   // from the link's return after the hold to the first sound; none when it did not come back
};

struct NET_PASS {
  const char* pszName;
  // Starts the pass; its process's id, 0 when it runs inside the server, or -1 when it could not start.
  std::function<qint64()> start;
  std::function<void()> stop;
};

// Stores Zelvo's choices in the configuration folder given and points the programs started from here at
// it: this machine's input sink's monitor into the output named, 16-bit at 48 kHz, started at once; false
// when they cannot be stored.
bool StoreNetAutoRun(const QTemporaryDir& config, const QString& strOutput);
// Zelvo, started with those choices on the sound server named (ZELVO_AUDIO_API) in the process given.
NET_PASS ZelvoPass(QProcess& process, const QString& strApi);
// PipeWire's own loopback, in the process given, from this machine's input sink into the node named by
// target as it stands when the pass starts.
NET_PASS PwLoopbackPass(QProcess& process, const QByteArray& target);

// Settles the pass for 8 s, measures nSeconds (at most 25, within the test client's recording), then
// holds the link; nullopt when the pass could not start.
std::optional<NET_FIGURES> MeasurePass(CSoundServer& thisMachine, CSoundServer& other, const std::function<void(bool)>& hold,
                                       const NET_PASS& pass, int nSeconds);

void PrintNetHeader();
void PrintNetRow(const char* pszCondition, const char* pszPass, const NET_FIGURES& figures);
// Zelvo's figures beside the peer's, on one line.
void PrintNetComparison(const char* pszCondition, const char* pszPeer, const NET_FIGURES& peer, const NET_FIGURES& zelvo);
