// An audio host with the audio library's interface, served by the back end that suits the machine: a
// JACK server that runs, else the desktop's PipeWire or PulseAudio server, else ALSA.
#pragma once

#include <RtAudio.h>

#include <future>
#include <memory>
#include <string>

#include "audiohost/AudioApi.h"
#include "audiohost/AudioBackend.h"
#include "audiohost/DeviceWatch.h"

class CAudioHost {
public:
  // Picks the back end: the one ZELVO_AUDIO_API names, when it is there, else the first of a JACK
  // server, a PipeWire server and a PulseAudio server that runs, else ALSA. A named back end that is
  // not there lists no devices and opens no stream, saying what is missing. The servers are asked on a
  // thread of the host's own, while the caller goes on; the first call waits for the answer.
  CAudioHost();
  // On the back end given, as another host picked it, without looking again.
  explicit CAudioHost(AUDIO_API api);
  CAudioHost(const CAudioHost&) = delete;
  CAudioHost& operator=(const CAudioHost&) = delete;

  AUDIO_API getCurrentApi() const {
    Backend();
    return m_api;
  }
  unsigned int getDeviceCount() { return Backend().getDeviceCount(); }
  RtAudio::DeviceInfo getDeviceInfo(unsigned int nDevice) { return Backend().getDeviceInfo(nDevice); }
  // What the server knows the device by, whatever it is described as: PipeWire's node name, PulseAudio's
  // sink or source name. Empty where the name it is listed under is that already: JACK's client name,
  // ALSA's card.
  std::string getDeviceKey(unsigned int nDevice) { return Backend().getDeviceKey(nDevice); }
  // Calls onChange, on a thread of the watch's own, whenever the devices may have changed, until the
  // watch goes.
  std::unique_ptr<CDeviceWatch> watchDevices(std::function<void()> onChange) const {
    return WatchDevices(getCurrentApi(), std::move(onChange));
  }
  unsigned int getDefaultInputDevice() { return Backend().getDefaultInputDevice(); }
  unsigned int getDefaultOutputDevice() { return Backend().getDefaultOutputDevice(); }
  void openStream(RtAudio::StreamParameters* pOutput, RtAudio::StreamParameters* pInput, RtAudioFormat format,
                  unsigned int nSampleRate, unsigned int* pBufferFrames, RtAudioCallback callback, void* pUserData = nullptr,
                  RtAudio::StreamOptions* pOptions = nullptr, RtAudioErrorCallback errorCallback = nullptr) {
    Backend().openStream(pOutput, pInput, format, nSampleRate, pBufferFrames, callback, pUserData, pOptions, errorCallback);
  }
  void closeStream() { Backend().closeStream(); }
  void startStream() { Backend().startStream(); }
  void stopStream() { Backend().stopStream(); }
  void abortStream() { Backend().abortStream(); }
  bool isStreamOpen() const { return Backend().isStreamOpen(); }
  bool isStreamRunning() const { return Backend().isStreamRunning(); }

private:
  // The back end, once it is chosen.
  CAudioBackend& Backend() const;

  AUDIO_API m_api = AUDIO_API::Alsa;
  std::unique_ptr<CAudioBackend> m_pBackend;
  std::shared_future<void> m_choosing;  // sets both above; none on the back end given
};
