// What the back ends for the desktop's sound servers share: the devices from a listing of the
// server's sinks and sources, and one duplex stream at a time between two of them.
#pragma once

#include <RtAudio.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audiohost/AudioApi.h"
#include "audiohost/AudioBackend.h"
#include "audiohost/ServerDevices.h"

// What the server lists now.
struct SERVER_LIST {
  std::vector<SERVER_NODE> nodes;
  std::string strDefaultSink;  // names; empty where the server names none
  std::string strDefaultSource;
};

// A device to stream from or to: its name on the server, or a sink's name with bMonitor to record
// what it plays.
struct SERVER_TARGET {
  std::string strNode;
  bool bMonitor = false;
  std::string strShown;  // the device's name as listed, for messages
  unsigned int nChannels = 2;
  bool bNetwork = false;  // carries sound to or from another machine
};

struct SERVER_STREAM_REQUEST {
  SERVER_TARGET input;
  SERVER_TARGET output;
  RtAudioFormat format = RTAUDIO_FLOAT32;
  unsigned int nRate = 48000;
  unsigned int nFrames = 512;  // the buffer size asked for, which the latency follows
  std::string strName;         // what the server shows the streams as
  RtAudioCallback callback = nullptr;
  void* pUserData = nullptr;
  // Told once, on the server's thread, when the stream is lost: its server or one of its devices gone.
  RtAudioErrorCallback errorCallback = nullptr;
};

// Why a stream is lost when one of its devices goes.
std::string DeviceGoneText(const SERVER_TARGET& target, bool bInput);
// Tells the stream's owner through its error callback that the stream is lost, and why: only while the
// stream is active (a failed open is told by its exception), and only once (bLost records it).
void ReportStreamLost(const SERVER_STREAM_REQUEST& request, bool bActive, bool& bLost, const std::string& strWhy);

// A duplex stream, connected when made; throws RtAudioError when it cannot be.
class CServerStream {
public:
  virtual ~CServerStream() = default;
  virtual void SetActive(bool bActive) = 0;
  virtual bool IsActive() const = 0;
};

class CServerBackend : public CAudioBackend {
public:
  // Lists the devices afresh; none when no server answers.
  unsigned int getDeviceCount() override;
  // From the last listing, which is made first when there is none.
  RtAudio::DeviceInfo getDeviceInfo(unsigned int nDevice) override;
  // The node's name, from the last listing; empty for a number it does not hold.
  std::string getDeviceKey(unsigned int nDevice) override;
  unsigned int getDefaultInputDevice() override { return DefaultDevice(true); }
  unsigned int getDefaultOutputDevice() override { return DefaultDevice(false); }
  // Opens the devices of the numbers given in the last listing, inactive; lists them first when there is
  // none.
  void openStream(RtAudio::StreamParameters* pOutput, RtAudio::StreamParameters* pInput, RtAudioFormat format,
                  unsigned int nSampleRate, unsigned int* pBufferFrames, RtAudioCallback callback, void* pUserData,
                  RtAudio::StreamOptions* pOptions, RtAudioErrorCallback errorCallback) override;
  void closeStream() override { m_pStream.reset(); }
  void startStream() override;
  void stopStream() override;
  void abortStream() override { stopStream(); }
  bool isStreamOpen() const override { return m_pStream != nullptr; }
  bool isStreamRunning() const override { return m_pStream && m_pStream->IsActive(); }

protected:
  explicit CServerBackend(AUDIO_API api) : m_api(api) {}
  // What the server lists now; nullopt when it does not answer.
  virtual std::optional<SERVER_LIST> ReadServer() = 0;
  virtual std::unique_ptr<CServerStream> OpenServerStream(const SERVER_STREAM_REQUEST& request) = 0;

private:
  const std::vector<SERVER_DEVICE>& Devices();
  void List();
  unsigned int DefaultDevice(bool bInput);

  AUDIO_API m_api;
  std::vector<SERVER_DEVICE> m_aDevices;
  bool m_bListed = false;
  std::unique_ptr<CServerStream> m_pStream;
};
