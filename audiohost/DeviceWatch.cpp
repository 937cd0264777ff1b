#include "audiohost/DeviceWatch.h"

#include <jack/jack.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

namespace {

// Where a server has no events, or is gone, this is how often it is looked at again.
constexpr auto kLookPeriod = std::chrono::milliseconds(500);

// A thread that looks every period until it is told to end.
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
  virtual void Look() = 0;

private:
  void Run() {
    std::unique_lock lock(m_mutex);
    while (!m_wake.wait_for(lock, kLookPeriod, [this] { return m_bQuit; })) {
      lock.unlock();
      Look();
      lock.lock();
    }
  }

  std::mutex m_mutex;
  std::condition_variable m_wake;
  bool m_bQuit = false;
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
// devices, are no devices and tell nothing. While the server is gone, it tries to open one twice a second.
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
  static void OnPort(jack_port_id_t, int, void* pData) { static_cast<CJackWatch*>(pData)->m_onChange(); }
  static void OnShutdown(jack_status_t, const char*, void* pData) { static_cast<CJackWatch*>(pData)->m_bGone.store(true); }

  // True when a client is open now that was not before.
  bool Open() {
    m_pClient = jack_client_open("device-watch", JackNoStartServer, nullptr);
    if (!m_pClient) return false;
    jack_set_port_registration_callback(m_pClient, &CJackWatch::OnPort, this);
    jack_on_info_shutdown(m_pClient, &CJackWatch::OnShutdown, this);
    if (jack_activate(m_pClient) != 0) {
      jack_client_close(m_pClient);
      m_pClient = nullptr;
      return false;
    }
    return true;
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
    if (std::exchange(m_bTellGone, false)) m_onChange();
    if (!m_pClient && Open()) m_onChange();
  }

  std::function<void()> m_onChange;
  jack_client_t* m_pClient = nullptr;
  std::atomic<bool> m_bGone{false};
  bool m_bTellGone = false;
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
