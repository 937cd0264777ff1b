#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "NetRelay.h"

namespace {

// A socket on the loopback, closed when it goes.
class CSocket {
public:
  explicit CSocket(int nType) : m_nSocket(socket(AF_INET, nType, 0)) {}
  // The connection a listening socket accepts next.
  struct ACCEPTED {
    int nSocket;
  };
  explicit CSocket(ACCEPTED accepted) : m_nSocket(accepted.nSocket) {}
  CSocket(const CSocket&) = delete;
  CSocket& operator=(const CSocket&) = delete;
  ~CSocket() { close(m_nSocket); }
  int operator*() const { return m_nSocket; }
  // Binds to a free port and returns it.
  uint16_t Bind() const {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t nLength = sizeof address;
    bind(m_nSocket, reinterpret_cast<sockaddr*>(&address), sizeof address);
    getsockname(m_nSocket, reinterpret_cast<sockaddr*>(&address), &nLength);
    return ntohs(address.sin_port);
  }
  bool Connect(uint16_t nPort) const {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(nPort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return connect(m_nSocket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  // What arrives within nMs: the bytes, empty on a timeout, "<end>" or "<reset>" when the stream ended.
  std::string Receive(int nMs) const {
    pollfd wait{m_nSocket, POLLIN, 0};
    if (poll(&wait, 1, nMs) <= 0) return {};
    char aData[256];
    const ssize_t nRead = recv(m_nSocket, aData, sizeof aData, 0);
    if (nRead == 0) return "<end>";
    if (nRead < 0) return errno == ECONNRESET ? "<reset>" : "<error>";
    return {aData, static_cast<size_t>(nRead)};
  }
  void Send(const std::string& strData) const { send(m_nSocket, strData.data(), strData.size(), 0); }
  // A datagram that arrives within nMs, and where it came from; empty on a timeout.
  std::string ReceiveFrom(int nMs, sockaddr_in& from) const {
    pollfd wait{m_nSocket, POLLIN, 0};
    if (poll(&wait, 1, nMs) <= 0) return {};
    char aData[256];
    socklen_t nLength = sizeof from;
    const ssize_t nRead = recvfrom(m_nSocket, aData, sizeof aData, 0, reinterpret_cast<sockaddr*>(&from), &nLength);
    return nRead < 0 ? std::string() : std::string(aData, static_cast<size_t>(nRead));
  }
  void SendTo(const std::string& strData, const sockaddr_in& to) const {
    sendto(m_nSocket, strData.data(), strData.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  }

private:
  int m_nSocket;
};

// A TCP server with one accepted connection.
struct TCP_LINK {
  CSocket server{SOCK_STREAM};
  uint16_t nServerPort = server.Bind();
  bool bListening = listen(*server, 1) == 0;
  CNetRelay relay{CNetRelay::PROTOCOL::Tcp, 0, nServerPort};
  CSocket client{SOCK_STREAM};
  bool bConnected = client.Connect(relay.Port());
  CSocket far{CSocket::ACCEPTED{accept(*server, nullptr, nullptr)}};
};

double MsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

TEST(NetRelay, StreamPassesBothWaysWithItsDelayAndWaitsWhileTheLinkIsHeld) {
  TCP_LINK link;
  ASSERT_TRUE(link.bListening && link.bConnected);
  link.relay.SetDelay(40, 0);
  auto start = std::chrono::steady_clock::now();
  link.client.Send("there");
  EXPECT_EQ(link.far.Receive(1000), "there");
  EXPECT_GE(MsSince(start), 39.0);
  link.far.Send("back");
  EXPECT_EQ(link.client.Receive(1000), "back");

  link.relay.SetDelay(0, 0);
  link.relay.SetHeld(true);
  link.client.Send("waits");
  EXPECT_EQ(link.far.Receive(300), "") << "a held link passed a stream's bytes";
  link.relay.SetHeld(false);
  EXPECT_EQ(link.far.Receive(1000), "waits") << "the bytes sent while the link was held were lost";
}

TEST(NetRelay, CutResetsTheConnectionAndTakesNewOnes) {
  TCP_LINK link;
  ASSERT_TRUE(link.bListening && link.bConnected);
  link.relay.Cut();
  EXPECT_EQ(link.client.Receive(1000), "<reset>");
  EXPECT_EQ(link.far.Receive(1000), "<reset>");
  CSocket again(SOCK_STREAM);
  ASSERT_TRUE(again.Connect(link.relay.Port()));
  const CSocket far(CSocket::ACCEPTED{accept(*link.server, nullptr, nullptr)});
  again.Send("new");
  EXPECT_EQ(far.Receive(1000), "new");
}

TEST(NetRelay, AConnectionToAFarEndThatIsNotThereIsRefused) {
  uint16_t nGonePort = 0;
  {
    const CSocket gone(SOCK_STREAM);
    nGonePort = gone.Bind();
  }
  CNetRelay relay(CNetRelay::PROTOCOL::Tcp, 0, nGonePort);
  const CSocket client(SOCK_STREAM);
  ASSERT_TRUE(client.Connect(relay.Port()));
  EXPECT_EQ(client.Receive(1000), "<reset>");
}

TEST(NetRelay, DatagramsPassBothWaysAndAreLostWhileHeldOrAtFullLoss) {
  const CSocket far(SOCK_DGRAM);
  CNetRelay relay(CNetRelay::PROTOCOL::Udp, 0, far.Bind());
  const CSocket near(SOCK_DGRAM);
  ASSERT_TRUE(near.Connect(relay.Port()));
  near.Send("one");
  EXPECT_EQ(far.Receive(1000), "one");
  // The reply goes back to the relay's port it came from, and on to the sender.
  sockaddr_in from{};
  near.Send("two");
  ASSERT_EQ(far.ReceiveFrom(1000, from), "two");
  far.SendTo("back", from);
  EXPECT_EQ(near.Receive(1000), "back");

  for (const auto& [bHeld, dLoss] : {std::pair{true, 0.0}, std::pair{false, 1.0}}) {
    relay.SetHeld(bHeld);
    relay.SetLoss(dLoss);
    near.Send("lost");
    EXPECT_EQ(far.Receive(200), "") << "held " << bHeld << ", loss " << dLoss;
  }
  relay.SetHeld(false);
  relay.SetLoss(0.0);
  near.Send("again");
  EXPECT_EQ(far.Receive(1000), "again");
}

}  // namespace

// A far end that answers from a socket of its own, as netJACK2's master does once it has heard of a
// peer: the answer reaches the sender, and the sender's next datagrams go to that socket.
TEST(NetRelay, DatagramsFollowAFarEndThatAnswersFromAnotherSocket) {
  const CSocket far(SOCK_DGRAM);
  CNetRelay relay(CNetRelay::PROTOCOL::Udp, 0, far.Bind());
  const CSocket near(SOCK_DGRAM);
  ASSERT_TRUE(near.Connect(relay.Port()));
  near.Send("hello");
  sockaddr_in from{};
  ASSERT_EQ(far.ReceiveFrom(1000, from), "hello");
  const CSocket session(SOCK_DGRAM);
  session.Bind();
  session.SendTo("setup", from);
  EXPECT_EQ(near.Receive(1000), "setup");
  near.Send("data");
  EXPECT_EQ(session.Receive(1000), "data");
  EXPECT_EQ(far.Receive(200), "");
}
