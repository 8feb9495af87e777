// Replacing a file in one step: the replacement is an unnamed file where the
// file system has them, else a hidden name beside the target, locked by a
// handle of its own from its first moment; the hidden replacements that killed
// runs left are removed; the old file's mode, owner, group and extended
// attributes are taken over; the replacement is put in place with one rename
// or discarded. The run's hidden names are kept where a signal handler can
// remove them.
#include "platform/posix_platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <utility>

namespace posix {

namespace {

// ---- What a signal that ends the run removes first --------------------------
//
// The signal handler reads the run's replacements while the run may be
// changing them: an entry is filled before it is marked in use, and unmarked
// before it is reused.

// A replacement made for the run. Its file is held by two handles on one
// open file: `handle`, which the library writes through, and `lock`, which
// holds the exclusive lock that tells other runs the replacement is alive.
// The lock outlives the close of `handle`, which is where a network or FUSE
// file system reports a failed write, until the rename is done. While it has
// one, `hiddenPath` is its name in the directory of the file it replaces.
struct Replacement {
  volatile sig_atomic_t inUse = 0;
  volatile sig_atomic_t named = 0;
  Handle handle = -1;
  Handle lock = -1;
  char hiddenPath[PATH_MAX];  // set before `named` is; no initializer, which would clear 8 x PATH_MAX bytes at every start
  // The target's entry under its own name, where the file system found the
  // target under a name that differs only in case; empty otherwise.
  std::string ownName;
  // What the file gets again after its last write, which takes the set-id
  // bits and a file capability away: the old file's permission bits and its
  // extended attributes, the access ACL last.
  bool givesModeAgain = false;
  std::uint32_t permissions = 0;
  std::vector<std::pair<std::string, std::string>> attributes;
};
// A run writes one output at a time; a few more entries cost nothing.
Replacement replacements[8];

Replacement* ReplacementOf(Handle handle) {
  for (Replacement& replacement : replacements) {
    if (replacement.inUse && replacement.handle == handle) return &replacement;
  }
  return nullptr;
}

Replacement* FreeReplacement() {
  for (Replacement& replacement : replacements) {
    if (!replacement.inUse) return &replacement;
  }
  return nullptr;
}

void Release(Replacement& replacement) {
  replacement.inUse = 0;
  replacement.named = 0;
  replacement.handle = -1;
  replacement.lock = -1;
  replacement.ownName.clear();
  replacement.givesModeAgain = false;
  replacement.attributes.clear();
}

std::string NameOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }  // npos + 1: the whole path

// Hidden names say whose they are: ".NAME.korvel-XXXXXX", NAME the name of
// the file replaced (cut to the system's limit for a name), XXXXXX a marker
// of the run.
constexpr std::string_view HiddenMark = ".korvel-";
constexpr std::size_t MarkerLength = 6;

std::string HiddenPrefix(const std::string& name) {
  constexpr std::size_t Room = NAME_MAX - 1 - HiddenMark.size() - MarkerLength;
  return "." + name.substr(0, Room) + std::string(HiddenMark);
}

// Whether a name is a hidden replacement of the file whose names start so,
// without regard to case: a file system that folds case finds the file
// under any case, and another run may have named it in other case.
bool IsHiddenReplacementName(const char* name, const std::string& prefix) {
  const std::string_view entry(name);
  if (entry.size() != prefix.size() + MarkerLength || strncasecmp(name, prefix.c_str(), prefix.size()) != 0) {
    return false;
  }
  return std::all_of(entry.begin() + static_cast<std::ptrdiff_t>(prefix.size()), entry.end(),
                     [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether a path still names the file open on the handle.
bool StillNamed(Handle handle, const char* path) {
  struct stat opened {};
  struct stat named {};
  return fstat(handle, &opened) == 0 && lstat(path, &named) == 0 && SameFile(opened, named);
}

// Takes the exclusive lock of a replacement, waiting for a run that is
// looking at it. False on a file system without locks.
bool LockReplacement(Handle handle) {
  for (;;) {
    if (flock(handle, LOCK_EX) == 0) return true;
    if (errno != EINTR) return false;
  }
}

// A hidden replacement that no live run holds is what a killed run left:
// one that can be locked without waiting is removed. Where the file system
// has no locks nothing is removed, for nothing tells a live one from a
// left one there.
void RemoveIfLeft(const std::string& path) {
  const int file = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (file < 0) return;
  struct stat opened {};
  if (fstat(file, &opened) == 0 && S_ISREG(opened.st_mode) && flock(file, LOCK_EX | LOCK_NB) == 0 &&
      StillNamed(file, path.c_str())) {
    unlink(path.c_str());
  }
  close(file);
}

// Looks through the target's directory once: removes the hidden replacements
// of the target that killed runs left, and notes the target's entry under its
// own name where the file system found the target under another case (the
// directory holds no entry of the name as given, and one that differs only in
// case; inode numbers do not tell, for a FUSE file system may number each
// name it was asked for).
void CleanUpBeside(const std::string& target, Replacement& replacement) {
  const std::string directory = DirectoryOf(target);
  const std::string name = NameOf(target);
  const std::string prefix = HiddenPrefix(name);
  DIR* entries = opendir(directory.c_str());
  if (entries == nullptr) return;
  bool asGiven = false;
  int otherCase = 0;
  std::string ownName;
  while (const dirent* entry = readdir(entries)) {
    if (IsHiddenReplacementName(entry->d_name, prefix)) {
      RemoveIfLeft(directory + "/" + entry->d_name);
    } else if (name == entry->d_name) {
      asGiven = true;
    } else if (strcasecmp(name.c_str(), entry->d_name) == 0) {
      ++otherCase;
      ownName = directory + "/" + entry->d_name;
    }
  }
  closedir(entries);
  if (!asGiven && otherCase == 1 && EntryError(target) == 0) replacement.ownName = ownName;
}

// Opens a new file under a fresh hidden name beside the target, locked; the
// errno when it cannot. Another run's clean-up may take the file for a left
// one between its making and its locking: then the name is gone, and
// another is made.
int CreateLockedHiddenFile(const std::string& target, int flags, Replacement& replacement) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    MakeHiddenName(target, replacement.hiddenPath);
    replacement.named = 1;  // from before its making, so that a signal cannot miss it
    const int handle = open(replacement.hiddenPath, flags | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    if (handle < 0) {
      replacement.named = 0;
      if (errno == EEXIST || errno == EINTR) continue;
      return errno;
    }
    LockReplacement(handle);
    if (StillNamed(handle, replacement.hiddenPath)) {
      replacement.handle = handle;
      return 0;
    }
    replacement.named = 0;
    close(handle);
  }
  return EEXIST;
}

// Opens the file of a replacement with both its handles, locked from its
// first moment: an unnamed file where the file system has them, else a
// hidden name; 0 or the errno.
int OpenReplacement(const std::string& target, Replacement& replacement) {
  replacement.handle = open(DirectoryOf(target).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (replacement.handle >= 0) {
    LockReplacement(replacement.handle);
  } else if (!LacksUnnamedFiles(errno)) {
    return errno;
  } else if (const int error = CreateLockedHiddenFile(target, O_WRONLY, replacement); error != 0) {
    return error;
  }
  replacement.lock = fcntl(replacement.handle, F_DUPFD_CLOEXEC, 0);
  if (replacement.lock >= 0) return 0;
  const int error = errno;
  if (replacement.named) unlink(replacement.hiddenPath);
  close(replacement.handle);
  return error;
}

// Gives an unnamed file a hidden name beside the target, so that it can be
// renamed over the target; 0 or the errno. Its lock is held already, so the
// name is never one a clean-up could take for a left one.
int NameUnnamedFile(Replacement& replacement, const std::string& target) {
  char procPath[64];
  std::snprintf(procPath, sizeof procPath, "/proc/self/fd/%d", replacement.lock);
  for (int attempt = 0; attempt < 100; ++attempt) {
    MakeHiddenName(target, replacement.hiddenPath);
    replacement.named = 1;
    int linked = linkat(AT_FDCWD, procPath, AT_FDCWD, replacement.hiddenPath, AT_SYMLINK_FOLLOW);
    if (linked != 0 && errno == ENOENT) {  // no /proc: only a privileged user can do without it
      linked = linkat(replacement.lock, "", AT_FDCWD, replacement.hiddenPath, AT_EMPTY_PATH);
    }
    if (linked == 0) return 0;
    replacement.named = 0;
    if (errno != EEXIST) return errno;
  }
  return EEXIST;
}

// ---- Attributes ----------------------------------------------------------------

constexpr const char* AccessAcl = "system.posix_acl_access";

// An attribute the user or the file system cannot set: kept only by writing
// the file in place.
bool CannotBeSet(int number) { return number == EPERM || number == EACCES || number == ENOTSUP; }

// The extended attributes of a file, the access ACL last; false with errno
// when they cannot be read. A file system without them has none.
bool ReadAttributes(Handle handle, std::vector<std::pair<std::string, std::string>>& attributes) {
  std::vector<char> names;
  for (;;) {
    const ssize_t size = flistxattr(handle, nullptr, 0);
    if (size < 0) return errno == ENOTSUP;
    names.resize(static_cast<std::size_t>(size));
    const ssize_t got = flistxattr(handle, names.data(), names.size());
    if (got >= 0) {
      names.resize(static_cast<std::size_t>(got));
      break;
    }
    if (errno != ERANGE) return false;
  }
  std::optional<std::pair<std::string, std::string>> acl;
  for (std::size_t at = 0; at < names.size(); at += std::strlen(names.data() + at) + 1) {
    const char* name = names.data() + at;
    std::string value;
    for (;;) {
      const ssize_t size = fgetxattr(handle, name, nullptr, 0);
      if (size < 0 && errno == ENODATA) break;  // gone meanwhile
      if (size < 0) return false;
      value.resize(static_cast<std::size_t>(size));
      const ssize_t got = fgetxattr(handle, name, value.data(), value.size());
      if (got >= 0) {
        value.resize(static_cast<std::size_t>(got));
        if (std::strcmp(name, AccessAcl) == 0) acl.emplace(name, std::move(value));
        else attributes.emplace_back(name, std::move(value));
        break;
      }
      if (errno != ERANGE) return false;
    }
  }
  if (acl) attributes.push_back(std::move(*acl));
  return true;
}

// Gives a replacement its permission bits, then its attributes: the ACL after
// the bits, for it sets the group's bits itself. 0 or the errno. A file system
// that keeps no modes (FAT) refuses to change them: each file has what it gives
// every file.
int GiveModeAndAttributes(const Replacement& replacement) {
  if (fchmod(replacement.handle, replacement.permissions) != 0 && errno != EPERM) return errno;
  for (const auto& [name, value] : replacement.attributes) {
    if (fsetxattr(replacement.handle, name.c_str(), value.data(), value.size(), 0) != 0) return errno;
  }
  return 0;
}

}  // namespace

void RemoveHiddenReplacements() {
  for (Replacement& replacement : replacements) {
    if (replacement.inUse && replacement.named) unlink(replacement.hiddenPath);
  }
}

// A hidden name beside the target that is not there yet when it is made.
void MakeHiddenName(const std::string& target, char (&path)[PATH_MAX]) {
  static unsigned counter = 0;
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const unsigned long marker = (static_cast<unsigned long>(now.tv_nsec) ^ (static_cast<unsigned long>(getpid()) << 12) ^
                                (++counter * 2654435761u)) & 0xFFFFFFu;
  std::snprintf(path, sizeof path, "%s/%s%06lX", DirectoryOf(target).c_str(), HiddenPrefix(NameOf(target)).c_str(), marker);
}

// A file system without unnamed files says so in one of these ways.
bool LacksUnnamedFiles(int number) { return number == EOPNOTSUPP || number == EISDIR || number == EINVAL; }

// Before the replacement is made, the hidden replacements of the target that
// killed runs left are removed.
OpenAnswer PosixPlatform::CreateReplacement(const std::string& target) {
  Replacement* replacement = FreeReplacement();
  if (replacement == nullptr) return {-1, RefusalOf(EMFILE)};
  replacement->inUse = 1;
  CleanUpBeside(target, *replacement);
  if (const int error = OpenReplacement(target, *replacement); error != 0) {
    Release(*replacement);
    return {-1, RefusalOf(error)};
  }
  return {replacement->handle, Refusal::None};
}

// The owner where the user may set it, else the group alone; set-id bits
// go with the owner and group they were given for. An access ACL the new
// file took from a default ACL of the directory goes when the old file has
// none. An attribute the user or the file system cannot set is
// AccessDenied: the file is to be written in place.
Refused PosixPlatform::TakeOverAttributes(Handle handle, Handle old, const EntryInfo& oldEntry) {
  Replacement* replacement = ReplacementOf(handle);
  if (replacement == nullptr) return Refusal::Other;
  std::uint32_t permissions = oldEntry.permissions;
  if (fchown(handle, oldEntry.owner, oldEntry.group) != 0) {
    permissions &= ~static_cast<std::uint32_t>(S_ISUID);
    if (fchown(handle, static_cast<uid_t>(-1), oldEntry.group) != 0) permissions &= ~static_cast<std::uint32_t>(S_ISGID);
  }
  replacement->permissions = permissions;
  if (!ReadAttributes(old, replacement->attributes)) return RefusalOf(errno);
  const bool oldHasAcl = !replacement->attributes.empty() && replacement->attributes.back().first == AccessAcl;
  if (!oldHasAcl && fremovexattr(handle, AccessAcl) != 0 && errno != ENODATA && errno != ENOTSUP) {
    return CannotBeSet(errno) ? Refused{Refusal::AccessDenied, WordsOf(errno)} : RefusalOf(errno);
  }
  if (const int error = GiveModeAndAttributes(*replacement); error != 0) {
    return CannotBeSet(error) ? Refused{Refusal::AccessDenied, WordsOf(error)} : RefusalOf(error);
  }
  // A write by a user without the right to keep them takes set-id bits and
  // a file capability away: they are given again after the last write.
  replacement->givesModeAgain = (permissions & (S_ISUID | S_ISGID)) != 0 || !replacement->attributes.empty();
  return Refusal::None;
}

Refused PosixPlatform::WriteOut(Handle handle) {
  for (;;) {
    if (fdatasync(handle) == 0) return Refusal::None;
    if (errno != EINTR) return RefusalOf(errno);
  }
}

// After the last write: the mode and attributes again where writing takes
// some away, a name for an unnamed file, the close of the writing handle
// (where a network or FUSE file system reports a failed write), the rename
// onto the target's entry (under its own name), and only then the lock let go.
Refused PosixPlatform::PutInPlace(Handle handle, const std::string& target) {
  Replacement* replacement = ReplacementOf(handle);
  if (replacement == nullptr) return Refusal::Other;
  int error = replacement->givesModeAgain ? GiveModeAndAttributes(*replacement) : 0;
  if (error == 0 && !replacement->named) error = NameUnnamedFile(*replacement, target);
  if (close(handle) != 0 && errno != EINTR && error == 0) error = errno;
  const std::string& destination = replacement->ownName.empty() ? target : replacement->ownName;
  if (error == 0 && rename(replacement->hiddenPath, destination.c_str()) != 0) error = errno;
  if (error != 0 && replacement->named) unlink(replacement->hiddenPath);
  close(replacement->lock);
  Release(*replacement);
  return error == 0 ? Refused{} : RefusalOf(error);
}

void PosixPlatform::DiscardReplacement(Handle handle) {
  Replacement* replacement = ReplacementOf(handle);
  close(handle);
  if (replacement == nullptr) return;
  if (replacement->named) unlink(replacement->hiddenPath);
  close(replacement->lock);
  Release(*replacement);
}

}  // namespace posix
