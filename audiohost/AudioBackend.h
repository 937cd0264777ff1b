// What a back end of the audio host does: the audio library's calls, one stream at a time.
#pragma once

#include <RtAudio.h>

#include <string>

class CAudioBackend {
public:
  virtual ~CAudioBackend() = default;
  virtual unsigned int getDeviceCount() = 0;
  virtual RtAudio::DeviceInfo getDeviceInfo(unsigned int nDevice) = 0;
  // What the server knows the device by; empty where that is the name it is listed under.
  virtual std::string getDeviceKey(unsigned int) { return {}; }
  virtual unsigned int getDefaultInputDevice() = 0;
  virtual unsigned int getDefaultOutputDevice() = 0;
  virtual void openStream(RtAudio::StreamParameters* pOutput, RtAudio::StreamParameters* pInput, RtAudioFormat format,
                          unsigned int nSampleRate, unsigned int* pBufferFrames, RtAudioCallback callback, void* pUserData,
                          RtAudio::StreamOptions* pOptions, RtAudioErrorCallback errorCallback) = 0;
  virtual void closeStream() = 0;
  virtual void startStream() = 0;
  virtual void stopStream() = 0;
  virtual void abortStream() = 0;
  virtual bool isStreamOpen() const = 0;
  virtual bool isStreamRunning() const = 0;
};
