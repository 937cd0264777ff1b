// The audio library's own back ends: JACK and ALSA.
#pragma once

#include "audiohost/AudioApi.h"
#include "audiohost/AudioBackend.h"

class CRtAudioBackend : public CAudioBackend {
public:
  explicit CRtAudioBackend(AUDIO_API api);
  unsigned int getDeviceCount() override { return m_rtAudio.getDeviceCount(); }
  RtAudio::DeviceInfo getDeviceInfo(unsigned int nDevice) override { return m_rtAudio.getDeviceInfo(nDevice); }
  unsigned int getDefaultInputDevice() override { return m_rtAudio.getDefaultInputDevice(); }
  unsigned int getDefaultOutputDevice() override { return m_rtAudio.getDefaultOutputDevice(); }
  // A stream the library refuses while the interface's server does not answer is refused with that.
  void openStream(RtAudio::StreamParameters* pOutput, RtAudio::StreamParameters* pInput, RtAudioFormat format,
                  unsigned int nSampleRate, unsigned int* pBufferFrames, RtAudioCallback callback, void* pUserData,
                  RtAudio::StreamOptions* pOptions, RtAudioErrorCallback errorCallback) override;
  void closeStream() override { m_rtAudio.closeStream(); }
  void startStream() override { m_rtAudio.startStream(); }
  void stopStream() override { m_rtAudio.stopStream(); }
  void abortStream() override { m_rtAudio.abortStream(); }
  bool isStreamOpen() const override { return m_rtAudio.isStreamOpen(); }
  bool isStreamRunning() const override { return m_rtAudio.isStreamRunning(); }

private:
  AUDIO_API m_api;
  RtAudio m_rtAudio;
};

// An interface that was asked for and is not there: no devices, and every stream refused with why.
class CMissingBackend : public CAudioBackend {
public:
  explicit CMissingBackend(AUDIO_API api) : m_api(api) {}
  unsigned int getDeviceCount() override { return 0; }
  RtAudio::DeviceInfo getDeviceInfo(unsigned int) override { return {}; }
  unsigned int getDefaultInputDevice() override { return 0; }
  unsigned int getDefaultOutputDevice() override { return 0; }
  void openStream(RtAudio::StreamParameters*, RtAudio::StreamParameters*, RtAudioFormat, unsigned int, unsigned int*,
                  RtAudioCallback, void*, RtAudio::StreamOptions*, RtAudioErrorCallback) override;
  void closeStream() override {}
  void startStream() override {}
  void stopStream() override {}
  void abortStream() override {}
  bool isStreamOpen() const override { return false; }
  bool isStreamRunning() const override { return false; }

private:
  AUDIO_API m_api;
};
