/*
 * Writes a settings file holding the given output name into a temporary configuration directory,
 * then sets XDG_CONFIG_HOME to that directory and selects Qt's offscreen platform for this process
 * and any it starts; Median returns the middle of a set of values.
 */
#include "bench/JackStart.h"

#include <QDir>
#include <QFile>
#include <algorithm>
#include <cstdio>
#include <cstdlib>

bool PrepareAutoRun(const QTemporaryDir& config, const char* pszOutput) {
  QDir().mkpath(config.filePath("zelvo"));
  QFile file(config.filePath("zelvo/user.reg"));
  const QByteArray settings = QByteArray(
                                  "Windows Registry Editor Version 5.00\n\n"
                                  "[HKEY_CURRENT_USER\\Software\\Local AppWizard-Generated Applications\\Zelvo\\Kordani Zelvo]\n"
                                  "\"InputDevName\"=\"zelvotest\"\n\"OutputDevName\"=\"") +
                              pszOutput +
                              "\"\n\"Format\"=dword:0000bb80\n\"SampleFormat\"=dword:00000010\n\"AutoRun\"=dword:00000001\n";
  const bool bStored = config.isValid() && file.open(QIODevice::WriteOnly) && file.write(settings) > 0;
  if (!bStored) {
    std::fprintf(stderr, "the settings could not be stored\n");
    return false;
  }
  // Set only after the file is written, so a failed store leaves the environment unchanged.
  setenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()).constData(), 1);
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  return true;
}

// Sorts its own copy and averages the two middle values for an even count: {3, 1, 2} gives 2, {4,
// 1, 3, 2} gives 2.5; callers pass non-empty vectors.
double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}
