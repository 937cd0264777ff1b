/*
 * Sets up the baseline duplex stream. It lists every device, finds the test client by its exact
 * name, and opens a two-channel float32 stream both ways at the test server's rate. The stream's
 * callback copies input to output unchanged.
 */
#include "bench/BarePass.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "audio/StreamSetup.h"
#include "tests/JackFixture.h"

namespace {

int BareCopy(void* pOut, void* pIn, unsigned int nFrames, double, RtAudioStreamStatus, void*) {
  // The byte count assumes two float32 channels, matching the stream opened below; returning 0
  // keeps the stream running.
  std::memcpy(pOut, pIn, nFrames * 2 * sizeof(float));
  return 0;
}

}  // namespace

unsigned int FindTestClient(const std::vector<RtAudio::DeviceInfo>& devices) {
  for (unsigned int i = 0; i < devices.size(); ++i)
    if (devices[i].name == CTestClient::kName) return i;
  std::fprintf(stderr, "no device %s\n", CTestClient::kName);
  // Exits the whole process, since there is no device number to return.
  std::exit(1);
}

void StartBarePass(RtAudio& audio) {
  RtAudio::StreamParameters params;
  std::vector<RtAudio::DeviceInfo> devices;
  for (unsigned int i = 0; i < audio.getDeviceCount(); ++i) devices.push_back(audio.getDeviceInfo(i));
  params.deviceId = FindTestClient(devices);
  params.nChannels = 2;
  unsigned int nFrames = BufferFramesForRate(CJackServer::kRate);
  audio.openStream(&params, &params, RTAUDIO_FLOAT32, CJackServer::kRate, &nFrames, &BareCopy, nullptr);
  audio.startStream();
}
