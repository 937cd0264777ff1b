// The rig as a client of PipeWire itself: the signal played by a stream of its own, and the monitors
// recorded by capture streams in the graph's own cycles, so that no recording passes through another
// server and loses frames on the way, and every buffer carries its cycle's time for the alignment and
// its place in the recording, which a cycle missed while the machine stalled leaves as a hole.
#pragma once

#include <pipewire/pipewire.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "bench/CyclePlacement.h"
#include "bench/MonitorRig.h"

class CPipeWireRig : public CMonitorRig {
public:
  // Connects to the PipeWire server the environment names, starts playing into the node strInSink and
  // recording its monitor; throws std::runtime_error when the server or a sink is not there.
  CPipeWireRig(const std::string& strInSink, const std::string& strOutSink, double dCapacitySeconds);
  ~CPipeWireRig() override;
  CPipeWireRig(const CPipeWireRig&) = delete;
  CPipeWireRig& operator=(const CPipeWireRig&) = delete;

  bool WaitForOutStream(double dSeconds) override;
  void StartOut(double dCapacitySeconds) override;
  OFFSETS SampleOffsets() override;
  // The monotonic clock the graph's times are on, in nanoseconds.
  static int64_t NowNs();
  // When the out sink played a frame of its monitor's recording, on the monotonic clock in nanoseconds,
  // from the time of the recording's last cycle; none before its first.
  std::optional<int64_t> OutFrameNs(size_t nFrame) const;

  // A stream of the rig's, with what its callbacks need. Public for the callbacks' table alone.
  struct STREAM {
    pw_thread_loop* pLoop = nullptr;
    pw_stream* pStream = nullptr;
    spa_hook listener{};
    CRecording* pRecording = nullptr;  // null: the signal's player
    size_t nPlayed = 0;
    pw_stream_state state = PW_STREAM_STATE_UNCONNECTED;
    // The graph's time of the cycle of the last buffer recorded (monotonic, in nanoseconds), and the
    // recording's length before that buffer; written in the graph's thread under a sequence count that
    // is odd meanwhile.
    std::atomic<uint32_t> nSequence{0};
    std::atomic<int64_t> nCycleNs{0};
    std::atomic<uint64_t> nFramesBefore{0};
    std::atomic<bool> bTimed{false};
    bool bEmptyUnseen = false;        // an empty buffer is a hole rather than silence
    std::optional<LAST_BUFFER> last;  // in the graph's thread alone
  };

private:
  void Connect(STREAM& stream, const char* pszName, const std::string& strTarget, bool bMonitor);
  void Close();
  static void OnRegistryGlobal(void* pData, uint32_t nId, uint32_t nPermissions, const char* pszType, uint32_t nVersion,
                               const spa_dict* pProps);
  static void OnNodeInfo(void* pData, const pw_node_info* pInfo);

  std::string m_strOutSink;
  pw_thread_loop* m_pLoop = nullptr;
  pw_context* m_pContext = nullptr;
  pw_core* m_pCore = nullptr;
  pw_registry* m_pRegistry = nullptr;
  spa_hook m_registryListener{};
  pw_proxy* m_pOutNode = nullptr;
  spa_hook m_outNodeListener{};
  std::atomic<bool> m_bOutRunning{false};
  STREAM m_player;
  STREAM m_aRecorders[3];  // the in, reference and out monitors
};
