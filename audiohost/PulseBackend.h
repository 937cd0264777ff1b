// The audio host's own PulseAudio back end: the server's sinks, sources and sinks' monitors as devices,
// each at its own rate, and one duplex stream at a time whose lag holds across two clocks.
#pragma once

#include "audiohost/ServerBackend.h"

class CPulseBackend : public CServerBackend {
public:
  CPulseBackend() : CServerBackend(AUDIO_API::PulseAudio) {}

protected:
  std::optional<SERVER_LIST> ReadServer() override;
  std::unique_ptr<CServerStream> OpenServerStream(const SERVER_STREAM_REQUEST& request) override;
};
