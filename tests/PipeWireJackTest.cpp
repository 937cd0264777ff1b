// Zelvo where PipeWire's JACK library stands in for JACK's (the test program runs under pw-jack): it
// takes its own PipeWire back end, not the JACK one, and passes sound exactly through changes of the
// graph's quantum, which the library's JACK back end cannot follow.
#include <QComboBox>
#include <QPushButton>
#include <memory>

#include "tests/DialogTestSupport.h"
#include "tests/PulseTestClient.h"
#include "tests/SoundServers.h"

namespace {

class PipeWireJack : public DialogTest {
protected:
  void SetUp() override {
    DialogTest::SetUp();
    m_pServer = std::make_unique<CPipeWireServer>();
  }
  void TearDown() override {
    CPipeWireServer::SetGraphSetting("clock.force-quantum", "0");
    m_pServer.reset();
  }

  std::unique_ptr<CPipeWireServer> m_pServer;
};

TEST_F(PipeWireJack, ZelvoTakesPipeWireItselfAndPassesExactlyThroughQuantumChanges) {
  ASSERT_FALSE(qgetenv("LD_LIBRARY_PATH").isEmpty()) << "run the test under pw-jack";
  StoreSettings(QString::fromWCharArray(AfxGetApp()->m_pszAppName),
                QByteArray("\"InputDevName\"=\"Monitor of ") + CSoundServer::kInSink + "\"\n\"OutputDevName\"=\"" +
                    CSoundServer::kOutSink + "\"\n\"Format\"=dword:0000bb80\n");
  const CPulseTestClient client(RTAUDIO_FLOAT32);
  CZelvoDlg dlg;
  RunModal(dlg, [&] {
    ASSERT_EQ(dlg.m_audio.getCurrentApi(), AUDIO_API::PipeWire);
    ChooseFormat(dlg, 4);
    qobject_cast<QPushButton*>(Item(dlg, IDOK))->click();
    client.ExpectSignalFrom(0);
    // Another program asks for other latencies while sound passes; the graph follows each.
    for (const char* pszQuantum : {"128", "2048", "256"}) {
      SCOPED_TRACE(pszQuantum);
      CPipeWireServer::SetGraphSetting("clock.force-quantum", pszQuantum);
      PumpFor(500);
      client.ExpectSignalFrom(client.Output().Recorded());
    }
    qobject_cast<QPushButton*>(Item(dlg, IDOK))->click();
    client.ExpectSilenceAfterStop();
  });
  EXPECT_FALSE(client.Spare().FirstSound(0).has_value()) << "sound reached the default sink";
  EXPECT_EQ(m_boxes.Count(), 0u);
}

}  // namespace
