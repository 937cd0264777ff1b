/*
 * Maps interface names to AUDIO_API values and probes whether each sound server answers, by
 * briefly opening a client of its own library and closing it again. ChooseAudioApi takes the probe
 * as a function, so the order of asking and any concurrency lie with the caller. Each probe tears
 * down whatever it opened before it returns.
 */
#include "audiohost/AudioApi.h"

#include <jack/jack.h>
#include <pipewire/pipewire.h>
#include <pulse/pulseaudio.h>

#include "audiohost/PipeWireListing.h"
#include "audiohost/PulseListing.h"

#include <chrono>
#include <cstring>

namespace {

struct API_NAME {
  AUDIO_API api;
  const char* pszName;
};
// This is the one table both ParseAudioApi and AudioApiName read. Names are compared exactly, so
// case matters.
constexpr API_NAME kApiNames[] = {{AUDIO_API::Jack, "jack"},
                                  {AUDIO_API::PipeWire, "pipewire"},
                                  {AUDIO_API::PulseAudio, "pulseaudio"},
                                  {AUDIO_API::Alsa, "alsa"}};

void IgnoreJackMessage(const char*) {}

bool JackServerRuns() {
  // PipeWire's JACK library, where it stands in for JACK's, says so in its version.
  if (std::strstr(jack_get_version_string(), "PipeWire")) return false;
  // libjack's message handlers are replaced before the open so that a missing server produces no
  // output from libjack.
  jack_set_error_function(&IgnoreJackMessage);
  jack_set_info_function(&IgnoreJackMessage);
  // A name no device client is likely to have: while it is open, a client that registers under the
  // same name is renamed by the server.
  jack_client_t* pClient = jack_client_open("audio-host-check", JackNoStartServer, nullptr);
  // The open fails when no server runs, and JackNoStartServer keeps it from starting one.
  if (!pClient) return false;
  jack_client_close(pClient);
  return true;
}

bool PipeWireServerRuns() {
  InitPipeWireOnce();
  pw_loop* pLoop = pw_loop_new(nullptr);
  if (!pLoop) return false;
  bool bRuns = false;
  if (pw_context* pContext = pw_context_new(pLoop, nullptr, 0)) {
    // Connecting is the test. Everything created is destroyed in reverse order whether or not the
    // connection succeeded.
    if (pw_core* pCore = pw_context_connect(pContext, nullptr, 0)) {
      bRuns = true;
      pw_core_disconnect(pCore);
    }
    pw_context_destroy(pContext);
  }
  pw_loop_destroy(pLoop);
  return bRuns;
}

bool PulseAudioServerRuns() {
  pa_mainloop* pLoop = pa_mainloop_new();
  if (!pLoop) return false;
  pa_context* pContext = pa_context_new(pa_mainloop_get_api(pLoop), "audio-host-check");
  bool bRuns = false;
  // PA_CONTEXT_NOAUTOSPAWN keeps the probe from starting a server.
  if (pContext && pa_context_connect(pContext, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
    const auto settled = [&] {
      const pa_context_state_t state = pa_context_get_state(pContext);
      // The wait stops on READY or on any failed or terminated state, so a refused connection ends
      // it early rather than after the three seconds.
      return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
    };
    // The server counts as running only when RunPulseLoopUntil returns true and the context is
    // READY, not merely settled by failure.
    bRuns = RunPulseLoopUntil(pLoop, settled, std::chrono::steady_clock::now() + std::chrono::seconds(3)) &&
            pa_context_get_state(pContext) == PA_CONTEXT_READY;
    pa_context_disconnect(pContext);
  }
  if (pContext) pa_context_unref(pContext);
  pa_mainloop_free(pLoop);
  return bRuns;
}

}  // namespace

std::optional<AUDIO_API> ParseAudioApi(const std::string& strValue) {
  for (const API_NAME& name : kApiNames)
    if (strValue == name.pszName) return name.api;
  return std::nullopt;
}

const char* AudioApiName(AUDIO_API api) {
  for (const API_NAME& name : kApiNames)
    if (name.api == api) return name.pszName;
  return "";
}

AUDIO_CHOICE ChooseAudioApi(const char* pszForced, const std::function<bool(AUDIO_API)>& isRunning) {
  // A null or unrecognised value falls through to detection. A recognised one is returned even
  // when its server is down, with bThere then false.
  if (const std::optional<AUDIO_API> forced = ParseAudioApi(pszForced ? pszForced : "")) return {*forced, isRunning(*forced)};
  for (AUDIO_API api : {AUDIO_API::Jack, AUDIO_API::PipeWire, AUDIO_API::PulseAudio})
    if (isRunning(api)) return {api, true};
  // ALSA is never probed, since IsServerRunning always reports it present.
  return {AUDIO_API::Alsa, true};
}

bool IsServerRunning(AUDIO_API api) {
  switch (api) {
  case AUDIO_API::Jack: return JackServerRuns();
  case AUDIO_API::PipeWire: return PipeWireServerRuns();
  case AUDIO_API::PulseAudio: return PulseAudioServerRuns();
  case AUDIO_API::Alsa: return true;
  }
  // This line is reached only for a value outside the enum's four members.
  return false;
}

std::string MissingServerText(AUDIO_API api) {
  switch (api) {
  case AUDIO_API::Jack: return "no JACK server is running (the audio interface is jack).";
  case AUDIO_API::PipeWire: return "no PipeWire server is running (the audio interface is pipewire).";
  case AUDIO_API::PulseAudio: return "no PulseAudio server is running (the audio interface is pulseaudio).";
  case AUDIO_API::Alsa: break;
  }
  // Alsa and any value outside the enum both land here.
  return "ALSA is not available.";
}
