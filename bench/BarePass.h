// The peer the JACK benchmarks measure Zelvo beside: a bare RtAudio duplex stream on the test client
// that copies each buffer with one memcpy.
#pragma once

#include <RtAudio.h>

#include <vector>

// The index of the test client among the devices listed; exits with a message when there is none.
unsigned int FindTestClient(const std::vector<RtAudio::DeviceInfo>& devices);
// Opens and starts the bare stream, float32 at the test server's rate, both ways on the test client.
void StartBarePass(RtAudio& audio);
