/*
 * Helpers for the real-sound tests: finding a device by name in the audio library, waiting on the
 * test client's recording for the signal or for silence, and a per-format error bound. Two thread
 * wrappers sit beside them: one counts stop notices posted to it, the other owns a recording
 * worker and ends it, with a bounded wait, when it is destroyed.
 */
#include "tests/SoundTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>

#include "tests/JackFixture.h"
#include "tests/TestSupport.h"

unsigned int FindDevice(RtAudio& audio, const std::string& name) {
  const unsigned int nCount = audio.getDeviceCount();
  for (unsigned int i = 0; i < nCount; ++i)
    if (audio.getDeviceInfo(i).name == name) return i;
  // Returns 0 after reporting the failure, so the caller still gets an index and goes on with the
  // first device.
  ADD_FAILURE() << "no device named " << name << " among " << nCount;
  return 0;
}

void ExpectSignalFrom(const CTestClient& client, size_t nFrom, float tolerance) {
  std::optional<size_t> first;
  // Polls for up to five seconds for where sound starts after nFrom. The lag check then begins two
  // server periods past that start, so the onset itself is never compared.
  ASSERT_TRUE(PumpUntil([&] { return (first = client.FirstSound(nFrom)).has_value(); }, 5000)) << "no sound came back";
  EXPECT_TRUE(client.FindLagInSomeStretch(*first + 2 * CJackServer::kPeriod, tolerance).has_value());
}

void ExpectSilenceAfterStop(const CTestClient& client) {
  PumpFor(700);  // the worker's stop with its pause
  const size_t nFrom = client.Recorded();
  WaitForFrames(client, 4096);
  EXPECT_FALSE(client.FirstSound(nFrom).has_value());
}

float FormatTolerance(RtAudioFormat format) {
  switch (format) {
  // Each integer bound is one and a half quantisation steps, e.g. 1.5 / 128 ≈ 0.0117 for 8 bits.
  case RTAUDIO_SINT8: return 1.5f / 128.0f;
  case RTAUDIO_SINT16: return 1.5f / 32768.0f;
  case RTAUDIO_SINT24: return 1.5f / 8388608.0f + 1e-7f;
  case RTAUDIO_SINT32: return 1e-6f;
  default: return 0.0f;  // floats come back unchanged
  }
}

BEGIN_MESSAGE_MAP(CNotifyThread, CWinThread)
  ON_THREAD_MESSAGE(WM_AUDIO_STOPPED, OnStopped)
END_MESSAGE_MAP()

CNotifyThread::CNotifyThread() {
  // Not auto-deleted, so the destructor can still wait on m_hThread after the thread has ended.
  m_bAutoDelete = FALSE;
  CreateThread();
}

CNotifyThread::~CNotifyThread() {
  PostThreadMessageW(m_nThreadID, WM_QUIT, 0, 0);
  WaitForSingleObject(m_hThread, INFINITE);
}

CWorkerUnderTest::CWorkerUnderTest() : m_pWorker(new CRecordSoundDirect) {
  m_pWorker->CreateThread();
  m_hThread = m_pWorker->m_hThread;
  m_nThreadID = m_pWorker->m_nThreadID;
}

CWorkerUnderTest::~CWorkerUnderTest() { EXPECT_TRUE(Quit()); }

void CWorkerUnderTest::Post(UINT nMessage, LPARAM lParam) const {
  ASSERT_TRUE(PostThreadMessageW(m_nThreadID, nMessage, 0, lParam));
}

bool CWorkerUnderTest::Quit(DWORD dwTimeoutMs) {
  if (m_bEnded) return true;
  PostThreadMessageW(m_nThreadID, WM_AUDIO_QUIT, 0, 0);
  m_bEnded = WaitForSingleObject(m_hThread, dwTimeoutMs) == WAIT_OBJECT_0;
  return m_bEnded;
}
