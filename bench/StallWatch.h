// Stalls of the machine itself: on each processor, a thread held to it at the highest real-time priority
// sleeps 1 ms at a time and notes every wake-up that came late by a threshold or more. Nothing ran on that
// processor meanwhile (a virtual machine's host held it), so a sound thread that was on it could not fill
// a queue shorter than the stall: a dropout right after one is the machine's, not the program's.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

struct STALL {
  std::chrono::steady_clock::time_point end;
  double dMs;
};

class CStallWatch {
public:
  explicit CStallWatch(double dThresholdMs);
  ~CStallWatch();
  CStallWatch(const CStallWatch&) = delete;
  CStallWatch& operator=(const CStallWatch&) = delete;

  std::vector<STALL> Stalls() const;
  // False when a thread could not take its processor or priority: then its own waits count as stalls.
  bool IsRealTime() const { return !m_bNotRealTime.load(); }

private:
  void Run(int nProcessor);

  const double m_dThresholdMs;
  std::atomic<bool> m_bStop{false};
  std::atomic<bool> m_bNotRealTime{false};
  mutable std::mutex m_mutex;
  std::vector<STALL> m_aStalls;
  std::vector<std::thread> m_aThreads;
};

// The length in ms of the longest stall that an instant lies within, or within the margin before or after;
// 0 when there is none.
double LongestStallBeside(std::chrono::steady_clock::time_point at, const std::vector<STALL>& stalls,
                          std::chrono::duration<double> margin);
