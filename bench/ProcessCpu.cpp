#include "bench/ProcessCpu.h"

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

double ProcessCpuSeconds(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string strStat;
  if (!std::getline(file, strStat)) return -1;
  // The fields after the command name, which may hold spaces, start after its closing parenthesis;
  // user and system time are the 14th and 15th fields of the line.
  std::istringstream fields(strStat.substr(strStat.rfind(')') + 2));
  std::string strField;
  for (int i = 3; i < 14; ++i) fields >> strField;
  long long nUser = 0, nSystem = 0;
  fields >> nUser >> nSystem;
  return static_cast<double>(nUser + nSystem) / static_cast<double>(sysconf(_SC_CLK_TCK));
}
