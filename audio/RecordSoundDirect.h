// The worker thread that owns the duplex stream: it opens, starts, stops and closes it on request.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "audio/StreamSetup.h"
#include "audiohost/AudioHost.h"
#include "platform/Core.h"

constexpr UINT WM_AUDIO_START = WM_USER + 500;
constexpr UINT WM_AUDIO_STOP = WM_USER + 501;
constexpr UINT WM_AUDIO_QUIT = WM_USER + 503;
constexpr UINT WM_AUDIO_SETNOTIFY = WM_USER + 504;
// Posted by the worker to itself when the library reports that the open stream is lost.
constexpr UINT WM_AUDIO_LOST = WM_USER + 505;
// Posted by the worker's device watch when the server's devices may have changed.
constexpr UINT WM_AUDIO_DEVICES = WM_USER + 506;
constexpr UINT WM_AUDIO_STOPPED = WM_USER + 702;

class CRecordSoundDirect : public CWinThread {
  DECLARE_DYNCREATE(CRecordSoundDirect)

public:
  CRecordSoundDirect();
  // On the audio interface given, as another instance chose it: choosing looks for the servers that
  // run, which on JACK opens a client of the server.
  explicit CRecordSoundDirect(AUDIO_API api);
  ~CRecordSoundDirect() override;

  BOOL InitInstance() override { return TRUE; }

  // Takes the library's default devices from a listing of its devices.
  void ChooseDefaultDevices(const std::vector<RtAudio::DeviceInfo>& devices);
  // Derives the rate, buffer size, channels, format and sample size of the next stream.
  void SetStreamParameters(int nRate, RtAudioFormat formatFlag);
  // A copy of the stream fields as they stand, to hand over with a start request.
  STREAM_SETUP GetStreamSetup() const;
  // Bytes of one frame of the stream that is open, as fixed when it was opened.
  int GetOpenFrameBytes() const { return m_nOpenFrameBytes.load(std::memory_order_relaxed); }
  // The format the user chose when the stream carries it as 32-bit float, for the callback to convert
  // through; 0 when the stream carries the chosen format itself.
  RtAudioFormat GetCarryFormat() const { return m_carryFormat.load(std::memory_order_relaxed); }
  // Called by the callback for a buffer the library reports as over- or underflowed: counts it, and
  // nothing else, on the audio thread.
  void CountXrun() { m_nXruns.fetch_add(1, std::memory_order_relaxed); }
  // What the library reports through its error callback: during a call this thread made, and on the
  // thread that serves the open stream.
  void OnCallError(RtAudioError::Type type, const std::string& text);
  void OnStreamError(RtAudioError::Type type, const std::string& text);

  CAudioHost m_rtAudio;
  RtAudio::StreamParameters m_inputParams;
  RtAudio::StreamParameters m_outputParams;
  RtAudioFormat m_format = RTAUDIO_SINT8;
  unsigned int m_sampleRate = 44100;
  unsigned int m_bufferFrames = 512;
  int m_bytesPerSample = 1;
  BOOL m_bStreaming = FALSE;
  CWinThread* m_pNotifyThread = nullptr;

protected:
  // lParam: a STREAM_SETUP allocated with new, which the handler takes over; 0 opens with the
  // stream fields as they stand.
  void OnAudioStart(WPARAM wParam, LPARAM lParam);
  void OnAudioStop(WPARAM wParam, LPARAM lParam);
  void OnAudioQuit(WPARAM wParam, LPARAM lParam);
  void OnAudioSetNotify(WPARAM wParam, LPARAM lParam);
  // The stream is lost: it is closed, and the pass waits for its devices with a box that says why.
  void OnAudioLost(WPARAM wParam, LPARAM lParam);
  // The devices may have changed: a waiting pass opens again when its devices are back; a JACK pass
  // links its devices again when they return.
  void OnAudioDevices(WPARAM wParam, LPARAM lParam);
  // Logs the over- and underflows counted while sound passes, once a minute; tries a waiting pass again.
  void OnTimer(WPARAM wParam, LPARAM lParam);

  DECLARE_MESSAGE_MAP()

  // Set by this thread only while no stream is open. The callback reads the frame size as an atomic:
  // the library orders its callback thread after the open, but through means a race checker cannot see.
  STREAM_SETUP m_openSetup{};
  std::atomic<int> m_nOpenFrameBytes{0};
  std::atomic<RtAudioFormat> m_carryFormat{0};
  // Buffers over- or underflowed since they were last logged: once a minute, and when the stream stops.
  std::atomic<unsigned int> m_nXruns{0};
  UINT_PTR m_nXrunTimer = 0;

private:
  // What became of an attempt to open the pass. Unlinked: the JACK stream runs, but a device it links
  // to left as it started; the links are made when the device is back.
  enum class Pass { Passing, Unlinked, Waiting, Ended };
  // Two channels from the first device of each direction, until told otherwise.
  void SetDefaultParameters();
  // Opens and starts the pass on the chosen devices as they stand. A device that is not there leaves it
  // waiting, a failure ends it with a box; a device that returns unable to take the rate ends it too.
  Pass OpenPass(bool bFirst);
  // Finds the chosen devices among those there now: by what the server knows them by once a pass has
  // found them, by their names before. What is missing, if anything.
  std::optional<CString> ResolveDevices(std::vector<RtAudio::DeviceInfo>& devices, bool bFirst);
  // What the server knows a device of the listing by.
  std::string DeviceKey(const std::vector<RtAudio::DeviceInfo>& devices, unsigned int nDevice);
  // The stream is lost: it is ended and closed, and the pass waits for its devices.
  void LoseStream(const CString& strWhy);
  // The pass waits for its devices: one box says why, until they are back.
  void WaitForDevices(const CString& strWhy);
  // Shows the box about a loss, unless one is open already; it never holds this thread, so that the
  // pass comes back with no one there.
  void ShowLoss(const CString& strWhy);
  // The devices are back and sound passes again: logged, and the box about the loss closed.
  void NoteReturn();
  // Tries a waiting pass again, and tells of its return.
  void TryResume();
  // A JACK pass whose device client left links it again once it is back, as it does when the client
  // left and registered again between two looks.
  void CheckJackLinks();
  // The loss's text for a device of a JACK pass that the server no longer lists, if one is gone.
  std::optional<CString> GoneJackDevice();
  // Ends a pass that will not come back by itself: the watch stops and the loss's box closes.
  void EndPass();
  // Called on the watch's thread: asks this thread, once until it is handled, to look at the devices.
  void PostDevicesChanged();
  // On JACK, a stream of chosen devices is opened unconnected under a name of its own and then
  // connected by the devices' names, since the library can mistake the input device for another.
  // False, or Pass::Ended, with a box, when that cannot be done; a device that left meanwhile leaves the
  // pass unlinked, waiting for it.
  bool PrepareJackPatch(const std::vector<RtAudio::DeviceInfo>& devices, RtAudio::StreamOptions& options);
  Pass ConnectJackPatch();
  // The links between the devices and the stream's own client.
  std::vector<JACK_LINK> JackLinks() const;
  // Runs a library call on this thread; the failure it reports, thrown or through the error
  // callback, comes back as its text.
  std::optional<std::string> Attempt(const std::function<void()>& call);
  void ReportFailure(const CString& strText);
  // Where the failure of a call on the open stream goes: a box (which is logged too), or the log only.
  enum class Report { Box, Log };
  // Runs a library call on the stream when one is open; a failure is reported as asked.
  void CallOpenStream(const std::function<void()>& call, Report report);
  // Closes the stream when one is open, a failure reported as asked.
  void CloseStream(Report report);
  // Logs the over- and underflows counted since they were last logged, if any.
  void LogXruns();

  // The stream's own JACK client and the devices it is connected to by name; empty when the library
  // connects the stream itself. The patchbay links them, and stays open until the pass ends or its
  // stream is lost.
  std::string m_strPatchClient;
  std::string m_strPatchInput;
  std::string m_strPatchOutput;
  CJackPatchbay m_patchbay;
  // The first failure reported during the library call this thread is making, and its kind.
  std::optional<std::string> m_strCallFailure;
  RtAudioError::Type m_callFailureType = RtAudioError::UNSPECIFIED;
  // Guards what the stream's thread shares with this one.
  std::mutex m_errorMutex;
  WARNING_RATE m_warningRate;
  std::string m_strLost;
  bool m_bLostPosted = false;

  // While a pass is wanted, from its start until its stop: the server's devices are watched, and a pass
  // whose devices are gone waits for them (m_bWaiting) with a box open that says why.
  BOOL m_bWaiting = FALSE;
  UINT m_nLossBox = 0;
  UINT_PTR m_nRetryTimer = 0;
  // What the server knows the pass's devices by, once found.
  std::string m_strInputKey;
  std::string m_strOutputKey;
  std::atomic<bool> m_bDevicesPosted{false};
  std::unique_ptr<CDeviceWatch> m_pWatch;
};

// The library's callback: copies each captured buffer unchanged into the playback buffer.
int DuplexCallback(void* pOutput, void* pInput, unsigned int nFrames, double streamTime, RtAudioStreamStatus status,
                   void* pUserData);
