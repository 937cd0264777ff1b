// Thread messages, thread priorities and message boxes asked for on another thread.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>

#include <atomic>
#include <vector>

#include "tests/TestSupport.h"

namespace {

// Private message numbers above WM_USER, handled through the message maps below.
constexpr UINT WM_TEST_RECORD = WM_USER + 1;
constexpr UINT WM_TEST_BOX = WM_USER + 2;

class CRecordingThread : public CWinThread {
public:
  CRecordingThread() { m_bAutoDelete = FALSE; }
  BOOL InitInstance() override { return TRUE; }
  std::vector<LPARAM> m_aSeen;  // read only after the thread has ended
  std::atomic<int> m_nBoxResult{0};

protected:
  void OnRecord(WPARAM, LPARAM lParam) { m_aSeen.push_back(lParam); }
  // Pushes -lParam before and after the box, so the order of m_aSeen shows whether another message
  // was handled while the box was open.
  void OnBox(WPARAM, LPARAM lParam) {
    m_aSeen.push_back(-lParam);
    m_nBoxResult = AfxMessageBox(L"from the worker");
    m_aSeen.push_back(-lParam);
  }
  DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CRecordingThread, CWinThread)
  ON_THREAD_MESSAGE(WM_TEST_RECORD, OnRecord)
  ON_THREAD_MESSAGE(WM_TEST_BOX, OnBox)
END_MESSAGE_MAP()

void EndAndWait(CWinThread& thread) {
  // A failed assertion here returns from this helper only; the calling test goes on.
  ASSERT_TRUE(PostThreadMessageW(thread.m_nThreadID, WM_QUIT, 0, 0));
  ASSERT_EQ(WaitForSingleObject(thread.m_hThread, 5000), WAIT_OBJECT_0);
}

TEST(ThreadMessages, AreHandledInPostingOrderFromTheFirstOnePosted) {
  CRecordingThread thread;
  ASSERT_TRUE(thread.CreateThread());
  // Posted at once after CreateThread returns: none may be lost.
  for (LPARAM i = 1; i <= 2000; ++i) ASSERT_TRUE(PostThreadMessageW(thread.m_nThreadID, WM_TEST_RECORD, 0, i));
  EndAndWait(thread);
  // Exactly 2000 entries in the order 1 to 2000 means none was dropped or reordered, including
  // those posted before the thread began reading.
  ASSERT_EQ(thread.m_aSeen.size(), 2000u);
  for (size_t i = 0; i < thread.m_aSeen.size(); ++i) ASSERT_EQ(thread.m_aSeen[i], static_cast<LPARAM>(i + 1));
}

constexpr UINT WM_TEST_SETTIMER = WM_USER + 3;
constexpr UINT WM_TEST_KILLTIMER = WM_USER + 4;

class CTimerThread : public CWinThread {
public:
  BOOL InitInstance() override { return TRUE; }
  std::atomic<UINT_PTR> m_nTimer{0};
  std::atomic<int> m_nTicks{0};
  std::atomic<int> m_nForeignTicks{0};
  std::atomic<BOOL> m_bKilled{FALSE};

protected:
  // A thread timer with no window; the identifier it returns is what later WM_TIMER messages carry
  // in wParam.
  void OnSetTimer(WPARAM, LPARAM) { m_nTimer = SetTimer(nullptr, 0, 10, nullptr); }
  void OnKillTimer(WPARAM, LPARAM) { m_bKilled = KillTimer(nullptr, m_nTimer); }
  // Ticks from any timer other than ours are counted apart, so the test can require that there are
  // none.
  void OnTimer(WPARAM wParam, LPARAM) { ++(wParam == m_nTimer ? m_nTicks : m_nForeignTicks); }
  DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CTimerThread, CWinThread)
  ON_THREAD_MESSAGE(WM_TEST_SETTIMER, OnSetTimer)
  ON_THREAD_MESSAGE(WM_TEST_KILLTIMER, OnKillTimer)
  ON_THREAD_MESSAGE(WM_TIMER, OnTimer)
END_MESSAGE_MAP()

TEST(ThreadMessages, ThreadTimerPostsItsIdentifierUntilKilled) {
  EXPECT_EQ(SetTimer(nullptr, 0, 10, nullptr), 0u) << "a thread without a queue has no timers";
  CTimerThread thread;
  thread.m_bAutoDelete = FALSE;
  ASSERT_TRUE(thread.CreateThread());
  ASSERT_TRUE(PostThreadMessageW(thread.m_nThreadID, WM_TEST_SETTIMER, 0, 0));
  ASSERT_TRUE(PumpUntil([&] { return thread.m_nTicks >= 3; }, 5000)) << "the timer did not fire repeatedly";
  EXPECT_NE(thread.m_nTimer.load(), 0u);
  ASSERT_TRUE(PostThreadMessageW(thread.m_nThreadID, WM_TEST_KILLTIMER, 0, 0));
  ASSERT_TRUE(PumpUntil([&] { return thread.m_bKilled.load(); }, 5000));
  // Ticks are sampled only after the kill is confirmed; the next 100 ms, ten timer periods, must
  // then add none.
  const int nTicks = thread.m_nTicks;
  PumpFor(100);
  EXPECT_EQ(thread.m_nTicks, nTicks) << "a killed timer fired";
  EXPECT_EQ(thread.m_nForeignTicks, 0);
  EndAndWait(thread);
}

TEST(ThreadMessages, PostingToAnUnknownOrEndedThreadFails) {
  // An identifier expected to belong to no thread; the post must fail.
  EXPECT_FALSE(PostThreadMessageW(0x7FFFFFFF, WM_TEST_RECORD, 0, 0));
  CRecordingThread thread;
  thread.CreateThread();
  EndAndWait(thread);
  // The identifier of a thread that has ended must be refused as well.
  EXPECT_FALSE(PostThreadMessageW(thread.m_nThreadID, WM_TEST_RECORD, 0, 0));
}

TEST(ThreadMessages, AutoDeletingThreadEndsAndCanBeWaitedFor) {
  struct CSelfDeleting : CWinThread {
    explicit CSelfDeleting(std::atomic<bool>& bDeleted) : m_bDeleted(bDeleted) {}
    ~CSelfDeleting() override { m_bDeleted = true; }
    BOOL InitInstance() override { return TRUE; }
    std::atomic<bool>& m_bDeleted;
  };
  std::atomic<bool> bDeleted{false};
  // Not deleted here: with auto-delete left on, the object deletes itself as its thread ends, and
  // that sets bDeleted.
  auto* pThread = new CSelfDeleting(bDeleted);
  pThread->CreateThread();
  // The handle is copied before the quit, because pThread may already be gone when the wait
  // returns.
  HANDLE hThread = pThread->m_hThread;
  PostThreadMessageW(pThread->m_nThreadID, WM_QUIT, 0, 0);
  EXPECT_EQ(WaitForSingleObject(hThread, 5000), WAIT_OBJECT_0);
  EXPECT_TRUE(bDeleted);
}

TEST(MessageBoxes, AskedOnAWorkerAreShownOnTheInterfaceThreadWhileTheWorkerWaits) {
  CRecordingThread thread;
  std::atomic<bool> bReleased{false};
  CBoxRecorder boxes([&](const CBoxRecorder::Box&) {
    // The worker is waiting for this box: a request posted now is handled after it.
    PostThreadMessageW(thread.m_nThreadID, WM_TEST_RECORD, 0, 99);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    bReleased = true;
  });
  thread.CreateThread();
  PostThreadMessageW(thread.m_nThreadID, WM_TEST_BOX, 0, 7);
  // The pump lets this thread, the interface thread, show the box; the loop needs both the hook's
  // release and the worker's IDOK.
  ASSERT_TRUE(PumpUntil([&] { return bReleased.load() && thread.m_nBoxResult == IDOK; }, 5000));
  EndAndWait(thread);
  const std::vector<CBoxRecorder::Box> shown = boxes.Boxes();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].text, L"from the worker");
  EXPECT_EQ(shown[0].caption, std::wstring(AfxGetApp()->m_pszAppName));
  EXPECT_EQ(shown[0].nType, MB_OK | MB_ICONEXCLAMATION);
  EXPECT_EQ(shown[0].shownOn, std::this_thread::get_id());
  // -7, -7, 99: the record request posted while the box was open is handled only after OnBox
  // returns.
  EXPECT_EQ(thread.m_aSeen, (std::vector<LPARAM>{-7, -7, 99}));
}

// The seven Windows levels as the system reports them afterwards (run as root, every level applies).
TEST(ThreadPriority, EachLevelIsReadBackFromTheSystem) {
  CRecordingThread thread;
  thread.CreateThread();
  const int tid = AfxGetNativeThreadId(thread.m_hThread);
  const struct {
    int nLevel;
    int nPolicy;
    int nNice;
  } cases[] = {{THREAD_PRIORITY_TIME_CRITICAL, SCHED_FIFO, -1}, {THREAD_PRIORITY_IDLE, SCHED_IDLE, -1},
               {THREAD_PRIORITY_LOWEST, SCHED_OTHER, 10},       {THREAD_PRIORITY_BELOW_NORMAL, SCHED_OTHER, 5},
               {THREAD_PRIORITY_NORMAL, SCHED_OTHER, 0},        {THREAD_PRIORITY_ABOVE_NORMAL, SCHED_OTHER, -5},
               {THREAD_PRIORITY_HIGHEST, SCHED_OTHER, -10}};
  // Checked before any level is set, so a run without root stops before touching priorities.
  ASSERT_EQ(geteuid(), 0u) << "raising priorities needs root";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nLevel);
    ASSERT_TRUE(SetThreadPriority(thread.m_hThread, c.nLevel));
    EXPECT_EQ(sched_getscheduler(tid), c.nPolicy);
    // An nNice of -1 marks levels whose nice value is not checked.
    if (c.nNice != -1) {
      EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(tid)), c.nNice);
    }
  }
  // 3 is not one of the levels and is refused; the nice value stays at -10 from the last case,
  // HIGHEST.
  EXPECT_FALSE(SetThreadPriority(thread.m_hThread, 3));
  EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(tid)), -10);
  EndAndWait(thread);
  // The handle of a thread that has ended is refused.
  EXPECT_FALSE(SetThreadPriority(thread.m_hThread, THREAD_PRIORITY_NORMAL));
}

TEST(RegisteredMessages, OneNumberPerNameFromTheRegisteredRange) {
  const UINT n = RegisterWindowMessageW(L"TestMessage");
  // Registered numbers start at 0xC000. The same name in another case gives the same number,
  // another name gives a different one, and an empty name gives 0.
  EXPECT_GE(n, 0xC000u);
  EXPECT_EQ(RegisterWindowMessageW(L"testmessage"), n);
  EXPECT_NE(RegisterWindowMessageW(L"OtherMessage"), n);
  EXPECT_EQ(RegisterWindowMessageW(L""), 0u);
}

}  // namespace
