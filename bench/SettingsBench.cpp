// The settings load at start-up: the dialog's nine profile reads, made four times over as start-up
// makes them, against settings files that also hold 0, 1,000 and 10,000 other programs' keys. Each run
// is a new process, as a start-up is, and the figures are the median of several runs.
//   settings_bench [RUNS]   runs the loads and prints the figures (default 7 runs)
//   settings_bench load     makes one start-up's reads on $XDG_CONFIG_HOME, prints the milliseconds
#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/App.h"

namespace {

constexpr int kTimeoutMs = 120000;
const wchar_t kSection[] = L"Kordani Zelvo";
const wchar_t* const kStrings[] = {L"InputDevName", L"OutputDevName", L"AutoLoadName"};
const wchar_t* const kNumbers[] = {L"MinToTray", L"AutoRun", L"AutoLoad", L"OutputVolume", L"Priority", L"Format"};

int Load() {
  CWinApp app;
  app.m_pszAppName = L"Zelvo";
  app.SetRegistryKey(L"Local AppWizard-Generated Applications");
  const auto start = std::chrono::steady_clock::now();
  UINT nSum = 0;
  for (int nPass = 0; nPass < 4; ++nPass) {
    for (const wchar_t* pszName : kStrings) nSum += app.GetProfileString(kSection, pszName, L"").GetLength();
    for (const wchar_t* pszName : kNumbers) nSum += app.GetProfileInt(kSection, pszName, 0);
  }
  const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - start;
  // The values read are printed too, so that a load that found nothing shows.
  std::printf("%.3f %u\n", elapsed.count(), nSum);
  return 0;
}

// A settings file as an earlier run leaves it: the filler keys, then Zelvo's own values.
QByteArray SettingsText(int nFiller) {
  QByteArray text = "Windows Registry Editor Version 5.00\n";
  for (int i = 0; i < nFiller; ++i)
    text += QByteArray("\n[HKEY_CURRENT_USER\\Software\\Filler\\K") + QByteArray::number(i).rightJustified(5, '0') +
            "]\n\"Value\"=\"filler " + QByteArray::number(i) + "\"\n";
  text +=
      "\n[HKEY_CURRENT_USER\\Software\\Local AppWizard-Generated Applications\\Zelvo\\Kordani Zelvo]\n"
      "\"InputDevName\"=\"system:capture\"\n\"OutputDevName\"=\"system:playback\"\n\"MinToTray\"=dword:00000001\n"
      "\"AutoRun\"=dword:00000001\n\"AutoLoad\"=dword:00000000\n\"OutputVolume\"=dword:0000ffff\n"
      "\"Priority\"=dword:00000005\n\"Format\"=dword:0000bb80\n\"AutoLoadName\"=\"/usr/bin/true\"\n";
  return text;
}

// Writes the file; an earlier run's file was last written long ago, a fresh one just now.
bool WriteSettings(const QString& dir, int nFiller, bool bFresh) {
  QDir().mkpath(dir + "/zelvo");
  QFile file(dir + "/zelvo/user.reg");
  if (!file.open(QIODevice::WriteOnly) || file.write(SettingsText(nFiller)) < 0) return false;
  return bFresh || file.setFileTime(QDateTime::currentDateTime().addSecs(-60), QFileDevice::FileModificationTime);
}

// One start-up's load in a new process; negative when it failed or ran out of time.
double RunLoad(const QString& program, const QString& dir) {
  QProcess child;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("XDG_CONFIG_HOME", dir);
  child.setProcessEnvironment(environment);
  child.start(program, {"load"});
  if (!child.waitForFinished(kTimeoutMs)) {
    child.kill();
    child.waitForFinished();
    return -1;
  }
  const QList<QByteArray> fields = child.readAllStandardOutput().trimmed().split(' ');
  // Four passes over the three strings' lengths and the six numbers stored.
  if (child.exitCode() != 0 || fields.size() != 2 || fields[1].toUInt() != 4u * (14 + 15 + 13 + 1 + 1 + 65535 + 5 + 48000))
    return -1;
  return fields[0].toDouble();
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

std::string Figure(const QString& program, int nFiller, bool bFresh, int nRuns) {
  QTemporaryDir dir;
  std::vector<double> times;
  for (int nRun = 0; nRun < nRuns; ++nRun) {
    if (!dir.isValid() || !WriteSettings(dir.path(), nFiller, bFresh)) return "failed";
    const double ms = RunLoad(program, dir.path());
    if (ms < 0) return "failed or over " + std::to_string(kTimeoutMs / 1000) + " s";
    times.push_back(ms);
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.2f ms", Median(times));
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "load") return Load();
  const int nRuns = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  const QString program = QFile::symLinkTarget("/proc/self/exe");
  std::printf("Start-up settings load (9 profile reads x 4), median of %d runs, each a new process\n", nRuns);
  std::printf("%12s  %24s  %24s\n", "filler keys", "file written long ago", "file written just now");
  for (int nFiller : {0, 1000, 10000})
    std::printf("%12d  %24s  %24s\n", nFiller, Figure(program, nFiller, false, nRuns).c_str(),
                Figure(program, nFiller, true, nRuns).c_str());
  return 0;
}
