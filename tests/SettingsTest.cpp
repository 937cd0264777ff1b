// The user's choices kept between runs: saved only by Quit, loaded at the next start.
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>

#include "tests/DialogTestSupport.h"

namespace {

using Settings = DialogTest;

const wchar_t kOddName[] = L"Speakers \"A\" \\ 2 \u017Dluva \u6843";

// Changes the controls, not the members, so the checks after a restart hold only if Quit takes
// each value from its control. The indeterminate AutoLoad box comes back true and is saved as
// dword 1; priority position 1 comes back named LOWEST; AutoRun is left alone.
void ChangeEverything(CZelvoDlg& dlg) {
  static_cast<CButton*>(dlg.GetDlgItem(IDC_MIN_TO_TRAY))->SetCheck(BST_CHECKED);
  static_cast<CButton*>(dlg.GetDlgItem(IDC_AUTOLOAD))->SetCheck(BST_INDETERMINATE);
  dlg.SetDlgItemText(IDC_AUTOLOAD_NAME, L"Z:\\opt\\tool \"x\".exe");
  dlg.SetDlgItemText(IDC_INPUT_DEVICE, kOddName);
  dlg.SetDlgItemText(IDC_OUTPUT_DEVICE, L"Out\\put");
  static_cast<CSliderCtrl*>(dlg.GetDlgItem(IDC_PRIORITY))->SetPos(1);
  static_cast<CSliderCtrl*>(dlg.GetDlgItem(IDC_OUTPUT_VOLUME))->SetPos(1234);
}

// A start with no settings shows the defaults, and an end without Quit still leaves the file with
// the key path's section, holding no values.
TEST_F(Settings, FirstRunUsesDefaultsAndLeavesTheKeyPath) {
  CZelvoDlg dlg;
  RunModal(dlg, [&] {
    EXPECT_FALSE(dlg.m_bMinToTray);
    EXPECT_FALSE(dlg.m_bAutoRun);
    EXPECT_FALSE(dlg.m_bAutoLoad);
    EXPECT_EQ(dlg.m_nOutputVolume, 65535);
    EXPECT_EQ(dlg.m_nPriority, 3);
    EXPECT_EQ(dlg.m_nSampleRate, -1);
    EXPECT_TRUE(dlg.m_strInputDevName.IsEmpty());
  });
  const std::optional<REG_DOCUMENT> doc = ParseRegFile(ReadSettings().toStdString());
  ASSERT_TRUE(doc.has_value());
  REG_DOCUMENT copy = *doc;
  REG_SECTION* pSection = copy.FindSection(SectionPath());
  ASSERT_NE(pSection, nullptr);
  EXPECT_TRUE(pSection->lines.empty());
}

TEST_F(Settings, QuitSavesAllNineValuesAndTheNextStartShowsThem) {
  {
    CZelvoDlg dlg;
    EXPECT_EQ(RunModal(dlg,
                       [&] {
                         ChangeEverything(dlg);
                         qobject_cast<QPushButton*>(Item(dlg, IDC_QUIT))->click();
                       }),
              IDOK);
  }
  const QString file = QString::fromUtf8(ReadSettings());
  EXPECT_TRUE(file.contains(QString::fromStdWString(L"\"InputDevName\"=\"Speakers \\\"A\\\" \\\\ 2 \u017Dluva \u6843\"\n")));
  // The default sample rate of -1, saved as a dword, is all ones.
  EXPECT_TRUE(file.contains("\"Format\"=dword:ffffffff\n"));
  EXPECT_TRUE(file.contains("\"AutoLoad\"=dword:00000001\n"));
  const char* const names[] = {"InputDevName", "OutputDevName", "MinToTray", "AutoRun",     "AutoLoad",
                               "OutputVolume", "Priority",      "Format",    "AutoLoadName"};
  // Each name must lie after the one before it; starting at 0 puts the first past the file's
  // header, and indexOf's -1 for a missing name fails the check.
  qsizetype nLast = 0;
  for (const char* pszName : names) {
    const qsizetype nAt = file.indexOf(QString("\"%1\"=").arg(pszName));
    EXPECT_GT(nAt, nLast) << pszName << " is missing or out of order";
    nLast = nAt;
  }

  CZelvoDlg dlg;
  RunModal(dlg, [&] {
    EXPECT_EQ(dlg.m_strInputDevName, CString(kOddName));
    EXPECT_EQ(dlg.m_strOutputDevName, CString(L"Out\\put"));
    EXPECT_TRUE(dlg.m_bMinToTray);
    EXPECT_FALSE(dlg.m_bAutoRun);
    EXPECT_TRUE(dlg.m_bAutoLoad);
    EXPECT_EQ(dlg.m_strAutoLoadName, CString(L"Z:\\opt\\tool \"x\".exe"));
    EXPECT_EQ(dlg.m_nOutputVolume, 1234);
    EXPECT_EQ(dlg.m_nPriority, 1);
    EXPECT_EQ(dlg.m_nSampleRate, -1);
    EXPECT_EQ(qobject_cast<QLineEdit*>(Item(dlg, IDC_PRIORITY_NAME))->text(), "LOWEST");
    EXPECT_EQ(qobject_cast<QLineEdit*>(Item(dlg, IDC_AUTOLOAD_NAME))->text(), "Z:\\opt\\tool \"x\".exe");
  });
}

// A plain file where the settings folder belongs makes the save fail; Quit must still end with
// IDOK, log the failure under "settings" and show no message box.
TEST_F(Settings, AQuitWhoseSettingsCannotBeWrittenEndsAllTheSameAndIsLogged) {
  // The settings folder cannot be made where a file stands.
  QFile blocker(QFileInfo(SettingsFile()).path());
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  const CLogRecorder log;
  CZelvoDlg dlg;
  EXPECT_EQ(RunModal(dlg, [&] { qobject_cast<QPushButton*>(Item(dlg, IDC_QUIT))->click(); }), IDOK);
  EXPECT_TRUE(CLogRecorder::Logged("settings", "the settings could not be saved in"))
      << CLogRecorder::Lines().join('\n').toStdString();
  EXPECT_EQ(m_boxes.Count(), 0u);
}

TEST_F(Settings, EscapeAfterChangesKeepsTheOldValues) {
  {
    CZelvoDlg dlg;
    // A first Quit writes a file to compare against.
    RunModal(dlg, [&] { qobject_cast<QPushButton*>(Item(dlg, IDC_QUIT))->click(); });
  }
  const QByteArray before = ReadSettings();
  {
    CZelvoDlg dlg;
    EXPECT_EQ(RunModal(dlg,
                       [&] {
                         ChangeEverything(dlg);
                         // Cancel, sent as the button's command, must end with IDCANCEL and leave
                         // the file's bytes unchanged.
                         dlg.SendMessage(WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED));
                       }),
              IDCANCEL);
  }
  EXPECT_EQ(ReadSettings(), before);
}

TEST_F(Settings, StoredValuesAreTakenWithoutLimitsAndOtherTypesAreIgnored) {
  QDir().mkpath(m_dir.path() + "/zelvo");
  QFile file(SettingsFile());
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  // Priority 9 lies past the trackbar's range and is held at 6; a string for AutoRun counts as
  // missing; MinToTray 2 counts as true; OutputVolume all ones reads as -1; the unknown hex value
  // must survive Quit's rewrite.
  file.write(QString::fromStdWString(L"Windows Registry Editor Version 5.00\n\n[" + SectionPath() +
                                     L"]\n\"Priority\"=dword:00000009\n\"AutoRun\"=\"1\"\n\"MinToTray\"=dword:00000002\n"
                                     L"\"OutputVolume\"=dword:ffffffff\n\"Extra\"=hex:00\n")
                 .toUtf8());
  file.close();
  CZelvoDlg dlg;
  RunModal(dlg, [&] {
    EXPECT_EQ(dlg.m_nPriority, 6) << "held by the trackbar after the refresh";
    EXPECT_EQ(qobject_cast<QLineEdit*>(Item(dlg, IDC_PRIORITY_NAME))->text(), "TIME_CRITICAL");
    EXPECT_FALSE(dlg.m_bAutoRun) << "a string where a number belongs counts as missing";
    EXPECT_FALSE(dlg.m_bRunning);
    EXPECT_TRUE(dlg.m_bMinToTray);
    EXPECT_EQ(dlg.m_nOutputVolume, -1);
    qobject_cast<QPushButton*>(Item(dlg, IDC_QUIT))->click();
  });
  EXPECT_TRUE(ReadSettings().contains("\"Extra\"=hex:00\n")) << "unknown values are kept";
}

TEST_F(Settings, SampleFormatIsSavedByQuitAndSelectedAtTheNextStart) {
  {
    CZelvoDlg dlg;
    RunModal(dlg, [&] {
      // Entry 2 stands for RTAUDIO_SINT24, which Quit saves as SampleFormat 4, apart from the
      // rate's Format value.
      ChooseFormat(dlg, 2);
      qobject_cast<QPushButton*>(Item(dlg, IDC_QUIT))->click();
    });
  }
  const QByteArray file = ReadSettings();
  EXPECT_TRUE(file.contains("\"Format\"=dword:ffffffff\n")) << "the rate keeps its own value";
  EXPECT_TRUE(file.contains("\"SampleFormat\"=dword:00000004\n"));

  CZelvoDlg dlg;
  RunModal(dlg, [&] {
    EXPECT_EQ(dlg.m_nFormatFlag, static_cast<UINT>(RTAUDIO_SINT24));
    EXPECT_EQ(qobject_cast<QComboBox*>(Item(dlg, IDC_SAMPLE_FORMAT))->currentIndex(), 2);
  });
}

TEST_F(Settings, StoredSampleFormatSelectsItsEntryOrTheFirst) {
  // Each stored value and the entry it must select: 2 selects entry 1 and 0x20 entry 5; an empty
  // line stores nothing, and 3, all ones, zero or a string select the first entry.
  const struct {
    const char* pszValue;
    int nEntry;
  } cases[] = {
      {"", 0},
      {"\"SampleFormat\"=dword:00000002\n", 1},
      {"\"SampleFormat\"=dword:00000020\n", 5},
      {"\"SampleFormat\"=dword:00000003\n", 0},
      {"\"SampleFormat\"=dword:ffffffff\n", 0},
      {"\"SampleFormat\"=dword:00000000\n", 0},
      {"\"SampleFormat\"=\"16\"\n", 0},
  };
  for (const auto& c : cases) {
    // Stores this case's value under the app's name before a fresh dialog starts.
    StoreSettings(QString::fromWCharArray(AfxGetApp()->m_pszAppName), c.pszValue);
    CZelvoDlg dlg;
    RunModal(dlg, [&] {
      EXPECT_EQ(qobject_cast<QComboBox*>(Item(dlg, IDC_SAMPLE_FORMAT))->currentIndex(), c.nEntry) << c.pszValue;
      // The flag in use must be the selected entry's, not the raw stored number.
      EXPECT_EQ(dlg.m_nFormatFlag, dlg.m_aFormatFlags[c.nEntry]) << c.pszValue;
    });
  }
}

}  // namespace
