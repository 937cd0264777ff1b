// The audio interfaces the host serves, and how it chooses among them.
#pragma once

#include <functional>
#include <optional>
#include <string>

enum class AUDIO_API { Jack, PipeWire, PulseAudio, Alsa };

// The interface a value of ZELVO_AUDIO_API names ("jack", "pipewire", "pulseaudio", "alsa"); nullopt
// for any other value.
std::optional<AUDIO_API> ParseAudioApi(const std::string& strValue);
// The name of an interface, as it is written in ZELVO_AUDIO_API.
const char* AudioApiName(AUDIO_API api);

struct AUDIO_CHOICE {
  AUDIO_API api;
  bool bThere;  // false: the interface named is not there, and serves nothing
};
// The interface the value of ZELVO_AUDIO_API names (pszForced; null when it is not set), whether or
// not it runs; else the first of JACK, PipeWire and PulseAudio that runs, asked in that order and no
// further; else ALSA, which is always there.
AUDIO_CHOICE ChooseAudioApi(const char* pszForced, const std::function<bool(AUDIO_API)>& isRunning);

// Whether the interface's server answers now: a JACK server (PipeWire's JACK library does not
// count), a PipeWire server, a PulseAudio server; ALSA always does. Starts no server.
bool IsServerRunning(AUDIO_API api);
// What a stream on an interface whose server does not answer is refused with.
std::string MissingServerText(AUDIO_API api);
