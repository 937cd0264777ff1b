// Under ThreadSanitizer, the programs that a test starts through QProcess are started with fork().
// QProcess starts them with clone(CLONE_VM | CLONE_VFORK): until the child executes its program it
// runs on the parent's memory, the checker's record of the calling thread included, and leaves that
// record wrong; the parent then reports races on data its locks guard. fork() is the call the checker
// follows. Linked into every test program; other builds leave clone() as it is.
#if defined(__SANITIZE_THREAD__)

#include <dlfcn.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdarg>

extern "C" int clone(int (*fn)(void*), void* pStack, int nFlags, void* pArg, ...) {
  va_list args;
  va_start(args, pArg);
  auto* pParentTid = va_arg(args, pid_t*);
  void* pTls = va_arg(args, void*);
  auto* pChildTid = va_arg(args, pid_t*);
  va_end(args);
  constexpr int kVfork = CLONE_VM | CLONE_VFORK;
  if ((nFlags & kVfork) != kVfork || (nFlags & CLONE_THREAD)) {
    using Clone = int (*)(int (*)(void*), void*, int, void*, ...);
    static const auto realClone = reinterpret_cast<Clone>(dlsym(RTLD_NEXT, "clone"));
    return realClone(fn, pStack, nFlags, pArg, pParentTid, pTls, pChildTid);
  }
  const pid_t pid = fork();
  if (pid == 0) _exit(fn(pArg));
  // CLONE_PIDFD hands the parent a descriptor of the child in place of the parent's thread id.
  if (pid > 0 && (nFlags & CLONE_PIDFD)) *reinterpret_cast<int*>(pParentTid) = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  return pid;
}

#endif
