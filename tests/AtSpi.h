// The tests' view of a program through the accessibility bus (AT-SPI), as a screen reader or voice
// control sees and drives it: the bus switched on as such a tool switches it on, the program's
// objects found by name and role, their states, and their actions.
#pragma once

#include <sys/types.h>

#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QString>
#include <optional>

// One object of one program on the accessibility bus.
struct ATSPI_OBJECT {
  QString service;
  QDBusObjectPath path;
};

// AT-SPI's roles and states that the tests look for (at-spi2-core's enumerations).
constexpr unsigned kRoleCheckBox = 7;
constexpr unsigned kRolePushButton = 43;
constexpr unsigned kStateChecked = 4;

class CAtSpiBus {
public:
  // Switches accessibility on for the session (org.a11y.Status.IsEnabled, which starts the bus
  // launcher) and connects to the accessibility bus; fails the test when it cannot.
  CAtSpiBus();
  ~CAtSpiBus();
  bool IsConnected() const { return m_bus.isConnected(); }

  // The application object of a process, once it is on the bus.
  std::optional<ATSPI_OBJECT> Application(pid_t program);
  // The first object under another, depth first, with that name and role.
  std::optional<ATSPI_OBJECT> Find(const ATSPI_OBJECT& under, const QString& name, unsigned nRole);
  bool HasState(const ATSPI_OBJECT& object, unsigned nState);
  // Runs the object's action of that name (without regard to case); whether it has one and ran it.
  bool DoAction(const ATSPI_OBJECT& object, const QString& name);

private:
  QString m_connectionName;
  QDBusConnection m_bus;
};
