// Start/Stop, showing and gathering the settings, and the priority trackbar, on the real dialog.
#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>
#include <atomic>
#include <chrono>
#include <thread>
#include <utility>

#include "audio/RecordSoundDirect.h"
#include "tests/DialogTestSupport.h"

namespace {

// Replaces a combo box's entries with the given texts in the given order, and an empty list leaves
// it empty. The pointer is cast without a check, so nID must name a combo box on the dialog.
void Fill(CZelvoDlg& dlg, UINT nID, std::initializer_list<const wchar_t*> entries) {
  auto* pList = static_cast<CComboBox*>(dlg.GetDlgItem(static_cast<int>(nID)));
  pList->ResetContent();
  for (const wchar_t* psz : entries) pList->AddString(psz);
}

// Reads the Qt widget behind the control rather than the dialog's wrapper, so the checks see what
// is on screen. A list with nothing chosen gives -1.
int CurSel(const CZelvoDlg& dlg, UINT nID) { return qobject_cast<QComboBox*>(Item(dlg, nID))->currentIndex(); }
QString PriorityName(const CZelvoDlg& dlg) { return qobject_cast<QLineEdit*>(Item(dlg, IDC_PRIORITY_NAME))->text(); }
// On Linux, getpriority with PRIO_PROCESS and a thread's own id gives that thread's nice value, so
// this reads the worker thread alone and not the whole test process.
int WorkerNice(const CZelvoDlg& dlg) {
  return getpriority(PRIO_PROCESS, static_cast<id_t>(AfxGetNativeThreadId(dlg.m_pWorker->m_hThread)));
}

// Takes a capability out of this thread's effective set while it lives, as for a user without it.
class CWithoutCapability {
public:
  // The capability number picks a 32-bit word and a bit within it: capability 35, for example,
  // would clear bit 3 in the second word's effective set.
  explicit CWithoutCapability(int nCapability) {
    // With a version 3 header the kernel fills both data structs, which are kept so they can be
    // written back when the object goes.
    EXPECT_EQ(syscall(SYS_capget, &m_header, m_saved), 0);
    // A copy is changed so that m_saved still holds the sets to restore.
    __user_cap_data_struct reduced[2] = {m_saved[0], m_saved[1]};
    // Only the effective bit is cleared. The permitted set keeps the capability, which is what
    // lets the destructor raise it again.
    reduced[nCapability / 32].effective &= ~(1u << (nCapability % 32));
    EXPECT_EQ(syscall(SYS_capset, &m_header, reduced), 0);
  }
  // Writes back the sets saved by the constructor, so the capability returns at scope end; the
  // result is not checked.
  ~CWithoutCapability() { syscall(SYS_capset, &m_header, m_saved); }

private:
  // A pid of 0 in the header names the calling thread, so only the test's own thread is affected.
  __user_cap_header_struct m_header{_LINUX_CAPABILITY_VERSION_3, 0};
  // Two data structs, because version 3 carries 64 capability bits; they stay zeroed until capget
  // fills them.
  __user_cap_data_struct m_saved[2]{};
};

// Drags the trackbar's handle to one end with the mouse and lets go.
void DragPriorityTo(CZelvoDlg& dlg, bool bRightEnd) {
  // The style option mirrors the slider's range and value so the style reports where it draws the
  // handle. The press below then lands on the handle and starts a drag.
  auto* pSlider = qobject_cast<QSlider*>(Item(dlg, IDC_PRIORITY));
  QStyleOptionSlider option;
  option.initFrom(pSlider);
  // The orientation is set to horizontal, so this helper suits a horizontal trackbar only.
  option.orientation = Qt::Horizontal;
  option.minimum = pSlider->minimum();
  option.maximum = pSlider->maximum();
  option.sliderPosition = option.sliderValue = pSlider->value();
  const QPoint handle = pSlider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, pSlider).center();
  // The far end is x 0 or width - 1 at the handle's height. Dragging the handle there takes the
  // value to the range's minimum or maximum.
  const QPoint end(bRightEnd ? pSlider->width() - 1 : 0, handle.y());
  QTest::mousePress(pSlider, Qt::LeftButton, {}, handle);
  // The move event is built by hand so it reports the left button as held (buttons) with no button
  // changing (button). That is what marks the move as part of the drag.
  QMouseEvent move(QEvent::MouseMove, QPointF(end), pSlider->mapToGlobal(QPointF(end)), Qt::NoButton, Qt::LeftButton,
                   Qt::NoModifier);
  QApplication::sendEvent(pSlider, &move);
  // The release at the end point is what the dialog acts on; the tests below show that key moves
  // alone change nothing.
  QTest::mouseRelease(pSlider, Qt::LeftButton, {}, end);
  PumpFor(20);  // the release notice is queued behind the release itself
}

using Controls = DialogTest;

TEST_F(Controls, RefreshSelectsStoredDevicesByPrefixAndTheRateByNumber) {
  CZelvoDlg dlg;
  RunModal(dlg, [&] {
    // Two entries begin with the stored name's letters, and the first of them, at index 0, is
    // expected to win.
    Fill(dlg, IDC_INPUT_DEVICE, {L"Speakers 2", L"Speakers", L"Mic"});
    Fill(dlg, IDC_OUTPUT_DEVICE, {L"Line", L"Phones"});
    Fill(dlg, IDC_SAMPLE_RATE, {L"8000", L"11025", L"44100"});
    static_cast<CComboBox*>(dlg.GetDlgItem(IDC_SAMPLE_RATE))->SetCurSel(0);
    // The stored name differs in case from the entries, so the match must ignore case.
    dlg.m_strInputDevName = L"speakers";
    // An empty stored name is a prefix of every entry, so the first entry, 0, is chosen.
    dlg.m_strOutputDevName = L"";
    // The rate is matched by its value, 44100, which is listed at index 2, not by position.
    dlg.m_nSampleRate = 44100;
    dlg.RefreshControls();
    EXPECT_EQ(CurSel(dlg, IDC_INPUT_DEVICE), 0) << "the earlier entry that the name begins";
    EXPECT_EQ(CurSel(dlg, IDC_OUTPUT_DEVICE), 0);
    EXPECT_EQ(CurSel(dlg, IDC_SAMPLE_RATE), 2);
    // "MIC" finds "Mic" at 2, again ignoring case.
    dlg.m_strInputDevName = L"MIC";
    dlg.m_nSampleRate = -1;
    dlg.RefreshControls();
    EXPECT_EQ(CurSel(dlg, IDC_INPUT_DEVICE), 2);
    EXPECT_EQ(CurSel(dlg, IDC_SAMPLE_RATE), 2) << "no entry is -1: the selection stays";
    // An empty input name goes back to the first input entry.
    dlg.m_strInputDevName = L"";
    dlg.RefreshControls();
    EXPECT_EQ(CurSel(dlg, IDC_INPUT_DEVICE), 0);
    // A stored rate the list does not offer leaves the last entry, which a rebuild selects.
    static_cast<CComboBox*>(dlg.GetDlgItem(IDC_SAMPLE_RATE))->SetCurSel(2);
    dlg.m_nSampleRate = 22050;
    dlg.RefreshControls();
    EXPECT_EQ(CurSel(dlg, IDC_SAMPLE_RATE), 2);
    // Gathering reads the rate back from the shown entry, so the stored 22050, which the list
    // lacks, becomes 44100.
    dlg.GatherSettings();
    EXPECT_EQ(dlg.m_nSampleRate, 44100);
  });
}

TEST_F(Controls, AStoredDeviceThatIsNotListedStaysTheChoiceMarkedAsNotConnected) {
  CZelvoDlg dlg;
  RunModal(dlg, [&] {
    Fill(dlg, IDC_INPUT_DEVICE, {L"Mic"});
    Fill(dlg, IDC_OUTPUT_DEVICE, {L"Line", L"Phones"});
    dlg.m_strInputDevName = L"Mic";
    // "Headset" is in neither output entry, so the refresh is expected to append it, marked, as a
    // third entry and select it.
    dlg.m_strOutputDevName = L"Headset";
    dlg.RefreshControls();
    auto* pOutputs = qobject_cast<QComboBox*>(Item(dlg, IDC_OUTPUT_DEVICE));
    EXPECT_EQ(pOutputs->count(), 3);
    EXPECT_EQ(pOutputs->currentText(), "Headset (not connected)");
    dlg.GatherSettings();
    EXPECT_EQ(dlg.m_strOutputDevName, L"Headset") << "the mark would be saved as the device's name";
    // Shown again after a Start or Stop, the entry is found, not added twice.
    dlg.RefreshControls();
    EXPECT_EQ(pOutputs->count(), 3);
    // The marked entry is found at index 2 and selected again.
    EXPECT_EQ(CurSel(dlg, IDC_OUTPUT_DEVICE), 2);
    // Another choice of the person's is taken as it is.
    pOutputs->setCurrentIndex(1);
    dlg.GatherSettings();
    EXPECT_EQ(dlg.m_strOutputDevName, L"Phones");
  });
}

TEST_F(Controls, StoredPriorityIsHeldWithinTheTrackbar) {
  CZelvoDlg dlg;
  RunModal(dlg, [&] {
    // Each case gives a stored value, the value the trackbar's 0 to 6 range holds it to, and that
    // position's name. 9 falls to 6, -3 rises to 0, and 2 is already in range.
    const std::tuple<int, int, const char*> cases[] = {{9, 6, "TIME_CRITICAL"}, {-3, 0, "IDLE"}, {2, 2, "BELOW_NORMAL"}};
    for (auto [nStored, nShown, pszName] : cases) {
      dlg.m_nPriority = nStored;
      dlg.RefreshControls();
      // The refresh writes the held value back into the stored setting, not only into the
      // trackbar.
      EXPECT_EQ(dlg.m_nPriority, nShown);
      EXPECT_EQ(PriorityName(dlg), pszName);
    }
  });
}

TEST_F(Controls, StartHandsTheChoicesToTheWorkerAndLocksTheLists) {
  CZelvoDlg dlg;
  RunModal(dlg, [&] {
    Fill(dlg, IDC_INPUT_DEVICE, {L"In A", L"In B"});
    Fill(dlg, IDC_OUTPUT_DEVICE, {L"Out A", L"Out B"});
    Fill(dlg, IDC_SAMPLE_RATE, {L"44100", L"48000"});
    // The maps turn list positions into device numbers, so input entry 1 reaches the worker as
    // device 7 and output entry 0 as device 3.
    dlg.m_aInputDeviceMap[1] = 7;
    dlg.m_aOutputDeviceMap[0] = 3;
    // Rate entry 1 gives the 48000 listed there, and format entry 5 is expected to give
    // RTAUDIO_FLOAT64.
    for (auto [nID, nSel] :
         {std::pair{IDC_INPUT_DEVICE, 1}, {IDC_OUTPUT_DEVICE, 0}, {IDC_SAMPLE_RATE, 1}, {IDC_SAMPLE_FORMAT, 5}})
      static_cast<CComboBox*>(dlg.GetDlgItem(static_cast<int>(nID)))->SetCurSel(nSel);
    // Trackbar position 5 is HIGHEST, which shows as a worker nice value of -10 once started.
    static_cast<CSliderCtrl*>(dlg.GetDlgItem(IDC_PRIORITY))->SetPos(5);

    // Clicking the Qt button takes the same path as a person's click, gathering the settings
    // before the worker is asked to start.
    qobject_cast<QPushButton*>(Item(dlg, IDOK))->click();
    EXPECT_TRUE(dlg.m_bRunning);
    EXPECT_EQ(qobject_cast<QPushButton*>(Item(dlg, IDOK))->text(), "Stop");
    EXPECT_EQ(dlg.m_pWorker->m_inputParams.deviceId, 7u);
    EXPECT_EQ(dlg.m_pWorker->m_outputParams.deviceId, 3u);
    EXPECT_EQ(dlg.m_pWorker->m_sampleRate, 48000u);
    EXPECT_EQ(dlg.m_pWorker->m_format, RTAUDIO_FLOAT64);
    EXPECT_EQ(dlg.m_strInputDevName, CString(L"In B"));
    EXPECT_EQ(WorkerNice(dlg), -10) << "HIGHEST";
    // While running, the lists that shape the stream are locked. The trackbar and the other
    // controls stay usable, so priority can still change mid-run.
    for (UINT nID : {IDC_INPUT_DEVICE, IDC_OUTPUT_DEVICE, IDC_SAMPLE_RATE, IDC_SAMPLE_FORMAT})
      EXPECT_FALSE(Item(dlg, nID)->isEnabled());
    for (UINT nID : {IDOK, IDC_PRIORITY, IDC_MIN_TO_TRAY, IDC_AUTORUN, IDC_AUTOLOAD, IDC_BROWSE, IDC_ABOUT, IDC_QUIT})
      EXPECT_TRUE(Item(dlg, nID)->isEnabled()) << nID;

    // The same button now stops the worker.
    qobject_cast<QPushButton*>(Item(dlg, IDOK))->click();
    EXPECT_FALSE(dlg.m_bRunning);
    EXPECT_EQ(qobject_cast<QPushButton*>(Item(dlg, IDOK))->text(), "Start");
    EXPECT_EQ(WorkerNice(dlg), 5) << "BELOW_NORMAL after a stop, whatever the setting";
    for (UINT nID : {IDC_INPUT_DEVICE, IDC_OUTPUT_DEVICE, IDC_SAMPLE_RATE, IDC_SAMPLE_FORMAT})
      EXPECT_TRUE(Item(dlg, nID)->isEnabled());
    EXPECT_EQ(CurSel(dlg, IDC_INPUT_DEVICE), 1) << "the gathered name selects the same entry again";
  });
}

TEST_F(Controls, EmptyListsStartWithDeviceZeroAndNoRate) {
  CZelvoDlg dlg;
  RunModal(dlg, [&] {
    Fill(dlg, IDC_INPUT_DEVICE, {});
    Fill(dlg, IDC_OUTPUT_DEVICE, {});
    Fill(dlg, IDC_SAMPLE_RATE, {});
    // With nothing to choose, Start falls back to device 0 in both directions and rate -1, which
    // gives a buffer of 0 frames.
    dlg.OnStartStop();
    EXPECT_EQ(dlg.m_nInputDevice, 0);
    EXPECT_EQ(dlg.m_nOutputDevice, 0);
    EXPECT_EQ(dlg.m_nSampleRate, -1);
    EXPECT_EQ(dlg.m_pWorker->m_bufferFrames, 0u);
    // The second call stops the worker again before the dialog closes.
    dlg.OnStartStop();
  });
}

TEST_F(Controls, PriorityFollowsTheMouseReleaseOnlyAndTheWorkerOnlyWhileRunning) {
  CZelvoDlg dlg;
  RunModal(dlg, [&] {
    auto* pSlider = qobject_cast<QSlider*>(Item(dlg, IDC_PRIORITY));
    // Keys move the trackbar but update nothing by themselves.
    pSlider->setFocus();
    // End takes the trackbar to its top, 6, yet the name and the stored priority keep their
    // earlier NORMAL and 3.
    QTest::keyClick(pSlider, Qt::Key_End);
    EXPECT_EQ(pSlider->value(), 6);
    EXPECT_EQ(PriorityName(dlg), "NORMAL");
    EXPECT_EQ(dlg.m_nPriority, 3);

    // Stopped: the name follows the release, the worker does not.
    const int nNiceBefore = WorkerNice(dlg);
    DragPriorityTo(dlg, false);
    EXPECT_EQ(pSlider->value(), 0);
    EXPECT_EQ(PriorityName(dlg), "IDLE");
    EXPECT_EQ(WorkerNice(dlg), nNiceBefore);

    dlg.OnStartStop();
    // Started at trackbar position 0, the worker runs under SCHED_IDLE.
    EXPECT_EQ(sched_getscheduler(AfxGetNativeThreadId(dlg.m_pWorker->m_hThread)), SCHED_IDLE);
    // While running, a release at the top (TIME_CRITICAL) moves the worker straight to SCHED_FIFO.
    DragPriorityTo(dlg, true);
    EXPECT_EQ(PriorityName(dlg), "TIME_CRITICAL");
    EXPECT_EQ(sched_getscheduler(AfxGetNativeThreadId(dlg.m_pWorker->m_hThread)), SCHED_FIFO);
    dlg.OnStartStop();
  });
}

TEST_F(Controls, APriorityTheSystemRefusesIsLoggedAndTheStartGoesOn) {
  // The recorder lives for the whole test, so lines logged during the run can be checked after it.
  const CLogRecorder log;
  CZelvoDlg dlg;
  RunModal(dlg, [&] {
    const int nNiceBefore = WorkerNice(dlg);
    {
      // The capability is missing only inside this block, so it is back before the checks and the
      // stop below.
      const CWithoutCapability withoutNice(CAP_SYS_NICE);
      static_cast<CSliderCtrl*>(dlg.GetDlgItem(IDC_PRIORITY))->SetPos(5);  // HIGHEST: only a privileged user may give it
      dlg.OnStartStop();
    }
    EXPECT_TRUE(dlg.m_bRunning);
    // The refused priority leaves the worker's nice value as it was, while the start itself goes
    // ahead.
    EXPECT_EQ(WorkerNice(dlg), nNiceBefore);
    dlg.OnStartStop();
  });
  EXPECT_TRUE(CLogRecorder::Logged("audio", "the system refused priority 2 for the worker thread"))
      << CLogRecorder::Lines().join('\n').toStdString();
}

TEST_F(Controls, AStartTheWorkerCannotBeAskedForIsLoggedAndTheDialogShowsStopAllTheSame) {
  const CLogRecorder log;
  CZelvoDlg dlg;
  RunModal(dlg, [&] {
    // A worker whose thread never ran, as when the system could not create it.
    CRecordSoundDirect absent;
    CRecordSoundDirect* pWorker = std::exchange(dlg.m_pWorker, &absent);
    dlg.OnStartStop();
    // Failing to reach the worker is only logged: the dialog still counts as running and shows
    // Stop.
    EXPECT_TRUE(dlg.m_bRunning);
    EXPECT_EQ(qobject_cast<QPushButton*>(Item(dlg, IDOK))->text(), "Stop");
    dlg.OnStartStop();
    EXPECT_FALSE(dlg.m_bRunning);
    dlg.m_pWorker = pWorker;
  });
  EXPECT_TRUE(CLogRecorder::Logged("audio", "the start request could not be passed to the worker thread"));
  EXPECT_TRUE(CLogRecorder::Logged("audio", "the stop request could not be passed to the worker thread"));
}

TEST_F(Controls, AWorkerThatDoesNotEndInTimeIsLoggedAndLeftToEndByItself) {
  const CLogRecorder log;
  // The worker's first box stays open past the time the dialog waits for the worker to end.
  std::atomic<int> nBoxes{0};
  const CBoxRecorder boxes([&](const CBoxRecorder::Box&) {
    // Only the first box sleeps, for 6 s, which is one second past the 5 s the dialog waits, as
    // its log line below says.
    if (nBoxes++ == 0) std::this_thread::sleep_for(std::chrono::seconds(6));
  });
  // The handle is kept so the worker's end can be checked after the dialog is gone.
  HANDLE hThread = nullptr;
  {
    CZelvoDlg dlg;
    // The dialog runs here only long enough to read the worker's thread handle.
    RunModal(dlg, [&] { hThread = dlg.m_pWorker->m_hThread; });
    // Two starts that fail, each with a box: once the first box is answered, the second keeps the
    // worker waiting until this thread handles events again.
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(PostThreadMessageW(dlg.m_pWorker->m_nThreadID, WM_AUDIO_START, 0, 0));
  }
  // Leaving the block destroyed the dialog, whose wait for the worker ran out while the first box
  // slept.
  EXPECT_TRUE(CLogRecorder::Logged("audio", "the worker thread did not end within 5 s"))
      << CLogRecorder::Lines().join('\n').toStdString();
  // Handling events here lets the second box be answered. The wait ends when the thread handle is
  // signalled, within 5000 ms.
  EXPECT_TRUE(PumpUntil([&] { return WaitForSingleObject(hThread, 0) == WAIT_OBJECT_0; }, 5000))
      << "the worker did not end once its boxes were answered";
  // Both start requests raised a box, so exactly 2 are counted.
  EXPECT_EQ(boxes.Count(), 2u);
}

TEST_F(Controls, FormatListWithTypedTextGivesTheFirstFormat) {
  CZelvoDlg dlg;
  RunModal(dlg, [&] {
    auto* pFormats = static_cast<CComboBox*>(dlg.GetDlgItem(IDC_SAMPLE_FORMAT));
    // Entry 4 is expected to give RTAUDIO_FLOAT32.
    pFormats->SetCurSel(4);
    dlg.GatherSettings();
    EXPECT_EQ(dlg.m_nFormatFlag, static_cast<UINT>(RTAUDIO_FLOAT32));
    // A selection of -1, as when text is typed into the list, is expected to give the first
    // format, SINT8.
    pFormats->SetCurSel(-1);
    dlg.GatherSettings();
    EXPECT_EQ(dlg.m_nFormatFlag, static_cast<UINT>(RTAUDIO_SINT8));
  });
}

// What a screen reader or voice control does: ticks a check box with its Toggle action, and finds
// every list and slider by the label beside it.
TEST_F(Controls, CheckBoxesToggledThroughTheAccessibilityInterfaceApplyTheirSetting) {
  CZelvoDlg dlg;
  RunModal(dlg, [&] {
    auto* pBox = qobject_cast<QCheckBox*>(Item(dlg, IDC_MIN_TO_TRAY));
    // The box is reached through Qt's accessibility interface, the same path an assistive tool
    // takes.
    QAccessibleInterface* pAccessible = QAccessible::queryAccessibleInterface(pBox);
    ASSERT_TRUE(pAccessible && pAccessible->actionInterface());
    const QString toggle = QAccessibleActionInterface::toggleAction();
    ASSERT_TRUE(pAccessible->actionInterface()->actionNames().contains(toggle));
    const bool bBefore = dlg.m_bMinToTray;
    // Toggling through the interface must flip the box and update the dialog's setting at once.
    pAccessible->actionInterface()->doAction(toggle);
    EXPECT_EQ(pBox->isChecked(), !bBefore);
    EXPECT_EQ(bool(dlg.m_bMinToTray), !bBefore);
    // A second toggle restores the original value, so the setting is left as it was found.
    pAccessible->actionInterface()->doAction(toggle);
    EXPECT_EQ(bool(dlg.m_bMinToTray), bBefore);

    // The program's own changes stay silent, as on Windows: the setting is not taken from them.
    static_cast<CButton*>(dlg.GetDlgItem(IDC_MIN_TO_TRAY))->SetCheck(bBefore ? BST_UNCHECKED : BST_CHECKED);
    EXPECT_EQ(bool(dlg.m_bMinToTray), bBefore);
  });
}

TEST_F(Controls, EveryListAndSliderIsNamedByTheLabelBesideIt) {
  // Each ID is paired with the name its accessibility interface must report, taken from the label
  // beside it.
  const std::pair<UINT, const char*> kNames[] = {
      {IDC_INPUT_DEVICE, "Input Device"},           {IDC_OUTPUT_DEVICE, "Output Device"},
      {IDC_SAMPLE_RATE, "Supported Sampling Rate"}, {IDC_SAMPLE_FORMAT, "Sampling Format"},
      {IDC_PRIORITY, "Background Thread Priority"}, {IDC_OUTPUT_VOLUME, "Output Volume"},
  };
  CZelvoDlg dlg;
  RunModal(dlg, [&] {
    for (const auto& [nID, pszName] : kNames) {
      // The name is read from the accessibility interface, as a screen reader reads it.
      QAccessibleInterface* pAccessible = QAccessible::queryAccessibleInterface(Item(dlg, nID));
      ASSERT_TRUE(pAccessible) << nID;
      EXPECT_EQ(pAccessible->text(QAccessible::Name), QString(pszName)) << nID;
    }
  });
}

}  // namespace
