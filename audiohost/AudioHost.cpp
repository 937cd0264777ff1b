/*
 * Builds the host's back end. The default constructor probes the servers on a thread of its own,
 * which stores the chosen interface and back end. Every public call goes through Backend, which
 * first waits for that thread. The explicit constructor sets both at once and leaves m_choosing
 * empty, so nothing waits.
 */
#include "audiohost/AudioHost.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "audiohost/PipeWireBackend.h"
#include "audiohost/PulseBackend.h"
#include "audiohost/RtAudioBackend.h"

namespace {

std::unique_ptr<CAudioBackend> MakeBackend(AUDIO_API api) {
  if (api == AUDIO_API::PipeWire) return std::make_unique<CPipeWireBackend>();
  if (api == AUDIO_API::PulseAudio) return std::make_unique<CPulseBackend>();
  // JACK and ALSA share one back end type, which is told the interface to use.
  return std::make_unique<CRtAudioBackend>(api);
}

}  // namespace

CAudioHost::CAudioHost() {
  const char* pszForced = std::getenv("ZELVO_AUDIO_API");
  // An empty value counts as unset and gets no warning.
  if (pszForced && *pszForced && !ParseAudioApi(pszForced))
    std::fprintf(stderr, "ZELVO_AUDIO_API=%s names no audio interface (jack, pipewire, pulseaudio, alsa); one is chosen\n",
                 pszForced);
  // Asking a server takes a few milliseconds, most of them its library's setting up; a program asks
  // while it builds its window. With none named, PipeWire is asked beside JACK rather than after it.
  std::string strForced = pszForced ? pszForced : "";
  m_choosing = std::async(std::launch::async, [this, strForced = std::move(strForced)] {
                 std::shared_future<bool> pipeWire;
                 if (!ParseAudioApi(strForced))
                   pipeWire = std::async(std::launch::async, [] { return IsServerRunning(AUDIO_API::PipeWire); }).share();
                 const auto isRunning = [&](AUDIO_API api) {
                   return api == AUDIO_API::PipeWire && pipeWire.valid() ? pipeWire.get() : IsServerRunning(api);
                 };
                 const AUDIO_CHOICE choice = ChooseAudioApi(strForced.c_str(), isRunning);
                 m_api = choice.api;
                 // m_api and m_pBackend are written on this thread. Readers see them only after
                 // Backend has waited on m_choosing.
                 m_pBackend = choice.bThere ? MakeBackend(m_api) : std::make_unique<CMissingBackend>(m_api);
               }).share();
}

CAudioHost::CAudioHost(AUDIO_API api) : m_api(api), m_pBackend(MakeBackend(api)) {}

CAudioBackend& CAudioHost::Backend() const {
  // A shared_future may be waited on repeatedly, and get rethrows any exception the choosing
  // thread threw.
  if (m_choosing.valid()) m_choosing.get();
  return *m_pBackend;
}
