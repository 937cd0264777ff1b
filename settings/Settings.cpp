// Loading the user's choices at start-up and saving them at Quit.
#include "ui/DeviceChoice.h"
#include "ui/ZelvoDlg.h"

// Integer values default to the member's current value, so an absent key leaves it unchanged;
// string values fall back to empty.
void CZelvoDlg::LoadSettings() {
  CWinApp* pApp = AfxGetApp();
  m_strInputDevName = pApp->GetProfileString(m_strSection, m_strInputDevNameValue, L"");
  m_strOutputDevName = pApp->GetProfileString(m_strSection, m_strOutputDevNameValue, L"");
  m_bMinToTray = pApp->GetProfileInt(m_strSection, m_strMinToTrayValue, m_bMinToTray) != 0;
  m_bAutoRun = pApp->GetProfileInt(m_strSection, m_strAutoRunValue, m_bAutoRun) != 0;
  m_bAutoLoad = pApp->GetProfileInt(m_strSection, m_strAutoLoadValue, m_bAutoLoad) != 0;
  m_nOutputVolume = static_cast<int>(pApp->GetProfileInt(m_strSection, m_strOutputVolumeValue, m_nOutputVolume));
  m_nPriority = static_cast<int>(pApp->GetProfileInt(m_strSection, m_strPriorityValue, m_nPriority));
  // The sample rate is read under the Format value name and the sample format under its own name;
  // SaveSettings writes the same pairs, and the two must stay matched.
  m_nSampleRate = static_cast<int>(pApp->GetProfileInt(m_strSection, m_strFormatValue, m_nSampleRate));
  m_strAutoLoadName = pApp->GetProfileString(m_strSection, m_strAutoLoadNameValue, L"");
  // A flag the format list does not hold, or none stored, leaves the first format.
  const UINT nStoredFormat = pApp->GetProfileInt(m_strSection, m_strSampleFormatValue, static_cast<int>(m_nFormatFlag));
  m_nFormatFlag = m_aFormatFlags[FindFormatEntry(m_aFormatFlags, nStoredFormat)];
}

void CZelvoDlg::SaveSettings() {
  // GatherSettings runs before any write, so what is stored is what it leaves in the members.
  GatherSettings();
  CWinApp* pApp = AfxGetApp();
  // A failed write is logged under its value name, and the remaining writes still go ahead.
  const auto check = [this](BOOL bWritten, const CString& strValue) {
    if (!bWritten) AfxLogFailure(L"settings", L"the setting " + strValue + L" could not be saved in " + m_strSection);
  };
  // The values reach the file together, or none does.
  CRegTransaction transaction;
  check(pApp->WriteProfileString(m_strSection, m_strInputDevNameValue, m_strInputDevName), m_strInputDevNameValue);
  check(pApp->WriteProfileString(m_strSection, m_strOutputDevNameValue, m_strOutputDevName), m_strOutputDevNameValue);
  // Booleans are written as 0 or 1, and LoadSettings reads any non-zero value as true.
  check(pApp->WriteProfileInt(m_strSection, m_strMinToTrayValue, m_bMinToTray), m_strMinToTrayValue);
  check(pApp->WriteProfileInt(m_strSection, m_strAutoRunValue, m_bAutoRun), m_strAutoRunValue);
  check(pApp->WriteProfileInt(m_strSection, m_strAutoLoadValue, m_bAutoLoad), m_strAutoLoadValue);
  check(pApp->WriteProfileInt(m_strSection, m_strOutputVolumeValue, m_nOutputVolume), m_strOutputVolumeValue);
  check(pApp->WriteProfileInt(m_strSection, m_strPriorityValue, m_nPriority), m_strPriorityValue);
  check(pApp->WriteProfileInt(m_strSection, m_strFormatValue, m_nSampleRate), m_strFormatValue);
  check(pApp->WriteProfileString(m_strSection, m_strAutoLoadNameValue, m_strAutoLoadName), m_strAutoLoadNameValue);
  check(pApp->WriteProfileInt(m_strSection, m_strSampleFormatValue, static_cast<int>(m_nFormatFlag)), m_strSampleFormatValue);
  // A failed commit is logged once for the whole section, apart from any per-value failures; the
  // method returns nothing either way, so its caller cannot tell whether saving worked.
  if (!transaction.Commit()) AfxLogFailure(L"settings", L"the settings could not be saved in " + m_strSection);
}
