/*
 * Runs a shell command with its errors discarded and returns its first output line, with trailing
 * spaces and newlines stripped.
 */
#include "bench/ServerTools.h"

#include <cstdio>
#include <stdexcept>

std::string RunTool(const std::string& strCommand) {
  FILE* pPipe = popen((strCommand + " 2>/dev/null").c_str(), "r");
  if (!pPipe) throw std::runtime_error("cannot run " + strCommand);
  char buffer[256] = {};
  const bool bRead = std::fgets(buffer, sizeof(buffer), pPipe) != nullptr;
  // Drains the rest of the output so the command can finish writing before pclose waits for it.
  while (std::fgetc(pPipe) != EOF) {
  }
  if (pclose(pPipe) != 0) throw std::runtime_error(strCommand + " failed");
  std::string strOut = bRead ? buffer : "";
  strOut.erase(strOut.find_last_not_of(" \n") + 1);
  return strOut;
}
