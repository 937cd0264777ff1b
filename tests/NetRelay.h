// A network link between two machines, made of two ports of the loopback: what reaches the relay's
// port goes on to the target port, and the replies come back, after a delay with jitter and, for
// datagrams, a share lost on the way. The link can be held (nothing passes, and a stream's bytes
// wait) and cut (every connection is reset).
#pragma once

#include <arpa/inet.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

class CNetRelay {
public:
  enum class PROTOCOL { Tcp, Udp };
  // Listens at nListenPort, or at a free port when it is 0, on 127.0.0.1 or another address of the
  // loopback (given in host order), and passes on to 127.0.0.1 at nTargetPort; throws when it cannot.
  // Its address is shared, so that a receiver that takes nListenPort on every address gets what the
  // relay passes on, and the relay gets what is sent to its own address.
  CNetRelay(PROTOCOL protocol, uint16_t nListenPort, uint16_t nTargetPort, in_addr_t nListenAddress = INADDR_LOOPBACK);
  ~CNetRelay();
  CNetRelay(const CNetRelay&) = delete;
  CNetRelay& operator=(const CNetRelay&) = delete;

  uint16_t Port() const { return m_nListenPort; }
  // Each packet or piece of a stream waits dDelayMs, give or take up to dJitterMs; a stream keeps its
  // order.
  void SetDelay(double dDelayMs, double dJitterMs);
  // The share of datagrams lost on the way, from 0 to 1; a stream loses nothing.
  void SetLoss(double dShare);
  // A held link passes nothing: datagrams are lost, a stream's bytes wait until it passes again.
  void SetHeld(bool bHeld);
  // Resets every connection now; new ones are taken as before.
  void Cut();
  // Datagrams or stream pieces passed on so far, either way.
  uint64_t Passed() const { return m_nPassed.load(); }

private:
  struct PIECE {
    double dDueMs;
    std::vector<uint8_t> aData;
  };
  // One direction of a connection, or the way of one peer's datagrams.
  struct WAY {
    int nFrom = -1;
    int nTo = -1;
    std::deque<PIECE> aQueue;
    bool bFromClosed = false;  // the sender ended its side
    bool bBroken = false;      // an end was reset
  };
  struct CONNECTION {
    WAY there;
    WAY back;
  };
  struct UDP_PEER {
    sockaddr_in address{};
    int nSocket = -1;  // the relay's own socket toward the far end, whose replies go back to the peer
    // Where the peer's datagrams go: the target, until a reply comes from elsewhere (a far end that
    // answers from a socket of its own, as netJACK2's master does); then there.
    sockaddr_in farEnd{};
    std::deque<PIECE> aThere;
    std::deque<PIECE> aBack;
  };

  void Run();
  double NowMs() const;
  double DueMs();
  bool Lost();
  void AcceptTcp();
  void Pump(WAY& way, bool bReadable);
  void PumpUdp(short nListenEvents);
  void Wake();

  PROTOCOL m_protocol;
  uint16_t m_nListenPort = 0;
  uint16_t m_nTargetPort;
  int m_nListen = -1;
  int m_aWake[2] = {-1, -1};
  std::mutex m_mutex;  // guards the settings below
  double m_dDelayMs = 0.0;
  double m_dJitterMs = 0.0;
  double m_dLoss = 0.0;
  bool m_bHeld = false;
  bool m_bCut = false;
  std::mt19937 m_random{20261216};
  std::vector<std::unique_ptr<CONNECTION>> m_aConnections;
  std::map<uint64_t, UDP_PEER> m_udpPeers;
  std::atomic<uint64_t> m_nPassed{0};
  std::atomic<bool> m_bQuit{false};
  std::thread m_thread;
};
