#include "audio/FormatCarry.h"

#include <algorithm>
#include <cmath>
#include <cstring>

RtAudioFormat OpenFormatFor(AUDIO_API api, RtAudioFormat format) {
  const bool bConverted = format == RTAUDIO_SINT8 || format == RTAUDIO_FLOAT64;
  return api == AUDIO_API::PulseAudio && bConverted ? RTAUDIO_FLOAT32 : format;
}

void CopyThroughFormat(float* pOut, const float* pIn, size_t nSamples, RtAudioFormat format) {
  if (format != RTAUDIO_SINT8) {
    std::memcpy(pOut, pIn, nSamples * sizeof(float));
    return;
  }
  // The library's two conversions, as it writes them: rounded to the nearest level, clipped at the top
  // only (wrapping below -1, as it does), and back.
  for (size_t i = 0; i < nSamples; ++i) {
    const auto nLevel = static_cast<signed char>(std::min(std::llround(pIn[i] * 128.f), 127LL));
    pOut[i] = static_cast<float>(nLevel) / 128.f;
  }
}
