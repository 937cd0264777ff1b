// Watching a PulseAudio server's sinks and sources through its subscription, and the server itself.
#include <pulse/pulseaudio.h>

#include <utility>

#include "audiohost/DeviceWatch.h"

namespace {

// How long after the server went, or could not be reached, it is tried again.
constexpr pa_usec_t kRetryUs = 500'000;

class CPulseWatch : public CDeviceWatch {
public:
  // Keeps one context on its own threaded main loop and calls the callback, on that loop's thread,
  // when a sink or source is added or removed, on any server event, and each time the server
  // answers after a connect; a lost or failed connection is retried by a timer half a second
  // later.
  explicit CPulseWatch(std::function<void()> onChange) : m_onChange(std::move(onChange)) {
    m_pLoop = pa_threaded_mainloop_new();
    if (!m_pLoop) return;
    m_pApi = pa_threaded_mainloop_get_api(m_pLoop);
    // Setup runs under the loop's lock and the loop starts only afterwards, so no callback runs
    // before the timer and context exist; with no loop the watch stays inert.
    pa_threaded_mainloop_lock(m_pLoop);
    // Made disabled; armed whenever the server cannot be reached.
    m_pRetry = m_pApi->time_new(m_pApi, nullptr, &CPulseWatch::OnRetry, this);
    // Connect may arm the retry, so the timer has to exist first.
    Connect();
    pa_threaded_mainloop_unlock(m_pLoop);
    pa_threaded_mainloop_start(m_pLoop);
  }

  ~CPulseWatch() override {
    if (!m_pLoop) return;
    // Disconnect clears the context's callbacks under the lock before the loop stops, so none
    // reaches this object as it goes.
    pa_threaded_mainloop_lock(m_pLoop);
    Disconnect();
    if (m_pRetry) m_pApi->time_free(m_pRetry);
    pa_threaded_mainloop_unlock(m_pLoop);
    pa_threaded_mainloop_stop(m_pLoop);
    pa_threaded_mainloop_free(m_pLoop);
  }

  CPulseWatch(const CPulseWatch&) = delete;
  CPulseWatch& operator=(const CPulseWatch&) = delete;

private:
  void Connect() {
    m_pContext = pa_context_new(m_pApi, "device-watch");
    // A failure here is retried from the timer, not at once.
    if (!m_pContext) return ArmRetry();
    pa_context_set_state_callback(m_pContext, &CPulseWatch::OnState, this);
    if (pa_context_connect(m_pContext, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) ArmRetry();
  }

  void Disconnect() {
    if (!m_pContext) return;
    // Cleared first so that the disconnect's own state change neither arms the retry nor reports a
    // change.
    pa_context_set_state_callback(m_pContext, nullptr, nullptr);
    pa_context_set_subscribe_callback(m_pContext, nullptr, nullptr);
    pa_context_disconnect(m_pContext);
    pa_context_unref(m_pContext);
    m_pContext = nullptr;
  }

  void ArmRetry() {
    if (!m_pRetry) return;
    timeval when{};
    // The timer is set for now plus kRetryUs, 500 ms.
    pa_timeval_add(pa_gettimeofday(&when), kRetryUs);
    m_pApi->time_restart(m_pRetry, &when);
  }

  static void OnRetry(pa_mainloop_api* pApi, pa_time_event* pEvent, const timeval*, void* pData) {
    // A null time disables the timer, so each arming fires once.
    pApi->time_restart(pEvent, nullptr);
    auto* pSelf = static_cast<CPulseWatch*>(pData);
    pSelf->Disconnect();
    pSelf->Connect();
  }

  static void OnState(pa_context* pContext, void* pData) {
    auto* pSelf = static_cast<CPulseWatch*>(pData);
    const pa_context_state_t state = pa_context_get_state(pContext);
    if (state == PA_CONTEXT_READY) {
      pa_context_set_subscribe_callback(pContext, &CPulseWatch::OnEvent, pSelf);
      const auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE |
                                                            PA_SUBSCRIPTION_MASK_SERVER);
      // Nothing waits on the subscription's result, so the operation is released at once.
      pa_operation* pOperation = pa_context_subscribe(pContext, mask, nullptr, nullptr);
      if (pOperation) pa_operation_unref(pOperation);
      // The server answers again, or for the first time: what it offers may have changed meanwhile.
      pSelf->m_onChange();
    } else if (!PA_CONTEXT_IS_GOOD(state)) {
      // Connected again from the timer, never inside the context's own callback.
      pSelf->ArmRetry();
    }
  }

  static void OnEvent(pa_context*, pa_subscription_event_type_t type, uint32_t, void* pData) {
    const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    // Sink and source change events are ignored.
    if (kind == PA_SUBSCRIPTION_EVENT_NEW || kind == PA_SUBSCRIPTION_EVENT_REMOVE ||
        (type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) == PA_SUBSCRIPTION_EVENT_SERVER)
      static_cast<CPulseWatch*>(pData)->m_onChange();
  }

  std::function<void()> m_onChange;
  pa_threaded_mainloop* m_pLoop = nullptr;
  pa_mainloop_api* m_pApi = nullptr;
  pa_context* m_pContext = nullptr;
  pa_time_event* m_pRetry = nullptr;
};

}  // namespace

std::unique_ptr<CDeviceWatch> WatchPulseAudio(std::function<void()> onChange) {
  return std::make_unique<CPulseWatch>(std::move(onChange));
}
