// Reads and writes the registry file from a separate process, for the tests of what several processes
// see of it.
//   reg_writer values PREFIX COUNT    sets PREFIX0..PREFIX<COUNT-1> to 0..COUNT-1, one change each
//   reg_writer big PREFIX COUNT       sets PREFIX0..PREFIX<COUNT-1> to long strings, over and over until killed
//   reg_writer save TAG COUNT [AT]    saves COUNT sets of the dialog's nine settings through the profile
//                                     (forever when 0), each in one transaction, the first at AT
//                                     (milliseconds since the epoch). Every value of set n is TAG * 100000
//                                     + n, the strings as decimal text.
//   reg_writer load                   prints the nine settings as the profile reads them, one NAME=VALUE a
//                                     line, then tries to save a set and prints whether it could
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/App.h"
#include "platform/Registry.h"

namespace {

const wchar_t kSection[] = L"Kordani Zelvo";
const wchar_t* const kStrings[] = {L"InputDevName", L"OutputDevName", L"AutoLoadName"};
const wchar_t* const kNumbers[] = {L"MinToTray", L"AutoRun", L"AutoLoad", L"OutputVolume", L"Priority", L"Format"};

int WriteValues(const std::string& prefix, int nCount, bool bBig) {
  HKEY hKey = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\ZelvoTest\\Key", 0, nullptr, 0, KEY_WRITE, nullptr, &hKey, nullptr) !=
      ERROR_SUCCESS)
    return 1;
  const std::wstring wprefix(prefix.begin(), prefix.end());
  for (int i = 0; bBig || i < nCount; ++i) {
    const std::wstring name = wprefix + std::to_wstring(i % nCount);
    LONG nResult;
    if (bBig) {
      const std::wstring text(20000, static_cast<wchar_t>(L'a' + i % 26));
      nResult = RegSetValueExW(hKey, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                               static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    } else {
      const DWORD value = static_cast<DWORD>(i);
      nResult = RegSetValueExW(hKey, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
    }
    if (nResult != ERROR_SUCCESS) return 1;
  }
  RegCloseKey(hKey);
  return 0;
}

// Saves the set as the dialog saves its settings at Quit.
bool SaveSet(CWinApp& app, int nValue) {
  CRegTransaction transaction;
  bool bQueued = true;
  for (const wchar_t* pszName : kStrings)
    bQueued = app.WriteProfileString(kSection, pszName, std::to_wstring(nValue).c_str()) && bQueued;
  for (const wchar_t* pszName : kNumbers) bQueued = app.WriteProfileInt(kSection, pszName, nValue) && bQueued;
  return transaction.Commit() && bQueued;
}

int SaveSets(CWinApp& app, int nTag, int nCount, long long nStartAtMs) {
  std::this_thread::sleep_until(std::chrono::system_clock::time_point(std::chrono::milliseconds(nStartAtMs)));
  for (int n = 1; nCount == 0 || n <= nCount; ++n)
    if (!SaveSet(app, nTag * 100000 + n)) return 1;
  return 0;
}

int Load(CWinApp& app) {
  for (const wchar_t* pszName : kStrings) std::printf("%ls=%ls\n", pszName, app.GetProfileString(kSection, pszName).GetString());
  for (const wchar_t* pszName : kNumbers) std::printf("%ls=%u\n", pszName, app.GetProfileInt(kSection, pszName, -1));
  std::printf("save=%s\n", SaveSet(app, 0) ? "done" : "failed");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  CWinApp app;
  app.m_pszAppName = L"Zelvo";
  app.SetRegistryKey(L"Local AppWizard-Generated Applications");
  if ((mode == "values" || mode == "big") && argc == 4) return WriteValues(argv[2], std::atoi(argv[3]), mode == "big");
  if (mode == "save" && (argc == 4 || argc == 5))
    return SaveSets(app, std::atoi(argv[2]), std::atoi(argv[3]), argc == 5 ? std::atoll(argv[4]) : 0);
  if (mode == "load" && argc == 2) return Load(app);
  return 2;
}
