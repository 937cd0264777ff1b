#include "tests/RtpMachines.h"

#include <stdexcept>
#include <utility>

#include "tests/NetworkSupport.h"

namespace {

// The addresses in host order.
constexpr in_addr_t kThisHost = 0x7f000003;
constexpr in_addr_t kOtherHost = 0x7f000002;
// The RTP streams' ports each way, as the README gives them, and the announcements'.
constexpr uint16_t kToOtherPort = 46000;
constexpr uint16_t kToThisPort = 46002;
constexpr uint16_t kAnnouncePort = 9875;
// This machine's receiver waits for announcements at a port of its own, as on one loopback the other
// machine's receiver has the README's.
constexpr uint16_t kThisAnnouncePort = 9876;

// The README's PipeWire commands for one machine, as one script, with its addresses put for the test's
// and the port of announcements to this machine for the test's.
QString RtpScript(const QStringList& astrLines, bool bThisMachine) {
  QStringList astrScript;
  for (QString strLine : astrLines) {
    strLine.replace("192.168.1.10", CRtpMachines::kThisAddress).replace("192.168.1.20", CRtpMachines::kOtherAddress);
    if (strLine.contains(bThisMachine ? "module-rtp-source" : "module-rtp-sink"))
      strLine.replace(QString("sap.port = %1").arg(kAnnouncePort), QString("sap.port = %1").arg(kThisAnnouncePort));
    astrScript.append(strLine);
  }
  return astrScript.join('\n') + '\n';
}

}  // namespace

CRtpMachines::CRtpMachines() {
  const README_COMMANDS commands = ReadmeCommands("PipeWire: RTP");
  if (commands.astrOther.isEmpty() || commands.astrThis.isEmpty())
    throw std::runtime_error("the README gives no PipeWire commands");
  // Each stream and its announcements pass through a relay at the receiving machine's address.
  for (const auto& [nPort, nAddress] : {std::pair{kToOtherPort, kOtherHost}, std::pair{kAnnouncePort, kOtherHost},
                                        std::pair{kToThisPort, kThisHost}, std::pair{kThisAnnouncePort, kThisHost}})
    m_apRelays.push_back(std::make_unique<CNetRelay>(CNetRelay::PROTOCOL::Udp, nPort, nPort, nAddress));
  m_pOther = std::make_unique<CPipeWireServer>(CPipeWireServer::FAR{});
  // Chosen before its sender starts, as that machine's user would have.
  m_pOther->RunBeside(QString("pactl set-default-sink %1 && pactl set-default-source %2.monitor\n")
                          .arg(CSoundServer::kOutSink, CSoundServer::kInSink) +
                      RtpScript(commands.astrOther, false));
  m_pThis = std::make_unique<CPipeWireServer>();
  m_pThis->RunBeside(RtpScript(commands.astrThis, true));
}

void CRtpMachines::SetHeld(bool bHeld) {
  for (const auto& pRelay : m_apRelays) pRelay->SetHeld(bHeld);
}

void CRtpMachines::SetDelay(double dDelayMs, double dJitterMs) {
  for (const auto& pRelay : m_apRelays) pRelay->SetDelay(dDelayMs, dJitterMs);
}

void CRtpMachines::SetLoss(double dShare) {
  for (const auto& pRelay : m_apRelays) pRelay->SetLoss(dShare);
}
