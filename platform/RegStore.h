// The current user's registry file, ${XDG_CONFIG_HOME:-$HOME/.config}/zelvo/user.reg, shared by every
// process of the user.
//
// The lock is the settings file itself (flock): shared while reading, exclusive from reading to
// replacing it, so reading needs no write access anywhere. A waiter may get the lock of a file that
// was replaced meanwhile; after locking, the file is checked to be still the one at the path, else
// the lock is taken again. The parsed document is kept in the process and reused while the file's
// identity, size and modification time are unchanged. A change is written to a temporary file in the
// same folder (user.reg.<pid>-<random>.tmp), flushed, and renamed over the file.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/RegFile.h"

// Runs fn on the stored document, under a shared lock. A missing or unreadable file reads as empty;
// a file that cannot be parsed is kept aside under a new name (when the folder allows) and reads as
// empty, so callers fall back to their defaults.
LONG RegStoreRead(const std::function<LONG(const REG_DOCUMENT&)>& fn);

// Changes the stored document: true when it changed anything.
using REG_EDIT = std::function<bool(REG_DOCUMENT&)>;
// Applies the edit and writes the file when it changed, under an exclusive lock; ERROR_ACCESS_DENIED
// (and a line in the log) when the file cannot be written, and then the file is as it was. With a
// transaction open on the calling thread, the edit is queued there instead.
LONG RegStoreEdit(REG_EDIT edit);

// What identifies the file's content without reading it.
struct REG_FILE_STAMP {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t modifiedNs = 0;  // modification time, nanoseconds since the epoch

  bool operator==(const REG_FILE_STAMP&) const = default;
};
// Whether a document read at nReadNs (the clock's time, nanoseconds since the epoch) from a file
// stamped cached still stands for the file stamped now. File systems stamp times in ticks (a
// jiffy, up to two seconds on some), so a file changed in the tick it was read in may keep its
// stamp: a file modified that close to the read is read again.
bool IsStampCurrent(const REG_FILE_STAMP& cached, const REG_FILE_STAMP& now, std::int64_t nReadNs);

// The temporary file a writer uses for the settings file named base: "<base>.<pid>-<8 hex digits>.tmp".
std::string TemporaryName(const std::string& base, std::int64_t nPid, std::uint32_t nRandom);
// The writer's process id when name is one of those temporary names for base.
std::optional<std::int64_t> TemporaryWriter(const std::string& base, const std::string& name);
// A temporary file is left over when its writer has ended or it is more than a minute old (a pid can
// be reused; a save takes milliseconds).
bool IsStaleTemporary(bool bWriterRunning, std::int64_t nAgeNs);
