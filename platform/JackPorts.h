// Connections between clients of the JACK server this process uses, made as a patchbay makes them.
#pragma once

#include <string>

#include "platform/WinTypes.h"

// Connects client from's output ports, from nFromFirst on, to client to's input ports, from nToFirst on:
// nPorts pairs, each side's ports in the server's order. Ports a client registered a moment ago may not
// be seen yet, so this waits up to two seconds for them. FALSE when a client lacks the ports or the
// server refuses a connection; connections made before the refusal stay.
BOOL AfxJackConnectClients(const std::string& from, unsigned int nFromFirst, const std::string& to, unsigned int nToFirst,
                           unsigned int nPorts);
// The identifier of this process.
DWORD GetCurrentProcessId();
