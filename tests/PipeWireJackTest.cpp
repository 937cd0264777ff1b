// Zelvo where PipeWire's JACK library stands in for JACK's (the test program runs under pw-jack): it
// takes its own PipeWire back end, not the JACK one, and passes sound through changes of the graph's
// quantum and rate, which the library's JACK back end cannot follow.
#include <QComboBox>
#include <QPushButton>
#include <memory>
#include <string>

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
  void TearDown() override { m_pServer.reset(); }

  std::unique_ptr<CPipeWireServer> m_pServer;
};

TEST_F(PipeWireJack, ZelvoTakesPipeWireItselfAndPassesThroughQuantumAndRateChanges) {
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
    // Other programs ask for other latencies, and another rate, while sound passes; the graph follows
    // each, and the pass goes on: exactly, whenever the graph runs at the pass's own rate.
    CPipeWireServer::SetGraphSetting("clock.allowed-rates", "[ 44100 48000 ]");
    struct CHANGE {
      const char* pszKey;
      const char* pszValue;
      bool bExact;
    };
    const CHANGE changes[] = {{"clock.force-quantum", "128", true},
                              {"clock.force-quantum", "2048", true},
                              {"clock.force-rate", "44100", false},
                              {"clock.force-rate", "48000", true},
                              {"clock.force-quantum", "256", true}};
    for (const CHANGE& change : changes) {
      SCOPED_TRACE(std::string(change.pszKey) + " " + change.pszValue);
      CPipeWireServer::SetGraphSetting(change.pszKey, change.pszValue);
      PumpFor(500);
      const size_t nFrom = client.Output().Recorded();
      if (change.bExact)
        client.ExpectSignalFrom(nFrom);
      else
        EXPECT_TRUE(PumpUntil([&] { return client.Output().FirstSound(nFrom).has_value(); }, 5000)) << "the pass stopped";
    }
    qobject_cast<QPushButton*>(Item(dlg, IDOK))->click();
    client.ExpectSilenceAfterStop();
  });
  EXPECT_FALSE(client.Spare().FirstSound(0).has_value()) << "sound reached the default sink";
  EXPECT_EQ(m_boxes.Count(), 0u);
}

}  // namespace
