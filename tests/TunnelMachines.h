// Two private servers of one kind that stand for two machines joined by PulseAudio's tunnels, set up by
// the README's commands for that kind on the loopback of the caller's network namespace: this machine
// reaches the other through a TCP relay of the tests' own, which can hold, delay or cut the link.
#pragma once

#include <QString>
#include <memory>

#include "tests/NetRelay.h"
#include "tests/NetworkSupport.h"
#include "tests/SoundServers.h"

class CTunnelMachines {
public:
  // The servers, and the README's part that joins two of them.
  enum class SERVERS { PulseAudio, PipeWire };
  // The relay's end of the link, which this machine's tunnels are given.
  static const QString kLinkAddress;
  // The other machine's server is started first, letting this one in by the README's commands, then
  // the relay, then this machine's server, which this process is pointed at; throws when the README
  // gives no commands or a server does not start.
  explicit CTunnelMachines(SERVERS servers = SERVERS::PulseAudio);
  CTunnelMachines(const CTunnelMachines&) = delete;
  CTunnelMachines& operator=(const CTunnelMachines&) = delete;

  CSoundServer& This() { return *m_pThis; }
  CSoundServer& Other() { return *m_pOther; }
  CNetRelay& Link() { return *m_pLink; }
  // Runs this machine's commands: the tunnels to the other machine's output sink and from its input sink.
  void LoadTunnels();

private:
  README_COMMANDS m_commands;
  std::unique_ptr<CSoundServer> m_pOther;
  std::unique_ptr<CNetRelay> m_pLink;
  std::unique_ptr<CSoundServer> m_pThis;
};
