/*
 * Lets tests talk to the AT-SPI accessibility bus over D-Bus. The constructor switches
 * accessibility on through the session bus's launcher, asks it for the bus address and opens a
 * named connection there, which the destructor closes by that name. Application finds the
 * program's connection by its process id, Find walks an object's tree for a role and name,
 * HasState reads one bit of the state set, and DoAction runs an action picked by name. Every call
 * blocks for up to five seconds.
 */
#include "tests/AtSpi.h"

#include <gtest/gtest.h>

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <vector>

namespace {

constexpr const char* kAccessible = "org.a11y.atspi.Accessible";
constexpr const char* kAction = "org.a11y.atspi.Action";
constexpr const char* kRoot = "/org/a11y/atspi/accessible/root";

// A call on the accessibility bus, by message: a proxy object would read the object's description
// first, and keep it with the connection.
QDBusMessage Call(const QDBusConnection& bus, const ATSPI_OBJECT& object, const char* pszInterface, const char* pszMethod,
                  const QVariantList& arguments = {}) {
  QDBusMessage call = QDBusMessage::createMethodCall(object.service, object.path.path(), pszInterface, pszMethod);
  call.setArguments(arguments);
  // On a timeout or error the reply is an error message, which every caller here treats as no
  // result.
  return bus.call(call, QDBus::Block, 5000);
}

QVariant Property(const QDBusConnection& bus, const ATSPI_OBJECT& object, const char* pszInterface, const char* pszName) {
  // Properties.Get returns the value wrapped in a D-Bus variant, which is unwrapped here; on
  // failure the empty QVariant gives 0 from toInt and an empty string from toString.
  const QDBusMessage reply = Call(bus, object, "org.freedesktop.DBus.Properties", "Get", {pszInterface, pszName});
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
  return reply.arguments().first().value<QDBusVariant>().variant();
}

QDBusConnection ConnectToAccessibilityBus(const QString& connectionName) {
  const ATSPI_OBJECT launcher{"org.a11y.Bus", QDBusObjectPath("/org/a11y/bus")};
  // Failures here use EXPECT, not ASSERT, so the test carries on and stops at the IsConnected
  // check in SetUp.
  const QDBusMessage enabled = Call(QDBusConnection::sessionBus(), launcher, "org.freedesktop.DBus.Properties", "Set",
                                    {"org.a11y.Status", "IsEnabled", QVariant::fromValue(QDBusVariant(true))});
  EXPECT_NE(enabled.type(), QDBusMessage::ErrorMessage)
      << "accessibility not switched on: " << enabled.errorMessage().toStdString();
  const QDBusReply<QString> address = Call(QDBusConnection::sessionBus(), launcher, "org.a11y.Bus", "GetAddress");
  EXPECT_TRUE(address.isValid()) << "no accessibility bus: " << address.error().message().toStdString();
  // The connection is registered under the name, which is what the destructor later disconnects.
  QDBusConnection bus = QDBusConnection::connectToBus(address.value(), connectionName);
  EXPECT_TRUE(bus.isConnected()) << "cannot connect to the accessibility bus at " << address.value().toStdString();
  return bus;
}

std::vector<ATSPI_OBJECT> Children(const QDBusConnection& bus, const ATSPI_OBJECT& object) {
  const QDBusMessage reply = Call(bus, object, kAccessible, "GetChildren");
  std::vector<ATSPI_OBJECT> children;
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return children;
  // GetChildren returns an array of (bus name, object path) structures, read in that order into
  // each child.
  const auto array = reply.arguments().first().value<QDBusArgument>();
  array.beginArray();
  while (!array.atEnd()) {
    ATSPI_OBJECT child;
    array.beginStructure();
    array >> child.service >> child.path;
    array.endStructure();
    children.push_back(child);
  }
  array.endArray();
  return children;
}

}  // namespace

CAtSpiBus::CAtSpiBus() : m_connectionName("zelvo-tests-a11y"), m_bus(ConnectToAccessibilityBus(m_connectionName)) {}

CAtSpiBus::~CAtSpiBus() { QDBusConnection::disconnectFromBus(m_connectionName); }

std::optional<ATSPI_OBJECT> CAtSpiBus::Application(pid_t program) {
  // Only unique names, starting with ':', are compared, and an application whose root has no
  // children yet is passed over, so a polling caller keeps trying until the tree is filled in.
  for (const QString& service : m_bus.interface()->registeredServiceNames().value()) {
    if (!service.startsWith(':') || m_bus.interface()->servicePid(service).value() != static_cast<uint>(program)) continue;
    const ATSPI_OBJECT application{service, QDBusObjectPath(kRoot)};
    if (!Children(m_bus, application).empty()) return application;
  }
  return std::nullopt;
}

// The search is depth-first and preorder, returning the first match. A child whose role or name
// does not match is still searched beneath, and Name is fetched only after the role matches.
std::optional<ATSPI_OBJECT> CAtSpiBus::Find(const ATSPI_OBJECT& under, const QString& name, unsigned nRole) {
  for (const ATSPI_OBJECT& child : Children(m_bus, under)) {
    const QDBusReply<uint> role = Call(m_bus, child, kAccessible, "GetRole");
    if (role.isValid() && role.value() == nRole && Property(m_bus, child, kAccessible, "Name").toString() == name) return child;
    if (auto found = Find(child, name, nRole)) return found;
  }
  return std::nullopt;
}

bool CAtSpiBus::HasState(const ATSPI_OBJECT& object, unsigned nState) {
  // States come as 32-bit words, so state 40 is bit 8 of word 1; a reply too short to hold that
  // word counts as not set.
  const QDBusReply<QList<uint>> states = Call(m_bus, object, kAccessible, "GetState");
  return states.isValid() && static_cast<unsigned>(states.value().size()) > nState / 32 &&
         (states.value()[static_cast<int>(nState / 32)] >> (nState % 32) & 1u);
}

bool CAtSpiBus::DoAction(const ATSPI_OBJECT& object, const QString& name) {
  // A missing NActions property reads as 0, so no action is tried and the result is false.
  const int nActions = Property(m_bus, object, kAction, "NActions").toInt();
  for (int i = 0; i < nActions; ++i) {
    const QDBusReply<QString> actionName = Call(m_bus, object, kAction, "GetName", {i});
    // Names are compared ignoring case, so "toggle" matches "Toggle".
    if (!actionName.isValid() || actionName.value().compare(name, Qt::CaseInsensitive) != 0) continue;
    const QDBusReply<bool> done = Call(m_bus, object, kAction, "DoAction", {i});
    // Only the first action whose name matches is run, and the result is its boolean reply.
    return done.isValid() && done.value();
  }
  return false;
}
