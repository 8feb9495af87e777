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
#include <sys/statfs.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// The system's own words for an error number: a constant text of the C
// library, so that a refusal can carry them as long as the run lasts.
std::string_view WordsOf(int number) {
  const char* words = strerrordesc_np(number);
  return words != nullptr ? words : "";
}

Refused RefusalOf(int number) {
  for (const ErrnoRow& row : ErrnoTable) {
    if (row.number == number) return {row.refusal, WordsOf(number)};
  }
  return {Refusal::Other, WordsOf(number)};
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

// ---- What a signal that ends the run puts right first ----------------------
//
// The signal handler reads these while the run may be changing them: an entry
// is filled before it is marked in use, and unmarked before it is reused.

// A replacement made for the run: its handle and, while it has one, its
// hidden name in the directory of the file it replaces.
struct Replacement {
  volatile sig_atomic_t inUse = 0;
  volatile sig_atomic_t named = 0;
  Handle handle = -1;
  char hiddenPath[PATH_MAX] = {};
};
// A run writes one output at a time; a few more entries cost nothing.
Replacement replacements[8];

volatile sig_atomic_t keyWaitChangedTerminal = 0;
termios terminalBeforeKeyWait;

constexpr int EndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
struct sigaction endingSignalsBefore[std::size(EndingSignals)];

void RemoveHiddenReplacements() {
  for (Replacement& replacement : replacements) {
    if (replacement.inUse && replacement.named) unlink(replacement.hiddenPath);
  }
}

void OnEndingSignal(int number) {
  if (keyWaitChangedTerminal) tcsetattr(STDIN_FILENO, TCSANOW, &terminalBeforeKeyWait);
  RemoveHiddenReplacements();
  signal(number, SIG_DFL);
  sigset_t just;
  sigemptyset(&just);
  sigaddset(&just, number);
  sigprocmask(SIG_UNBLOCK, &just, nullptr);
  raise(number);
}

// Takes over the signals that end a run, except those the caller set to be
// ignored (a job started with nohup, say), which stay ignored.
bool TakeOverEndingSignals() {
  struct sigaction handler {};
  handler.sa_handler = OnEndingSignal;
  sigemptyset(&handler.sa_mask);
  for (std::size_t i = 0; i < std::size(EndingSignals); ++i) {
    if (sigaction(EndingSignals[i], nullptr, &endingSignalsBefore[i]) != 0) return false;
    if (endingSignalsBefore[i].sa_handler == SIG_IGN) continue;
    if (sigaction(EndingSignals[i], &handler, nullptr) != 0) return false;
  }
  return true;
}

void PutBackEndingSignals() {
  for (std::size_t i = 0; i < std::size(EndingSignals); ++i) sigaction(EndingSignals[i], &endingSignalsBefore[i], nullptr);
}

// What the library asked a fault trap to write and how to end the run.
TrapEnd trapEnd{};

// The key wait's modes: no echo, no line editing, one key at a time.
termios KeyWaitModes(const termios& before) {
  termios raw = before;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  return raw;
}

// A stop from the terminal (Ctrl-Z) during the key wait gives the terminal
// its modes back before the job stops, and takes the wait's modes again when
// it is continued, from the modes the terminal has then: the shell's while
// the job is stopped, the wait's once it is back.
struct sigaction stopBeforeKeyWait;

void OnStopDuringKeyWait(int) {
  const int savedErrno = errno;
  tcsetattr(STDIN_FILENO, TCSANOW, &terminalBeforeKeyWait);
  struct sigaction stop {};
  stop.sa_handler = SIG_DFL;
  sigemptyset(&stop.sa_mask);
  struct sigaction handler {};
  sigaction(SIGTSTP, &stop, &handler);
  sigset_t just;
  sigemptyset(&just);
  sigaddset(&just, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &just, nullptr);
  raise(SIGTSTP);  // the job stops here, and goes on from here when it is continued
  sigaction(SIGTSTP, &handler, nullptr);
  tcgetattr(STDIN_FILENO, &terminalBeforeKeyWait);
  const termios raw = KeyWaitModes(terminalBeforeKeyWait);
  tcsetattr(STDIN_FILENO, TCSANOW, &raw);
  errno = savedErrno;
}

// Takes SIGTSTP over for the key wait, unless the caller set it to be ignored.
// The signals that end the run wait meanwhile: their handler reads the modes
// this one changes.
void TakeOverStopDuringKeyWait() {
  sigaction(SIGTSTP, nullptr, &stopBeforeKeyWait);
  if (stopBeforeKeyWait.sa_handler == SIG_IGN) return;
  struct sigaction handler {};
  handler.sa_handler = OnStopDuringKeyWait;
  sigemptyset(&handler.sa_mask);
  for (const int ending : EndingSignals) sigaddset(&handler.sa_mask, ending);
  sigaction(SIGTSTP, &handler, nullptr);
}

void OnDivideTrap(int) {
  (void)!write(STDOUT_FILENO, trapEnd.report.data(), trapEnd.report.size());
  RemoveHiddenReplacements();
  _exit(trapEnd.status);
}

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
}

// A hidden name beside the target, ".NAME.XXXXXX", that is not there yet
// when it is made; within the system's limit for a name.
void MakeHiddenName(const std::string& target, char (&path)[PATH_MAX]) {
  static unsigned counter = 0;
  const std::string name = target.substr(target.rfind('/') + 1);  // npos + 1: the whole target
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const unsigned long tag = (static_cast<unsigned long>(now.tv_nsec) ^ (static_cast<unsigned long>(getpid()) << 12) ^
                             (++counter * 2654435761u)) & 0xFFFFFFu;
  std::snprintf(path, sizeof path, "%s/.%.*s.%06lX", DirectoryOf(target).c_str(), NAME_MAX - 8, name.c_str(), tag);
}

// Opens a new file of the given flags under a fresh hidden name beside the
// target; the errno when it cannot.
int CreateHiddenFile(const std::string& target, int flags, char (&path)[PATH_MAX], Handle& handle) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    MakeHiddenName(target, path);
    handle = open(path, flags | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    if (handle >= 0) return 0;
    if (errno != EEXIST && errno != EINTR) return errno;
  }
  return EEXIST;
}

bool OnProcessFileSystem(const std::string& path) {
  constexpr long ProcessFileSystem = 0x9fa0;  // the type statfs gives /proc
  struct statfs info {};
  return statfs(path.c_str(), &info) == 0 && info.f_type == ProcessFileSystem;
}

// A file system without unnamed files says so in one of these ways.
bool LacksUnnamedFiles(int number) { return number == EOPNOTSUPP || number == EISDIR || number == EINVAL; }

// Gives an unnamed file a hidden name beside the target, so that it can be
// renamed over the target; 0 or the errno.
int NameUnnamedFile(Replacement& replacement, const std::string& target) {
  char procPath[64];
  std::snprintf(procPath, sizeof procPath, "/proc/self/fd/%d", replacement.handle);
  for (int attempt = 0; attempt < 100; ++attempt) {
    MakeHiddenName(target, replacement.hiddenPath);
    replacement.named = 1;
    int linked = linkat(AT_FDCWD, procPath, AT_FDCWD, replacement.hiddenPath, AT_SYMLINK_FOLLOW);
    if (linked != 0 && errno == ENOENT) {  // no /proc: only a privileged user can do without it
      linked = linkat(replacement.handle, "", AT_FDCWD, replacement.hiddenPath, AT_EMPTY_PATH);
    }
    if (linked == 0) return 0;
    replacement.named = 0;
    if (errno != EEXIST) return errno;
  }
  return EEXIST;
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

  bool PrepareRun(const TrapEnd& end) override {
    trapEnd = end;
    // Writing to a pipe whose reader has gone must fail the write, not kill the run.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction trap {};
    trap.sa_handler = OnDivideTrap;
    return FillClosedStandardStreams() && sigaction(SIGPIPE, &ignore, &oldPipe_) == 0 &&
           sigaction(SIGFPE, &trap, &oldDivide_) == 0 && TakeOverEndingSignals();
  }

  void RestoreRun() override {
    sigaction(SIGPIPE, &oldPipe_, nullptr);
    sigaction(SIGFPE, &oldDivide_, nullptr);
    PutBackEndingSignals();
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

  bool WriteStandardError(std::string_view bytes) override {
    const TransferAnswer answer = Write(STDERR_FILENO, bytes.data(), bytes.size());
    return answer.refusal == Refusal::None && answer.count == bytes.size();
  }

  void PauseBriefly() override {
    const timespec pause{0, 200'000'000};
    nanosleep(&pause, nullptr);
  }

  void WaitForKey() override {
    if (tcgetattr(STDIN_FILENO, &terminalBeforeKeyWait) != 0) return;
    TakeOverStopDuringKeyWait();
    keyWaitChangedTerminal = 1;  // from here on a signal puts the terminal back first
    const termios raw = KeyWaitModes(terminalBeforeKeyWait);
    tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    tcflush(STDIN_FILENO, TCIFLUSH);
    char key;
    while (read(STDIN_FILENO, &key, 1) < 0 && errno == EINTR) {
    }
    // A stop that comes while the modes are put back waits until they are,
    // so that the job never stops with the wait's modes.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTSTP);
    sigset_t before;
    sigprocmask(SIG_BLOCK, &stop, &before);
    tcsetattr(STDIN_FILENO, TCSANOW, &terminalBeforeKeyWait);
    keyWaitChangedTerminal = 0;
    sigaction(SIGTSTP, &stopBeforeKeyWait, nullptr);
    sigprocmask(SIG_SETMASK, &before, nullptr);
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

  Handle OpenDevice(const std::string& path, FileAccess access) override {
    const int flags = O_CLOEXEC | O_NOCTTY | (access == FileAccess::Write ? O_WRONLY : O_RDONLY);
    for (;;) {
      const int handle = open(path.c_str(), flags);
      if (handle >= 0 || errno != EINTR) return handle;
    }
  }

  Handle DuplicateStandardInput() override { return fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0); }
  Handle DuplicateStandardOutput() override { return fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0); }

  EntryInfo DescribeEntry(const std::string& path) override {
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

  std::optional<std::string> LinkContents(const std::string& path) override {
    char contents[PATH_MAX];
    const ssize_t size = readlink(path.c_str(), contents, sizeof contents);
    if (size < 0 || static_cast<std::size_t>(size) == sizeof contents) return std::nullopt;
    return std::string(contents, static_cast<std::size_t>(size));
  }

  std::uint32_t EffectiveUser() override { return geteuid(); }

  HandleInfo Describe(Handle handle) override {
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
      if (put == 0) break;  // a device that takes no more gives no reason
      if (IsOutOfRoom(errno)) return {total, {Refusal::None, WordsOf(errno)}};
      return {total, RefusalOf(errno)};
    }
    return {total, Refusal::None};
  }

  Refused CutAtStart(Handle handle) override {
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

  Refused Lock(Handle handle, LockKind kind, std::chrono::milliseconds wait) override {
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

  Refused Close(Handle handle) override {
    if (close(handle) == 0 || errno == EINTR) return Refusal::None;
    return RefusalOf(errno);
  }

  OpenAnswer CreateReplacement(const std::string& target) override {
    Replacement* replacement = FreeReplacement();
    if (replacement == nullptr) return {-1, Refusal::Other};
    Handle handle = open(DirectoryOf(target).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (handle < 0 && LacksUnnamedFiles(errno)) {
      if (const int error = CreateHiddenFile(target, O_WRONLY, replacement->hiddenPath, handle); error != 0) {
        return {-1, RefusalOf(error)};
      }
      replacement->named = 1;
    }
    if (handle < 0) return {-1, RefusalOf(errno)};
    replacement->handle = handle;
    replacement->inUse = 1;
    return {handle, Refusal::None};
  }

  Refused TakeOverAttributes(Handle replacement, const EntryInfo& old) override {
    std::uint32_t permissions = old.permissions;
    // The owner where the user may set it, else the group alone; set-id bits
    // go with the owner and group they were given for.
    if (fchown(replacement, old.owner, old.group) != 0) {
      permissions &= ~static_cast<std::uint32_t>(S_ISUID);
      if (fchown(replacement, static_cast<uid_t>(-1), old.group) != 0) permissions &= ~static_cast<std::uint32_t>(S_ISGID);
    }
    if (fchmod(replacement, permissions) != 0) return RefusalOf(errno);
    return Refusal::None;
  }

  Refused WriteOut(Handle handle) override {
    for (;;) {
      if (fdatasync(handle) == 0) return Refusal::None;
      if (errno != EINTR) return RefusalOf(errno);
    }
  }

  Refused PutInPlace(Handle handle, const std::string& target) override {
    Replacement* replacement = ReplacementOf(handle);
    if (replacement == nullptr) return Refusal::Other;
    int error = replacement->named ? 0 : NameUnnamedFile(*replacement, target);
    if (close(handle) != 0 && errno != EINTR && error == 0) error = errno;
    if (error == 0 && rename(replacement->hiddenPath, target.c_str()) != 0) error = errno;
    if (error != 0 && replacement->named) unlink(replacement->hiddenPath);
    Release(*replacement);
    return error == 0 ? Refused{} : RefusalOf(error);
  }

  void DiscardReplacement(Handle handle) override {
    Replacement* replacement = ReplacementOf(handle);
    close(handle);
    if (replacement == nullptr) return;
    if (replacement->named) unlink(replacement->hiddenPath);
    Release(*replacement);
  }

  OpenAnswer CreateSpoolFile() override {
    const std::string directory = SpoolDirectory();
    Handle handle = open(directory.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
    if (handle < 0 && LacksUnnamedFiles(errno)) {
      char path[PATH_MAX];
      if (const int error = CreateHiddenFile(directory + "/spool", O_RDWR, path, handle); error != 0) {
        return {-1, RefusalOf(error)};
      }
      unlink(path);
    }
    if (handle < 0) return {-1, RefusalOf(errno)};
    return {handle, Refusal::None};
  }

  std::string SpoolDirectory() override {
    const char* directory = std::getenv("TMPDIR");
    return directory != nullptr && directory[0] != '\0' ? directory : "/tmp";
  }

 private:
  std::string tail_;
  struct sigaction oldPipe_ {};
  struct sigaction oldDivide_ {};
};

PosixPlatform posixPlatform;
Platform* installed = &posixPlatform;

}  // namespace

std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

Platform& System() { return *installed; }
Platform& PosixSystem() { return posixPlatform; }
void InstallPlatform(Platform& platform) { installed = &platform; }
void ExitProcess(int status) {
  System().Exit(status);
  std::abort();  // no platform's Exit comes back
}
void KeepArguments(int argc, char** argv) { posixPlatform.SetArguments(argc, argv); }
