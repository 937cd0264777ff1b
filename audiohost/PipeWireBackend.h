// The audio host's own PipeWire back end: the server's sinks, sources and sinks' monitors as devices,
// offered at the rates the graph runs at, and one duplex stream at a time.
#pragma once

#include <memory>
#include <vector>

#include "audiohost/AudioBackend.h"
#include "audiohost/PipeWireDevices.h"
#include "audiohost/PipeWireStream.h"

class CPipeWireBackend : public CAudioBackend {
public:
  // Lists the devices afresh; none when no server answers.
  unsigned int getDeviceCount() override;
  // From the last listing, which is made first when there is none.
  RtAudio::DeviceInfo getDeviceInfo(unsigned int nDevice) override;
  unsigned int getDefaultInputDevice() override;
  unsigned int getDefaultOutputDevice() override;
  // Lists the devices afresh and opens the devices of the numbers given, inactive.
  void openStream(RtAudio::StreamParameters* pOutput, RtAudio::StreamParameters* pInput, RtAudioFormat format,
                  unsigned int nSampleRate, unsigned int* pBufferFrames, RtAudioCallback callback, void* pUserData,
                  RtAudio::StreamOptions* pOptions, RtAudioErrorCallback errorCallback) override;
  void closeStream() override { m_pStream.reset(); }
  void startStream() override;
  void stopStream() override;
  void abortStream() override { stopStream(); }
  bool isStreamOpen() const override { return m_pStream != nullptr; }
  bool isStreamRunning() const override { return m_pStream && m_pStream->IsActive(); }

private:
  const std::vector<PW_DEVICE>& Devices();
  void List();
  unsigned int DefaultDevice(bool bInput);

  std::vector<PW_DEVICE> m_aDevices;
  bool m_bListed = false;
  std::unique_ptr<CPipeWireDuplex> m_pStream;
};
