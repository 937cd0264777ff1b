#include "platform/JackPorts.h"

#include <jack/jack.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace {

// The ports of exactly that client with the flags given, in the server's order.
std::vector<std::string> ClientPorts(jack_client_t* pClient, const std::string& client, unsigned long nFlags) {
  std::vector<std::string> ports;
  const char** ppPorts = jack_get_ports(pClient, nullptr, JACK_DEFAULT_AUDIO_TYPE, nFlags);
  for (const char** pp = ppPorts; pp && *pp; ++pp) {
    const std::string port(*pp);
    if (port.size() > client.size() && port.compare(0, client.size(), client) == 0 && port[client.size()] == ':')
      ports.push_back(port);
  }
  jack_free(ppPorts);
  return ports;
}

// The pairs of ports a link joins, source and target; nullopt while a client lacks its ports.
std::optional<std::vector<std::pair<std::string, std::string>>> LinkPorts(jack_client_t* pClient, const JACK_LINK& link) {
  const std::vector<std::string> sources = ClientPorts(pClient, link.from, JackPortIsOutput);
  const std::vector<std::string> targets = ClientPorts(pClient, link.to, JackPortIsInput);
  if (sources.size() < link.nFromFirst + link.nPorts || targets.size() < link.nToFirst + link.nPorts) return std::nullopt;
  std::vector<std::pair<std::string, std::string>> pairs;
  for (unsigned int i = 0; i < link.nPorts; ++i) pairs.emplace_back(sources[link.nFromFirst + i], targets[link.nToFirst + i]);
  return pairs;
}

// Connects the ports of a link, waiting for them; false when that cannot be done. A connection the
// server refuses is tried again until the deadline, as a port it registered a moment ago may be
// refused before it is seen.
bool Connect(jack_client_t* pClient, const JACK_LINK& link) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  for (;;) {
    if (const auto pairs = LinkPorts(pClient, link)) {
      const bool bMade = std::all_of(pairs->begin(), pairs->end(), [&](const auto& pair) {
        const int nResult = jack_connect(pClient, pair.first.c_str(), pair.second.c_str());
        return nResult == 0 || nResult == EEXIST;
      });
      if (bMade) return true;
    }
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

size_t CJackPatchbay::Connect(const std::vector<JACK_LINK>& links) {
  jack_client_t* pClient = Client();
  if (!pClient) return 0;
  for (size_t i = 0; i < links.size(); ++i)
    if (!::Connect(pClient, links[i])) return i;
  return links.size();
}

bool CJackPatchbay::IsLinked(const std::vector<JACK_LINK>& links) {
  jack_client_t* pClient = Client();
  if (!pClient) return false;
  for (const JACK_LINK& link : links) {
    const auto pairs = LinkPorts(pClient, link);
    if (!pairs) return false;
    for (const auto& [strSource, strTarget] : *pairs) {
      const jack_port_t* pSource = jack_port_by_name(pClient, strSource.c_str());
      if (!pSource || !jack_port_connected_to(pSource, strTarget.c_str())) return false;
    }
  }
  return true;
}

bool CJackPatchbay::HasPorts(const std::string& strClient) {
  jack_client_t* pClient = Client();
  return pClient && !ClientPorts(pClient, strClient, 0).empty();
}

void CJackPatchbay::Close() {
  if (m_pClient) jack_client_close(std::exchange(m_pClient, nullptr));
}

jack_client_t* CJackPatchbay::Client() {
  if (m_bGone.exchange(false)) Close();
  if (m_pClient) return m_pClient;
  m_pClient = jack_client_open("patchbay", JackNoStartServer, nullptr);
  if (!m_pClient) return nullptr;
  // Active, so that it is told when its server ends.
  jack_on_info_shutdown(m_pClient, &CJackPatchbay::OnShutdown, this);
  if (jack_activate(m_pClient) != 0) Close();
  return m_pClient;
}

void CJackPatchbay::OnShutdown(jack_status_t, const char*, void* pData) {
  // Deferred, as libjack ends this thread by asynchronous cancellation, which must not strike here.
  pthread_setcanceltype(PTHREAD_CANCEL_DEFERRED, nullptr);
  static_cast<CJackPatchbay*>(pData)->m_bGone.store(true);
}

DWORD GetCurrentProcessId() { return static_cast<DWORD>(getpid()); }
