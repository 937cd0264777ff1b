// The whole program with real sound: the dialog's lists, Start and Stop, and the start at start-up.
#include <sys/resource.h>

#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <memory>

#include "audio/RecordSoundDirect.h"
#include "tests/DialogTestSupport.h"
#include "tests/JackFixture.h"
#include "tests/SoundTestSupport.h"

namespace {

class DialogSound : public DialogTest, protected CJackRig {
protected:
  void SetUp() override {
    DialogTest::SetUp();
    StartJack();
  }
  void TearDown() override { StopJack(); }

  // The test client as input and output, and a format.
  static void ChooseTestClient(CZelvoDlg& dlg, int nFormat) { ChooseDeviceAndFormat(dlg, L"zelvotest", nFormat); }
  static void Press(CZelvoDlg& dlg, UINT nID) { qobject_cast<QPushButton*>(Item(dlg, nID))->click(); }
};

TEST_F(DialogSound, TestClientIsListedAndStartPassesItsSignalUntilStop) {
  CZelvoDlg dlg;
  RunModal(dlg, [&] {
    ChooseEntry(dlg, IDC_INPUT_DEVICE, L"zelvotest");
    ChooseEntry(dlg, IDC_OUTPUT_DEVICE, L"zelvotest");
    auto* pRates = qobject_cast<QComboBox*>(Item(dlg, IDC_SAMPLE_RATE));
    ASSERT_EQ(pRates->count(), 1);
    EXPECT_EQ(pRates->currentText(), "48000");
    ChooseFormat(dlg, 4);
    Press(dlg, IDOK);
    EXPECT_EQ(qobject_cast<QPushButton*>(Item(dlg, IDOK))->text(), "Stop");
    for (UINT nID : {IDC_INPUT_DEVICE, IDC_OUTPUT_DEVICE, IDC_SAMPLE_RATE, IDC_SAMPLE_FORMAT})
      EXPECT_FALSE(Item(dlg, nID)->isEnabled());
    ExpectSignalFrom(*m_pClient, 0, 0.0f);

    // The top priority, read back from the system, while sound passes.
    dlg.m_nPriority = 6;
    dlg.RefreshControls();
    EXPECT_EQ(sched_getscheduler(AfxGetNativeThreadId(dlg.m_pWorker->m_hThread)), SCHED_FIFO);

    Press(dlg, IDOK);
    EXPECT_EQ(qobject_cast<QPushButton*>(Item(dlg, IDOK))->text(), "Start");
    for (UINT nID : {IDC_INPUT_DEVICE, IDC_OUTPUT_DEVICE, IDC_SAMPLE_RATE, IDC_SAMPLE_FORMAT})
      EXPECT_TRUE(Item(dlg, nID)->isEnabled());
    ExpectSilenceAfterStop(*m_pClient);
  });
  EXPECT_EQ(m_boxes.Count(), 0u);
}

TEST_F(DialogSound, EnterStartsThePass) {
  CZelvoDlg dlg;
  RunModal(dlg, [&] {
    ChooseTestClient(dlg, 1);
    QWidget* pFocus = Item(dlg, IDC_AUTORUN);
    pFocus->setFocus();
    QTest::keyClick(pFocus, Qt::Key_Return);
    ExpectSignalFrom(*m_pClient, 0, FormatTolerance(RTAUDIO_SINT16));
    QTest::keyClick(pFocus, Qt::Key_Return);
    ExpectSilenceAfterStop(*m_pClient);
  });
  EXPECT_EQ(m_boxes.Count(), 0u);
}

TEST_F(DialogSound, QuickStopStartWithFormatChangesNeverCorruptsTheStream) {
  CZelvoDlg dlg;
  RunModal(dlg, [&] {
    ChooseTestClient(dlg, 0);
    Press(dlg, IDOK);
    ASSERT_TRUE(PumpUntil([&] { return m_pClient->FirstSound(0).has_value(); }, 5000));
    for (int nFormat : {5, 2, 3, 4}) {
      Press(dlg, IDOK);
      ChooseFormat(dlg, nFormat);
      Press(dlg, IDOK);
    }
    // The requests run one after another; the last stream is float32 and comes back bit for bit.
    PumpFor(2500);
    ExpectSignalFrom(*m_pClient, m_pClient->Recorded(), 0.0f);
    Press(dlg, IDOK);
  });
  EXPECT_EQ(m_boxes.Count(), 0u);
}

TEST_F(DialogSound, StartsPassingAtStartUpFromTheStoredSettings) {
  StoreSettings("Zelvo",
                "\"InputDevName\"=\"zelvotest\"\n\"OutputDevName\"=\"zelvotest\"\n"
                "\"Format\"=dword:0000bb80\n\"AutoRun\"=dword:00000001\n");

  QProcess zelvo;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "offscreen");
  zelvo.setProcessEnvironment(env);
  zelvo.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  const size_t nFrom = m_pClient->Recorded();
  QElapsedTimer timer;
  timer.start();
  zelvo.start(ZELVO_PROGRAM, {});
  ASSERT_TRUE(zelvo.waitForStarted());
  std::optional<size_t> first;
  ASSERT_TRUE(PumpUntil([&] { return (first = m_pClient->FirstSound(nFrom)).has_value(); }, 10000)) << "nothing came back";
  const qint64 nMs = timer.elapsed();
  RecordProperty("start_to_first_frame_ms", static_cast<int>(nMs));
  std::printf("Zelvo: process start to first frame passed back: %lld ms\n", static_cast<long long>(nMs));
  // Signed 8-bit, the format every run starts with.
  EXPECT_TRUE(m_pClient->FindLagInSomeStretch(*first + 2 * CJackServer::kPeriod, FormatTolerance(RTAUDIO_SINT8)).has_value());
  // Ended as at log-out: the program closes its dialog, stops the pass and exits cleanly.
  zelvo.terminate();
  ASSERT_TRUE(zelvo.waitForFinished(10000));
  EXPECT_EQ(zelvo.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(zelvo.exitCode(), 0);
  ExpectSilenceAfterStop(*m_pClient);
}

// The client whose ports the pass is linked to leaves and registers again under its name: the stream
// stays open meanwhile, the loss is told once, and the ports are linked again by themselves. Meanwhile
// the program opens no client of its own: libjack can hang a process that closes a client while
// another comes or goes, which is just when this happens.
TEST_F(DialogSound, AClientThatLeavesAndRegistersAgainIsLinkedAgain) {
  const CLogRecorder log;
  CZelvoDlg dlg;
  RunModal(dlg, [&] {
    ChooseTestClient(dlg, 4);
    Press(dlg, IDOK);
    ExpectSignalFrom(*m_pClient, 0, 0.0f);
    const CClientCounter counter;
    m_pClient.reset();
    ASSERT_TRUE(PumpUntil([&] { return m_boxes.Count() == 1; }, 5000)) << "the loss was not reported";
    EXPECT_NE(m_boxes.Boxes()[0].text.find(L"is no longer available"), std::wstring::npos);
    m_pClient = std::make_unique<CTestClient>();
    ExpectSignalFrom(*m_pClient, 0, 0.0f);
    EXPECT_TRUE(CLogRecorder::Logged("audio", "the devices are back: sound passes again"));
    EXPECT_EQ(counter.Joined(), std::vector<std::string>{CTestClient::kName});
    Press(dlg, IDOK);
    ExpectSilenceAfterStop(*m_pClient);
  });
  EXPECT_EQ(m_boxes.Count(), 1u);
}

// A return that comes as Stop is pressed, again and again: the pass ends stopped, linked to nothing.
TEST_F(DialogSound, AReturnRacingAStopLeavesThePassStopped) {
  CZelvoDlg dlg;
  RunModal(dlg, [&] {
    ChooseTestClient(dlg, 4);
    for (size_t i = 1; i <= 10; ++i) {
      Press(dlg, IDOK);
      ASSERT_TRUE(PumpUntil([&] { return m_pClient->IsConnected(); }, 5000)) << "the pass did not start, round " << i;
      m_pClient.reset();
      ASSERT_TRUE(PumpUntil([&] { return m_boxes.Count() == i; }, 5000)) << "the loss was not reported, round " << i;
      m_pClient = std::make_unique<CTestClient>();
      Press(dlg, IDOK);
      // The stream stopped is closed before the next start, so that only a link the new pass makes counts.
      ASSERT_TRUE(PumpUntil([&] { return !m_pClient->SeesClient("Zelvo-"); }, 5000)) << "the pass did not stop, round " << i;
    }
    PumpFor(1000);
    EXPECT_FALSE(m_pClient->IsConnected()) << "a return after Stop linked the pass again";
    EXPECT_EQ(qobject_cast<QPushButton*>(Item(dlg, IDOK))->text(), "Start");
  });
  // Each box tells of the client's leaving, never of the library's listing that raced it.
  for (const auto& box : m_boxes.Boxes())
    EXPECT_NE(box.text.find(L"\"zelvotest\" is no longer available"), std::wstring::npos)
        << QString::fromStdWString(box.text).toStdString();
}

// The device a list shows is the one Start opens, whatever happened to the server's devices since the
// list was made.
class DialogDevicesChange : public DialogSound {
protected:
  void SetUp() override {
    DialogTest::SetUp();
    m_pServer = std::make_unique<CJackServer>();
    // Listed before the test client, so that its going moves the test client up one place.
    m_pProbe = std::make_unique<CTestClient>(CJackServer::kRate, "probe");
    m_pClient = std::make_unique<CTestClient>();
  }
  void TearDown() override {
    m_pIntruder.reset();
    m_pProbe.reset();
    StopJack();
  }
  // The probe leaves and another client takes its place at the end of the server's list.
  void ReplaceProbe() {
    m_pProbe.reset();
    m_pIntruder = std::make_unique<CTestClient>(CJackServer::kRate, "intruder");
  }

  std::unique_ptr<CTestClient> m_pProbe;
  std::unique_ptr<CTestClient> m_pIntruder;
};

TEST_F(DialogDevicesChange, StartOpensTheChosenNameAfterItsPlaceInTheListChanged) {
  CZelvoDlg dlg;
  RunModal(dlg, [&] {
    ChooseTestClient(dlg, 4);
    ReplaceProbe();
    Press(dlg, IDOK);
    ExpectSignalFrom(*m_pClient, m_pClient->Recorded(), 0.0f);
    EXPECT_FALSE(m_pIntruder->IsConnected());
    Press(dlg, IDOK);
    ExpectSilenceAfterStop(*m_pClient);
  });
  EXPECT_EQ(m_boxes.Count(), 0u);
}

TEST_F(DialogDevicesChange, StartRefusesAChosenDeviceThatIsGoneAndNamesIt) {
  CZelvoDlg dlg;
  RunModal(dlg, [&] {
    ChooseEntry(dlg, IDC_INPUT_DEVICE, L"probe");
    ChooseEntry(dlg, IDC_OUTPUT_DEVICE, L"zelvotest");
    ChooseFormat(dlg, 4);
    ReplaceProbe();
    Press(dlg, IDOK);
    ASSERT_TRUE(PumpUntil([&] { return m_boxes.Count() == 1; }, 5000)) << "the failed start was not reported";
    EXPECT_EQ(m_boxes.Boxes()[0].text, L"DIRECTPLAY: the input device \"probe\" is not available.");
    EXPECT_FALSE(m_pIntruder->IsConnected());
    EXPECT_FALSE(m_pClient->IsConnected());
    Press(dlg, IDOK);
  });
  EXPECT_EQ(m_boxes.Count(), 1u);
}

TEST_F(DialogDevicesChange, ADeviceThatCanNoLongerBeQueriedOffersNoRatesAndIsLogged) {
  const CLogRecorder log;
  CZelvoDlg dlg;
  RunModal(dlg, [&] {
    ChooseEntry(dlg, IDC_INPUT_DEVICE, L"probe");
    ChooseEntry(dlg, IDC_OUTPUT_DEVICE, L"zelvotest");
    // The probe leaves: the test client, last in the server's list, now stands past its end.
    m_pProbe.reset();
    ChooseEntry(dlg, IDC_INPUT_DEVICE, L"probe");
    EXPECT_EQ(qobject_cast<QComboBox*>(Item(dlg, IDC_SAMPLE_RATE))->count(), 0);
  });
  EXPECT_TRUE(CLogRecorder::Logged("devices", "the rates of the chosen devices could not be read"))
      << CLogRecorder::Lines().join('\n').toStdString();
  EXPECT_EQ(m_boxes.Count(), 0u);
}

TEST_F(DialogSound, PassComesBackByItselfOnceTheServerIsBackAfterDying) {
  CZelvoDlg dlg;
  RunModal(dlg, [&] {
    ChooseTestClient(dlg, 4);
    Press(dlg, IDOK);
    ExpectSignalFrom(*m_pClient, 0, 0.0f);
    m_pServer->Kill();
    PumpFor(1500);
    StopJack();
    StartJack();
    ASSERT_TRUE(PumpUntil([&] { return m_boxes.Count() == 1; }, 5000)) << "the loss was not reported";
    EXPECT_NE(m_boxes.Boxes()[0].text.find(L"JACK server"), std::wstring::npos);
    ExpectSignalFrom(*m_pClient, 0, 0.0f);
    EXPECT_EQ(qobject_cast<QPushButton*>(Item(dlg, IDOK))->text(), "Stop");
    Press(dlg, IDOK);
    ExpectSilenceAfterStop(*m_pClient);
  });
  EXPECT_EQ(m_boxes.Count(), 1u);
}

}  // namespace
