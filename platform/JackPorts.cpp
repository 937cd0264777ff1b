#include "platform/JackPorts.h"

#include <jack/jack.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace {

struct ClientCloser {
  void operator()(jack_client_t* pClient) const { jack_client_close(pClient); }
};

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

// Waits for the ports of a link and connects them; false when that cannot be done.
bool Connect(jack_client_t* pClient, const JACK_LINK& link) {
  std::vector<std::string> sources, targets;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  for (;;) {
    sources = ClientPorts(pClient, link.from, JackPortIsOutput);
    targets = ClientPorts(pClient, link.to, JackPortIsInput);
    if ((sources.size() >= link.nFromFirst + link.nPorts && targets.size() >= link.nToFirst + link.nPorts) ||
        std::chrono::steady_clock::now() > deadline)
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (sources.size() < link.nFromFirst + link.nPorts || targets.size() < link.nToFirst + link.nPorts) return false;
  for (unsigned int i = 0; i < link.nPorts; ++i) {
    const int nResult = jack_connect(pClient, sources[link.nFromFirst + i].c_str(), targets[link.nToFirst + i].c_str());
    if (nResult != 0 && nResult != EEXIST) return false;
  }
  return true;
}

}  // namespace

size_t AfxJackConnectClients(const std::vector<JACK_LINK>& links) {
  const std::unique_ptr<jack_client_t, ClientCloser> pClient(jack_client_open("patchbay", JackNoStartServer, nullptr));
  if (!pClient) return 0;
  for (size_t i = 0; i < links.size(); ++i)
    if (!Connect(pClient.get(), links[i])) return i;
  return links.size();
}

DWORD GetCurrentProcessId() { return static_cast<DWORD>(getpid()); }
