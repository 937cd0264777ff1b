#include "bench/BarePass.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "audio/StreamSetup.h"
#include "tests/JackFixture.h"

namespace {

int BareCopy(void* pOut, void* pIn, unsigned int nFrames, double, RtAudioStreamStatus, void*) {
  std::memcpy(pOut, pIn, nFrames * 2 * sizeof(float));
  return 0;
}

}  // namespace

unsigned int FindTestClient(RtAudio& audio) {
  for (unsigned int i = 0; i < audio.getDeviceCount(); ++i)
    if (audio.getDeviceInfo(i).name == CTestClient::kName) return i;
  std::fprintf(stderr, "no device %s\n", CTestClient::kName);
  std::exit(1);
}

void StartBarePass(RtAudio& audio) {
  RtAudio::StreamParameters params;
  params.deviceId = FindTestClient(audio);
  params.nChannels = 2;
  unsigned int nFrames = BufferFramesForRate(CJackServer::kRate);
  audio.openStream(&params, &params, RTAUDIO_FLOAT32, CJackServer::kRate, &nFrames, &BareCopy, nullptr);
  audio.startStream();
}
