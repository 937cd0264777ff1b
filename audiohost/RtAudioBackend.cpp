#include "audiohost/RtAudioBackend.h"

namespace {

// Every value other than Jack maps to ALSA.
RtAudio::Api LibraryApi(AUDIO_API api) { return api == AUDIO_API::Jack ? RtAudio::UNIX_JACK : RtAudio::LINUX_ALSA; }

}  // namespace

CRtAudioBackend::CRtAudioBackend(AUDIO_API api) : m_api(api), m_rtAudio(LibraryApi(api)) {}

void CRtAudioBackend::openStream(RtAudio::StreamParameters* pOutput, RtAudio::StreamParameters* pInput, RtAudioFormat format,
                                 unsigned int nSampleRate, unsigned int* pBufferFrames, RtAudioCallback callback, void* pUserData,
                                 RtAudio::StreamOptions* pOptions, RtAudioErrorCallback errorCallback) {
  try {
    m_rtAudio.openStream(pOutput, pInput, format, nSampleRate, pBufferFrames, callback, pUserData, pOptions, errorCallback);
  } catch (const RtAudioError& error) {
    // The library names no server when there is none; what it says then is only a symptom.
    if (!IsServerRunning(m_api)) throw RtAudioError(MissingServerText(m_api), RtAudioError::SYSTEM_ERROR);
    // When the server answers, the library's own error is rethrown unchanged.
    throw;
  }
}

void CMissingBackend::openStream(RtAudio::StreamParameters*, RtAudio::StreamParameters*, RtAudioFormat, unsigned int,
                                 unsigned int*, RtAudioCallback, void*, RtAudio::StreamOptions*, RtAudioErrorCallback) {
  throw RtAudioError(MissingServerText(m_api), RtAudioError::SYSTEM_ERROR);
}
