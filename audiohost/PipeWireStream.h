// A duplex stream on a PipeWire server, built as PipeWire's own loopback is: capture and playback in one
// node group, the playback triggered by the capture, so that each captured buffer is handed to the
// callback and played out in the graph cycle in which it arrives.
#pragma once

#include <cstdint>
#include <string>

#include "audiohost/ServerBackend.h"

struct pw_thread_loop;
struct pw_context;
struct pw_core;
struct pw_registry;
struct pw_stream;

class CPipeWireDuplex : public CServerStream {
public:
  // Connects both streams, inactive; throws RtAudioError when the server or a node is not there.
  explicit CPipeWireDuplex(const SERVER_STREAM_REQUEST& request);
  ~CPipeWireDuplex() override;
  CPipeWireDuplex(const CPipeWireDuplex&) = delete;
  CPipeWireDuplex& operator=(const CPipeWireDuplex&) = delete;

  void SetActive(bool bActive) override;
  // Read on the owner's thread, the only one that changes it.
  bool IsActive() const override { return m_bActive; }

  // What the server's threads call.
  void OnCaptureProcess();
  void OnPlaybackProcess();
  void OnStreamState(bool bCapture, int nState, const char* pszError);
  void OnGlobal(uint32_t nId, const char* pszNodeName);
  void OnGlobalRemove(uint32_t nId);
  void OnCoreDone(int nSeq);
  void OnCoreError(uint32_t nId, int nResult, const char* pszMessage);

private:
  void Connect();
  void Teardown();
  // Tells the error callback, once, that the stream is lost, and why.
  void ReportLost(const std::string& strWhy);

  SERVER_STREAM_REQUEST m_request;
  size_t m_nStride = 0;  // bytes per frame
  pw_thread_loop* m_pLoop = nullptr;
  pw_context* m_pContext = nullptr;
  pw_core* m_pCore = nullptr;
  pw_registry* m_pRegistry = nullptr;
  pw_stream* m_pCapture = nullptr;
  pw_stream* m_pPlayback = nullptr;
  struct HOOKS;
  HOOKS* m_pHooks = nullptr;
  bool m_bActive = false;

  // Open: set on the server's thread, read under its lock.
  int m_nSyncSeq = -1;
  bool m_bSynced = false;
  uint32_t m_nInputNode = UINT32_MAX;
  uint32_t m_nOutputNode = UINT32_MAX;
  int m_nCaptureState = 0;
  int m_nPlaybackState = 0;
  std::string m_strFailure;
  bool m_bLost = false;

  // The audio thread's own.
  RtAudioStreamStatus m_nPendingStatus = 0;
  bool m_bInputSeen = false;
  bool m_bCallbackEnded = false;
  double m_dStreamTime = 0.0;
};
