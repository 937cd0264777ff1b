// How a chosen sample format travels through the audio host's back end. PulseAudio carries neither
// 8-bit signed nor 64-bit float samples: such a stream is opened as 32-bit float instead, and the
// callback makes the round trip through the chosen format itself, as the audio library did before,
// so that the same samples come out.
#pragma once

#include "audiohost/AudioHost.h"

#include <cstddef>

// The format to open the stream with on the given back end, for the format the user chose.
RtAudioFormat OpenFormatFor(AUDIO_API api, RtAudioFormat format);
// Copies 32-bit float samples as the library's round trip through `format` leaves them: through 8-bit
// signed they are quantised exactly as the library does it; through 64-bit float they stay as they are.
void CopyThroughFormat(float* pOut, const float* pIn, size_t nSamples, RtAudioFormat format);
