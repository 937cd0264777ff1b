#include "audiohost/DeviceWatch.h"

#include <jack/jack.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

namespace {

// Where a server has no events, or is gone, this is how often it is looked at again.
constexpr auto kLookPeriod = std::chrono::milliseconds(500);

// A thread that looks every period, or sooner when woken, until it is told to end.
class CLooker : public CDeviceWatch {
public:
  ~CLooker() override { End(); }

protected:
  void Begin() {
    m_thread = std::thread([this] { Run(); });
  }
  void End() {
    {
      std::lock_guard lock(m_mutex);
      m_bQuit = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable()) m_thread.join();
  }
  // Has the thread look at once and ask again how long to wait.
  void Wake() {
    {
      std::lock_guard lock(m_mutex);
      m_bWoken = true;
    }
    m_wake.notify_all();
  }
  virtual void Look() = 0;
  virtual std::chrono::nanoseconds NextLook() const { return kLookPeriod; }

private:
  void Run() {
    std::unique_lock lock(m_mutex);
    for (;;) {
      m_wake.wait_for(lock, NextLook(), [this] { return m_bQuit || m_bWoken; });
      if (m_bQuit) return;
      m_bWoken = false;
      lock.unlock();
      Look();
      lock.lock();
    }
  }

  std::mutex m_mutex;
  std::condition_variable m_wake;
  bool m_bQuit = false;
  bool m_bWoken = false;
  std::thread m_thread;
};

// ALSA has no events the library passes on: it is looked at twice a second.
class CPollWatch : public CLooker {
public:
  explicit CPollWatch(std::function<void()> onChange) : m_onChange(std::move(onChange)) { Begin(); }
  ~CPollWatch() override { End(); }

private:
  void Look() override { m_onChange(); }
  std::function<void()> m_onChange;
};

// A JACK client of its own is told of every port that comes or goes, and so of every device client
// that registers its ports or leaves with them; clients without ports, such as those that list the
// devices, are no devices and tell nothing. A change is told once the ports have been still for a
// while: a client comes or goes in several steps, the server's lists show a change only from its next
// cycle, and a listing made in the midst would open and close clients while another comes or goes,
// which can hang libjack. While the server is gone, it tries to open a client twice a second.
class CJackWatch : public CLooker {
public:
  explicit CJackWatch(std::function<void()> onChange) : m_onChange(std::move(onChange)) {
    Open();
    Begin();
  }
  ~CJackWatch() override {
    End();
    if (m_pClient) jack_client_close(m_pClient);
  }

private:
  static std::chrono::nanoseconds Now() { return std::chrono::steady_clock::now().time_since_epoch(); }

  // libjack ends a closing client's thread for the server's news by asynchronous cancellation, which,
  // striking inside a callback of this process, ends the process: a C++ frame cannot be unwound from the
  // middle of a statement (std::terminate). The callbacks make that thread's cancellation deferred, first
  // thing, so that it takes effect where libjack's own loop waits for the server.
  static void OnPort(jack_port_id_t, int, void* pData) {
    pthread_setcanceltype(PTHREAD_CANCEL_DEFERRED, nullptr);
    auto* pWatch = static_cast<CJackWatch*>(pData);
    pWatch->m_nTellAtNs.store(Now().count() + pWatch->m_nStillNs.load());
    pWatch->m_nChanges.fetch_add(1);
    pWatch->Wake();
  }
  static void OnShutdown(jack_status_t, const char*, void* pData) {
    pthread_setcanceltype(PTHREAD_CANCEL_DEFERRED, nullptr);
    static_cast<CJackWatch*>(pData)->m_bGone.store(true);
  }

  // True when a client is open now that was not before.
  bool Open() {
    m_pClient = jack_client_open("device-watch", JackNoStartServer, nullptr);
    if (!m_pClient) return false;
    // Still for 50 ms and two of the server's cycles, however long they are.
    m_nStillNs.store(50'000'000LL + 2'000'000'000LL * jack_get_buffer_size(m_pClient) /
                                        std::max<jack_nframes_t>(jack_get_sample_rate(m_pClient), 1));
    jack_set_port_registration_callback(m_pClient, &CJackWatch::OnPort, this);
    jack_on_info_shutdown(m_pClient, &CJackWatch::OnShutdown, this);
    if (jack_activate(m_pClient) != 0) {
      jack_client_close(m_pClient);
      m_pClient = nullptr;
      return false;
    }
    return true;
  }

  std::chrono::nanoseconds NextLook() const override {
    if (m_nChanges.load() == m_nTold) return CLooker::NextLook();
    return std::max(std::chrono::nanoseconds(m_nTellAtNs.load()) - Now(), std::chrono::nanoseconds(0));
  }

  void Look() override {
    // A client whose server ended is closed here, never in the server's own callback. The end is told
    // a look later: the library closes its own streams on a thread of its own when the server ends,
    // and a listing made meanwhile would run into that.
    if (m_pClient && m_bGone.exchange(false)) {
      jack_client_close(m_pClient);
      m_pClient = nullptr;
      m_bTellGone = true;
      return;
    }
    // A client is opened again a look after the end is told, so that those who heard of it have closed
    // their own clients of the server that ended before this process opens one to the next.
    if (std::exchange(m_bTellGone, false)) return m_onChange();
    if (!m_pClient && Open()) m_onChange();
    // A change that comes after the count is read is told on a later look.
    const unsigned long long nChanges = m_nChanges.load();
    if (nChanges != m_nTold && Now().count() >= m_nTellAtNs.load()) {
      m_nTold = nChanges;
      m_onChange();
    }
  }

  std::function<void()> m_onChange;
  jack_client_t* m_pClient = nullptr;
  std::atomic<bool> m_bGone{false};
  bool m_bTellGone = false;
  std::atomic<long long> m_nStillNs{0};
  std::atomic<long long> m_nTellAtNs{0};
  std::atomic<unsigned long long> m_nChanges{0};
  unsigned long long m_nTold = 0;
};

}  // namespace

std::unique_ptr<CDeviceWatch> WatchDevices(AUDIO_API api, std::function<void()> onChange) {
  switch (api) {
  case AUDIO_API::Jack: return std::make_unique<CJackWatch>(std::move(onChange));
  case AUDIO_API::PipeWire: return WatchPipeWire(std::move(onChange));
  case AUDIO_API::PulseAudio: return WatchPulseAudio(std::move(onChange));
  case AUDIO_API::Alsa: break;
  }
  return std::make_unique<CPollWatch>(std::move(onChange));
}
