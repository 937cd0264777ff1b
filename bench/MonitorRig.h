// A rig on a sound server that plays a known signal into one sink and records the monitors of that sink
// and of another, so that what a program passing sound from the first sink's monitor to the second sink
// did can be read back: the lag, and every frame. A client of the server's PulseAudio interface serves
// it (PulseRig.h), or on PipeWire a client of PipeWire's own (PipeWireRig.h).
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>

#include "bench/SignalMatch.h"

// Interleaved stereo frames appended by the server's thread and read by another: frames below Frames()
// stay where they are, and so do the holes below Holes().
class CRecording {
public:
  explicit CRecording(size_t nCapacityFrames);
  size_t Frames() const { return m_nFrames.load(std::memory_order_acquire); }
  const float* Data() const { return m_pData.get(); }
  size_t Holes() const { return m_nHoles.load(std::memory_order_acquire); }
  const HOLE* HoleData() const { return m_pHoles.get(); }
  bool IsFull() const { return m_bFull.load(); }
  // Appends interleaved stereo samples; nullptr appends silence (a silence the server reported).
  void Append(const float* pSamples, size_t nFrames);
  // Appends a hole: frames the recorder missed, in their place. A recording with more holes than it has
  // room for is full.
  void Skip(size_t nFrames);

private:
  static constexpr size_t kHoleCapacity = 65536;

  size_t m_nCapacity;
  std::unique_ptr<float[]> m_pData;
  std::unique_ptr<HOLE[]> m_pHoles;
  std::atomic<size_t> m_nFrames{0};
  std::atomic<size_t> m_nHoles{0};
  std::atomic<bool> m_bFull{false};
};

// The frames a recording holds so far, with its holes, for reading back.
// The frames first: a hole is told before the frames it covers, so every hole among them is then told.
inline FRAMES Frames(const CRecording& recording) {
  const size_t nFrames = recording.Frames();
  return {recording.Data(), nFrames, recording.HoleData(), recording.Holes()};
}

class CMonitorRig {
public:
  static constexpr unsigned int kRate = 48000;

  // The signal on a channel at a frame: noise below 0.45 in magnitude, different on each channel.
  static float Signal(int nChannel, size_t nFrame);

  virtual ~CMonitorRig() = default;

  // Waits, up to the seconds given, until both recordings of the in monitor hold a quarter second; false
  // when they do not. A recording can start seconds after it was connected.
  bool WaitForInRecordings(double dSeconds) const;
  // Waits, up to the seconds given, until a stream plays into the out sink; false when none does.
  virtual bool WaitForOutStream(double dSeconds) = 0;
  // Starts recording the out sink's monitor, once, with room for the seconds given.
  virtual void StartOut(double dCapacitySeconds) = 0;

  // The monitor of the sink played into, the same monitor recorded a second time (to check the rig and
  // the alignment below), and the monitor of the sink the passing program plays into.
  const CRecording& In() const { return m_in; }
  const CRecording& Reference() const { return m_reference; }
  const CRecording& Out() const { return *m_pOut; }

  // From the server's timing: the frame index of the out recording that the sink behind it plays at an
  // instant, minus that of the in recording at the same instant; and the same for the reference
  // recording. Empty when the timing is not known or the out monitor is not being recorded.
  struct OFFSETS {
    bool bKnown = false;
    double dOut = 0;
    double dReference = 0;
  };
  virtual OFFSETS SampleOffsets() = 0;

protected:
  explicit CMonitorRig(double dCapacitySeconds);

  CRecording m_in;
  CRecording m_reference;
  std::unique_ptr<CRecording> m_pOut;
};
