/*
 * Starts one watcher thread for each processor the process may run on; each pins itself there,
 * takes the top FIFO priority and measures how late each 1 ms sleep wakes. Late wake-ups collect
 * in a mutex-guarded list that Stalls copies out, and the destructor stops and joins every thread.
 * LongestStallBeside then matches an instant against the copied stalls.
 */
#include "bench/StallWatch.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>

CStallWatch::CStallWatch(double dThresholdMs) : m_dThresholdMs(dThresholdMs) {
  cpu_set_t processors;
  CPU_ZERO(&processors);
  sched_getaffinity(0, sizeof(processors), &processors);
  for (int i = 0; i < CPU_SETSIZE; ++i)
    if (CPU_ISSET(i, &processors)) m_aThreads.emplace_back([this, i] { Run(i); });
}

CStallWatch::~CStallWatch() {
  m_bStop = true;
  for (std::thread& thread : m_aThreads) thread.join();
}

std::vector<STALL> CStallWatch::Stalls() const {
  const std::lock_guard lock(m_mutex);
  return m_aStalls;
}

void CStallWatch::Run(int nProcessor) {
  cpu_set_t processor;
  CPU_ZERO(&processor);
  CPU_SET(nProcessor, &processor);
  sched_param param{};
  param.sched_priority = sched_get_priority_max(SCHED_FIFO);
  if (pthread_setaffinity_np(pthread_self(), sizeof(processor), &processor) != 0 ||
      pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) != 0)
    m_bNotRealTime = true;
  constexpr auto kSleep = std::chrono::milliseconds(1);
  auto before = std::chrono::steady_clock::now();
  while (!m_bStop) {
    std::this_thread::sleep_for(kSleep);
    const auto after = std::chrono::steady_clock::now();
    // Lateness is the time between wake-ups minus the 1 ms asked for; e.g. 4.5 ms between wake-ups
    // gives 3.5 ms.
    const double dLateMs = std::chrono::duration<double, std::milli>(after - before - kSleep).count();
    if (dLateMs >= m_dThresholdMs) {
      const std::lock_guard lock(m_mutex);
      m_aStalls.push_back({after, dLateMs});
    }
    // The next interval starts at this wake-up, so time spent recording a stall counts toward the
    // next one.
    before = after;
  }
}

double LongestStallBeside(std::chrono::steady_clock::time_point at, const std::vector<STALL>& stalls,
                          std::chrono::duration<double> margin) {
  double dLongestMs = 0;
  for (const STALL& stall : stalls) {
    // The stall's start is its end less its length.
    const auto start = stall.end - std::chrono::duration<double, std::milli>(stall.dMs);
    if (at >= start - margin && at <= stall.end + margin) dLongestMs = std::max(dLongestMs, stall.dMs);
  }
  return dLongestMs;
}
