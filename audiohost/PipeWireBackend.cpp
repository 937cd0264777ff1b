/*
 * Builds the device list from one read of the PipeWire graph, giving every node the clock's rates,
 * and opens each duplex stream as a CPipeWireDuplex.
 */
#include "audiohost/PipeWireBackend.h"

#include "audiohost/PipeWireListing.h"
#include "audiohost/PipeWireStream.h"

std::optional<SERVER_LIST> CPipeWireBackend::ReadServer() {
  std::optional<PW_GRAPH> graph = ReadPipeWireGraph();
  // No server answered in time, so there is no list.
  if (!graph) return std::nullopt;
  // Every node runs at the graph's rates.
  for (SERVER_NODE& node : graph->nodes) {
    node.rates = GraphRates(graph->clock);
    node.nPreferredRate = GraphRate(graph->clock);
  }
  return SERVER_LIST{std::move(graph->nodes), graph->strDefaultSink, graph->strDefaultSource};
}

std::unique_ptr<CServerStream> CPipeWireBackend::OpenServerStream(const SERVER_STREAM_REQUEST& request) {
  return std::make_unique<CPipeWireDuplex>(request);
}
