// Watching a PipeWire server's registry for audio devices that come and go, and the server itself.
#include <pipewire/pipewire.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <set>
#include <utility>

#include "audiohost/DeviceWatch.h"
#include "audiohost/PipeWireListing.h"

namespace {

// How long after the server went, or could not be reached, it is tried again.
constexpr time_t kRetryNs = 500'000'000;

// The watch runs on its own PipeWire thread loop, so the callbacks below run on that thread. The
// constructor and destructor touch the proxies only while holding the loop's lock, so the two
// never overlap.
class CPipeWireWatch : public CDeviceWatch {
public:
  // If no loop can be made, the watch stays inert: no thread runs and the destructor returns at
  // once.
  explicit CPipeWireWatch(std::function<void()> onChange) : m_onChange(std::move(onChange)) {
    InitPipeWireOnce();
    m_pLoop = pw_thread_loop_new("pipewire-watch", nullptr);
    if (!m_pLoop) return;
    m_pContext = pw_context_new(pw_thread_loop_get_loop(m_pLoop), nullptr, 0);
    // The timer is added before Connect because Connect arms it at once when no server answers.
    // Without the timer, ArmRetry does nothing.
    m_pRetry = pw_loop_add_timer(pw_thread_loop_get_loop(m_pLoop), &CPipeWireWatch::OnRetry, this);
    pw_thread_loop_lock(m_pLoop);
    Connect();
    pw_thread_loop_unlock(m_pLoop);
    pw_thread_loop_start(m_pLoop);
  }

  // Proxies and the timer are released under the lock so that no callback runs meanwhile. The
  // thread is stopped before the context is destroyed, because the loop's thread may still be
  // using it.
  ~CPipeWireWatch() override {
    if (!m_pLoop) return;
    pw_thread_loop_lock(m_pLoop);
    Disconnect();
    if (m_pRetry) pw_loop_destroy_source(pw_thread_loop_get_loop(m_pLoop), m_pRetry);
    pw_thread_loop_unlock(m_pLoop);
    pw_thread_loop_stop(m_pLoop);
    if (m_pContext) pw_context_destroy(m_pContext);
    pw_thread_loop_destroy(m_pLoop);
  }

  CPipeWireWatch(const CPipeWireWatch&) = delete;
  CPipeWireWatch& operator=(const CPipeWireWatch&) = delete;

private:
  // Connects to the server and follows its registry; when there is none, tries again later.
  void Connect() {
    // A null context is treated like an absent server, so the retry timer is armed either way.
    m_pCore = m_pContext ? pw_context_connect(m_pContext, nullptr, 0) : nullptr;
    if (!m_pCore) return ArmRetry();
    // The tables are static because the hook keeps a pointer to them for as long as it is
    // registered. Only errors are listened for, to notice the server going.
    static const pw_core_events kCoreEvents = {.version = PW_VERSION_CORE_EVENTS,
                                               .info = nullptr,
                                               .done = nullptr,
                                               .ping = nullptr,
                                               .error = &CPipeWireWatch::OnCoreError,
                                               .remove_id = nullptr,
                                               .bound_id = nullptr,
                                               .add_mem = nullptr,
                                               .remove_mem = nullptr};
    static const pw_registry_events kRegistryEvents = {
        .version = PW_VERSION_REGISTRY_EVENTS, .global = &CPipeWireWatch::OnGlobal, .global_remove = &CPipeWireWatch::OnRemove};
    pw_core_add_listener(m_pCore, &m_coreHook, &kCoreEvents, this);
    // Binding the registry makes the server announce each existing global through OnGlobal, and
    // later additions and removals too.
    m_pRegistry = pw_core_get_registry(m_pCore, PW_VERSION_REGISTRY, 0);
    pw_registry_add_listener(m_pRegistry, &m_registryHook, &kRegistryEvents, this);
  }

  // This also runs before each retry, so it must cope with a missing core or registry. Clearing
  // m_devices calls no m_onChange; after a reconnect, each device the server lists is added again
  // and reported.
  void Disconnect() {
    if (m_pRegistry) {
      // Each hook is removed before its proxy is destroyed, so no event reaches this object during
      // the teardown.
      spa_hook_remove(&m_registryHook);
      pw_proxy_destroy(reinterpret_cast<pw_proxy*>(m_pRegistry));
    }
    if (m_pCore) {
      spa_hook_remove(&m_coreHook);
      pw_core_disconnect(m_pCore);
    }
    m_pRegistry = nullptr;
    m_pCore = nullptr;
    m_devices.clear();
  }

  // The timer fires once, relative to now: 500'000'000 ns in tv_nsec is half a second, and the
  // zero interval keeps it from repeating.
  void ArmRetry() {
    if (!m_pRetry) return;
    timespec value{0, kRetryNs};
    timespec interval{0, 0};
    pw_loop_update_timer(pw_thread_loop_get_loop(m_pLoop), m_pRetry, &value, &interval, false);
  }

  // The dead core is dropped before a new connection is made. A failed Connect arms the timer
  // again, so retries repeat every half second until a server answers.
  static void OnRetry(void* pData, uint64_t) {
    auto* pSelf = static_cast<CPipeWireWatch*>(pData);
    pSelf->Disconnect();
    pSelf->Connect();
  }

  // Errors on other objects, or of other kinds, are ignored.
  static void OnCoreError(void* pData, uint32_t nId, int, int nResult, const char*) {
    // The server went: it is connected to again from the timer, never inside its own event.
    if (nId == PW_ID_CORE && nResult == -EPIPE) static_cast<CPipeWireWatch*>(pData)->ArmRetry();
  }

  // Only nodes whose media class is exactly Audio/Sink or Audio/Source are tracked; an
  // Audio/Duplex node is not. m_onChange fires on every such announcement, including an id already
  // in the set, since the insert is not checked.
  static void OnGlobal(void* pData, uint32_t nId, uint32_t, const char* pszType, uint32_t, const spa_dict* pProps) {
    auto* pSelf = static_cast<CPipeWireWatch*>(pData);
    if (std::strcmp(pszType, PW_TYPE_INTERFACE_Node) != 0 || !pProps) return;
    const char* pszClass = spa_dict_lookup(pProps, PW_KEY_MEDIA_CLASS);
    if (!pszClass || (std::strcmp(pszClass, "Audio/Sink") != 0 && std::strcmp(pszClass, "Audio/Source") != 0)) return;
    pSelf->m_devices.insert(nId);
    pSelf->m_onChange();
  }

  // Only ids that were tracked are reported, so removals of other globals, or of ids dropped when
  // Disconnect cleared the set, stay silent.
  static void OnRemove(void* pData, uint32_t nId) {
    auto* pSelf = static_cast<CPipeWireWatch*>(pData);
    if (pSelf->m_devices.erase(nId)) pSelf->m_onChange();
  }

  // This is called on the loop's thread, not the owner's.
  std::function<void()> m_onChange;
  pw_thread_loop* m_pLoop = nullptr;
  pw_context* m_pContext = nullptr;
  pw_core* m_pCore = nullptr;
  pw_registry* m_pRegistry = nullptr;
  spa_source* m_pRetry = nullptr;
  spa_hook m_coreHook{};
  spa_hook m_registryHook{};
  std::set<uint32_t> m_devices;  // the sinks' and sources' registry ids
};

}  // namespace

// The watch connects and starts its thread before returning, so onChange may run even before the
// caller holds the pointer.
std::unique_ptr<CDeviceWatch> WatchPipeWire(std::function<void()> onChange) {
  return std::make_unique<CPipeWireWatch>(std::move(onChange));
}
