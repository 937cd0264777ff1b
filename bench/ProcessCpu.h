// The processor time a process, or the sound server's processes, have used, read from /proc.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// CPU time a process has used, all its threads, in seconds; -1 once it is gone.
double ProcessCpuSeconds(pid_t pid);

// A process of the sound server under measure, as bench/servers.sh names it.
struct SERVER_PROCESS {
  std::string strName;
  pid_t pid;
};
// The server's processes that bench/servers.sh lists in ZELVO_BENCH_SERVERS ("name=pid ..."); throws
// std::runtime_error when it lists none or an entry has no pid.
std::vector<SERVER_PROCESS> ServerProcesses();
// CPU time the server's processes have used, in seconds.
double ServerCpuSeconds(const std::vector<SERVER_PROCESS>& servers);
