/*
 * Reads a PulseAudio server's defaults, sinks and sources once, on a private main loop driven by
 * the calling thread. ReadPulseServer connects without spawning a server and waits until the
 * context is ready or failed. It then sends three queries, each counted into nPending and counted
 * out by its final callback. Both waits share one three-second deadline. A result is returned only
 * when every query finished, with non-monitor sources placed after the sinks.
 */
#include "audiohost/PulseListing.h"

#include <pulse/pulseaudio.h>

namespace {

constexpr auto kListingTimeout = std::chrono::seconds(3);

struct LISTING {
  SERVER_LIST list;
  std::vector<SERVER_NODE> sources;  // listed after the sinks and their monitors
  // This counts queries sent and not yet finished; the listing counts only once it is back to
  // zero.
  int nPending = 0;
};

// A missing name or description becomes empty. The spec carries one rate, so the rates list holds
// just that rate, and it is the preferred one too.
SERVER_NODE NodeOf(const char* pszName, const char* pszDescription, const pa_sample_spec& spec) {
  SERVER_NODE node;
  node.strName = pszName ? pszName : "";
  node.strDescription = pszDescription ? pszDescription : "";
  node.nChannels = spec.channels;
  node.rates = {spec.rate};
  node.nPreferredRate = spec.rate;
  return node;
}

// A null pInfo leaves the defaults empty, but the query still counts as done.
void OnServerInfo(pa_context*, const pa_server_info* pInfo, void* pData) {
  auto* pListing = static_cast<LISTING*>(pData);
  if (pInfo) {
    pListing->list.strDefaultSink = pInfo->default_sink_name ? pInfo->default_sink_name : "";
    pListing->list.strDefaultSource = pInfo->default_source_name ? pInfo->default_source_name : "";
  }
  --pListing->nPending;
}

// The callback runs once per sink and once more with nEnd nonzero, and only that last call counts
// the query done. A negative nEnd also ends it, keeping the sinks listed so far.
void OnSinkInfo(pa_context*, const pa_sink_info* pInfo, int nEnd, void* pData) {
  auto* pListing = static_cast<LISTING*>(pData);
  if (nEnd) {
    --pListing->nPending;
    return;
  }
  SERVER_NODE node = NodeOf(pInfo->name, pInfo->description, pInfo->sample_spec);
  node.bSink = true;
  node.bNetwork = (pInfo->flags & PA_SINK_NETWORK) != 0;
  node.strMonitor = pInfo->monitor_source_name ? pInfo->monitor_source_name : "";
  pListing->list.nodes.push_back(std::move(node));
}

void OnSourceInfo(pa_context*, const pa_source_info* pInfo, int nEnd, void* pData) {
  auto* pListing = static_cast<LISTING*>(pData);
  if (nEnd) {
    --pListing->nPending;
    return;
  }
  // A sink's monitor is offered with its sink, under the sink's description.
  if (pInfo->monitor_of_sink != PA_INVALID_INDEX) return;
  SERVER_NODE node = NodeOf(pInfo->name, pInfo->description, pInfo->sample_spec);
  node.bSource = true;
  node.bNetwork = (pInfo->flags & PA_SOURCE_NETWORK) != 0;
  pListing->sources.push_back(std::move(node));
}

// A null operation means the query was not sent: it is not counted, and the && chain at the caller
// stops sending the rest. The reference can be dropped at once, because completion is seen through
// the callbacks.
bool Track(pa_operation* pOperation, LISTING& listing) {
  if (!pOperation) return false;
  pa_operation_unref(pOperation);
  ++listing.nPending;
  return true;
}

}  // namespace

// done() is checked before the deadline, so a condition already met counts even when the deadline
// has passed.
bool RunPulseLoopUntil(pa_mainloop* pLoop, const std::function<bool()>& done, std::chrono::steady_clock::time_point deadline) {
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (pa_mainloop_prepare(pLoop, 100000) < 0 || pa_mainloop_poll(pLoop) < 0 || pa_mainloop_dispatch(pLoop) < 0) return false;
  }
  return true;
}

std::optional<SERVER_LIST> ReadPulseServer() {
  pa_mainloop* pLoop = pa_mainloop_new();
  if (!pLoop) return std::nullopt;
  std::optional<SERVER_LIST> result;
  pa_context* pContext = pa_context_new(pa_mainloop_get_api(pLoop), "device listing");
  const auto deadline = std::chrono::steady_clock::now() + kListingTimeout;
  // This wait ends on READY or on any failed state; the state is checked again afterwards to tell
  // the two apart.
  const auto settled = [&] {
    const pa_context_state_t state = pa_context_get_state(pContext);
    return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
  };
  if (pContext && pa_context_connect(pContext, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0 &&
      RunPulseLoopUntil(pLoop, settled, deadline) && pa_context_get_state(pContext) == PA_CONTEXT_READY) {
    LISTING listing;
    const bool bAsked = Track(pa_context_get_server_info(pContext, OnServerInfo, &listing), listing) &&
                        Track(pa_context_get_sink_info_list(pContext, OnSinkInfo, &listing), listing) &&
                        Track(pa_context_get_source_info_list(pContext, OnSourceInfo, &listing), listing);
    // A connection that fails also ends this wait, leaving nPending above zero, so no result is
    // given.
    const auto answered = [&] { return listing.nPending == 0 || !PA_CONTEXT_IS_GOOD(pa_context_get_state(pContext)); };
    if (bAsked && RunPulseLoopUntil(pLoop, answered, deadline) && listing.nPending == 0) {
      // For sinks A and B and a source C, the nodes come out as A, B, C, with each monitor named
      // in its sink's strMonitor.
      for (SERVER_NODE& source : listing.sources) listing.list.nodes.push_back(std::move(source));
      result = std::move(listing.list);
    }
  }
  // The context is released on every path, and before the loop it was made on is freed.
  if (pContext) {
    pa_context_disconnect(pContext);
    pa_context_unref(pContext);
  }
  pa_mainloop_free(pLoop);
  return result;
}
