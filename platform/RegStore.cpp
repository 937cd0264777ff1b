#include "platform/RegStore.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>
#include <utility>
#include <vector>

#include "platform/Diagnostics.h"
#include "platform/Registry.h"

namespace {

constexpr std::int64_t kSecondNs = 1'000'000'000;
// The coarsest tick of file time stamps this has to trust (FAT's two seconds).
constexpr std::int64_t kStampTickNs = 2 * kSecondNs;
constexpr std::int64_t kTemporaryLifeNs = 60 * kSecondNs;

// The file as last read or written by this process.
struct CACHED_FILE {
  std::string path;
  REG_FILE_STAMP stamp;
  std::int64_t nReadNs = 0;
  std::string bytes;
  std::optional<REG_DOCUMENT> document;  // nullopt: the bytes cannot be parsed
};

// One access to the store at a time in this process; it guards everything below.
std::mutex g_mutex;
std::optional<CACHED_FILE> g_cache;
std::wstring g_lastFailure;

// The changes queued by the transaction open on this thread.
thread_local std::vector<REG_EDIT>* t_pEdits = nullptr;

std::string SettingsPath() {
  const QByteArray xdg = qgetenv("XDG_CONFIG_HOME");
  const QString base = xdg.isEmpty() ? QDir::homePath() + QStringLiteral("/.config") : QString::fromLocal8Bit(xdg);
  return QFile::encodeName(base + QStringLiteral("/zelvo/user.reg")).toStdString();
}

std::int64_t NowNs() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return now.tv_sec * kSecondNs + now.tv_nsec;
}

REG_FILE_STAMP StampOf(const struct stat& st) {
  return REG_FILE_STAMP{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                        static_cast<std::int64_t>(st.st_size), st.st_mtim.tv_sec * kSecondNs + st.st_mtim.tv_nsec};
}

std::wstring NameOf(const std::string& path) { return QFile::decodeName(QByteArray::fromStdString(path)).toStdWString(); }

std::wstring Describe(const std::string& path, int nError) {
  return NameOf(path) + L" (" + QString::fromLocal8Bit(std::strerror(nError)).toStdWString() + L")";
}

// Logs a failure the program goes on after; the same failure again is not repeated until a write
// succeeds, so that every read of an unreadable file does not add a line.
void LogFailure(const std::wstring& text) {
  if (text == g_lastFailure) return;
  g_lastFailure = text;
  AfxLogFailure(L"settings", text.c_str());
}

LONG WriteFailed(const std::string& path, int nError) {
  LogFailure(L"the settings could not be written to " + Describe(path, nError));
  return ERROR_ACCESS_DENIED;
}

// An open file descriptor, closed when it goes (which also releases its lock).
class CFileDescriptor {
public:
  explicit CFileDescriptor(int fd) : m_fd(fd) {}
  ~CFileDescriptor() {
    if (m_fd >= 0) close(m_fd);
  }
  CFileDescriptor(const CFileDescriptor&) = delete;
  CFileDescriptor& operator=(const CFileDescriptor&) = delete;
  int Get() const { return m_fd; }
  bool IsOpen() const { return m_fd >= 0; }
  int Release() { return std::exchange(m_fd, -1); }

private:
  int m_fd;
};

// flock, again when a signal interrupts the wait.
int LockFile(int fd, int nLock) {
  int nResult;
  while ((nResult = flock(fd, nLock)) != 0 && errno == EINTR) {
  }
  return nResult;
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Opens the file at path and locks it; when the file locked is no longer the one at the path (it was
// replaced while this waited), it is opened and locked again. -1 with errno set when it cannot be.
int OpenLocked(const std::string& path, int nFlags, int nLock) {
  for (;;) {
    const int fd = open(path.c_str(), nFlags | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    CFileDescriptor file(fd);
    struct stat locked = {};
    struct stat current = {};
    if (LockFile(fd, nLock) != 0 || fstat(fd, &locked) != 0) return -1;
    if (stat(path.c_str(), &current) != 0 && errno != ENOENT) return -1;
    if (SameFile(locked, current)) return file.Release();
  }
}

bool ReadAll(int fd, std::string& bytes) {
  bytes.clear();
  char buffer[65536];
  for (off_t offset = 0;;) {
    const ssize_t nRead = pread(fd, buffer, sizeof buffer, offset);
    if (nRead < 0 && errno == EINTR) continue;
    if (nRead < 0) return false;
    if (nRead == 0) return true;
    bytes.append(buffer, static_cast<size_t>(nRead));
    offset += nRead;
  }
}

bool WriteAll(int fd, const std::string& bytes) {
  for (size_t nDone = 0; nDone < bytes.size();) {
    const ssize_t nWritten = write(fd, bytes.data() + nDone, bytes.size() - nDone);
    if (nWritten < 0 && errno == EINTR) continue;
    if (nWritten < 0) return false;
    nDone += static_cast<size_t>(nWritten);
  }
  return true;
}

// The locked file at path, from the kept copy while it is unchanged, else read (and parsed unless the
// bytes are the kept ones). An empty file, as a first writer leaves it for a moment, holds no keys.
// nullptr with errno set when it cannot be read.
const CACHED_FILE* Load(int fd, const std::string& path) {
  struct stat st = {};
  if (fstat(fd, &st) != 0) return nullptr;
  const REG_FILE_STAMP stamp = StampOf(st);
  const bool bSamePath = g_cache && g_cache->path == path;
  if (bSamePath && IsStampCurrent(g_cache->stamp, stamp, g_cache->nReadNs)) return &*g_cache;
  const std::int64_t nReadNs = NowNs();
  std::string bytes;
  if (!ReadAll(fd, bytes)) return nullptr;
  if (bSamePath && g_cache->bytes == bytes) {
    g_cache->stamp = stamp;
    g_cache->nReadNs = nReadNs;
    return &*g_cache;
  }
  std::optional<REG_DOCUMENT> document = bytes.empty() ? std::optional<REG_DOCUMENT>(std::in_place) : ParseRegFile(bytes);
  g_cache = CACHED_FILE{path, stamp, nReadNs, std::move(bytes), std::move(document)};
  return &*g_cache;
}

// Moves a file that cannot be parsed out of the way, under a name no other file has. The caller holds
// the exclusive lock. false with errno set when it cannot be moved.
bool KeepAside(const std::string& path) {
  const std::string stem =
      path + ".damaged-" + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMddHHmmss")).toStdString();
  std::string target = stem;
  struct stat st = {};
  for (int n = 1; lstat(target.c_str(), &st) == 0; ++n) target = stem + "-" + std::to_string(n);
  if (rename(path.c_str(), target.c_str()) != 0) return false;
  g_cache.reset();
  AfxLogFailure(L"settings", (L"the settings file could not be read and is kept aside as " + NameOf(target)).c_str());
  return true;
}

std::uint32_t RandomNumber() {
  static std::mt19937 random(std::random_device{}());
  return static_cast<std::uint32_t>(random());
}

// Removes the temporary files that writers killed or crashed while saving left beside base.
void RemoveStaleTemporaries(const QString& dir, const std::string& base) {
  const QStringList names = QDir(dir).entryList({QFile::decodeName(QByteArray::fromStdString(base)) + QStringLiteral(".*.tmp")},
                                                QDir::Files | QDir::Hidden | QDir::System);
  for (const QString& name : names) {
    const std::optional<std::int64_t> nWriter = TemporaryWriter(base, QFile::encodeName(name).toStdString());
    const std::string path = QFile::encodeName(dir + QLatin1Char('/') + name).toStdString();
    struct stat st = {};
    if (!nWriter || lstat(path.c_str(), &st) != 0) continue;
    const bool bRunning = kill(static_cast<pid_t>(*nWriter), 0) == 0 || errno == EPERM;
    if (IsStaleTemporary(bRunning, NowNs() - StampOf(st).modifiedNs)) unlink(path.c_str());
  }
}

// Writes text to a new temporary file beside target, flushed, with target's permissions, and renames
// it over target. The new file's stamp, or nullopt with errno set.
std::optional<REG_FILE_STAMP> ReplaceFile(const std::string& target, const std::string& text, mode_t mode) {
  const size_t nSlash = target.rfind('/');
  const std::string dir = target.substr(0, nSlash);
  const std::string base = target.substr(nSlash + 1);
  RemoveStaleTemporaries(QFile::decodeName(QByteArray::fromStdString(dir)), base);
  std::string temporary;
  int fd;
  do {
    temporary = dir + "/" + TemporaryName(base, getpid(), RandomNumber());
    fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EEXIST);
  if (fd < 0) return std::nullopt;
  const CFileDescriptor file(fd);
  // Permissions are kept where the file system has them; a file system without them is no reason to fail.
  fchmod(fd, mode & 07777);
  struct stat st = {};
  if (!WriteAll(fd, text) || fsync(fd) != 0 || fstat(fd, &st) != 0 || rename(temporary.c_str(), target.c_str()) != 0) {
    const int nError = errno;
    unlink(temporary.c_str());
    errno = nError;
    return std::nullopt;
  }
  // The rename is made durable too; a folder that cannot be flushed leaves it to the system.
  const CFileDescriptor folder(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.IsOpen()) fsync(folder.Get());
  return StampOf(st);
}

// The settings file itself, or where it points when it is a symbolic link.
std::string ResolvedPath(const std::string& path) {
  char* pszResolved = realpath(path.c_str(), nullptr);
  if (!pszResolved) return path;
  std::string resolved = pszResolved;
  std::free(pszResolved);
  return resolved;
}

LONG ApplyEdits(const std::vector<REG_EDIT>& edits) {
  std::lock_guard lock(g_mutex);
  const std::string path = SettingsPath();
  std::error_code error;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), error);
  if (error) return WriteFailed(path, error.value());
  for (;;) {
    const CFileDescriptor file(OpenLocked(path, O_RDWR | O_CREAT, LOCK_EX));
    if (!file.IsOpen()) return WriteFailed(path, errno);
    const CACHED_FILE* pLoaded = Load(file.Get(), path);
    if (!pLoaded) return WriteFailed(path, errno);
    // A file that cannot be parsed is never written over. Once it is aside, the lock held is that
    // file's, so the new file is opened and locked afresh.
    if (!pLoaded->document) {
      if (!KeepAside(path)) return WriteFailed(path, errno);
      continue;
    }
    // The document is taken out of the cache while it is changed, and put back as written.
    CACHED_FILE loaded = std::move(*g_cache);
    g_cache.reset();
    REG_DOCUMENT& document = *loaded.document;
    bool bChanged = false;
    for (const REG_EDIT& edit : edits)
      if (edit(document)) bChanged = true;
    if (!bChanged) {
      g_cache = std::move(loaded);
      return ERROR_SUCCESS;
    }
    std::string text = WriteRegFile(document);
    struct stat st = {};
    if (fstat(file.Get(), &st) != 0) return WriteFailed(path, errno);
    const std::optional<REG_FILE_STAMP> stamp = ReplaceFile(ResolvedPath(path), text, st.st_mode);
    if (!stamp) return WriteFailed(path, errno);
    g_cache = CACHED_FILE{path, *stamp, NowNs(), std::move(text), std::move(document)};
    g_lastFailure.clear();
    return ERROR_SUCCESS;
  }
}

}  // namespace

bool IsStampCurrent(const REG_FILE_STAMP& cached, const REG_FILE_STAMP& now, std::int64_t nReadNs) {
  return cached == now && nReadNs - now.modifiedNs > kStampTickNs;
}

std::string TemporaryName(const std::string& base, std::int64_t nPid, std::uint32_t nRandom) {
  char random[9];
  std::snprintf(random, sizeof random, "%08x", nRandom);
  return base + "." + std::to_string(nPid) + "-" + random + ".tmp";
}

std::optional<std::int64_t> TemporaryWriter(const std::string& base, const std::string& name) {
  const std::string prefix = base + ".";
  if (!name.starts_with(prefix) || !name.ends_with(".tmp")) return std::nullopt;
  const std::string_view middle = std::string_view(name).substr(prefix.size(), name.size() - prefix.size() - 4);
  const size_t nDash = middle.find('-');
  if (nDash == std::string_view::npos || middle.size() - nDash - 1 != 8) return std::nullopt;
  std::int64_t nPid = 0;
  const auto [pEnd, error] = std::from_chars(middle.data(), middle.data() + nDash, nPid);
  if (error != std::errc() || pEnd != middle.data() + nDash || nDash == 0 || nPid <= 0) return std::nullopt;
  for (char c : middle.substr(nDash + 1))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  return nPid;
}

bool IsStaleTemporary(bool bWriterRunning, std::int64_t nAgeNs) { return !bWriterRunning || nAgeNs > kTemporaryLifeNs; }

LONG RegStoreRead(const std::function<LONG(const REG_DOCUMENT&)>& fn) {
  static const REG_DOCUMENT empty;
  std::lock_guard lock(g_mutex);
  const std::string path = SettingsPath();
  for (;;) {
    const CFileDescriptor file(OpenLocked(path, O_RDONLY, LOCK_SH));
    if (!file.IsOpen() && errno == ENOENT) return fn(empty);
    const CACHED_FILE* pLoaded = file.IsOpen() ? Load(file.Get(), path) : nullptr;
    if (!pLoaded) {
      LogFailure(L"the settings could not be read from " + Describe(path, errno) + L"; defaults are used");
      return fn(empty);
    }
    if (pLoaded->document) return fn(*pLoaded->document);
    // Keeping the file aside takes the exclusive lock, and the file still as it was read.
    const REG_FILE_STAMP damaged = pLoaded->stamp;
    if (LockFile(file.Get(), LOCK_EX) != 0) return fn(empty);
    // Replaced, kept aside or changed by another process while the lock was converted: read again.
    struct stat locked = {};
    struct stat current = {};
    if (fstat(file.Get(), &locked) != 0 || stat(path.c_str(), &current) != 0 || !SameFile(locked, current) ||
        !(StampOf(locked) == damaged))
      continue;
    if (!KeepAside(path))
      LogFailure(L"the settings file cannot be read and cannot be kept aside: " + Describe(path, errno) + L"; defaults are used");
    return fn(empty);
  }
}

LONG RegStoreEdit(REG_EDIT edit) {
  if (!t_pEdits) return ApplyEdits({std::move(edit)});
  t_pEdits->push_back(std::move(edit));
  return ERROR_SUCCESS;
}

CRegTransaction::CRegTransaction() : m_bOpen(t_pEdits == nullptr) {
  if (m_bOpen) t_pEdits = &m_aEdits;
}

CRegTransaction::~CRegTransaction() { Commit(); }

BOOL CRegTransaction::Commit() {
  if (!m_bOpen) return TRUE;
  m_bOpen = false;
  t_pEdits = nullptr;
  const LONG nResult = m_aEdits.empty() ? ERROR_SUCCESS : ApplyEdits(m_aEdits);
  m_aEdits.clear();
  return nResult == ERROR_SUCCESS;
}
