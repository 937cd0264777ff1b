// Zelvo on PipeWire's own JACK library (the test program runs under pw-jack), whose port order differs
// from the JACK server's: Start connects the chosen input and output, and nothing else.
#include <jack/jack.h>

#include <QComboBox>
#include <QProcess>
#include <QPushButton>
#include <memory>
#include <string>
#include <vector>

#include "tests/DialogTestSupport.h"
#include "tests/PulseTestClient.h"
#include "tests/SoundServers.h"

namespace {

class PipeWireJack : public DialogTest {
protected:
  void SetUp() override {
    DialogTest::SetUp();
    m_pServer = std::make_unique<CPipeWireServer>();
    m_environment.Set("PIPEWIRE_RUNTIME_DIR", m_pServer->RuntimeDir());
    // The library's JACK back end cannot follow a change of the server's buffer size, and PipeWire
    // changes it as clients come and go unless it is held at one size.
    ASSERT_EQ(QProcess::execute("pw-metadata", {"-n", "settings", "0", "clock.force-quantum", "2048"}), 0);
  }
  void TearDown() override { m_pServer.reset(); }

  std::unique_ptr<CSoundServer> m_pServer;
  CScopedEnvironment m_environment;
};

// Every connection of each port of Zelvo's JACK client, as "own port -> other port".
std::vector<std::string> ZelvoConnections() {
  std::vector<std::string> connections;
  jack_client_t* pClient = jack_client_open("zelvocheck", JackNoStartServer, nullptr);
  if (!pClient) return connections;
  const char** ppPorts = jack_get_ports(pClient, "^Zelvo-", JACK_DEFAULT_AUDIO_TYPE, 0);
  for (const char** pp = ppPorts; pp && *pp; ++pp) {
    const char** ppOthers = jack_port_get_all_connections(pClient, jack_port_by_name(pClient, *pp));
    for (const char** ppOther = ppOthers; ppOther && *ppOther; ++ppOther)
      connections.push_back(std::string(*pp) + " -> " + *ppOther);
    jack_free(ppOthers);
  }
  jack_free(ppPorts);
  jack_client_close(pClient);
  return connections;
}

TEST_F(PipeWireJack, StartConnectsTheChosenInputAndOutputAndNeverItsOwnOutput) {
  StoreSettings(QString::fromWCharArray(AfxGetApp()->m_pszAppName), QByteArray("\"InputDevName\"=\"") + CSoundServer::kInSink +
                                                                        "\"\n\"OutputDevName\"=\"" + CSoundServer::kOutSink +
                                                                        "\"\n\"Format\"=dword:0000bb80\n");
  const CPulseTestClient client(RTAUDIO_FLOAT32);
  CZelvoDlg dlg;
  RunModal(dlg, [&] {
    ASSERT_EQ(dlg.m_audio.getCurrentApi(), RtAudio::UNIX_JACK) << "not on a JACK library: run the test under pw-jack";
    EXPECT_EQ(qobject_cast<QComboBox*>(Item(dlg, IDC_INPUT_DEVICE))->currentText().toStdString(), CSoundServer::kInSink);
    EXPECT_EQ(qobject_cast<QComboBox*>(Item(dlg, IDC_OUTPUT_DEVICE))->currentText().toStdString(), CSoundServer::kOutSink);
    ChooseFormat(dlg, 4);
    qobject_cast<QPushButton*>(Item(dlg, IDOK))->click();
    // Two periods exactly are proof enough that the chosen input came through; the sanitizer builds
    // are too slow for longer runs without a dropout.
    client.ExpectSignalFrom(0, 4096);
    const std::vector<std::string> connections = ZelvoConnections();
    EXPECT_EQ(connections.size(), 4u);
    for (const std::string& connection : connections) {
      const bool bFromInput = connection.find(":inport ") != std::string::npos &&
                              connection.find(std::string(" -> ") + CSoundServer::kInSink + ":") != std::string::npos;
      const bool bToOutput = connection.find(":outport ") != std::string::npos &&
                             connection.find(std::string(" -> ") + CSoundServer::kOutSink + ":") != std::string::npos;
      EXPECT_TRUE(bFromInput || bToOutput) << connection;
    }
    qobject_cast<QPushButton*>(Item(dlg, IDOK))->click();
    client.ExpectSilenceAfterStop();
  });
  EXPECT_FALSE(client.Spare().FirstSound(0).has_value()) << "sound reached the default sink";
  EXPECT_EQ(m_boxes.Count(), 0u);
}

}  // namespace
