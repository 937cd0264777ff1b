#include "tests/TunnelMachines.h"

#include <stdexcept>

namespace {

constexpr uint16_t kFarPort = 4713;    // where the other machine's PulseAudio server takes clients
constexpr uint16_t kLinkPort = 14713;  // the relay's end of the link

// The README's PulseAudio commands, with its names for the other machine, its network and its devices put
// for the test's: the link's end, the loopback, the test sinks.
README_COMMANDS PulseAudioCommands() {
  README_COMMANDS commands = ReadmeCommands("PulseAudio");
  for (QStringList* pMachine : {&commands.astrOther, &commands.astrThis}) {
    for (QString& strLine : *pMachine) {
      strLine.replace("192.168.1.0/24", "127.0.0.1")
          .replace("other-machine:4713", CTunnelMachines::kLinkAddress)
          .replace("alsa_output.pci-0000_00_1f.3.analog-stereo", CSoundServer::kOutSink)
          .replace("alsa_input.pci-0000_00_1f.3.analog-stereo", QString(CSoundServer::kInSink) + ".monitor");
    }
  }
  return commands;
}

}  // namespace

const QString CTunnelMachines::kLinkAddress = QString("127.0.0.1:%1").arg(kLinkPort);

CTunnelMachines::CTunnelMachines() : m_commands(PulseAudioCommands()) {
  if (m_commands.astrOther.isEmpty() || m_commands.astrThis.isEmpty())
    throw std::runtime_error("the README gives no PulseAudio commands");
  QStringList astrModules;
  for (const QString& strCommand : m_commands.astrOther) astrModules.append(strCommand.section(' ', 2));
  m_pOther = std::make_unique<CPulseAudioServer>(CPulseAudioServer::FAR{astrModules});
  m_pLink = std::make_unique<CNetRelay>(CNetRelay::PROTOCOL::Tcp, kLinkPort, kFarPort);
  m_pThis = std::make_unique<CPulseAudioServer>();
}

void CTunnelMachines::LoadTunnels() {
  for (const QString& strCommand : m_commands.astrThis) m_pThis->LoadModule(strCommand.split(' ').mid(2));
}
