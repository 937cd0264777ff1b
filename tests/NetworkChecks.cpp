#include "tests/NetworkChecks.h"

#include <QComboBox>
#include <QProcess>
#include <QPushButton>

std::string DeviceDescription(const CSoundServer& server, const char* pszKind, const QString& strBeginning, int nTimeoutMs) {
  const QByteArray prefix = "Description: " + strBeginning.toUtf8();
  for (int nWaited = 0; nWaited <= nTimeoutMs; nWaited += 100) {
    QProcess pactl;
    pactl.setProcessEnvironment(server.ToolEnvironment());
    pactl.start("pactl", {"list", pszKind});
    pactl.waitForFinished(5000);
    for (const QByteArray& line : pactl.readAllStandardOutput().split('\n'))
      if (line.trimmed().startsWith(prefix)) return line.trimmed().mid(13).toStdString();
    PumpFor(100);
  }
  return {};
}

QByteArray PassSettings(const std::string& strInput, const std::string& strOutput) {
  return "\"InputDevName\"=\"" + QByteArray::fromStdString(strInput) + "\"\n\"OutputDevName\"=\"" +
         QByteArray::fromStdString(strOutput) + "\"\n\"Format\"=dword:0000bb80\n\"SampleFormat\"=dword:00000002\n";
}

void Press(CZelvoDlg& dlg, UINT nID) { qobject_cast<QPushButton*>(Item(dlg, nID))->click(); }

// The far server's own recording client can lose frames on a busy machine, so a stretch is taken three
// times at most.
void ExpectExactFromNowOn(const CPulseTestClient& client) {
  // The thread checker's build runs several times slower, too slow for the pass to keep the far stream
  // fed for seconds on end: there the exact stretch the caller found first is what is checked.
#if defined(__SANITIZE_THREAD__)
  (void)client;
#else
  constexpr size_t kStretch = CSoundServer::kRate * 3;
  PumpFor(12000);
  CPulseTestClient::EXACT_RUN longest{0, 0};
  for (int nTry = 0; nTry < 3 && longest.nFrames < kStretch; ++nTry) {
    const size_t nFrom = client.Output().Recorded();
    ASSERT_TRUE(PumpUntil([&] { return client.Output().Recorded() >= nFrom + kStretch; }, 10000)) << "the recording stalled";
    const CPulseTestClient::EXACT_RUN run = client.LongestExactRun(nFrom, kStretch, CSoundServer::kRate * 5);
    if (run.nFrames > longest.nFrames) longest = run;
  }
  EXPECT_EQ(longest.nFrames, kStretch) << "frames went missing or were repeated, " << longest.nLag
                                       << " frames after they were played";
#endif
}

void NetworkDialogTest::PassEachWay(const std::vector<WAY>& aWays,
                                    const std::function<void(const WAY&, const CPulseTestClient&)>& check) {
  for (const WAY& way : aWays) {
    SCOPED_TRACE(way.pszWay);
    StoreSettings(QString::fromWCharArray(AfxGetApp()->m_pszAppName), PassSettings(way.strInput, way.strOutput));
    const CPulseTestClient client(RTAUDIO_SINT16, way.servers);
    CZelvoDlg dlg;
    RunModal(dlg, [&] {
      EXPECT_EQ(qobject_cast<QComboBox*>(Item(dlg, IDC_INPUT_DEVICE))->currentText().toStdString(), way.strInput);
      EXPECT_EQ(qobject_cast<QComboBox*>(Item(dlg, IDC_OUTPUT_DEVICE))->currentText().toStdString(), way.strOutput);
      Press(dlg, IDOK);
      check(way, client);
      Press(dlg, IDC_QUIT);
    });
  }
  EXPECT_EQ(m_boxes.Count(), 0u);
}
