// Filling the device, format and rate lists from the audio library, and reading the rate back.
#include <iterator>
#include <tuple>

#include "audio/StreamSetup.h"

#include "ui/DeviceChoice.h"
#include "ui/ZelvoDlg.h"

namespace {

// A list position picks m_aFormatFlags at the same position in GatherSettings and RefreshControls,
// so this order must follow that array's.
const wchar_t* const kFormatNames[] = {L"Signed 8-bit Integer",  L"Signed 16-bit Integer",   L"Signed 24-bit Integer",
                                       L"Signed 32-bit Integer", L"32-bit Normalized Float", L"64-bit Normalized Float"};

}  // namespace

void CZelvoDlg::FillDeviceLists() {
  CComboBox* pInputs = Combo(IDC_INPUT_DEVICE);
  CComboBox* pOutputs = Combo(IDC_OUTPUT_DEVICE);
  pInputs->ResetContent();
  pOutputs->ResetContent();

  // The snapshot is kept for RebuildSampleRates and handed on with each start request.
  m_pStartupDevices = std::make_shared<const std::vector<RtAudio::DeviceInfo>>(EnumerateDevices(m_audio));
  // The input map's size caps both lists, so the output map must hold at least as many entries.
  const DEVICE_LISTS lists = ChooseDeviceLists(*m_pStartupDevices, std::size(m_aInputDeviceMap));
  // The map arrays enter the tuples as pointers, so pMap[k] writes into the dialog's own arrays.
  for (auto [pList, pEntries, pMap] :
       {std::tuple{pInputs, &lists.inputs, m_aInputDeviceMap}, std::tuple{pOutputs, &lists.outputs, m_aOutputDeviceMap}}) {
    for (size_t k = 0; k < pEntries->size(); ++k) {
      pList->AddString(CString((*pEntries)[k].name.c_str()));
      pMap[k] = (*pEntries)[k].nDevice;
    }
  }
  // On an empty list this leaves nothing selected, and RebuildSampleRates then stops at its CB_ERR
  // check.
  pInputs->SetCurSel(0);
  pOutputs->SetCurSel(0);

  CComboBox* pFormats = Combo(IDC_SAMPLE_FORMAT);
  for (const wchar_t* pszName : kFormatNames) pFormats->AddString(pszName);
  pFormats->SetCurSel(0);

  Slider(IDC_OUTPUT_VOLUME)->SetRange(0, 65535, FALSE);
  // Positions 0 to 6 index m_aPriorityNames and m_aPriorityValues, which need seven entries each.
  Slider(IDC_PRIORITY)->SetRange(0, 6, FALSE);
  RebuildSampleRates();
}

void CZelvoDlg::RebuildSampleRates() {
  CComboBox* pRates = Combo(IDC_SAMPLE_RATE);
  pRates->ResetContent();
  const int nInput = Combo(IDC_INPUT_DEVICE)->GetCurSel();
  const int nOutput = Combo(IDC_OUTPUT_DEVICE)->GetCurSel();
  if (nInput == CB_ERR || nOutput == CB_ERR) return;

  std::vector<unsigned int> rates;
  // While the dialog starts up, the devices were listed moments ago; later they are asked again.
  const auto info = [&](unsigned int nDevice) {
    if (!m_pStartupDevices) return m_audio.getDeviceInfo(nDevice);
    // Throwing the library's error type lets the one catch below cover a bad number in the
    // snapshot as well as a failing query.
    if (nDevice >= m_pStartupDevices->size()) throw RtAudioError("the device number is not valid.", RtAudioError::INVALID_USE);
    return (*m_pStartupDevices)[nDevice];
  };
  // The selection is below the list's count, which ChooseDeviceLists and AddAbsentDevice keep
  // within the map's size.
  const UINT nInputDevice = m_aInputDeviceMap[nInput];
  const UINT nOutputDevice = m_aOutputDeviceMap[nOutput];
  try {
    // Example: an absent input with an output offering {44100, 48000} and a stored 48000 gives
    // {48000}; both absent gives the stored rate alone.
    if (nInputDevice == kAbsentDevice || nOutputDevice == kAbsentDevice) {
      const UINT nPresent = nInputDevice == kAbsentDevice ? nOutputDevice : nInputDevice;
      const std::vector<unsigned int> present =
          nPresent == kAbsentDevice ? std::vector<unsigned int>{} : info(nPresent).sampleRates;
      rates = RatesWithAbsentDevice(nPresent == kAbsentDevice ? nullptr : &present, m_nSampleRate);
    } else {
      rates = CommonSampleRates(info(nInputDevice).sampleRates, info(nOutputDevice).sampleRates);
    }
  } catch (const RtAudioError& error) {
    // A device that has gone offers no rates.
    AfxLogFailure(L"devices", CString(("the rates of the chosen devices could not be read: " + error.getMessage()).c_str()));
    // The list stays empty, since ResetContent already ran.
    return;
  }
  for (unsigned int nRate : rates) {
    CString strRate;
    strRate.Format(L"%d", static_cast<int>(nRate));
    pRates->AddString(strRate);
  }
  // The last entry stands until RefreshControls selects the stored rate, if the list holds it.
  if (pRates->GetCount() > 0) pRates->SetCurSel(pRates->GetCount() - 1);
}

void CZelvoDlg::OnSelchangeDevice() { RebuildSampleRates(); }

void CZelvoDlg::OnSelchangeSampleRate() {
  CComboBox* pRates = Combo(IDC_SAMPLE_RATE);
  const int nSel = pRates->GetCurSel();
  // -1 stands for no rate, which RatesWithAbsentDevice reads as no stored rate.
  m_nSampleRate = -1;
  if (nSel != CB_ERR) {
    CString strRate;
    pRates->GetLBText(nSel, strRate);
    m_nSampleRate = ReadRateText(strRate);
  }
}
