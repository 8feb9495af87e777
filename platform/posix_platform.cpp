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
#include <sys/xattr.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <utility>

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

// A hidden name beside the target that is not there yet when it is made.
void MakeHiddenName(const std::string& target, char (&path)[PATH_MAX]) {
  static unsigned counter = 0;
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const unsigned long marker = (static_cast<unsigned long>(now.tv_nsec) ^ (static_cast<unsigned long>(getpid()) << 12) ^
                                (++counter * 2654435761u)) & 0xFFFFFFu;
  std::snprintf(path, sizeof path, "%s/%s%06lX", DirectoryOf(target).c_str(), HiddenPrefix(NameOf(target)).c_str(), marker);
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

// The errno of looking at an entry without following a link; 0 when it exists.
int EntryError(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0 ? 0 : errno;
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

bool OnProcessFileSystem(const std::string& path) {
  constexpr long ProcessFileSystem = 0x9fa0;  // the type statfs gives /proc
  struct statfs info {};
  return statfs(path.c_str(), &info) == 0 && info.f_type == ProcessFileSystem;
}

// A file system without unnamed files says so in one of these ways.
bool LacksUnnamedFiles(int number) { return number == EOPNOTSUPP || number == EISDIR || number == EINVAL; }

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

bool SameIgnoringCase(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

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

  // Before the replacement is made, the hidden replacements of the target that
  // killed runs left are removed.
  OpenAnswer CreateReplacement(const std::string& target) override {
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
  Refused TakeOverAttributes(Handle handle, Handle old, const EntryInfo& oldEntry) override {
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

  Refused WriteOut(Handle handle) override {
    for (;;) {
      if (fdatasync(handle) == 0) return Refusal::None;
      if (errno != EINTR) return RefusalOf(errno);
    }
  }

  // After the last write: the mode and attributes again where writing takes
  // some away, a name for an unnamed file, the close of the writing handle
  // (where a network or FUSE file system reports a failed write), the rename
  // onto the target's entry (under its own name), and only then the lock let go.
  Refused PutInPlace(Handle handle, const std::string& target) override {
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

  void DiscardReplacement(Handle handle) override {
    Replacement* replacement = ReplacementOf(handle);
    close(handle);
    if (replacement == nullptr) return;
    if (replacement->named) unlink(replacement->hiddenPath);
    close(replacement->lock);
    Release(*replacement);
  }

  OpenAnswer CreateSpoolFile() override {
    const std::string directory = SpoolDirectory();
    const Handle handle = open(directory.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
    if (handle >= 0) return {handle, Refusal::None};
    if (!LacksUnnamedFiles(errno)) return {-1, RefusalOf(errno)};
    // A hidden name that goes as soon as it is made.
    for (int attempt = 0; attempt < 100; ++attempt) {
      char path[PATH_MAX];
      MakeHiddenName(directory + "/spool", path);
      const Handle named = open(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0600);
      if (named >= 0) {
        unlink(path);
        return {named, Refusal::None};
      }
      if (errno != EEXIST && errno != EINTR) return {-1, RefusalOf(errno)};
    }
    return {-1, RefusalOf(EEXIST)};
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
