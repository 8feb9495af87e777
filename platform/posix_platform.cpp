// The POSIX platform: files, process, console and terminal of a Linux system.
#include "platform/platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>

namespace {

// How each error number of the system is taken; numbers missing here are
// Refusal::Other.
struct ErrnoRow {
  int number;
  Refusal refusal;
};

constexpr ErrnoRow ErrnoTable[] = {
    {ENOENT, Refusal::FileNotFound},
    {ENOTDIR, Refusal::PathNotFound},
    {ELOOP, Refusal::PathNotFound},
    {ETXTBSY, Refusal::SharingViolation},
    {EBUSY, Refusal::SharingViolation},
    {EAGAIN, Refusal::SharingViolation},
    {EACCES, Refusal::AccessDenied},
    {EPERM, Refusal::AccessDenied},
    {EISDIR, Refusal::AccessDenied},
    {EMFILE, Refusal::Other},
    {ENFILE, Refusal::Other},
    {EROFS, Refusal::WriteProtected},
    {ENOSPC, Refusal::OutOfRoom},
    {EDQUOT, Refusal::OutOfRoom},
    {EIO, Refusal::DeviceFailed},
    {EPIPE, Refusal::DeviceFailed},  // the reader of a pipe has gone
    {ENXIO, Refusal::NoSuchDevice},
    {ENODEV, Refusal::NoSuchDevice},
    {ENOMEDIUM, Refusal::NoMedium},
    {EMEDIUMTYPE, Refusal::WrongMedium},
    {ETIMEDOUT, Refusal::NotAnswering},
};

Refusal RefusalOf(int number) {
  for (const ErrnoRow& row : ErrnoTable) {
    if (row.number == number) return row.refusal;
  }
  return Refusal::Other;
}

// A write that the disk could not take whole is a short write, not a refusal:
// the caller knows whether a disk or a device fell short.
bool IsOutOfRoom(int number) { return number == ENOSPC || number == EDQUOT; }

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

// A standard stream that is closed is opened on /dev/null, so that the next
// file opened cannot take its number.
bool FillClosedStandardStreams() {
  for (int stream = STDIN_FILENO; stream <= STDERR_FILENO; ++stream) {
    if (fcntl(stream, F_GETFD) != -1 || errno != EBADF) continue;
    const int opened = open("/dev/null", stream == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (opened != stream) return false;
  }
  return true;
}

void OnDivideTrap(int) {
  static constexpr char report[] = "\r\nrun-time error R6003\r\n- integer divide by 0\r\n";
  (void)!write(STDOUT_FILENO, report, sizeof report - 1);
  _exit(255);
}

bool SameIgnoringCase(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

// The errno of looking at an entry without following a link; 0 when it exists.
int EntryError(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0 ? 0 : errno;
}

DIR* OpenDirectory(const std::string& path) {
  for (;;) {
    DIR* entries = opendir(path.c_str());
    if (entries != nullptr || errno != EINTR) return entries;
  }
}

class PosixPlatform final : public Platform {
 public:
  std::string CommandTail() override { return tail_; }
  void SetArguments(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
      if (i > 1) tail_ += ' ';
      tail_ += argv[i];
    }
  }

  SystemVersion Version() override { return {5, 0}; }

  bool PrepareRun() override {
    // Writing to a pipe whose reader has gone must fail the write, not kill the run.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction trap {};
    trap.sa_handler = OnDivideTrap;
    return FillClosedStandardStreams() && sigaction(SIGPIPE, &ignore, &oldPipe_) == 0 &&
           sigaction(SIGFPE, &trap, &oldDivide_) == 0;
  }

  void RestoreRun() override {
    sigaction(SIGPIPE, &oldPipe_, nullptr);
    sigaction(SIGFPE, &oldDivide_, nullptr);
  }

  void Exit(int status) override { std::exit(status); }

  bool StandardInputIsTerminal() override { return isatty(STDIN_FILENO) == 1; }
  bool StandardOutputIsTerminal() override { return isatty(STDOUT_FILENO) == 1; }
  // A job in the background that touched the terminal would be stopped.
  bool InTerminalForeground() override { return tcgetpgrp(STDIN_FILENO) == getpgrp(); }

  int TerminalColumns() override {
    struct winsize size {};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) return 0;
    return size.ws_col;
  }

  bool WriteStandardOutput(std::string_view bytes) override {
    const TransferAnswer answer = Write(STDOUT_FILENO, bytes.data(), bytes.size());
    return answer.refusal == Refusal::None && answer.count == bytes.size();
  }

  void PauseBriefly() override {
    const timespec pause{0, 200'000'000};
    nanosleep(&pause, nullptr);
  }

  void WaitForKey() override {
    termios saved;
    if (tcgetattr(STDIN_FILENO, &saved) != 0) return;
    termios raw = saved;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    tcflush(STDIN_FILENO, TCIFLUSH);
    char key;
    while (read(STDIN_FILENO, &key, 1) < 0 && errno == EINTR) {
    }
    tcsetattr(STDIN_FILENO, TCSANOW, &saved);
  }

  std::optional<std::vector<std::string>> CurrentDirectory() override {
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
  NameLookup FindName(const std::vector<std::string>& components) override {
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

  OpenAnswer Open(const std::string& path, FileAccess access) override {
    int flags = O_CLOEXEC | O_NOCTTY;
    switch (access) {
      case FileAccess::Read: flags |= O_RDONLY; break;
      case FileAccess::ReadWithoutWaiting: flags |= O_RDONLY | O_NONBLOCK; break;
      case FileAccess::Write: flags |= O_WRONLY; break;
      // Another run may create the same file meanwhile: then that file is
      // opened. A link to a missing file creates the file it points to.
      case FileAccess::CreateForWrite: flags |= O_WRONLY | O_CREAT; break;
    }
    for (;;) {
      const int handle = open(path.c_str(), flags, 0666);
      if (handle >= 0) return {handle, Refusal::None};
      if (errno == EINTR) continue;
      if (access == FileAccess::CreateForWrite && IsOutOfRoom(errno)) return {-1, Refusal::DirectoryFull};
      return {-1, RefusalOf(errno)};
    }
  }

  Handle OpenDevice(const std::string& path, FileAccess access) override {
    const int flags = O_CLOEXEC | O_NOCTTY | (access == FileAccess::Write ? O_WRONLY : O_RDONLY);
    for (;;) {
      const int handle = open(path.c_str(), flags);
      if (handle >= 0 || errno != EINTR) return handle;
    }
  }

  Handle DuplicateStandardOutput() override { return fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0); }

  HandleInfo Describe(Handle handle) override {
    struct stat info {};
    if (const int error = StatHandle(handle, info); error != 0) return {RefusalOf(error), false, false, false, false, 0, 0};
    return {Refusal::None,
            S_ISCHR(info.st_mode),
            S_ISCHR(info.st_mode) && isatty(handle) == 1,
            S_ISREG(info.st_mode),
            S_ISDIR(info.st_mode),
            static_cast<std::uint64_t>(info.st_dev),
            static_cast<std::uint64_t>(info.st_ino)};
  }

  TransferAnswer Read(Handle handle, char* buffer, std::size_t size) override {
    for (;;) {
      const ssize_t got = read(handle, buffer, size);
      if (got >= 0) return {static_cast<std::size_t>(got), Refusal::None};
      if (errno == EAGAIN) WaitUntilReady(handle, POLLIN);
      else if (errno != EINTR) return {0, RefusalOf(errno)};
    }
  }

  TransferAnswer ReadAt(Handle handle, std::int64_t offset, char* buffer, std::size_t size) override {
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

  TransferAnswer Write(Handle handle, const char* bytes, std::size_t size) override {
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
      if (put == 0 || IsOutOfRoom(errno)) break;
      return {total, RefusalOf(errno)};
    }
    return {total, Refusal::None};
  }

  Refusal CutAtStart(Handle handle) override {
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

  LengthAnswer Length(Handle handle) override {
    struct stat info {};
    if (const int error = StatHandle(handle, info); error != 0) return {0, RefusalOf(error)};
    return {info.st_size, Refusal::None};
  }

  Refusal Lock(Handle handle, LockKind kind, std::chrono::milliseconds wait) override {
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

  Refusal Close(Handle handle) override {
    if (close(handle) == 0 || errno == EINTR) return Refusal::None;
    return RefusalOf(errno);
  }

 private:
  std::string tail_;
  struct sigaction oldPipe_ {};
  struct sigaction oldDivide_ {};
};

PosixPlatform posixPlatform;
Platform* installed = &posixPlatform;

}  // namespace

Platform& System() { return *installed; }
Platform& PosixSystem() { return posixPlatform; }
void InstallPlatform(Platform& platform) { installed = &platform; }
void ExitProcess(int status) {
  System().Exit(status);
  std::abort();  // no platform's Exit comes back
}
void KeepArguments(int argc, char** argv) { posixPlatform.SetArguments(argc, argv); }
