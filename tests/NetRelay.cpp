/*
 * Relays TCP connections or UDP datagrams from a loopback listening port to a target port, on a
 * thread of its own, with delay, jitter, loss, holding and cutting that other threads set. Setters
 * change state under m_mutex and then write a byte to a wake pipe, so the relay thread's poll
 * returns at once. Each round, Run polls the wake pipe, the listener and every connection's or
 * peer's sockets. Data read in is queued as pieces with a due time from DueMs, and Pump or PumpUdp
 * sends what has fallen due. The destructor stops and joins the thread before closing any socket
 * it uses.
 */
#include "NetRelay.h"

#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>

namespace {

// At least the largest UDP payload, so no datagram is cut short by recvfrom.
constexpr size_t kReadBytes = 65536;

// Both the port and the address are turned to network byte order; the address defaults to the
// loopback.
sockaddr_in Loopback(uint16_t nPort, in_addr_t nAddress = INADDR_LOOPBACK) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(nPort);
  address.sin_addr.s_addr = htonl(nAddress);
  return address;
}

void SetNonBlocking(int nSocket) { fcntl(nSocket, F_SETFL, fcntl(nSocket, F_GETFL) | O_NONBLOCK); }

// Closes a connected socket with a reset rather than an orderly end, as a broken link would.
void Reset(int& nSocket) {
  if (nSocket < 0) return;
  const linger hard{1, 0};
  setsockopt(nSocket, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  close(nSocket);
  nSocket = -1;
}

// The address takes bits 16 to 47 and the port bits 0 to 15, both as stored in network order, so
// each address and port pair gets its own key.
uint64_t PeerKey(const sockaddr_in& address) { return (static_cast<uint64_t>(address.sin_addr.s_addr) << 16) | address.sin_port; }

}  // namespace

CNetRelay::CNetRelay(PROTOCOL protocol, uint16_t nListenPort, uint16_t nTargetPort, in_addr_t nListenAddress)
    : m_protocol(protocol), m_nTargetPort(nTargetPort) {
  // A failed socket is caught by the check below; setsockopt on -1 only fails.
  m_nListen = socket(AF_INET, protocol == PROTOCOL::Tcp ? SOCK_STREAM : SOCK_DGRAM, 0);
  const int nOn = 1;
  setsockopt(m_nListen, SOL_SOCKET, SO_REUSEADDR, &nOn, sizeof nOn);
  sockaddr_in address = Loopback(nListenPort, nListenAddress);
  // With port 0 the system picks one; getsockname reads the port actually bound into
  // m_nListenPort.
  socklen_t nLength = sizeof address;
  if (m_nListen < 0 || bind(m_nListen, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0 ||
      (protocol == PROTOCOL::Tcp && listen(m_nListen, 16) < 0) ||
      getsockname(m_nListen, reinterpret_cast<sockaddr*>(&address), &nLength) < 0 || pipe(m_aWake) < 0) {
    // errno is taken before close can change it.
    const std::string strWhy = std::to_string(errno);
    if (m_nListen >= 0) close(m_nListen);
    throw std::runtime_error("the relay could not listen on port " + std::to_string(nListenPort) + ": errno " + strWhy);
  }
  m_nListenPort = ntohs(address.sin_port);
  // Non-blocking, so the accept and recvfrom loops end with an error once nothing is left, and a
  // full wake pipe never blocks a setter.
  SetNonBlocking(m_nListen);
  SetNonBlocking(m_aWake[0]);
  SetNonBlocking(m_aWake[1]);
  // The thread starts last, once every member it reads is set.
  m_thread = std::thread([this] { Run(); });
}

CNetRelay::~CNetRelay() {
  m_bQuit = true;
  // The wake makes poll return at once instead of after its timeout, so the join is quick.
  Wake();
  m_thread.join();
  for (auto& pConnection : m_aConnections)
    for (WAY* pWay : {&pConnection->there, &pConnection->back}) Reset(pWay->nFrom);
  for (auto& [nKey, peer] : m_udpPeers) close(peer.nSocket);
  close(m_nListen);
  close(m_aWake[0]);
  close(m_aWake[1]);
}

void CNetRelay::SetDelay(double dDelayMs, double dJitterMs) {
  // Read by DueMs on the relay thread, hence the lock.
  const std::lock_guard lock(m_mutex);
  m_dDelayMs = dDelayMs;
  m_dJitterMs = dJitterMs;
}

void CNetRelay::SetLoss(double dShare) {
  const std::lock_guard lock(m_mutex);
  m_dLoss = dShare;
}

void CNetRelay::SetHeld(bool bHeld) {
  {
    const std::lock_guard lock(m_mutex);
    m_bHeld = bHeld;
  }
  // Wakes the loop so that a release sends the queued pieces without waiting out the 100 ms poll.
  Wake();
}

void CNetRelay::Cut() {
  {
    const std::lock_guard lock(m_mutex);
    // Run takes and clears this flag, so each Cut resets the open connections once.
    m_bCut = true;
  }
  Wake();
}

void CNetRelay::Wake() {
  const char c = 0;
  (void)!write(m_aWake[1], &c, 1);
}

double CNetRelay::NowMs() const {
  // Only differences between these values are used, so the steady clock's epoch does not matter.
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double CNetRelay::DueMs() {
  const std::lock_guard lock(m_mutex);
  const double dJitter = m_dJitterMs * std::uniform_real_distribution<double>(-1.0, 1.0)(m_random);
  // The jitter is drawn evenly from minus to plus m_dJitterMs and the sum clamped at zero: a delay
  // of 5, a jitter of 10 and a draw of -0.8 give -3, so the piece is due now.
  return NowMs() + std::max(0.0, m_dDelayMs + dJitter);
}

bool CNetRelay::Lost() {
  const std::lock_guard lock(m_mutex);
  // A hold counts as a loss, so UDP datagrams that arrive while held are dropped, not kept.
  return m_bHeld || std::uniform_real_distribution<double>(0.0, 1.0)(m_random) < m_dLoss;
}

void CNetRelay::AcceptTcp() {
  for (;;) {
    const int nClient = accept(m_nListen, nullptr, nullptr);
    // The listener is non-blocking, so this ends once every waiting connection is taken.
    if (nClient < 0) return;
    const int nTarget = socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in target = Loopback(m_nTargetPort);
    // connect runs while the socket is still blocking; on the loopback a missing target is refused
    // at once.
    if (nTarget < 0 || connect(nTarget, reinterpret_cast<const sockaddr*>(&target), sizeof target) < 0) {
      // The far end is not there: the caller is told at once, as by a machine that refuses.
      int nClosed = nClient;
      Reset(nClosed);
      if (nTarget >= 0) close(nTarget);
      continue;
    }
    // Small writes go out at once, as the servers' own sockets send them.
    const int nOn = 1;
    for (const int nSocket : {nClient, nTarget}) {
      SetNonBlocking(nSocket);
      setsockopt(nSocket, IPPROTO_TCP, TCP_NODELAY, &nOn, sizeof nOn);
    }
    auto pConnection = std::make_unique<CONNECTION>();
    // "there" carries client to target and "back" carries target to client.
    pConnection->there.nFrom = pConnection->back.nTo = nClient;
    pConnection->there.nTo = pConnection->back.nFrom = nTarget;
    m_aConnections.push_back(std::move(pConnection));
  }
}

// Reads what has come in on one way of a connection and writes on what is due.
void CNetRelay::Pump(WAY& way, bool bReadable) {
  if (bReadable && !way.bFromClosed) {
    std::vector<uint8_t> aData(kReadBytes);
    const ssize_t nRead = read(way.nFrom, aData.data(), aData.size());
    if (nRead > 0) {
      aData.resize(static_cast<size_t>(nRead));
      // A stream keeps its order: a piece is never due before the one ahead of it.
      const double dDue = std::max(DueMs(), way.aQueue.empty() ? 0.0 : way.aQueue.back().dDueMs);
      way.aQueue.push_back({dDue, std::move(aData)});
    } else if (nRead == 0) {
      // The source has ended its side; it is not read again, and the end is passed on once its
      // queue empties.
      way.bFromClosed = true;
    } else if (errno != EAGAIN && errno != EINTR) {
      way.bBroken = true;
    }
  }
  bool bHeld = false;
  {
    const std::lock_guard lock(m_mutex);
    bHeld = m_bHeld;
  }
  // A partial send leaves the rest at the front of the queue; a send that would block stops the
  // loop, and the next round tries again.
  while (!bHeld && !way.aQueue.empty() && way.aQueue.front().dDueMs <= NowMs()) {
    PIECE& piece = way.aQueue.front();
    // A far end that has gone is told by an error, not by SIGPIPE, which would end the test.
    const ssize_t nWritten = send(way.nTo, piece.aData.data(), piece.aData.size(), MSG_NOSIGNAL);
    if (nWritten < 0) {
      if (errno != EAGAIN && errno != EINTR) way.bBroken = true;
      break;
    }
    // Counts each send, so one piece may count more than once.
    ++m_nPassed;
    piece.aData.erase(piece.aData.begin(), piece.aData.begin() + nWritten);
    if (piece.aData.empty()) way.aQueue.pop_front();
  }
  // Passes on the orderly end only after everything queued has been sent.
  if (way.bFromClosed && way.aQueue.empty()) shutdown(way.nTo, SHUT_WR);
}

void CNetRelay::PumpUdp(short nListenEvents) {
  std::vector<uint8_t> aData(kReadBytes);
  if (nListenEvents & POLLIN) {
    for (;;) {
      sockaddr_in from{};
      socklen_t nLength = sizeof from;
      const ssize_t nRead = recvfrom(m_nListen, aData.data(), aData.size(), 0, reinterpret_cast<sockaddr*>(&from), &nLength);
      if (nRead < 0) break;
      // Each sender gets its own socket toward the target, so replies arriving on it go back to
      // that sender; a peer whose socket is negative has just been added to the map.
      UDP_PEER& peer = m_udpPeers[PeerKey(from)];
      if (peer.nSocket < 0) {
        peer.address = from;
        peer.farEnd = Loopback(m_nTargetPort);
        peer.nSocket = socket(AF_INET, SOCK_DGRAM, 0);
        SetNonBlocking(peer.nSocket);
      }
      // Loss is drawn per datagram; a lost one is never queued.
      if (!Lost()) peer.aThere.push_back({DueMs(), {aData.begin(), aData.begin() + nRead}});
    }
  }
  for (auto& [nKey, peer] : m_udpPeers) {
    for (;;) {
      sockaddr_in from{};
      socklen_t nLength = sizeof from;
      const ssize_t nRead = recvfrom(peer.nSocket, aData.data(), aData.size(), 0, reinterpret_cast<sockaddr*>(&from), &nLength);
      if (nRead < 0) break;
      // Later datagrams go to the address the target last answered from.
      peer.farEnd = from;
      if (!Lost()) peer.aBack.push_back({DueMs(), {aData.begin(), aData.begin() + nRead}});
    }
    const double dNow = NowMs();
    // Send results are not checked, so a datagram that cannot go out is dropped; no hold is
    // checked here, so datagrams queued before a hold still go out.
    while (!peer.aThere.empty() && peer.aThere.front().dDueMs <= dNow) {
      sendto(peer.nSocket, peer.aThere.front().aData.data(), peer.aThere.front().aData.size(), 0,
             reinterpret_cast<const sockaddr*>(&peer.farEnd), sizeof peer.farEnd);
      peer.aThere.pop_front();
      ++m_nPassed;
    }
    while (!peer.aBack.empty() && peer.aBack.front().dDueMs <= dNow) {
      sendto(m_nListen, peer.aBack.front().aData.data(), peer.aBack.front().aData.size(), 0,
             reinterpret_cast<const sockaddr*>(&peer.address), sizeof peer.address);
      peer.aBack.pop_front();
      ++m_nPassed;
    }
  }
}

void CNetRelay::Run() {
  while (!m_bQuit) {
    bool bHeld = false;
    bool bCut = false;
    {
      const std::lock_guard lock(m_mutex);
      bHeld = m_bHeld;
      // exchange clears the flag in the same locked step, so a Cut made later is not lost.
      bCut = std::exchange(m_bCut, false);
    }
    if (bCut) {
      // Only TCP connections are reset; UDP peers stay.
      for (auto& pConnection : m_aConnections) {
        Reset(pConnection->there.nFrom);
        Reset(pConnection->back.nFrom);
      }
      m_aConnections.clear();
    }
    // Waits for input, or for the first piece that falls due.
    double dNextDueMs = INFINITY;
    // Index 0 is the wake pipe and 1 the listener, then two entries per connection in order,
    // there.nFrom then back.nFrom, which the loop after poll relies on.
    std::vector<pollfd> aPoll = {{m_aWake[0], POLLIN, 0}, {m_nListen, POLLIN, 0}};
    for (auto& pConnection : m_aConnections)
      for (WAY* pWay : {&pConnection->there, &pConnection->back}) {
        // A source already closed is polled for no events, but poll still reports a hangup or an
        // error on it.
        aPoll.push_back({pWay->nFrom, static_cast<short>(pWay->bFromClosed ? 0 : POLLIN), 0});
        if (!pWay->aQueue.empty()) dNextDueMs = std::min(dNextDueMs, pWay->aQueue.front().dDueMs);
      }
    for (auto& [nKey, peer] : m_udpPeers) {
      aPoll.push_back({peer.nSocket, POLLIN, 0});
      for (const auto* pQueue : {&peer.aThere, &peer.aBack})
        if (!pQueue->empty()) dNextDueMs = std::min(dNextDueMs, pQueue->front().dDueMs);
    }
    // A piece already due that could not be written waits for the far end to read: a millisecond.
    const double dWaitMs = bHeld || std::isinf(dNextDueMs) ? 100.0 : std::max(1.0, dNextDueMs - NowMs());
    poll(aPoll.data(), aPoll.size(), static_cast<int>(std::ceil(dWaitMs)));
    char aDrain[64];
    // Empties the wake pipe so the next poll does not return at once for old wakes.
    while (read(m_aWake[0], aDrain, sizeof aDrain) > 0) {
    }
    if (m_protocol == PROTOCOL::Udp) {
      // Every peer socket is read and flushed each round whatever poll reported, since reads that
      // find nothing just fail.
      PumpUdp(aPoll[1].revents);
      continue;
    }
    // New connections are appended after those that were polled.
    if (aPoll[1].revents & POLLIN) AcceptTcp();
    size_t nIndex = 2;
    for (size_t nConnection = 0; nConnection < m_aConnections.size(); ++nConnection) {
      CONNECTION& connection = *m_aConnections[nConnection];
      // A connection accepted in this round was not polled.
      const bool bPolled = nIndex + 1 < aPoll.size() && aPoll[nIndex].fd == connection.there.nFrom;
      // A hangup or error counts as readable, so the read reports the end or the failure.
      Pump(connection.there, bPolled && (aPoll[nIndex].revents & (POLLIN | POLLHUP | POLLERR)));
      Pump(connection.back, bPolled && (aPoll[nIndex + 1].revents & (POLLIN | POLLHUP | POLLERR)));
      if (bPolled) nIndex += 2;
    }
    // A connection reset at one end is reset at the other; one both of whose ends have closed, with
    // nothing left to pass, is done.
    std::erase_if(m_aConnections, [](const std::unique_ptr<CONNECTION>& pConnection) {
      CONNECTION& connection = *pConnection;
      const bool bBroken = connection.there.bBroken || connection.back.bBroken;
      const bool bDone = connection.there.bFromClosed && connection.back.bFromClosed && connection.there.aQueue.empty() &&
                         connection.back.aQueue.empty();
      if (bBroken || bDone) {
        Reset(connection.there.nFrom);
        Reset(connection.back.nFrom);
      }
      return bBroken || bDone;
    });
  }
}
