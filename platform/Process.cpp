#include "platform/Process.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <cerrno>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/SystemPath.h"

namespace {

// The handles CreateProcessW gave out and CloseHandle has not yet closed.
struct PROCESS_HANDLES {
  std::mutex mutex;
  std::set<HANDLE> open;
};
PROCESS_HANDLES& Handles() {
  static auto* pHandles = new PROCESS_HANDLES;
  return *pHandles;
}

HANDLE NewHandle() {
  HANDLE h = new char;
  std::lock_guard lock(Handles().mutex);
  Handles().open.insert(h);
  return h;
}

// The program and its arguments for a command line; a bare program name is looked for in the
// current directory, then on PATH (also without a ".exe" it was given).
QStringList ProgramAndArguments(const std::wstring& commandLine) {
  QStringList words = AfxCommandWords(commandLine);
  if (words.isEmpty() || QFileInfo(words.front()).isAbsolute()) return words;
  const QString program = words.front();
  if (QFileInfo(program).isFile())
    words.front() = QFileInfo(program).absoluteFilePath();
  else
    words.front() = QStandardPaths::findExecutable(program);
  if (words.front().isEmpty()) words.front() = QStandardPaths::findExecutable(QFileInfo(program).completeBaseName());
  return words;
}

// Marks every descriptor from 3 up close-on-exec, so that the program gets the standard streams
// alone while the error pipe still closes only at a successful exec. Kernels before 5.11 refuse
// the flag; each descriptor below the limit is then marked on its own. Safe between fork and exec.
void CloseOnExecAboveStandardStreams(long nDescriptorLimit) {
  if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
  for (int nDescriptor = 3; nDescriptor < nDescriptorLimit; ++nDescriptor) {
    const int nFlags = fcntl(nDescriptor, F_GETFD);
    if (nFlags >= 0 && !(nFlags & FD_CLOEXEC)) fcntl(nDescriptor, F_SETFD, nFlags | FD_CLOEXEC);
  }
}

// Runs the program in a grandchild in a session of its own and waits for the exec: 0 when it ran,
// else the error that stopped it. Everything the children need is prepared before the fork, which
// a threaded process may follow only with calls that are safe there.
int SpawnDetached(const QStringList& programAndArguments) {
  std::vector<std::string> args;
  for (const QString& arg : programAndArguments) args.push_back(QFile::encodeName(arg).toStdString());
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const long nDescriptorLimit = sysconf(_SC_OPEN_MAX);

  int aPipe[2];
  if (pipe2(aPipe, O_CLOEXEC) != 0) return errno;
  const pid_t child = fork();
  if (child < 0) {
    const int nError = errno;
    close(aPipe[0]);
    close(aPipe[1]);
    return nError;
  }
  if (child == 0) {
    setsid();
    if (fork() != 0) _exit(0);  // the grandchild is left to the system, which reaps it
    const int nNull = open("/dev/null", O_RDWR);
    if (nNull >= 0) {
      dup2(nNull, STDIN_FILENO);
      dup2(nNull, STDOUT_FILENO);
      dup2(nNull, STDERR_FILENO);
    }
    CloseOnExecAboveStandardStreams(nDescriptorLimit);
    execv(argv[0], argv.data());
    const int nError = errno;
    [[maybe_unused]] const ssize_t n = write(aPipe[1], &nError, sizeof(nError));
    _exit(127);
  }
  close(aPipe[1]);
  while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
  // The pipe closes without a word when the exec succeeded.
  int nError = 0;
  ssize_t n;
  while ((n = read(aPipe[0], &nError, sizeof(nError))) < 0 && errno == EINTR) {
  }
  close(aPipe[0]);
  return n == sizeof(nError) ? nError : 0;
}

}  // namespace

BOOL CreateProcessW(LPCWSTR lpApplicationName, wchar_t* lpCommandLine, void*, void*, BOOL, DWORD, void*, LPCWSTR, STARTUPINFOW*,
                    PROCESS_INFORMATION* lpProcessInformation) {
  if (lpApplicationName || !lpCommandLine || !lpProcessInformation) return FALSE;
  const QStringList programAndArguments = ProgramAndArguments(lpCommandLine);
  if (programAndArguments.isEmpty() || programAndArguments.front().isEmpty()) return FALSE;
  const QFileInfo program(programAndArguments.front());
  if (!program.isFile() || !program.isExecutable()) return FALSE;
  if (SpawnDetached(programAndArguments) != 0) return FALSE;
  *lpProcessInformation = PROCESS_INFORMATION{NewHandle(), NewHandle(), 0, 0};
  return TRUE;
}

BOOL CloseHandle(HANDLE hObject) {
  std::lock_guard lock(Handles().mutex);
  if (!Handles().open.erase(hObject)) return FALSE;
  delete static_cast<char*>(hObject);
  return TRUE;
}
