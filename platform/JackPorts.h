// Connections between clients of the JACK server this process uses, made as a patchbay makes them.
#pragma once

#include <string>

#include "platform/WinTypes.h"

#include <vector>

// Client from's output ports, from nFromFirst on, to client to's input ports, from nToFirst on: nPorts
// pairs, each side's ports in the server's order.
struct JACK_LINK {
  std::string from;
  unsigned int nFromFirst;
  std::string to;
  unsigned int nToFirst;
  unsigned int nPorts;
};

// Makes the links in order, through one client of its own. Ports a client registered a moment ago may
// not be seen yet, so this waits up to two seconds for them. The index of the first link that cannot
// be made (a client lacks the ports, or the server refuses a connection); links.size() when all are
// made. Connections made before a failure stay.
size_t AfxJackConnectClients(const std::vector<JACK_LINK>& links);
// The identifier of this process.
DWORD GetCurrentProcessId();
