// Files by name and by handle: the working directory, names found component by
// component (as typed, else ignoring case), opening files and devices, what the
// system says of an entry or an open handle, reading, writing, cutting,
// lengths, advisory locks and closing, each taken up again where a signal
// interrupted it.
#include "platform/posix_platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>

namespace posix {

namespace {

// Waits until a handle that is not ready (a non-blocking pipe or terminal
// handed down by the caller) can be read or written.
void WaitUntilReady(Handle handle, short events) {
  pollfd ready{handle, events, 0};
  while (poll(&ready, 1, -1) < 0 && errno == EINTR) {
  }
}

// fstat, taken up again when a signal interrupts it; the errno on failure.
int StatHandle(Handle handle, struct stat& info) {
  for (;;) {
    if (fstat(handle, &info) == 0) return 0;
    if (errno != EINTR) return errno;
  }
}

bool OnProcessFileSystem(const std::string& path) {
  constexpr long ProcessFileSystem = 0x9fa0;  // the type statfs gives /proc
  struct statfs info {};
  return statfs(path.c_str(), &info) == 0 && info.f_type == ProcessFileSystem;
}

bool SameIgnoringCase(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

DIR* OpenDirectory(const std::string& path) {
  for (;;) {
    DIR* entries = opendir(path.c_str());
    if (entries != nullptr || errno != EINTR) return entries;
  }
}

}  // namespace

// The errno of looking at an entry without following a link; 0 when it exists.
int EntryError(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0 ? 0 : errno;
}

std::optional<std::vector<std::string>> PosixPlatform::CurrentDirectory() {
  std::vector<std::string> components;
  char* path = getcwd(nullptr, 0);
  if (path == nullptr) return std::nullopt;
  std::string_view rest(path);
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    if (slash != 0) components.emplace_back(rest.substr(0, slash));
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  std::free(path);
  return components;
}

// Each component is taken as it stands when such an entry exists, else as
// the one entry that matches it ignoring case. A directory that cannot be
// looked at is a refusal, never taken for one without the entry.
NameLookup PosixPlatform::FindName(const std::vector<std::string>& components) {
  std::string path;
  for (std::size_t i = 0; i < components.size(); ++i) {
    const bool last = i + 1 == components.size();
    const std::string& wanted = components[i];
    const std::string directory = path.empty() ? "/" : path;
    path += '/';
    const int entryError = EntryError(path + wanted);
    if (entryError == 0) {
      path += wanted;
      continue;
    }
    if (entryError != ENOENT) return {Lookup::Refused, "", RefusalOf(entryError)};
    DIR* entries = OpenDirectory(directory);
    if (entries == nullptr) {
      if (errno == ENOENT || errno == ENOTDIR) return {Lookup::PathMissing, ""};
      return {Lookup::Refused, "", RefusalOf(errno)};
    }
    std::string match;
    int matches = 0;
    while (const dirent* entry = readdir(entries)) {
      if (SameIgnoringCase(wanted, entry->d_name)) {
        match = entry->d_name;
        ++matches;
      }
    }
    closedir(entries);
    if (matches > 1) return {Lookup::Ambiguous, ""};
    if (matches == 0) {
      if (!last) return {Lookup::PathMissing, ""};
      return {Lookup::LastMissing, path + wanted};
    }
    path += match;
  }
  return {Lookup::Found, path.empty() ? std::string("/") : path};
}

OpenAnswer PosixPlatform::Open(const std::string& path, FileAccess access) {
  int flags = O_CLOEXEC | O_NOCTTY;
  switch (access) {
    case FileAccess::Read: flags |= O_RDONLY; break;
    case FileAccess::Write: flags |= O_WRONLY; break;
    // Another run may create the same file meanwhile: then that file is
    // opened. A link to a missing file creates the file it points to.
    case FileAccess::CreateForWrite: flags |= O_WRONLY | O_CREAT; break;
  }
  for (;;) {
    const int handle = open(path.c_str(), flags, 0666);
    if (handle >= 0) return {handle, Refusal::None};
    if (errno == EINTR) continue;
    if (access == FileAccess::CreateForWrite && IsOutOfRoom(errno)) return {-1, {Refusal::DirectoryFull, WordsOf(errno)}};
    return {-1, RefusalOf(errno)};
  }
}

Handle PosixPlatform::OpenDevice(const std::string& path, FileAccess access) {
  const int flags = O_CLOEXEC | O_NOCTTY | (access == FileAccess::Write ? O_WRONLY : O_RDONLY);
  for (;;) {
    const int handle = open(path.c_str(), flags);
    if (handle >= 0 || errno != EINTR) return handle;
  }
}

Handle PosixPlatform::DuplicateStandardInput() { return fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0); }
Handle PosixPlatform::DuplicateStandardOutput() { return fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0); }

EntryInfo PosixPlatform::DescribeEntry(const std::string& path) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) return {RefusalOf(errno), false, false, false, false, 0, 0, 0, 0, 0, 0};
  return {Refusal::None,
          S_ISREG(info.st_mode),
          S_ISFIFO(info.st_mode),
          S_ISLNK(info.st_mode),
          S_ISLNK(info.st_mode) && OnProcessFileSystem(DirectoryOf(path)),
          static_cast<std::uint32_t>(info.st_mode & 07777),
          info.st_uid,
          info.st_gid,
          static_cast<std::uint64_t>(info.st_nlink),
          static_cast<std::uint64_t>(info.st_dev),
          static_cast<std::uint64_t>(info.st_ino)};
}

std::optional<std::string> PosixPlatform::LinkContents(const std::string& path) {
  char contents[PATH_MAX];
  const ssize_t size = readlink(path.c_str(), contents, sizeof contents);
  if (size < 0 || static_cast<std::size_t>(size) == sizeof contents) return std::nullopt;
  return std::string(contents, static_cast<std::size_t>(size));
}

std::uint32_t PosixPlatform::EffectiveUser() { return geteuid(); }

HandleInfo PosixPlatform::Describe(Handle handle) {
  struct stat info {};
  if (const int error = StatHandle(handle, info); error != 0) return {RefusalOf(error), false, false, false, false, 0, 0, 0};
  return {Refusal::None,
          S_ISCHR(info.st_mode),
          S_ISCHR(info.st_mode) && isatty(handle) == 1,
          S_ISREG(info.st_mode),
          S_ISDIR(info.st_mode),
          static_cast<std::uint64_t>(info.st_dev),
          static_cast<std::uint64_t>(info.st_ino),
          static_cast<std::uint64_t>(info.st_nlink)};
}

TransferAnswer PosixPlatform::Read(Handle handle, char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t got = read(handle, buffer, size);
    if (got >= 0) return {static_cast<std::size_t>(got), Refusal::None};
    if (errno == EAGAIN) WaitUntilReady(handle, POLLIN);
    else if (errno != EINTR) return {0, RefusalOf(errno)};
  }
}

TransferAnswer PosixPlatform::ReadAt(Handle handle, std::int64_t offset, char* buffer, std::size_t size) {
  std::size_t total = 0;
  while (total < size) {
    const ssize_t got = pread(handle, buffer + total, size - total, offset + static_cast<std::int64_t>(total));
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      return {total, RefusalOf(errno)};
    }
    total += static_cast<std::size_t>(got);
  }
  return {total, Refusal::None};
}

TransferAnswer PosixPlatform::Write(Handle handle, const char* bytes, std::size_t size) {
  std::size_t total = 0;
  while (total < size) {
    const ssize_t put = write(handle, bytes + total, size - total);
    if (put > 0) {
      total += static_cast<std::size_t>(put);
      continue;
    }
    if (put < 0 && errno == EINTR) continue;
    if (put < 0 && errno == EAGAIN) {
      WaitUntilReady(handle, POLLOUT);
      continue;
    }
    if (put == 0) break;  // a device that takes no more gives no reason
    if (IsOutOfRoom(errno)) return {total, {Refusal::None, WordsOf(errno)}};
    return {total, RefusalOf(errno)};
  }
  return {total, Refusal::None};
}

Refused PosixPlatform::CutAtStart(Handle handle) {
  // Cutting a file that is empty already is skipped: on some file systems a
  // cut to nothing makes the close wait for the whole file to be written out.
  struct stat info {};
  if (const int error = StatHandle(handle, info); error != 0) return RefusalOf(error);
  if (info.st_size == 0) return Refusal::None;
  for (;;) {
    if (ftruncate(handle, 0) == 0) return Refusal::None;
    if (errno != EINTR) return RefusalOf(errno);
  }
}

LengthAnswer PosixPlatform::Length(Handle handle) {
  struct stat info {};
  if (const int error = StatHandle(handle, info); error != 0) return {0, RefusalOf(error)};
  return {info.st_size, Refusal::None};
}

Refused PosixPlatform::Lock(Handle handle, LockKind kind, std::chrono::milliseconds wait) {
  constexpr timespec Retry{0, 20'000'000};
  const int operation = (kind == LockKind::Exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    if (flock(handle, operation) == 0) return Refusal::None;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return Refusal::None;  // a file system without locks
    if (std::chrono::steady_clock::now() >= deadline) return Refusal::SharingViolation;
    nanosleep(&Retry, nullptr);
  }
}

Refused PosixPlatform::Close(Handle handle) {
  if (close(handle) == 0 || errno == EINTR) return Refusal::None;
  return RefusalOf(errno);
}

}  // namespace posix

std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}
