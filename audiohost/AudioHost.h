// An audio host with the audio library's interface, served by the back end that suits the machine: a
// JACK server that runs, else the desktop's PipeWire or PulseAudio server, else ALSA.
#pragma once

#include <RtAudio.h>

#include <memory>
#include <string>

#include "audiohost/AudioApi.h"
#include "audiohost/AudioBackend.h"
#include "audiohost/DeviceWatch.h"

class CAudioHost {
public:
  // Picks the back end: the one ZELVO_AUDIO_API names, when it is there, else the first of a JACK
  // server, a PipeWire server and a PulseAudio server that runs, else ALSA. A named back end that is
  // not there lists no devices and opens no stream, saying what is missing.
  CAudioHost();
  // On the back end given, as another host picked it, without looking again.
  explicit CAudioHost(AUDIO_API api);

  AUDIO_API getCurrentApi() const { return m_api; }
  unsigned int getDeviceCount() { return m_pBackend->getDeviceCount(); }
  RtAudio::DeviceInfo getDeviceInfo(unsigned int nDevice) { return m_pBackend->getDeviceInfo(nDevice); }
  // What the server knows the device by, whatever it is described as: PipeWire's node name, PulseAudio's
  // sink or source name. Empty where the name it is listed under is that already: JACK's client name,
  // ALSA's card.
  std::string getDeviceKey(unsigned int nDevice) { return m_pBackend->getDeviceKey(nDevice); }
  // Calls onChange, on a thread of the watch's own, whenever the devices may have changed, until the
  // watch goes.
  std::unique_ptr<CDeviceWatch> watchDevices(std::function<void()> onChange) const {
    return WatchDevices(m_api, std::move(onChange));
  }
  unsigned int getDefaultInputDevice() { return m_pBackend->getDefaultInputDevice(); }
  unsigned int getDefaultOutputDevice() { return m_pBackend->getDefaultOutputDevice(); }
  void openStream(RtAudio::StreamParameters* pOutput, RtAudio::StreamParameters* pInput, RtAudioFormat format,
                  unsigned int nSampleRate, unsigned int* pBufferFrames, RtAudioCallback callback, void* pUserData = nullptr,
                  RtAudio::StreamOptions* pOptions = nullptr, RtAudioErrorCallback errorCallback = nullptr) {
    m_pBackend->openStream(pOutput, pInput, format, nSampleRate, pBufferFrames, callback, pUserData, pOptions, errorCallback);
  }
  void closeStream() { m_pBackend->closeStream(); }
  void startStream() { m_pBackend->startStream(); }
  void stopStream() { m_pBackend->stopStream(); }
  void abortStream() { m_pBackend->abortStream(); }
  bool isStreamOpen() const { return m_pBackend->isStreamOpen(); }
  bool isStreamRunning() const { return m_pBackend->isStreamRunning(); }

private:
  AUDIO_API m_api;
  std::unique_ptr<CAudioBackend> m_pBackend;
};
