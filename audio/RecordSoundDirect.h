// The worker thread that owns the duplex stream: it opens, starts, stops and closes it on request.
#pragma once

#include <atomic>
#include <functional>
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
  void OnAudioLost(WPARAM wParam, LPARAM lParam);
  // Logs the over- and underflows counted while sound passes, once a minute.
  void OnXrunTimer(WPARAM wParam, LPARAM lParam);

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
  // Two channels from the first device of each direction, until told otherwise.
  void SetDefaultParameters();
  // Resolves the chosen names against the devices as they stand; false, with a box, when one is gone.
  bool ResolveDevices(std::vector<RtAudio::DeviceInfo>& devices);
  // On JACK, a stream of chosen devices is opened unconnected under a name of its own and then
  // connected by the devices' names, since the library can mistake the input device for another.
  // False, with a box, when that cannot be done.
  bool PrepareJackPatch(const std::vector<RtAudio::DeviceInfo>& devices, RtAudio::StreamOptions& options);
  bool ConnectJackPatch();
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
  // connects the stream itself.
  std::string m_strPatchClient;
  std::string m_strPatchInput;
  std::string m_strPatchOutput;
  // The first failure reported during the library call this thread is making.
  std::optional<std::string> m_strCallFailure;
  // Guards what the stream's thread shares with this one.
  std::mutex m_errorMutex;
  WARNING_RATE m_warningRate;
  std::string m_strLost;
  bool m_bLostPosted = false;
};

// The library's callback: copies each captured buffer unchanged into the playback buffer.
int DuplexCallback(void* pOutput, void* pInput, unsigned int nFrames, double streamTime, RtAudioStreamStatus status,
                   void* pUserData);
