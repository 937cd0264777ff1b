// Start/Stop, and moving the settings between the fields and the controls.
#include <iterator>
#include <memory>
#include <tuple>

#include "audio/RecordSoundDirect.h"
#include "ui/DeviceChoice.h"
#include "ui/ZelvoDlg.h"

namespace {
const UINT kLockedWhileRunning[] = {IDC_OUTPUT_DEVICE, IDC_INPUT_DEVICE, IDC_SAMPLE_RATE, IDC_SAMPLE_FORMAT};
}  // namespace

void CZelvoDlg::OnStartStop() {
  if (!m_bRunning) {
    GatherSettings();
    if (m_pWorker) {
      m_pWorker->m_inputParams.deviceId = static_cast<unsigned int>(m_nInputDevice);
      m_pWorker->m_outputParams.deviceId = static_cast<unsigned int>(m_nOutputDevice);
      m_pWorker->SetStreamParameters(m_nSampleRate, m_nFormatFlag);
      ApplyWorkerPriority(m_aPriorityValues[m_nPriority]);
      // The request carries its own copy of the parameters, so that a later start cannot change
      // them while the worker is still busy with this one.
      auto pSetup = std::make_unique<STREAM_SETUP>(m_pWorker->GetStreamSetup());
      // The worker opens the devices of these names as they stand at the start, not by their place
      // in lists made earlier, which may since have changed under them.
      pSetup->inputName = ChosenDeviceName(IDC_INPUT_DEVICE);
      pSetup->outputName = ChosenDeviceName(IDC_OUTPUT_DEVICE);
      pSetup->devices = m_pStartupDevices;
      if (PostThreadMessageW(m_pWorker->m_nThreadID, WM_AUDIO_START, 0, reinterpret_cast<LPARAM>(pSetup.get())))
        pSetup.release();
      else
        AfxLogFailure(L"audio",
                      L"the start request could not be passed to the worker thread; the dialog shows Stop all the same");
    }
    m_bRunning = true;
    for (UINT nID : kLockedWhileRunning) GetDlgItem(static_cast<int>(nID))->EnableWindow(FALSE);
  } else {
    if (m_pWorker && !PostThreadMessageW(m_pWorker->m_nThreadID, WM_AUDIO_STOP, 0, 0))
      AfxLogFailure(L"audio", L"the stop request could not be passed to the worker thread");
    ApplyWorkerPriority(THREAD_PRIORITY_BELOW_NORMAL);
    m_bRunning = false;
    for (UINT nID : kLockedWhileRunning) GetDlgItem(static_cast<int>(nID))->EnableWindow(TRUE);
  }
  RefreshControls();
}

CString CZelvoDlg::ChosenDeviceName(UINT nID) const {
  // The entry whose device the list hands over: the selected one, or the first with none selected.
  const int nSel = Combo(nID)->GetCurSel();
  return EntryDeviceName(nID, nSel == CB_ERR ? 0 : nSel);
}

CString CZelvoDlg::EntryDeviceName(UINT nID, int nEntry) const {
  CComboBox* pList = Combo(nID);
  CString strText;
  if (nEntry < 0 || nEntry >= pList->GetCount()) return strText;
  pList->GetLBText(nEntry, strText);
  return CString(NameOfEntryText(strText.str(), DeviceMap(nID)[nEntry] == kAbsentDevice));
}

int CZelvoDlg::AddAbsentDevice(UINT nID, const CString& strName) {
  CComboBox* pList = Combo(nID);
  const int nEntry = pList->GetCount();
  if (nEntry >= static_cast<int>(std::size(m_aInputDeviceMap))) return CB_ERR;
  pList->AddString(CString(AbsentEntryText(strName.str())));
  DeviceMap(nID)[nEntry] = kAbsentDevice;
  return nEntry;
}

void CZelvoDlg::RefreshControls() {
  SetDlgItemText(IDOK, m_bRunning ? L"Stop" : L"Start");
  Button(IDC_MIN_TO_TRAY)->SetCheck(m_bMinToTray ? BST_CHECKED : BST_UNCHECKED);
  Button(IDC_AUTORUN)->SetCheck(m_bAutoRun ? BST_CHECKED : BST_UNCHECKED);
  Button(IDC_AUTOLOAD)->SetCheck(m_bAutoLoad ? BST_CHECKED : BST_UNCHECKED);
  SetDlgItemText(IDC_AUTOLOAD_NAME, m_strAutoLoadName);

  // A stored device that is not connected stays the choice, shown as such, rather than the first entry.
  bool bAbsentAdded = false;
  for (auto [nID, pName] : {std::pair{IDC_INPUT_DEVICE, &m_strInputDevName}, std::pair{IDC_OUTPUT_DEVICE, &m_strOutputDevName}}) {
    CComboBox* pList = Combo(nID);
    int nFound = pList->FindString(-1, *pName);
    if (nFound == CB_ERR && !pName->IsEmpty()) {
      nFound = AddAbsentDevice(nID, *pName);
      bAbsentAdded = nFound != CB_ERR;
    }
    pList->SetCurSel(nFound == CB_ERR ? 0 : nFound);
  }
  if (bAbsentAdded) RebuildSampleRates();

  Combo(IDC_SAMPLE_FORMAT)->SetCurSel(FindFormatEntry(m_aFormatFlags, m_nFormatFlag));
  Slider(IDC_OUTPUT_VOLUME)->SetPos(m_nOutputVolume);
  Slider(IDC_PRIORITY)->SetPos(m_nPriority);

  CComboBox* pRates = Combo(IDC_SAMPLE_RATE);
  for (int i = 0; i < pRates->GetCount(); ++i) {
    CString strRate;
    pRates->GetLBText(i, strRate);
    if (ReadRateText(strRate) == m_nSampleRate) {
      pRates->SetCurSel(i);
      break;
    }
  }

  m_nPriority = Slider(IDC_PRIORITY)->GetPos();
  SetDlgItemText(IDC_PRIORITY_NAME, m_aPriorityNames[m_nPriority]);
  if (m_bRunning) ApplyWorkerPriority(m_aPriorityValues[m_nPriority]);
}

void CZelvoDlg::GatherSettings() {
  m_bMinToTray = Button(IDC_MIN_TO_TRAY)->GetCheck() != BST_UNCHECKED;
  m_bAutoRun = Button(IDC_AUTORUN)->GetCheck() != BST_UNCHECKED;
  m_bAutoLoad = Button(IDC_AUTOLOAD)->GetCheck() != BST_UNCHECKED;
  GetDlgItemText(IDC_AUTOLOAD_NAME, m_strAutoLoadName);

  // A device that is not connected is gathered under its stored name, not the text that marks it.
  for (auto [nID, pDevice, pName] : {std::tuple{IDC_INPUT_DEVICE, &m_nInputDevice, &m_strInputDevName},
                                     std::tuple{IDC_OUTPUT_DEVICE, &m_nOutputDevice, &m_strOutputDevName}}) {
    const int nSel = Combo(nID)->GetCurSel();
    *pDevice = nSel == CB_ERR ? 0 : static_cast<int>(DeviceMap(nID)[nSel]);
    GetDlgItemText(static_cast<int>(nID), *pName);
    CString strEntry;
    if (nSel != CB_ERR) Combo(nID)->GetLBText(nSel, strEntry);
    if (nSel != CB_ERR && *pName == strEntry) *pName = EntryDeviceName(nID, nSel);
  }

  // With no entry selected (text typed into the list) the first format stands.
  const int nFormat = Combo(IDC_SAMPLE_FORMAT)->GetCurSel();
  m_nFormatFlag = m_aFormatFlags[nFormat == CB_ERR ? 0 : nFormat];
  m_nOutputVolume = Slider(IDC_OUTPUT_VOLUME)->GetPos();
  m_nPriority = Slider(IDC_PRIORITY)->GetPos();
  OnSelchangeSampleRate();
}
