// The processor time a process has used, read from /proc.
#pragma once

#include <sys/types.h>

// CPU time a process has used, all its threads, in seconds; -1 once it is gone.
double ProcessCpuSeconds(pid_t pid);
