// The audio host's own PipeWire back end: the server's sinks, sources and sinks' monitors as devices,
// offered at the rates the graph runs at, and one duplex stream at a time.
#pragma once

#include "audiohost/ServerBackend.h"

class CPipeWireBackend : public CServerBackend {
public:
  CPipeWireBackend() : CServerBackend(AUDIO_API::PipeWire) {}

protected:
  std::optional<SERVER_LIST> ReadServer() override;
  std::unique_ptr<CServerStream> OpenServerStream(const SERVER_STREAM_REQUEST& request) override;
};
