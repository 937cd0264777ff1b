#include "tests/TunnelMachines.h"

#include <QThread>
#include <stdexcept>

namespace {

constexpr uint16_t kFarPort = 4713;    // where the other machine's server takes PulseAudio clients
constexpr uint16_t kLinkPort = 14713;  // the relay's end of the link

// The README's commands for the servers, with its names for the other machine, its network and its
// devices put for the test's: the link's end, the loopback, the test sinks.
README_COMMANDS TunnelCommands(CTunnelMachines::SERVERS servers) {
  README_COMMANDS commands =
      ReadmeCommands(servers == CTunnelMachines::SERVERS::PulseAudio ? "PulseAudio" : "PipeWire: PulseAudio tunnel");
  for (QStringList* pMachine : {&commands.astrOther, &commands.astrThis}) {
    for (QString& strLine : *pMachine) {
      strLine.replace("192.168.1.0/24", "127.0.0.1")
          .replace("listen=192.168.1.20", "listen=127.0.0.1")
          .replace("other-machine:4713", CTunnelMachines::kLinkAddress)
          .replace("192.168.1.20:4713", CTunnelMachines::kLinkAddress)
          .replace("alsa_output.pci-0000_00_1f.3.analog-stereo", CSoundServer::kOutSink)
          .replace("alsa_input.pci-0000_00_1f.3.analog-stereo", QString(CSoundServer::kInSink) + ".monitor");
    }
  }
  return commands;
}

// Whether the other machine's server takes PulseAudio clients on its port yet.
bool FarAnswers() { return TryTool("pactl", {"-s", QString("tcp:127.0.0.1:%1").arg(kFarPort), "info"}).has_value(); }

}  // namespace

const QString CTunnelMachines::kLinkAddress = QString("127.0.0.1:%1").arg(kLinkPort);

CTunnelMachines::CTunnelMachines(SERVERS servers) : m_commands(TunnelCommands(servers)) {
  if (m_commands.astrOther.isEmpty() || m_commands.astrThis.isEmpty())
    throw std::runtime_error("the README gives no tunnel commands");
  if (servers == SERVERS::PulseAudio) {
    QStringList astrModules;
    for (const QString& strCommand : m_commands.astrOther) astrModules.append(strCommand.section(' ', 2));
    m_pOther = std::make_unique<CPulseAudioServer>(CPulseAudioServer::FAR{astrModules});
  } else {
    m_pOther = std::make_unique<CPipeWireServer>(CPipeWireServer::FAR{});
    // Its commands run beside it, as a service of that machine would, and so again when it restarts.
    m_pOther->RunBeside(m_commands.astrOther.join('\n') + '\n');
    for (int nWaited = 0; !FarAnswers(); nWaited += 100) {
      if (nWaited >= 10000) throw std::runtime_error("the other machine's server does not take clients");
      QThread::msleep(100);
    }
  }
  m_pLink = std::make_unique<CNetRelay>(CNetRelay::PROTOCOL::Tcp, kLinkPort, kFarPort);
  if (servers == SERVERS::PulseAudio)
    m_pThis = std::make_unique<CPulseAudioServer>();
  else
    m_pThis = std::make_unique<CPipeWireServer>();
}

void CTunnelMachines::LoadTunnels() {
  for (const QString& strCommand : m_commands.astrThis) m_pThis->LoadModule(strCommand.split(' ').mid(2));
}
