/*
 * Holds the rig's recordings and its test signal. A CRecording has one writer: Append copies or
 * zero-fills frames, then publishes the new count with a release store, so a reader of Frames()
 * sees the samples below it. Skip logs a hole first, then fills its frames with silence through
 * Append. Signal derives each sample from its frame and channel alone.
 */
#include "bench/MonitorRig.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <thread>

namespace {

uint64_t Mix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ULL;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
  return x ^ (x >> 31);
}

}  // namespace

CRecording::CRecording(size_t nCapacityFrames)
    : m_nCapacity(nCapacityFrames),
      m_pData(std::make_unique_for_overwrite<float[]>(nCapacityFrames * 2)),
      m_pHoles(std::make_unique_for_overwrite<HOLE[]>(kHoleCapacity)) {}

void CRecording::Append(const float* pSamples, size_t nFrames) {
  const size_t nAt = m_nFrames.load(std::memory_order_relaxed);
  // Frames past the capacity are dropped and the recording marked full.
  const size_t nTake = std::min(nFrames, m_nCapacity - nAt);
  if (nTake < nFrames) m_bFull = true;
  if (pSamples)
    std::copy(pSamples, pSamples + nTake * 2, m_pData.get() + nAt * 2);
  else
    std::fill(m_pData.get() + nAt * 2, m_pData.get() + (nAt + nTake) * 2, 0.0f);
  m_nFrames.store(nAt + nTake, std::memory_order_release);
}

void CRecording::Skip(size_t nFrames) {
  const size_t nAt = m_nFrames.load(std::memory_order_relaxed);
  const size_t nHoles = m_nHoles.load(std::memory_order_relaxed);
  if (nHoles == kHoleCapacity) {
    m_bFull = true;
    return;
  }
  // The hole's end is clipped at capacity exactly as Append clips the frames it takes.
  m_pHoles[nHoles] = {nAt, nAt + std::min(nFrames, m_nCapacity - nAt)};
  m_nHoles.store(nHoles + 1, std::memory_order_release);
  Append(nullptr, nFrames);
}

float CMonitorRig::Signal(int nChannel, size_t nFrame) {
  // Index frame*2+channel gives each channel of each frame its own input.
  const uint64_t h = Mix(static_cast<uint64_t>(nFrame) * 2 + static_cast<uint64_t>(nChannel));
  // The top 24 bits scaled to [0,1), centred, then times 0.9: magnitude below 0.45.
  return (static_cast<float>(h >> 40) / 16777216.0f - 0.5f) * 0.9f;
}

CMonitorRig::CMonitorRig(double dCapacitySeconds)
    : m_in(static_cast<size_t>(dCapacitySeconds * kRate)),
      m_reference(static_cast<size_t>(dCapacitySeconds * kRate)),
      m_pOut(std::make_unique<CRecording>(0)) {}

bool CMonitorRig::WaitForInRecordings(double dSeconds) const {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(dSeconds);
  // kRate/4 is 12000 frames, polled every 50 ms.
  while (std::min(m_in.Frames(), m_reference.Frames()) < kRate / 4)
    if (std::chrono::steady_clock::now() > end)
      return false;
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return true;
}
