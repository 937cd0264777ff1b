/*
 * Reads the server's audio nodes, graph clock and default devices by running a private loop on the
 * caller's thread. The registry announces each object; audio nodes and the "settings" and
 * "default" metadata are bound, and their events fill a PW_GRAPH held in a LISTING. Two core syncs
 * bound the read, the first after all announcements and the second after the bound objects'
 * details, both against one deadline. The proxies, the registry and the connection are let go
 * before returning, and a graph is returned only when both syncs succeed.
 */
#include "audiohost/PipeWireListing.h"

#include <pipewire/extensions/metadata.h>
#include <pipewire/pipewire.h>

#include <chrono>
#include <cstring>
#include <list>
#include <mutex>

namespace {

// Shared by both syncs of one read, so a whole read waits at most this long.
constexpr auto kListingTimeout = std::chrono::seconds(3);

// Every context loads the client's modules and unloads them as it goes, a millisecond or two each time,
// and a start makes several: one kept for the process's life, idle, keeps them loaded for the rest.
pw_context* g_pKeptContext = nullptr;

struct LISTING;

// A node or metadata object bound for its details, with what it is for.
struct BOUND {
  LISTING* pOwner = nullptr;
  pw_proxy* pProxy = nullptr;
  spa_hook hook{};
  // An index rather than a reference, since graph.nodes grows as more nodes are announced and may
  // move its elements.
  size_t nNode = 0;        // the node's place in the graph's list
  bool bSettings = false;  // metadata: "settings" rather than "default"
};

struct LISTING {
  pw_registry* pRegistry = nullptr;
  std::list<BOUND> bound;  // a list, so that each hook keeps its address
  PW_GRAPH graph;
  // The sequence number of the sync now awaited; a done event carrying any other number is
  // ignored.
  int nAwaitedSeq = -1;
  bool bSynced = false;
  bool bFailed = false;
};

const char* Lookup(const spa_dict* pProps, const char* pszKey) { return pProps ? spa_dict_lookup(pProps, pszKey) : nullptr; }

// The first positive number in the text, or 0 when there is none: "2" gives 2, and a missing value
// gives 0.
unsigned int ReadUnsigned(const char* pszValue) {
  const std::vector<unsigned int> values = ParseRateList(pszValue ? pszValue : "");
  return values.empty() ? 0 : values.front();
}

void OnNodeInfo(void* pData, const pw_node_info* pInfo) {
  auto* pBound = static_cast<BOUND*>(pData);
  SERVER_NODE& node = pBound->pOwner->graph.nodes[pBound->nNode];
  // A node whose properties give no positive channel count keeps the 2 it was created with.
  if (const unsigned int nChannels = ReadUnsigned(Lookup(pInfo->props, "audio.channels"))) node.nChannels = nChannels;
}

const pw_node_events kNodeEvents = {.version = PW_VERSION_NODE_EVENTS, .info = OnNodeInfo, .param = nullptr};

int OnMetadataProperty(void* pData, uint32_t nSubject, const char* pszKey, const char*, const char* pszValue) {
  auto* pBound = static_cast<BOUND*>(pData);
  // Only entries on the core object hold the clock and the defaults; entries with no key or no
  // value change nothing.
  if (nSubject != PW_ID_CORE || !pszKey || !pszValue) return 0;
  PW_GRAPH& graph = pBound->pOwner->graph;
  const std::string strKey = pszKey;
  if (pBound->bSettings) {
    if (strKey == "clock.rate") graph.clock.nRate = ReadUnsigned(pszValue);
    if (strKey == "clock.force-rate") graph.clock.nForceRate = ReadUnsigned(pszValue);
    if (strKey == "clock.allowed-rates") graph.clock.allowed = ParseRateList(pszValue);
  } else {
    if (strKey == "default.audio.sink") graph.strDefaultSink = ParseDefaultNodeName(pszValue);
    if (strKey == "default.audio.source") graph.strDefaultSource = ParseDefaultNodeName(pszValue);
  }
  return 0;
}

const pw_metadata_events kMetadataEvents = {.version = PW_VERSION_METADATA_EVENTS, .property = OnMetadataProperty};

void OnGlobal(void* pData, uint32_t nId, uint32_t, const char* pszType, uint32_t, const spa_dict* pProps) {
  auto* pListing = static_cast<LISTING*>(pData);
  if (std::strcmp(pszType, PW_TYPE_INTERFACE_Node) == 0) {
    const char* pszClass = Lookup(pProps, PW_KEY_MEDIA_CLASS);
    const char* pszName = Lookup(pProps, PW_KEY_NODE_NAME);
    if (!pszClass || !pszName) return;
    const std::string strClass = pszClass;
    SERVER_NODE node;
    // Duplex nodes count as both; any class beginning with Audio/Source counts as a source.
    node.bSink = strClass == "Audio/Sink" || strClass == "Audio/Duplex";
    node.bSource = strClass.rfind("Audio/Source", 0) == 0 || strClass == "Audio/Duplex";
    if (!node.bSink && !node.bSource) return;
    node.strName = pszName;
    const char* pszDescription = Lookup(pProps, PW_KEY_NODE_DESCRIPTION);
    if (!pszDescription) pszDescription = Lookup(pProps, PW_KEY_NODE_NICK);
    node.strDescription = pszDescription ? pszDescription : "";
    node.nChannels = 2;  // until the node's own properties say otherwise
    // The node is stored before the bind, so its index is fixed by the time its info event
    // arrives.
    BOUND& bound = pListing->bound.emplace_back();
    bound.pOwner = pListing;
    bound.nNode = pListing->graph.nodes.size();
    pListing->graph.nodes.push_back(std::move(node));
    // A failed bind leaves the node with its defaults and no listener; the null proxy is skipped
    // at teardown.
    bound.pProxy = static_cast<pw_proxy*>(pw_registry_bind(pListing->pRegistry, nId, pszType, PW_VERSION_NODE, 0));
    if (bound.pProxy) pw_node_add_listener(reinterpret_cast<pw_node*>(bound.pProxy), &bound.hook, &kNodeEvents, &bound);
  } else if (std::strcmp(pszType, PW_TYPE_INTERFACE_Metadata) == 0) {
    const char* pszName = Lookup(pProps, PW_KEY_METADATA_NAME);
    if (!pszName || (std::strcmp(pszName, "settings") != 0 && std::strcmp(pszName, "default") != 0)) return;
    BOUND& bound = pListing->bound.emplace_back();
    bound.pOwner = pListing;
    bound.bSettings = std::strcmp(pszName, "settings") == 0;
    bound.pProxy = static_cast<pw_proxy*>(pw_registry_bind(pListing->pRegistry, nId, pszType, PW_VERSION_METADATA, 0));
    if (bound.pProxy)
      pw_metadata_add_listener(reinterpret_cast<pw_metadata*>(bound.pProxy), &bound.hook, &kMetadataEvents, &bound);
  }
}

const pw_registry_events kRegistryEvents = {.version = PW_VERSION_REGISTRY_EVENTS, .global = OnGlobal, .global_remove = nullptr};

void OnCoreDone(void* pData, uint32_t nId, int nSeq) {
  auto* pListing = static_cast<LISTING*>(pData);
  // Only the answer to the sync in flight ends a wait; a done event from an earlier sync does not.
  if (nId == PW_ID_CORE && nSeq == pListing->nAwaitedSeq) pListing->bSynced = true;
}

void OnCoreError(void* pData, uint32_t nId, int, int, const char*) {
  // Any error on the core ends the current sync with failure; errors on other objects are ignored.
  if (nId == PW_ID_CORE) static_cast<LISTING*>(pData)->bFailed = true;
}

const pw_core_events kCoreEvents = {.version = PW_VERSION_CORE_EVENTS,
                                    .info = nullptr,
                                    .done = OnCoreDone,
                                    .ping = nullptr,
                                    .error = OnCoreError,
                                    .remove_id = nullptr,
                                    .bound_id = nullptr,
                                    .add_mem = nullptr,
                                    .remove_mem = nullptr};

// Runs the loop until the server has answered everything asked of it so far; false on failure or time out.
bool Sync(pw_loop* pLoop, pw_core* pCore, LISTING& listing, std::chrono::steady_clock::time_point deadline) {
  listing.bSynced = false;
  // Asked after everything before it, so its answer follows every event the server sends ahead of
  // it.
  listing.nAwaitedSeq = pw_core_sync(pCore, PW_ID_CORE, 0);
  pw_loop_enter(pLoop);
  while (!listing.bSynced && !listing.bFailed && std::chrono::steady_clock::now() < deadline) pw_loop_iterate(pLoop, 100);
  pw_loop_leave(pLoop);
  return listing.bSynced && !listing.bFailed;
}

}  // namespace

void InitPipeWireOnce() {
  static std::once_flag s_init;
  std::call_once(s_init, [] {
    pw_init(nullptr, nullptr);
    // The kept context sits on a loop of its own that is never iterated or destroyed.
    if (pw_loop* pLoop = pw_loop_new(nullptr)) g_pKeptContext = pw_context_new(pLoop, nullptr, 0);
  });
}

std::optional<PW_GRAPH> ReadPipeWireGraph() {
  InitPipeWireOnce();
  // A fresh loop and context for each read, both destroyed before returning.
  pw_loop* pLoop = pw_loop_new(nullptr);
  if (!pLoop) return std::nullopt;
  std::optional<PW_GRAPH> graph;
  pw_context* pContext = pw_context_new(pLoop, nullptr, 0);
  pw_core* pCore = pContext ? pw_context_connect(pContext, nullptr, 0) : nullptr;
  if (pCore) {
    LISTING listing;
    spa_hook coreHook{};
    spa_hook registryHook{};
    // The hooks point at this frame's listing, so the proxies and the core hook are let go before
    // it ends.
    pw_core_add_listener(pCore, &coreHook, &kCoreEvents, &listing);
    listing.pRegistry = pw_core_get_registry(pCore, PW_VERSION_REGISTRY, 0);
    pw_registry_add_listener(listing.pRegistry, &registryHook, &kRegistryEvents, &listing);
    // The first answer follows every object's announcement; the second, the details of those bound.
    const auto deadline = std::chrono::steady_clock::now() + kListingTimeout;
    // Both syncs must succeed; otherwise nothing is returned, even if some nodes were already
    // read.
    if (Sync(pLoop, pCore, listing, deadline) && Sync(pLoop, pCore, listing, deadline)) graph = std::move(listing.graph);
    for (BOUND& bound : listing.bound)
      if (bound.pProxy) pw_proxy_destroy(bound.pProxy);
    pw_proxy_destroy(reinterpret_cast<pw_proxy*>(listing.pRegistry));
    spa_hook_remove(&coreHook);
    pw_core_disconnect(pCore);
  }
  // The context is destroyed even when no connection was made.
  if (pContext) pw_context_destroy(pContext);
  pw_loop_destroy(pLoop);
  return graph;
}
