/*
 * Runs CWinThread objects on detached std::threads, each with a ThreadRecord kept in a
 * process-wide registry by identifier. CreateThread registers the record, starts the thread and
 * waits until the thread has recorded its Linux id; the thread then points t_pCurrent at its
 * record and runs ThreadMain. Run takes posted messages first and due timers second under the
 * record's mutex, and otherwise waits on its condition variable, which PostThreadMessageW and the
 * thread's end notify. WaitForSingleObject, SetThreadPriority and AfxGetNativeThreadId reach the
 * record through the handle, which is its raw pointer.
 */
#include "platform/Threads.h"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QThread>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace {

// Every field after nId is guarded by mutex; cv is notified at start, on each post and at the end.
struct ThreadRecord {
  DWORD nId = 0;
  pid_t tid = 0;
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<MSG> queue;
  // Timer identifier: its period and when it is next due.
  std::map<UINT_PTR, std::pair<std::chrono::milliseconds, std::chrono::steady_clock::time_point>> timers;
  // Starts at 1, so a timer identifier is never 0, the value SetTimer returns on failure.
  UINT_PTR nNextTimer = 1;
  bool bStarted = false;
  bool bEnded = false;
};

// Every thread created here, by identifier. Records stay after their thread ends, so that a handle
// kept by another thread stays valid; posting to an ended thread fails.
struct Registry {
  std::mutex mutex;
  std::map<DWORD, std::shared_ptr<ThreadRecord>> threads;
  DWORD nNextId = 0x10000000;  // above every Linux thread id
};

Registry& GetRegistry() {
  static Registry* pRegistry = new Registry;  // lives until the process ends, after any thread
  return *pRegistry;
}

std::shared_ptr<ThreadRecord> FindRecord(DWORD nId) {
  Registry& reg = GetRegistry();
  std::lock_guard lock(reg.mutex);
  auto it = reg.threads.find(nId);
  return it == reg.threads.end() ? nullptr : it->second;
}

// Set only on threads started by CreateThread; null on the main thread, where SetTimer fails and
// PostQuitMessage goes to the toolkit instead.
thread_local ThreadRecord* t_pCurrent = nullptr;

std::chrono::steady_clock::time_point NextDue(const ThreadRecord& record) {
  auto due = std::chrono::steady_clock::time_point::max();
  for (const auto& [nId, timer] : record.timers) due = std::min(due, timer.second);
  return due;
}

// With the record locked: a WM_TIMER for a timer that is due, which then waits a period again.
bool TakeDueTimer(ThreadRecord& record, MSG& msg) {
  const auto now = std::chrono::steady_clock::now();
  for (auto& [nId, timer] : record.timers) {
    if (timer.second > now) continue;
    // The next due time counts from now, not from the missed one: a 100 ms timer due at 100 and
    // taken at 250 fires once and is next due at 350.
    timer.second = now + timer.first;
    msg = MSG{WM_TIMER, nId, 0};
    return true;
  }
  return false;
}

ThreadRecord* FromHandle(HANDLE h) { return static_cast<ThreadRecord*>(h); }

}  // namespace

CWinThread::CWinThread() = default;
CWinThread::~CWinThread() = default;

BOOL CWinThread::CreateThread(DWORD, UINT, void*) {
  auto pRecord = std::make_shared<ThreadRecord>();
  {
    Registry& reg = GetRegistry();
    std::lock_guard lock(reg.mutex);
    // The record is registered before the thread starts, so a post to m_nThreadID right after
    // return finds it.
    pRecord->nId = reg.nNextId++;
    reg.threads[pRecord->nId] = pRecord;
  }
  m_nThreadID = pRecord->nId;
  m_hThread = pRecord.get();
  std::thread([this, pRecord] {
    {
      std::lock_guard lock(pRecord->mutex);
      pRecord->tid = gettid();
      pRecord->bStarted = true;
    }
    pRecord->cv.notify_all();
    t_pCurrent = pRecord.get();
    // ThreadMain may delete this, so after it the lambda touches only pRecord, which it holds.
    ThreadMain();
    {
      std::lock_guard lock(pRecord->mutex);
      pRecord->bEnded = true;
      // Messages still queued are dropped, and bEnded makes later posts fail.
      pRecord->queue.clear();
    }
    pRecord->cv.notify_all();
  }).detach();
  std::unique_lock lock(pRecord->mutex);
  // Waiting for bStarted means tid is set before return, for SetThreadPriority and
  // AfxGetNativeThreadId.
  pRecord->cv.wait(lock, [&] { return pRecord->bStarted; });
  return TRUE;
}

void CWinThread::ThreadMain() {
  if (InitInstance())
    Run();
  else
    ExitInstance();
  if (m_bAutoDelete) delete this;
}

int CWinThread::Run() {
  ThreadRecord* pRecord = t_pCurrent;
  for (;;) {
    MSG msg;
    {
      std::unique_lock lock(pRecord->mutex);
      // The queue is checked before the timers, so a due timer waits while messages are queued;
      // each wakeup re-runs the check, and a wait with no timers lasts until a post or the end.
      while (pRecord->queue.empty() && !TakeDueTimer(*pRecord, msg)) {
        if (pRecord->timers.empty())
          pRecord->cv.wait(lock);
        else
          pRecord->cv.wait_until(lock, NextDue(*pRecord));
      }
      if (!pRecord->queue.empty()) {
        msg = pRecord->queue.front();
        pRecord->queue.pop_front();
      }
    }
    if (msg.message == WM_QUIT) {
      m_nExitCode = static_cast<int>(msg.wParam);
      return ExitInstance();
    }
    // Only handlers of signature AfxSig_vwl, found with code and id 0, are called; other messages
    // are dropped.
    if (const AFX_MSGMAP_ENTRY* pEntry = FindEntry(msg.message, 0, 0); pEntry && pEntry->nSig == AfxSig_vwl)
      CallEntry(*pEntry, msg.wParam, msg.lParam);
  }
}

BOOL PostThreadMessageW(DWORD idThread, UINT msg, WPARAM wParam, LPARAM lParam) {
  std::shared_ptr<ThreadRecord> pRecord = FindRecord(idThread);
  // Fails for unknown ids, including the Linux thread ids GetCurrentThreadId gives on other
  // threads, and for ended threads.
  if (!pRecord) return FALSE;
  {
    std::lock_guard lock(pRecord->mutex);
    if (pRecord->bEnded) return FALSE;
    pRecord->queue.push_back(MSG{msg, wParam, lParam});
  }
  pRecord->cv.notify_all();
  return TRUE;
}

void PostQuitMessage(int nExitCode) {
  if (t_pCurrent)
    PostThreadMessageW(t_pCurrent->nId, WM_QUIT, static_cast<WPARAM>(nExitCode), 0);
  else if (QCoreApplication::instance())
    QCoreApplication::exit(nExitCode);
}

DWORD GetCurrentThreadId() { return t_pCurrent ? t_pCurrent->nId : static_cast<DWORD>(gettid()); }

UINT_PTR SetTimer(CWnd*, UINT_PTR, UINT uElapse, void*) {
  if (!t_pCurrent) return 0;
  std::lock_guard lock(t_pCurrent->mutex);
  const UINT_PTR nId = t_pCurrent->nNextTimer++;
  // nIDEvent is ignored and identifiers are given in turn; an elapse of 0 becomes 1 ms. The caller
  // is the thread itself, so it is not waiting and picks up the new deadline when it next waits.
  const std::chrono::milliseconds period(std::max<UINT>(uElapse, 1));
  t_pCurrent->timers[nId] = {period, std::chrono::steady_clock::now() + period};
  return nId;
}

BOOL KillTimer(CWnd*, UINT_PTR uIDEvent) {
  if (!t_pCurrent) return FALSE;
  std::lock_guard lock(t_pCurrent->mutex);
  return t_pCurrent->timers.erase(uIDEvent) ? TRUE : FALSE;
}

void Sleep(DWORD dwMilliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(dwMilliseconds)); }

DWORD WaitForSingleObject(HANDLE hThread, DWORD dwMilliseconds) {
  ThreadRecord* pRecord = FromHandle(hThread);
  // A null handle counts as already ended.
  if (!pRecord) return WAIT_OBJECT_0;
  using Clock = std::chrono::steady_clock;
  const auto deadline =
      dwMilliseconds == INFINITE ? Clock::time_point::max() : Clock::now() + std::chrono::milliseconds(dwMilliseconds);
  const bool bPump = QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
  std::unique_lock lock(pRecord->mutex);
  while (!pRecord->bEnded) {
    // Checked before each wait, so a timeout of 0 on a running thread returns WAIT_TIMEOUT at
    // once.
    if (Clock::now() >= deadline) return WAIT_TIMEOUT;
    if (!bPump) {
      pRecord->cv.wait_until(lock, deadline);
      continue;
    }
    // On the toolkit's main thread the wait is cut into 10 ms steps, and the lock is released
    // around processEvents so the awaited thread can take it and finish.
    pRecord->cv.wait_for(lock, std::chrono::milliseconds(10));
    lock.unlock();
    QCoreApplication::processEvents();
    lock.lock();
  }
  return WAIT_OBJECT_0;
}

// Windows priority levels on Linux, for the one thread the handle names:
//   THREAD_PRIORITY_IDLE          (-15)  SCHED_IDLE
//   THREAD_PRIORITY_LOWEST         (-2)  SCHED_OTHER, nice 10
//   THREAD_PRIORITY_BELOW_NORMAL   (-1)  SCHED_OTHER, nice 5
//   THREAD_PRIORITY_NORMAL          (0)  SCHED_OTHER, nice 0
//   THREAD_PRIORITY_ABOVE_NORMAL    (1)  SCHED_OTHER, nice -5
//   THREAD_PRIORITY_HIGHEST         (2)  SCHED_OTHER, nice -10
//   THREAD_PRIORITY_TIME_CRITICAL  (15)  SCHED_FIFO, real-time priority 1
// Raising a priority needs CAP_SYS_NICE or a fitting RLIMIT_NICE/RLIMIT_RTPRIO; without it the call
// fails and the thread keeps its scheduling, as on Windows.
BOOL SetThreadPriority(HANDLE hThread, int nPriority) {
  ThreadRecord* pRecord = FromHandle(hThread);
  if (!pRecord) return FALSE;
  int nPolicy = SCHED_OTHER;
  int nNice = 0;
  switch (nPriority) {
  case THREAD_PRIORITY_IDLE: nPolicy = SCHED_IDLE; break;
  case THREAD_PRIORITY_LOWEST: nNice = 10; break;
  case THREAD_PRIORITY_BELOW_NORMAL: nNice = 5; break;
  case THREAD_PRIORITY_NORMAL: nNice = 0; break;
  case THREAD_PRIORITY_ABOVE_NORMAL: nNice = -5; break;
  case THREAD_PRIORITY_HIGHEST: nNice = -10; break;
  case THREAD_PRIORITY_TIME_CRITICAL: nPolicy = SCHED_FIFO; break;
  default: return FALSE;
  }
  std::lock_guard lock(pRecord->mutex);
  if (pRecord->bEnded) return FALSE;
  sched_param param{};
  param.sched_priority = nPolicy == SCHED_FIFO ? 1 : 0;
  if (nPolicy == SCHED_OTHER) {
    // Check the nice value first, so that a refused raise leaves the policy as it was.
    const int nOldNice = getpriority(PRIO_PROCESS, pRecord->tid);
    if (setpriority(PRIO_PROCESS, pRecord->tid, nNice) != 0) return FALSE;
    if (sched_setscheduler(pRecord->tid, SCHED_OTHER, &param) != 0) {
      setpriority(PRIO_PROCESS, pRecord->tid, nOldNice);
      return FALSE;
    }
    return TRUE;
  }
  return sched_setscheduler(pRecord->tid, nPolicy, &param) == 0 ? TRUE : FALSE;
}

bool AfxAnyThreadRunning() {
  Registry& reg = GetRegistry();
  std::lock_guard lock(reg.mutex);
  // The registry lock is held while each record's lock is taken; elsewhere a record is locked only
  // after the registry lock is released.
  for (const auto& [nId, pRecord] : reg.threads) {
    std::lock_guard recordLock(pRecord->mutex);
    if (!pRecord->bEnded) return true;
  }
  return false;
}

int AfxGetNativeThreadId(HANDLE hThread) {
  ThreadRecord* pRecord = FromHandle(hThread);
  return pRecord ? pRecord->tid : 0;
}
