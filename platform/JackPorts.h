// Connections between clients of the JACK server this process uses, made as a patchbay makes them.
#pragma once

#include <jack/jack.h>

#include <atomic>
#include <string>
#include <vector>

#include "platform/WinTypes.h"

// Client from's output ports, from nFromFirst on, to client to's input ports, from nToFirst on: nPorts
// pairs, each side's ports in the server's order.
struct JACK_LINK {
  std::string from;
  unsigned int nFromFirst;
  std::string to;
  unsigned int nToFirst;
  unsigned int nPorts;
};

// One client of its own that makes links and looks at ports, opened when first needed and kept until
// Close. libjack cancels a closing client's thread for the server's news even while that thread holds
// the process's lock for other clients' coming and going, and every client of the process then hangs;
// a client kept open is not closed and opened again at every change, which is when others come and go.
// After its server ended, the next call opens a new one.
class CJackPatchbay {
public:
  CJackPatchbay() = default;
  CJackPatchbay(const CJackPatchbay&) = delete;
  CJackPatchbay& operator=(const CJackPatchbay&) = delete;
  ~CJackPatchbay() { Close(); }

  // Makes the links in order. Ports a client registered a moment ago may not be seen yet, so this
  // waits up to two seconds for them. The index of the first link that cannot be made (a client lacks
  // the ports, or the server refuses a connection); links.size() when all are made. Connections made
  // before a failure stay.
  size_t Connect(const std::vector<JACK_LINK>& links);
  // True when every link is made, as it may not be after a client left and registered again.
  bool IsLinked(const std::vector<JACK_LINK>& links);
  // True while the client named has audio ports, as a device the library lists has.
  bool HasPorts(const std::string& strClient);
  void Close();

private:
  // The open client, opened anew after its server ended; null when there is no server.
  jack_client_t* Client();
  static void OnShutdown(jack_status_t, const char*, void* pData);

  jack_client_t* m_pClient = nullptr;
  std::atomic<bool> m_bGone{false};
};

// The identifier of this process.
DWORD GetCurrentProcessId();
