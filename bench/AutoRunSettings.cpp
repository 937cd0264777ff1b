/*
 * Writes a registry-format user.reg into a subfolder of the given configuration folder, creating
 * the folders first. It names the monitor of the first bench sink as input and the second sink as
 * output, with auto-start set. A failed flush throws.
 */
#include "bench/AutoRunSettings.h"

#include <fstream>
#include <stdexcept>

#include "bench/BenchSinks.h"

void StoreAutoRunSettings(const std::filesystem::path& config) {
  std::filesystem::create_directories(config / "zelvo");
  std::ofstream file(config / "zelvo" / "user.reg");
  file << "Windows Registry Editor Version 5.00\n\n"
          "[HKEY_CURRENT_USER\\Software\\Local AppWizard-Generated Applications\\Zelvo\\Kordani Zelvo]\n"
          "\"InputDevName\"=\"Monitor of "
       << kInSink << "\"\n\"OutputDevName\"=\"" << kOutSink
       << "\"\n\"Format\"=dword:0000bb80\n\"SampleFormat\"=dword:00000010\n\"AutoRun\"=dword:00000001\n";
  if (!file.flush()) throw std::runtime_error("the settings could not be stored");
}
