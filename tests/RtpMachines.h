// Two private PipeWire servers that stand for two machines joined by RTP, each running the README's
// PipeWire commands, on the loopback of the caller's network namespace. The machines go by addresses of
// their own in the loopback's range, where relays of the tests' own listen; each relay passes on to the
// receiver behind it, which takes its port on every address, and can hold, delay or lose what passes.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tests/NetRelay.h"
#include "tests/SoundServers.h"

class CRtpMachines {
public:
  // This machine's address, and the other's, as the commands are given them.
  static constexpr const char* kThisAddress = "127.0.0.3";
  static constexpr const char* kOtherAddress = "127.0.0.2";
  // The other machine's server is started first, then this one, which this process is pointed at; throws
  // when the README gives no commands or a server does not start. The other machine's default output is
  // its output sink, which its receiver plays into, and its default input its input sink's monitor,
  // which its sender takes.
  CRtpMachines();
  CRtpMachines(const CRtpMachines&) = delete;
  CRtpMachines& operator=(const CRtpMachines&) = delete;

  CPipeWireServer& This() { return *m_pThis; }
  CPipeWireServer& Other() { return *m_pOther; }
  void SetHeld(bool bHeld);
  void SetDelay(double dDelayMs, double dJitterMs);
  void SetLoss(double dShare);

private:
  std::vector<std::unique_ptr<CNetRelay>> m_apRelays;
  std::unique_ptr<CPipeWireServer> m_pOther;
  std::unique_ptr<CPipeWireServer> m_pThis;
};
