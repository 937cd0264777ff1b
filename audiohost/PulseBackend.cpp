/*
 * Passes the back end's server reading to ReadPulseServer and opens each requested stream as a new
 * CPulseDuplex.
 */
#include "audiohost/PulseBackend.h"

#include "audiohost/PulseListing.h"
#include "audiohost/PulseStream.h"

std::optional<SERVER_LIST> CPulseBackend::ReadServer() { return ReadPulseServer(); }

std::unique_ptr<CServerStream> CPulseBackend::OpenServerStream(const SERVER_STREAM_REQUEST& request) {
  return std::make_unique<CPulseDuplex>(request);
}
