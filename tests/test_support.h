// What the tests of the built programs share: the exit statuses (the error
// codes are the library's own ErrorCode), small caller logs, the key prompt,
// reading a whole file, running as nobody, small disks in a private mount
// namespace, waiting until a process sits blocked in a system call, and a
// pseudo-terminal that a run has as its controlling terminal.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "shared/fatal_error.h"
#include "tests/caller_logs.h"
#include "tests/program_runner.h"
#include "tests/reports.h"

// ---- Exit statuses ---------------------------------------------------------------

// A failed run exits with its error's code (ErrorCode); these are the others.
constexpr int Fine = 0;
constexpr int RecordLengthStop = 1;  // korvelrv's stop at a line too long
constexpr int MissingWords = 2;      // the usage text, for words that are missing
constexpr int ProcessorFault = 255;  // a fault of the processor below the tools (a divide trap)

// The status of a set-up script (a mount namespace, say) when the machine
// refused to set up the condition, as opposed to the program's own status.
constexpr int SetupFailed = 200;

// ---- What the programs read and print ------------------------------------------

// Two calls, each a logon line and a logoff line, as the board writes them.
constexpr std::string_view SmallLog =
    "JOHN SMITH logged on at 06-14-94 21:07:45 2400 baud Node 2\r\n"
    "JOHN SMITH logged off at 06-14-94 21:32:10\r\n"
    "MARY JONES logged on at 06-14-94 21:40:05 9600 baud Node 1\r\n"
    "MARY JONES logged off at 06-14-94 22:01:30\r\n";

// SmallLog newest line first, as korvelrv leaves it and korvelta reads it.
constexpr std::string_view SmallLogReversed =
    "MARY JONES logged off at 06-14-94 22:01:30\r\n"
    "MARY JONES logged on at 06-14-94 21:40:05 9600 baud Node 1\r\n"
    "JOHN SMITH logged off at 06-14-94 21:32:10\r\n"
    "JOHN SMITH logged on at 06-14-94 21:07:45 2400 baud Node 2\r\n";

// The input of a program: a caller log of `calls` calls for korvelrv, a
// reversed one (newest line first, as korvelrv leaves it) for korvelta.
inline std::string InputFor(const std::string& program, int calls) {
  return program == "korvelrv" ? CallerLog(calls) : Reversed(CallerLog(calls));
}

// What a program writes from `input` with `count` as its last word, as an
// ordinary run into a new file gives it.
inline std::string OutputOf(const std::string& program, std::string_view input, const std::string& count) {
  ScratchDirectory dir;
  dir.Write("INPUT", std::string(input));
  const ProgramResult result = RunProgramIn(dir.path(), program, {"INPUT", "OUTPUT", count});
  EXPECT_EQ(result.status, Fine) << result.output << result.errors;
  return dir.Read("OUTPUT");
}

// What a run with a person at the terminal prints after its report, before
// it waits for a key.
constexpr std::string_view KeyPrompt = "\r\nHit any key to return to system";

// All the bytes of a file; empty when it cannot be read.
inline std::string ReadFileBytes(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

// The names of a directory's entries, sorted.
inline std::vector<std::string> NamesIn(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// ---- Outputs and entries ---------------------------------------------------------

// What was there before the run: larger than the programs' buffer, so that a
// run that wrote it in place would leave it visibly cut.
inline const std::string& OldOutput() {
  static const std::string old = "yesterday's output\r\n" + Reversed(CallerLog(3000));
  return old;
}

inline void WriteFile(const std::string& path, std::string_view bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// lstat: a link is described, not the file it names.
inline struct stat EntryOf(const std::string& path) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) ADD_FAILURE() << "no entry " << path;
  return info;
}

inline bool IsRoot() { return geteuid() == 0; }

#define SKIP_UNLESS_ROOT(why) \
  if (!IsRoot()) GTEST_SKIP() << "needs root: " << why

// The seed of the moments at which a test ends its runs by a signal:
// KORVEL_SIGNAL_SEED when set, so that a failure can be replayed, else a
// fresh one.
inline std::uint32_t SignalSeed() {
  if (const char* given = std::getenv("KORVEL_SIGNAL_SEED")) return static_cast<std::uint32_t>(std::stoul(given));
  return std::random_device{}();
}

// A run killed at a random moment may be killed in the sanitizers' leak check
// at its end, which then tells of it on standard error; the runs of such a
// test go without that check (in the ordinary build this changes nothing).
inline void RunWithoutLeakCheckAtExit() { setenv("ASAN_OPTIONS", "detect_leaks=0", 1); }

// ---- Running as nobody ----------------------------------------------------------

constexpr uid_t Nobody = 65534;
constexpr gid_t NoGroup = 65534;
// A group that nobody is made a member of for a run: "users".
constexpr gid_t UsersGroup = 100;

// Lets nobody into a scratch directory (mkdtemp makes it the owner's only).
inline void OpenToEveryone(const ScratchDirectory& dir) {
  std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                               std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                               std::filesystem::perms::others_exec);
}

// For RunSettings::inChild of a run by root: from here on the run is
// nobody's, in the group nogroup and a member of "users" besides.
inline bool DropToNobody() {
  const gid_t groups[] = {UsersGroup};
  return setgroups(1, groups) == 0 && setgid(NoGroup) == 0 && setuid(Nobody) == 0;
}

// ---- Small disks ------------------------------------------------------------------

// A disk that a little output fills: a tmpfs of SmallDiskSize, mounted on the
// directory DISK of the working directory by MountSmallDisk in a private
// mount namespace (unshare -m), which only root may make.
constexpr std::string_view SmallDiskSize = "16k";
constexpr std::size_t SmallDiskBytes = 16 * 1024;
inline const std::string MountSmallDisk = "mount -t tmpfs -o size=" + std::string(SmallDiskSize) + " tmpfs DISK";

// Whether the machine lets the tests mount a small disk and, with
// `readOnly`, make it read-only too.
inline bool SmallDisksWork(bool readOnly = false) {
  const auto probe = [](const std::string& script) {
    ScratchDirectory dir;
    std::filesystem::create_directory(dir.PathOf("DISK"));
    return RunCommandIn(dir.path(), {"unshare", "-m", "/bin/sh", "-c", script}).status == 0;
  };
  static const bool mounts = probe(MountSmallDisk);
  static const bool remounts = mounts && probe(MountSmallDisk + " && mount -o remount,ro DISK 2>/dev/null");
  return readOnly ? remounts : mounts;
}

#define SKIP_WITHOUT_SMALL_DISKS_(readOnly)                                                              \
  if (geteuid() != 0) GTEST_SKIP() << "only root may mount a tmpfs in a private mount namespace";        \
  if (!SmallDisksWork(readOnly))                                                                         \
  GTEST_SKIP() << "this machine does not let the tests mount a tmpfs in a private mount namespace "     \
                  "(unshare -m and mount -t tmpfs" << ((readOnly) ? ", then remount it read-only" : "") \
               << ", as root)"
#define SKIP_WITHOUT_SMALL_DISKS() SKIP_WITHOUT_SMALL_DISKS_(false)
#define SKIP_WITHOUT_READ_ONLY_SMALL_DISKS() SKIP_WITHOUT_SMALL_DISKS_(true)

// The words as one command line for sh, each quoted.
inline std::string ShellCommand(const std::vector<std::string>& words) {
  std::string line;
  for (const std::string& word : words) line += (line.empty() ? "" : " ") + Quoted(word);
  return line;
}

struct SmallDiskRun {
  std::string prepare;   // shell commands run first, on the fresh disk
  bool readOnly = false;  // the disk is then made read-only
  std::string command;   // the command line of the run, for sh
};

// Runs the command in the scratch directory with a small disk mounted on its
// directory DISK in a private mount namespace. The disk goes with the
// namespace, so its contents are copied to the directory SAVED after the run.
// The result's status is SetupFailed when the machine refused.
inline ProgramResult RunOnSmallDisk(const ScratchDirectory& dir, const SmallDiskRun& run) {
  std::filesystem::create_directory(dir.PathOf("DISK"));
  std::filesystem::create_directory(dir.PathOf("SAVED"));
  const std::string orGiveUp = " || exit " + std::to_string(SetupFailed) + "\n";
  std::string script = MountSmallDisk + orGiveUp;
  if (!run.prepare.empty()) script += "{ " + run.prepare + "; }" + orGiveUp;
  if (run.readOnly) script += "mount -o remount,ro DISK" + orGiveUp;
  script += run.command + "\nstatus=$?\ncp -a DISK/. SAVED/" + orGiveUp + "exit $status\n";
  return RunCommandIn(dir.path(), {"unshare", "-m", "/bin/sh", "-c", script});
}

// ---- Pipes and FIFOs ----------------------------------------------------------------

// While it lives, a write to a pipe whose reader has gone fails with EPIPE
// instead of ending the test program; the old disposition comes back at the
// end.
class IgnoreBrokenPipes {
 public:
  IgnoreBrokenPipes() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &old_);
  }
  ~IgnoreBrokenPipes() { sigaction(SIGPIPE, &old_, nullptr); }
  IgnoreBrokenPipes(const IgnoreBrokenPipes&) = delete;
  IgnoreBrokenPipes& operator=(const IgnoreBrokenPipes&) = delete;

 private:
  struct sigaction old_ {};
};

// Opens the writing end of a FIFO, without blocking, once a reader holds it;
// -1 when no reader comes within 10 seconds.
inline int OpenFifoWriter(const std::string& fifo) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    const int handle = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (handle >= 0 || errno != ENXIO || std::chrono::steady_clock::now() > deadline) return handle;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// ---- Waiting for a process to block ------------------------------------------------

// A system call as /proc/PID/syscall shows the one a process sits in: its
// number, then its arguments in hex, the first a descriptor for the calls
// here.
struct SystemCall {
  long number;
  int descriptor = -1;          // the call is on this descriptor; -1: on any
  bool otherDescriptor = false;  // ... on any descriptor but that one
};

inline bool IsInCall(std::string_view shown, const SystemCall& call) {
  const std::string number = std::to_string(call.number) + " ";
  if (!shown.starts_with(number)) return false;
  if (call.descriptor < 0) return true;
  std::ostringstream first;
  first << "0x" << std::hex << call.descriptor << ' ';
  return shown.substr(number.size()).starts_with(first.str()) != call.otherDescriptor;
}

// Waits until the process sits blocked in the call: the same call, with the
// same arguments, seen twice some time apart. `meanwhile`, when given, runs
// between the looks (to read what the process writes, say); false from it
// ends the wait. False when the call is not seen within `limit`.
inline bool WaitUntilBlockedIn(pid_t pid, const SystemCall& call, const std::function<bool()>& meanwhile = {},
                               std::chrono::seconds limit = std::chrono::seconds(10)) {
  const std::string syscall = "/proc/" + std::to_string(pid) + "/syscall";
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (meanwhile && !meanwhile()) return false;
    const std::string first = ReadFileBytes(syscall);
    if (IsInCall(first, call)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (ReadFileBytes(syscall) == first) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// ---- A pseudo-terminal -------------------------------------------------------------

// A pseudo-terminal whose slave side becomes the controlling terminal of one
// run of a built program, in the terminal's foreground: a person is taken to
// be watching. Output processing is off on the slave, so the master receives
// the bytes the program writes as they are; the terminal still echoes what is
// typed while echo is on. The test keeps the slave open, so that the modes can
// be read after the program has ended. Every wait gives up after 10 seconds.
class ControllingTerminal {
 public:
  ControllingTerminal() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios modes;
    if (slave_ < 0 || tcgetattr(slave_, &modes) != 0) return;
    modes.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    tcsetattr(slave_, TCSANOW, &modes);
  }
  ~ControllingTerminal() {
    if (child_ > 0) {
      kill(-child_, SIGKILL);
      waitpid(child_, nullptr, 0);
    }
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
  }
  ControllingTerminal(const ControllingTerminal&) = delete;
  ControllingTerminal& operator=(const ControllingTerminal&) = delete;

  bool Works() const { return slave_ >= 0; }

  // Starts a built program in `directory`, in a session of its own. Standard
  // input and output are the terminal unless a file is named for them;
  // standard error is the terminal. `typedAhead` is typed before the program
  // starts, so it is waiting at the terminal before the program writes
  // anything. The run leaves no core file (SIGQUIT would make one).
  void Start(const std::string& directory, const std::string& program, const std::vector<std::string>& arguments,
             const std::string& stdinFile = "", const std::string& stdoutFile = "",
             std::string_view typedAhead = "") {
    const std::string path = ProgramPath(program);
    std::vector<char*> argv{const_cast<char*>(path.c_str())};
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    int go[2];
    if (pipe(go) != 0) throw std::runtime_error("pipe");

    child_ = fork();
    if (child_ == 0) {
      const rlimit noCore{0, 0};
      if (setsid() < 0 || ioctl(slave_, TIOCSCTTY, 0) != 0 || setrlimit(RLIMIT_CORE, &noCore) != 0) {
        _exit(ChildSetUpFailed);
      }
      const int input = stdinFile.empty() ? slave_ : open(stdinFile.c_str(), O_RDONLY);
      const int output = stdoutFile.empty() ? slave_ : open(stdoutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (input < 0 || output < 0 || chdir(directory.c_str()) != 0) _exit(ChildSetUpFailed);
      dup2(input, STDIN_FILENO);
      dup2(output, STDOUT_FILENO);
      dup2(slave_, STDERR_FILENO);
      close(go[1]);
      char ignored;
      (void)!read(go[0], &ignored, 1);  // returns once the keys are typed
      execv(path.c_str(), argv.data());
      _exit(127);
    }
    close(go[0]);
    Type(typedAhead);
    close(go[1]);
  }

  pid_t pid() const { return child_; }

  void Type(std::string_view keys) {
    ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }

  // Reads what the terminal shows until it holds `text`; false when the
  // program ends first.
  bool ShowUntil(std::string_view text) {
    const auto deadline = std::chrono::steady_clock::now() + HangGuard;
    while (shown_.find(text) == std::string::npos) {
      if (Ended() || std::chrono::steady_clock::now() > deadline) return false;
      ReadShown(20);
    }
    return true;
  }

  // Waits until the program sits blocked reading its standard input; false
  // when it ends instead.
  bool WaitsForKey() {
    const auto showing = [this] {
      if (Ended()) return false;
      ReadShown(10);
      return true;
    };
    return WaitUntilBlockedIn(child_, {SYS_read, STDIN_FILENO}, showing, HangGuard);
  }

  // Waits for the program to end and reads what it left on the terminal; its
  // exit status, or -1 when a signal ended it or it had to be killed.
  int Finish() {
    const auto deadline = std::chrono::steady_clock::now() + HangGuard;
    while (!Ended()) {
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "the program did not end and was killed; the terminal shows:\n" << shown_;
        kill(-child_, SIGKILL);
        waitpid(child_, nullptr, 0);
        child_ = -1;
        return -1;
      }
      ReadShown(20);
    }
    while (ReadShown(0)) {
    }
    return WIFEXITED(waitStatus_) ? WEXITSTATUS(waitStatus_) : -1;
  }

  // The signal that ended the program; 0 when it exited.
  int EndingSignal() const { return WIFSIGNALED(waitStatus_) ? WTERMSIG(waitStatus_) : 0; }

  const std::string& Shown() const { return shown_; }

  termios Modes() const {
    termios modes{};
    tcgetattr(slave_, &modes);
    return modes;
  }

 private:
  static constexpr std::chrono::seconds HangGuard{10};

  // Reads what is waiting on the master, waiting up to `milliseconds` for it.
  bool ReadShown(int milliseconds) {
    pollfd ready{master_, POLLIN, 0};
    if (poll(&ready, 1, milliseconds) <= 0) return false;
    char chunk[4096];
    const ssize_t got = read(master_, chunk, sizeof chunk);
    if (got <= 0) return false;
    shown_.append(chunk, static_cast<std::size_t>(got));
    return true;
  }

  bool Ended() {
    if (child_ <= 0) return true;
    if (waitpid(child_, &waitStatus_, WNOHANG) != child_) return false;
    child_ = -1;
    return true;
  }

  int master_ = -1;
  int slave_ = -1;
  pid_t child_ = -1;
  int waitStatus_ = -1;  // as waitpid gives it, once the program has ended
  std::string shown_;    // every byte the master has received
};

#define SKIP_WITHOUT_CONTROLLING_TERMINAL(terminal) \
  if (!(terminal).Works()) GTEST_SKIP() << "this machine gives no pseudo-terminal (posix_openpt)"
