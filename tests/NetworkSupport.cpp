/*
 * Gives the network tests this machine's host name, a raised loopback interface, and the shell
 * commands the README lists for one server under "Sound to another machine", split by the machine
 * each is run on.
 */
#include "tests/NetworkSupport.h"

#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QFile>
#include <cstdio>

std::string HostName() {
  char szName[256] = {};
  // The buffer starts zeroed and one place is held back, so a name cut short still ends in a
  // terminating zero.
  gethostname(szName, sizeof szName - 1);
  return szName;
}

bool RaiseLoopback() {
  const int nSocket = socket(AF_INET, SOCK_DGRAM, 0);
  ifreq request{};
  std::snprintf(request.ifr_name, sizeof request.ifr_name, "lo");
  bool bUp = ioctl(nSocket, SIOCGIFFLAGS, &request) == 0;
  // The flags are read first, so raising IFF_UP keeps the others, and a failed read skips the
  // write.
  request.ifr_flags |= IFF_UP;
  bUp = bUp && ioctl(nSocket, SIOCSIFFLAGS, &request) == 0;
  close(nSocket);
  return bUp;
}

README_COMMANDS ReadmeCommands(const QString& strServer) {
  QFile readme(ZELVO_README);
  README_COMMANDS commands;
  if (!readme.open(QIODevice::ReadOnly)) return commands;
  bool bInSection = false;
  bool bInPart = false;
  bool bInCode = false;
  QStringList* pMachine = nullptr;
  for (const QString& strLine : QString::fromUtf8(readme.readAll()).split('\n')) {
    if (strLine.startsWith("## ")) bInSection = strLine == "## Sound to another machine";
    if (strLine.startsWith("### ")) bInPart = bInSection && strLine == "### " + strServer;
    if (!bInPart) continue;
    if (strLine.startsWith("```")) {
      bInCode = !bInCode;
      // A fence resets the machine, so only lines after a machine line within the same code block
      // are taken.
      pMachine = nullptr;
    } else if (strLine == "# On the other machine:") {
      pMachine = &commands.astrOther;
    } else if (strLine == "# On this machine:") {
      pMachine = &commands.astrThis;
    } else if (bInCode && pMachine && !strLine.isEmpty()) {
      pMachine->append(strLine);
    }
  }
  return commands;
}
