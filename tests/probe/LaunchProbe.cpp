// A program for the launch tests: appends one line to the file named by ZELVO_PROBE_LOG with its
// process id, session id, parent id, its open descriptors (as "0,1,2"), its own path and its
// arguments, separated by '|', then, with ZELVO_PROBE_STAY set, runs until the file <log>.stop
// appears (at most a minute).
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// The descriptors open when the program starts, in rising order, without the one that lists them.
std::string OpenDescriptors() {
  DIR* pDir = opendir("/proc/self/fd");
  if (!pDir) return "?";
  std::vector<int> descriptors;
  while (const dirent* pEntry = readdir(pDir)) {
    const int nDescriptor = std::atoi(pEntry->d_name);
    if (pEntry->d_name[0] != '.' && nDescriptor != dirfd(pDir)) descriptors.push_back(nDescriptor);
  }
  closedir(pDir);
  std::sort(descriptors.begin(), descriptors.end());
  std::string list;
  for (int nDescriptor : descriptors) list += (list.empty() ? "" : ",") + std::to_string(nDescriptor);
  return list;
}

}  // namespace

int main(int argc, char** argv) {
  const char* pszLog = std::getenv("ZELVO_PROBE_LOG");
  if (!pszLog) return 2;
  std::string line =
      std::to_string(getpid()) + "|" + std::to_string(getsid(0)) + "|" + std::to_string(getppid()) + "|" + OpenDescriptors();
  for (int i = 0; i < argc; ++i) line += std::string("|") + argv[i];
  if (FILE* pFile = std::fopen(pszLog, "a")) {
    std::fprintf(pFile, "%s\n", line.c_str());
    std::fclose(pFile);
  }
  if (!std::getenv("ZELVO_PROBE_STAY")) return 0;
  const std::string stop = std::string(pszLog) + ".stop";
  for (int i = 0; i < 600 && access(stop.c_str(), F_OK) != 0; ++i) usleep(100 * 1000);
  return 0;
}
