#include "audiohost/AudioHost.h"

#include <cstdio>
#include <cstdlib>

#include "audiohost/PipeWireBackend.h"
#include "audiohost/PulseBackend.h"
#include "audiohost/RtAudioBackend.h"

namespace {

std::unique_ptr<CAudioBackend> MakeBackend(AUDIO_API api) {
  if (api == AUDIO_API::PipeWire) return std::make_unique<CPipeWireBackend>();
  if (api == AUDIO_API::PulseAudio) return std::make_unique<CPulseBackend>();
  return std::make_unique<CRtAudioBackend>(api);
}

}  // namespace

CAudioHost::CAudioHost() {
  const char* pszForced = std::getenv("ZELVO_AUDIO_API");
  if (pszForced && *pszForced && !ParseAudioApi(pszForced))
    std::fprintf(stderr, "ZELVO_AUDIO_API=%s names no audio interface (jack, pipewire, pulseaudio, alsa); one is chosen\n",
                 pszForced);
  const AUDIO_CHOICE choice = ChooseAudioApi(pszForced, &IsServerRunning);
  m_api = choice.api;
  m_pBackend = choice.bThere ? MakeBackend(m_api) : std::make_unique<CMissingBackend>(m_api);
}

CAudioHost::CAudioHost(AUDIO_API api) : m_api(api), m_pBackend(MakeBackend(api)) {}
