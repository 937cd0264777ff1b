// What the tests of sound to another machine share: the network namespace's loopback, and the
// commands the README's "Sound to another machine" gives for each server.
#pragma once

#include <QStringList>
#include <string>

// This machine's host name: the name netJACK2's driver gives its client on the other machine by default.
std::string HostName();

// Brings up the loopback of the test's own network namespace, which starts down; true when it is up.
bool RaiseLoopback();

// The commands of one server's part of the README's "Sound to another machine", each with the machine
// it is run on, as they stand there.
struct README_COMMANDS {
  QStringList astrOther;
  QStringList astrThis;
};
README_COMMANDS ReadmeCommands(const QString& strServer);
