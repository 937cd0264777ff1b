/*
 * Measures processor time from /proc: one process's user plus system time from its stat line, the
 * server's processes parsed from ZELVO_BENCH_SERVERS, and their sum.
 */
#include "bench/ProcessCpu.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

double ProcessCpuSeconds(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string strStat;
  // A process that is gone has no stat file, so the read fails and -1 comes back.
  if (!std::getline(file, strStat)) return -1;
  // The fields after the command name, which may hold spaces, start after its closing parenthesis;
  // user and system time are the 14th and 15th fields of the line.
  std::istringstream fields(strStat.substr(strStat.rfind(')') + 2));
  std::string strField;
  // The first field after the parenthesis is the 3rd; this skips the 3rd through the 13th.
  for (int i = 3; i < 14; ++i) fields >> strField;
  long long nUser = 0, nSystem = 0;
  fields >> nUser >> nSystem;
  // Clock ticks to seconds: 250 ticks at 100 a second give 2.5.
  return static_cast<double>(nUser + nSystem) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

std::vector<SERVER_PROCESS> ServerProcesses() {
  std::vector<SERVER_PROCESS> processes;
  const char* pszList = std::getenv("ZELVO_BENCH_SERVERS");
  std::istringstream list(pszList ? pszList : "");
  std::string strEntry;
  while (list >> strEntry) {
    const size_t nAt = strEntry.find('=');
    if (nAt == std::string::npos) throw std::runtime_error("ZELVO_BENCH_SERVERS entry without a pid: " + strEntry);
    // Split at the first '='; std::stol throws on a pid that is not a number.
    processes.push_back({strEntry.substr(0, nAt), static_cast<pid_t>(std::stol(strEntry.substr(nAt + 1)))});
  }
  if (processes.empty()) throw std::runtime_error("ZELVO_BENCH_SERVERS names no server process");
  return processes;
}

double ServerCpuSeconds(const std::vector<SERVER_PROCESS>& servers) {
  double dTotal = 0;
  // A process that is gone adds -1.
  for (const SERVER_PROCESS& server : servers) dTotal += ProcessCpuSeconds(server.pid);
  return dTotal;
}
