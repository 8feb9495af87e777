// The POSIX platform: files, process, console and terminal of a Linux system.
#include "platform/platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "shared/fatal_error.h"

namespace {

// How each error number of the system is taken. A row with a code is a
// condition of the machine itself: it abandons the operation and ends the run
// with that error at once. A row without one is an ordinary refusal that the
// caller judges. Numbers missing here are Refusal::Other.
struct ErrnoRow {
  int number;
  Refusal refusal;
  std::int16_t code;  // 0: an ordinary refusal
};

constexpr ErrnoRow ErrnoTable[] = {
    {ENOENT, Refusal::FileNotFound, 0},
    {ENOTDIR, Refusal::PathNotFound, 0},
    {ELOOP, Refusal::PathNotFound, 0},
    {ETXTBSY, Refusal::SharingViolation, 0},
    {EBUSY, Refusal::SharingViolation, 0},
    {EAGAIN, Refusal::SharingViolation, 0},
    {EACCES, Refusal::AccessDenied, 0},
    {EPERM, Refusal::AccessDenied, 0},
    {EISDIR, Refusal::AccessDenied, 0},
    {EMFILE, Refusal::Other, 0},
    {ENFILE, Refusal::Other, 0},
    {EROFS, Refusal::Other, PermissionDenied},     // a write-protected disk
    {ENOSPC, Refusal::Other, DiskFull},
    {EDQUOT, Refusal::Other, DiskFull},
    {EIO, Refusal::Other, DeviceIOError},
    {ENXIO, Refusal::Other, DeviceUnavailable},
    {ENODEV, Refusal::Other, DeviceUnavailable},
    {ENOMEDIUM, Refusal::Other, DiskNotReady},
    {EMEDIUMTYPE, Refusal::Other, DiskMediaError},
    {ETIMEDOUT, Refusal::Other, DeviceTimeout},
    {EPIPE, Refusal::Other, DeviceIOError},       // the reader of a pipe has gone
};

// Turns the current errno into a refusal, or raises the condition it stands for.
Refusal RefusalOf(int number) {
  for (const ErrnoRow& row : ErrnoTable) {
    if (row.number != number) continue;
    if (row.code != 0) Raise(row.code);
    return row.refusal;
  }
  return Refusal::Other;
}

// A write that the disk could not take whole is a short write, not a refusal:
// the caller knows whether a disk or a device fell short.
bool IsOutOfRoom(int number) { return number == ENOSPC || number == EDQUOT; }

void OnDivideTrap(int) {
  static constexpr char report[] = "\r\nrun-time error R6003\r\n- integer divide by 0\r\n";
  (void)!write(STDOUT_FILENO, report, sizeof report - 1);
  _exit(255);
}

bool SameIgnoringCase(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

bool EntryExists(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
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
    return sigaction(SIGPIPE, &ignore, &oldPipe_) == 0 && sigaction(SIGFPE, &trap, &oldDivide_) == 0;
  }

  void RestoreRun() override {
    sigaction(SIGPIPE, &oldPipe_, nullptr);
    sigaction(SIGFPE, &oldDivide_, nullptr);
  }

  void Exit(int status) override { std::exit(status); }

  bool StandardInputIsTerminal() override { return isatty(STDIN_FILENO) == 1; }
  bool StandardOutputIsTerminal() override { return isatty(STDOUT_FILENO) == 1; }

  int TerminalColumns() override {
    struct winsize size {};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) return 0;
    return size.ws_col;
  }

  void WriteStandardOutput(std::string_view bytes) override {
    while (!bytes.empty()) {
      const ssize_t written = write(STDOUT_FILENO, bytes.data(), bytes.size());
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) return;  // nowhere left to report to
      bytes.remove_prefix(static_cast<std::size_t>(written));
    }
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

  std::vector<std::string> CurrentDirectory() override {
    std::vector<std::string> components;
    char* path = getcwd(nullptr, 0);
    if (path == nullptr) return components;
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
  // the one entry that matches it ignoring case.
  NameLookup FindName(const std::vector<std::string>& components) override {
    std::string path;
    for (std::size_t i = 0; i < components.size(); ++i) {
      const bool last = i + 1 == components.size();
      const std::string& wanted = components[i];
      const std::string directory = path.empty() ? "/" : path;
      path += '/';
      if (EntryExists(path + wanted)) {
        path += wanted;
        continue;
      }
      DIR* entries = opendir(directory.c_str());
      if (entries == nullptr) return {Lookup::PathMissing, ""};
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
      case FileAccess::CreateForWrite: flags |= O_WRONLY | O_CREAT | O_EXCL; break;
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
    if (fstat(handle, &info) != 0) RefusalOf(errno);
    return {S_ISCHR(info.st_mode), S_ISREG(info.st_mode), S_ISDIR(info.st_mode),
            static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
  }

  TransferAnswer Read(Handle handle, char* buffer, std::size_t size) override {
    for (;;) {
      const ssize_t got = read(handle, buffer, size);
      if (got >= 0) return {static_cast<std::size_t>(got), Refusal::None};
      if (errno != EINTR) return {0, RefusalOf(errno)};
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
      if (put == 0 || IsOutOfRoom(errno)) break;
      return {total, RefusalOf(errno)};
    }
    return {total, Refusal::None};
  }

  Refusal CutAtStart(Handle handle) override {
    // Cutting a file that is empty already is skipped: on some file systems a
    // cut to nothing makes the close wait for the whole file to be written out.
    struct stat info {};
    if (fstat(handle, &info) == 0 && info.st_size == 0) return Refusal::None;
    if (ftruncate(handle, 0) == 0) return Refusal::None;
    return RefusalOf(errno);
  }

  std::int64_t Length(Handle handle) override {
    struct stat info {};
    if (fstat(handle, &info) != 0) RefusalOf(errno);
    return info.st_size;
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
