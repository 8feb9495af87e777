// The built programs where the machine makes them fail: an output whose
// reader goes away, a file of the system that refuses writes, a working
// directory that was removed, files of /proc that give no length, closed
// standard streams, too little memory or too few descriptors, a directory
// that cannot be listed, a terminal the run is in the background of, and a
// standard output in non-blocking mode; and runs that overlap, which take
// turns on their files. Every failure must end the run once, with one report
// and its status.
//
// Permission bits do not stop root: where they matter a run by root drops to
// nobody, running a copy of the program that nobody can reach; a run by
// another user is stopped by them as it is.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "tests/library.h"
#include "tests/caller_logs.h"
#include "tests/program_runner.h"
#include "tests/reports.h"
#include "tests/test_support.h"

namespace {

namespace fs = std::filesystem;

// More write calls than a run makes between the failure of its output and its
// end: the failed write, the report, and a little slack.
constexpr long FewWriteCalls = 8;

// How long a test leaves a pipe unread, so that a run fills it and waits.
constexpr auto ReaderDelay = std::chrono::milliseconds(300);


// The last word of a run that writes all it can: every line, or 32000 rows.
std::string AllOf(const std::string& program) { return program == "korvelrv" ? "0" : "32000"; }

// The run's standard output in non-blocking mode; in the child.
bool MakeStandardOutputNonBlocking() {
  const int flags = fcntl(STDOUT_FILENO, F_GETFL);
  return flags >= 0 && fcntl(STDOUT_FILENO, F_SETFL, flags | O_NONBLOCK) == 0;
}

// A lock the test holds on a file while it lives, as another run would.
class HeldLock {
 public:
  HeldLock(const std::string& path, int kind) : handle_(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    if (handle_ < 0 || flock(handle_, kind) != 0) throw std::runtime_error("cannot lock " + path);
  }
  ~HeldLock() { Release(); }
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;

  void Release() {
    if (handle_ >= 0) close(handle_);
    handle_ = -1;
  }

 private:
  int handle_;  // open without close-on-exec would hand the lock to the run
};

// ---- A write that keeps failing ---------------------------------------------------

// The output is standard output, a pipe whose reader takes a few bytes and
// leaves, as `| head -c 10` does. The output is far larger than the program's
// buffer, so the run is in the middle of it: the run ends with one failure,
// not killed by SIGPIPE, and does not go on writing into the broken pipe.
TEST(BrokenOutput, AReaderThatLeavesEndsTheRunOnce) {
  struct Row {
    std::string program;
    int calls;
    std::size_t bytesRead;
    std::string errors;  // standard error
  };
  const Row rows[] = {
      {"korvelrv", 40000, 10, "korvelrv: /dev/stdout: Broken pipe\n"},
      {"korvelta", 40000, 1, "korvelta: /dev/stdout: Broken pipe\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.program + " INPUT /dev/stdout " + AllOf(row.program) + " | head -c " +
                 std::to_string(row.bytesRead));
    ScratchDirectory dir;
    const std::string input = InputFor(row.program, row.calls);
    const std::string whole = OutputOf(row.program, input, AllOf(row.program));
    ASSERT_GT(whole.size(), 4 * DiskBufferSize) << "the output must be much larger than the program's buffer";
    dir.Write("INPUT", input);

    ProgramRun run(dir.path(), {ProgramPath(row.program), "INPUT", "/dev/stdout", AllOf(row.program)});
    EXPECT_EQ(run.ReadOutput(row.bytesRead), whole.substr(0, row.bytesRead));
    run.CloseOutput();
    const ProgramResult result = run.Finish();

    EXPECT_EQ(result.signal, 0) << "killed by a signal";
    EXPECT_EQ(result.errors, row.errors);
    EXPECT_EQ(result.status, DeviceIOError);
    EXPECT_GE(result.writeCalls, 0) << "/proc did not tell the run's write calls";
    EXPECT_LT(result.writeCalls, FewWriteCalls) << "the run went on writing after its output was gone";
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"INPUT"});
    EXPECT_TRUE(dir.Read("INPUT") == input) << "the input was changed";
  }
}

// The two programs joined by a pipe without a record limit: korvelta stops
// reading once it has its rows, so korvelrv's writes fail. The bulletin is
// the one the files give, and korvelrv ends with "Device I/O error" instead
// of going on; its report has nowhere to go.
TEST(BrokenOutput, ThePipelineWithoutARecordLimitGivesTheBulletin) {
  ScratchDirectory dir;
  ScratchDirectory status;
  const std::string log = CallerLog(40000);
  dir.Write("LOG", log);
  const std::string bulletin = OutputOf("korvelta", Reversed(log), "10");

  const ProgramResult piped = RunCommandIn(
      dir.path(), {"/bin/sh", "-c",
                   "{ " + Quoted(ProgramPath("korvelrv")) + " LOG /dev/stdout; echo $? >" +
                       Quoted(status.PathOf("REVERSER")) + "; } | " + Quoted(ProgramPath("korvelta")) +
                       " /dev/stdin BULLETIN 10"});

  EXPECT_EQ(piped.output, "");
  EXPECT_EQ(piped.errors, "korvelrv: /dev/stdout: Broken pipe\n");
  EXPECT_EQ(piped.status, Fine);
  EXPECT_EQ(dir.Read("BULLETIN"), bulletin);
  EXPECT_EQ(status.Read("REVERSER"), std::to_string(DeviceIOError) + "\n");
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"BULLETIN", "LOG"}));
}

// A FIFO as the output, whose reader takes a few bytes and leaves: one report
// on standard output and the run ends.
TEST(BrokenOutput, AFifoWhoseReaderLeavesGivesOneReport) {
  for (const std::string program : {"korvelrv", "korvelta"}) {
    SCOPED_TRACE(program);
    ScratchDirectory dir;
    const std::string input = InputFor(program, 40000);
    dir.Write("INPUT", input);
    ASSERT_EQ(mkfifo(dir.PathOf("FIFO").c_str(), 0644), 0);
    // Opened without waiting, so that the run's open for writing finds a reader.
    const int reader = open(dir.PathOf("FIFO").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);

    ProgramRun run(dir.path(), {ProgramPath(program), "INPUT", "FIFO", AllOf(program)});
    pollfd ready{reader, POLLIN, 0};
    ASSERT_EQ(poll(&ready, 1, 10'000), 1) << "nothing came through the FIFO";
    char few[10];
    EXPECT_GT(read(reader, few, sizeof few), 0);
    close(reader);
    const ProgramResult result = run.Finish();

    EXPECT_EQ(Masked(result.output), Report("Device I/O error", program));
    EXPECT_EQ(result.errors, program + ": FIFO: Broken pipe\n");
    EXPECT_EQ(result.status, DeviceIOError);
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"FIFO", "INPUT"}));
  }
}

// /proc/version takes an open for writing and refuses every write with EIO:
// one report, whether the output fails in the middle of the run (more than
// the buffer) or when it is closed.
TEST(BrokenOutput, AFileOfTheSystemThatRefusesWritesGivesOneReport) {
  if (geteuid() != 0) GTEST_SKIP() << "only root may open /proc/version for writing";
  struct Row {
    std::string program;
    int calls;
    std::string errors;  // standard error
  };
  const Row rows[] = {
      {"korvelrv", 20, "korvelrv: /proc/version: Input/output error\n"},
      {"korvelrv", 40000, "korvelrv: /proc/version: Input/output error\n"},
      {"korvelta", 20, "korvelta: /proc/version: Input/output error\n"},
      {"korvelta", 40000, "korvelta: /proc/version: Input/output error\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.program + " on " + std::to_string(row.calls) + " calls");
    ScratchDirectory dir;
    const std::string input = InputFor(row.program, row.calls);
    dir.Write("INPUT", input);
    const ProgramResult result = RunProgramIn(dir.path(), row.program, {"INPUT", "/proc/version", AllOf(row.program)});
    EXPECT_EQ(Masked(result.output), Report("Device I/O error", row.program));
    EXPECT_EQ(result.errors, row.errors);
    EXPECT_EQ(result.status, DeviceIOError);
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"INPUT"});
    EXPECT_TRUE(dir.Read("INPUT") == input) << "the input was changed";
  }
}

// Standard output on /dev/full, which refuses every write: the texts asked for
// by name end the run with "Device I/O error", as the usage text does, and
// the report has nowhere to go.
TEST(BrokenOutput, AStandardOutputThatRefusesTheTextsIsADeviceError) {
  struct Row {
    std::string program;
    std::vector<std::string> arguments;
    std::string errors;  // standard error
  };
  const Row rows[] = {
      {"korvelrv", {"--help"}, "korvelrv: Device I/O error\n"},
      {"korvelta", {"-h"}, "korvelta: Device I/O error\n"},
      {"korvelrv", {"--version"}, "korvelrv: Device I/O error\n"},
      {"korvelta", {}, "korvelta: Device I/O error\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.program + (row.arguments.empty() ? "" : " " + row.arguments[0]));
    ScratchDirectory dir;
    RunSettings settings;
    settings.inChild = [] {
      const int full = open("/dev/full", O_WRONLY);
      return full > STDOUT_FILENO && dup2(full, STDOUT_FILENO) == STDOUT_FILENO && close(full) == 0;
    };
    const ProgramResult result = RunProgramIn(dir.path(), row.program, row.arguments, settings);
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(result.errors, row.errors);
    EXPECT_EQ(result.status, DeviceIOError);
    EXPECT_EQ(dir.Names(), std::vector<std::string>{});
  }
}

// ---- A working directory that was removed -----------------------------------------

// The run starts in a directory that is removed before the program runs. A
// name relative to it has no directory to be found in: "Device unavailable",
// and nothing is created anywhere, not in the root either. Absolute names
// still work.
TEST(RemovedDirectory, RelativeNamesAreUnavailableAndAbsoluteOnesWork) {
  ScratchDirectory dir;
  const std::string log = CallerLog(3);
  dir.Write("IN.LOG", log);
  dir.Write("IN.REV", Reversed(log));
  struct Row {
    std::string program;
    std::vector<std::string> arguments;
    std::string message;  // empty: the run ends normally and writes OUTPUT
    std::string errors;   // standard error
    int status;
  };
  const Row rows[] = {
      {"korvelrv", {dir.PathOf("IN.LOG"), "X.REV"}, "Device unavailable",
       "korvelrv: X.REV: the working directory is gone\n", DeviceUnavailable},
      {"korvelrv", {"IN.LOG", dir.PathOf("X.REV")}, "Device unavailable",
       "korvelrv: IN.LOG: the working directory is gone\n", DeviceUnavailable},
      {"korvelta", {dir.PathOf("IN.REV"), "X.BUL", "10"}, "Device unavailable",
       "korvelta: X.BUL: the working directory is gone\n", DeviceUnavailable},
      {"korvelrv", {dir.PathOf("IN.LOG"), dir.PathOf("OUTPUT")}, "", "", Fine},
      {"korvelta", {dir.PathOf("IN.REV"), dir.PathOf("OUTPUT"), "10"}, "", "", Fine},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.program + " " + row.arguments[0] + " " + row.arguments[1]);
    fs::create_directory(dir.PathOf("GONE"));
    RunSettings settings;
    const std::string gone = dir.PathOf("GONE");
    settings.inChild = [&gone] { return chdir(gone.c_str()) == 0 && rmdir(gone.c_str()) == 0; };
    const ProgramResult result = RunProgramIn(dir.path(), row.program, row.arguments, settings);

    EXPECT_EQ(result.errors, row.errors);
    if (row.message.empty()) {
      EXPECT_EQ(result.output, "");
      EXPECT_EQ(result.status, Fine);
      const std::string expected = row.program == "korvelrv" ? Reversed(log) : OutputOf("korvelta", Reversed(log), "10");
      EXPECT_EQ(dir.Read("OUTPUT"), expected);
      fs::remove(dir.PathOf("OUTPUT"));
    } else {
      EXPECT_EQ(Masked(result.output), Report(row.message, row.program));
      EXPECT_EQ(result.status, row.status);
    }
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"IN.LOG", "IN.REV"}));
    for (const std::string name : {"/X.REV", "/X.BUL"}) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(name))) << name << " was created";
    }
  }
}

// ---- Files of the system that give no length ------------------------------------

// Files under /proc say they are empty but hold data: they cannot be read by
// position, so korvelrv copies them first and reverses the copy, LF line ends
// becoming CR LF. A file that really is empty gives an empty output.
TEST(SystemFile, AFileThatGivesNoLengthButHoldsDataIsReversed) {
  const auto reversedFile = [](const std::string& path) {
    std::ifstream file(path);
    std::string text;
    for (std::string line; std::getline(file, line);) text += line + "\r\n";
    return Reversed(text);
  };
  for (const std::string input : {"/proc/version", "/proc/filesystems", "EMPTY"}) {
    SCOPED_TRACE(input);
    ScratchDirectory dir;
    dir.Write("EMPTY", "");
    dir.Write("OUT.REV", "yesterday\r\n");
    const std::string expected = input == "EMPTY" ? "" : reversedFile(input);
    ASSERT_TRUE(input == "EMPTY" || !expected.empty()) << "the system gives nothing in " << input;
    ASSERT_EQ(fs::file_size(input == "EMPTY" ? dir.PathOf(input) : input), 0u);
    const ProgramResult result = RunProgramIn(dir.path(), "korvelrv", {input, "OUT.REV"});
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(result.errors, "");
    EXPECT_EQ(result.status, Fine);
    EXPECT_EQ(dir.Read("OUT.REV"), expected);
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"EMPTY", "OUT.REV"}));
  }
}

// ---- Closed standard streams ---------------------------------------------------

// A run started with standard streams closed: the files it opens must not
// take their places, so that nothing meant for the console lands in them.
// With standard output closed the report of a failure goes nowhere, also when
// the failure comes after both files are open (an overflowing count), and so
// do the usage text and the texts asked for by name.
TEST(ClosedStreams, NoFileOfTheRunTakesTheirPlace) {
  struct Row {
    std::string name;
    std::string program;
    std::vector<std::string> arguments;
    std::vector<int> closed;  // the standard streams closed before the run
    std::string errors;  // standard error
    int status;
    bool writesOutput;  // OUT holds the whole output; otherwise every file but IN is empty
  };
  const Row rows[] = {
      {"korvelrv-input-and-output-closed", "korvelrv", {"IN", "OUT", "0"}, {0, 1}, "", Fine, true},
      {"korvelrv-all-three-closed", "korvelrv", {"IN", "OUT", "0"}, {0, 1, 2}, "", Fine, true},
      {"korvelta-input-and-output-closed", "korvelta", {"IN", "OUT", "10"}, {0, 1}, "", Fine, true},
      {"korvelta-all-three-closed", "korvelta", {"IN", "OUT", "10"}, {0, 1, 2}, "", Fine, true},
      {"korvelrv-missing-input-output-closed", "korvelrv", {"MISSING", "OUT", "0"}, {1},
       "korvelrv: MISSING: No such file or directory\n", FileNotFound, false},
      {"korvelrv-missing-input-all-closed", "korvelrv", {"MISSING", "OUT", "0"}, {0, 1, 2}, "", FileNotFound, false},
      {"korvelrv-overflow-after-opening", "korvelrv", {"IN", "OUT", "40000"}, {0, 1, 2}, "", Overflow, false},
      {"korvelta-overflow-after-opening", "korvelta", {"IN", "OUT", "40000"}, {0, 1, 2}, "", Overflow, false},
      // What goes to the console goes nowhere, and the run ends as it would.
      {"korvelrv-usage-output-closed", "korvelrv", {}, {1}, "", MissingWords, false},
      {"korvelrv-help-output-closed", "korvelrv", {"--help"}, {1}, "", Fine, false},
      {"korvelta-version-output-closed", "korvelta", {"--version"}, {1}, "", Fine, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ScratchDirectory dir;
    const std::string input = InputFor(row.program, 400);
    dir.Write("IN", input);
    RunSettings settings;
    settings.inChild = [&row] {
      for (const int stream : row.closed) close(stream);
      return true;
    };
    const ProgramResult result = RunProgramIn(dir.path(), row.program, row.arguments, settings);

    EXPECT_EQ(result.output, "");
    EXPECT_EQ(result.errors, row.errors);
    EXPECT_EQ(result.status, row.status);
    EXPECT_TRUE(dir.Read("IN") == input) << "the input was changed";
    if (row.writesOutput) {
      EXPECT_TRUE(dir.Read("OUT") == OutputOf(row.program, input, row.arguments[2])) << "the output differs";
      continue;
    }
    for (const std::string& name : dir.Names()) {
      if (name != "IN") {
        EXPECT_EQ(dir.Read(name), "") << "the report went into " << name;
      }
    }
  }
}

// ---- Too little memory ----------------------------------------------------------

// Between the smallest address space that the C library can start in and the
// one that the run needs, the run starts but cannot have its buffers: it
// reports "Out of memory" and ends with 7, never by a signal, and leaves its
// input as it was. Limits are tried upwards from below that start: until the first
// run that gets past the C library's own start-up, the runs that it gives up
// in (SIGSEGV, or status 127 with "Fatal glibc error" and nothing on
// standard output, before any code of the program) are passed over.
class ShortOfMemory : public ::testing::TestWithParam<std::string> {};

TEST_P(ShortOfMemory, TheRunReportsOutOfMemory) {
#ifdef KORVEL_SANITIZER_BUILD
  GTEST_SKIP() << "the sanitizers cannot run under a small address-space limit";
#endif
  constexpr rlim_t LowestLimit = 1024 * 1024;
  constexpr rlim_t HighestLimit = 8 * 1024 * 1024;
  constexpr rlim_t Step = 16 * 1024;
  const std::string& program = GetParam();
  ScratchDirectory dir;
  const std::string input = InputFor(program, 2);
  dir.Write("SMALL.LOG", input);
  int shortRuns = 0;
  bool started = false;
  for (rlim_t limit = LowestLimit; limit <= HighestLimit; limit += Step) {
    SCOPED_TRACE("address space limited to " + std::to_string(limit / 1024) + " KiB");
    RunSettings settings;
    settings.inChild = [limit] {
      const rlimit space{limit, limit};
      return setrlimit(RLIMIT_AS, &space) == 0;
    };
    const ProgramResult result = RunProgramIn(dir.path(), program, {"SMALL.LOG", "X.REV", "10"}, settings);
    const bool startFailed = result.signal == SIGSEGV || (result.status == 127 && result.output.empty());
    if (!started && startFailed) continue;
    started = true;
    ASSERT_EQ(result.signal, 0) << "ended by signal " << result.signal << " (" << strsignal(result.signal)
                                << ") instead of a report";
    if (result.status == Fine) {
      EXPECT_GT(shortRuns, 0) << "no limit let the run start without its buffers";
      return;
    }
    ++shortRuns;
    EXPECT_EQ(Masked(result.output), Report("Out of memory", program));
    EXPECT_EQ(result.errors, program + ": out of memory\n");
    ASSERT_EQ(result.status, OutOfMemory);
    EXPECT_EQ(dir.Read("SMALL.LOG"), input);
    fs::remove(dir.PathOf("X.REV"));
  }
  ADD_FAILURE() << "no limit up to " << HighestLimit / 1024 << " KiB let the run end normally";
}

INSTANTIATE_TEST_SUITE_P(Programs, ShortOfMemory, ::testing::Values("korvelrv", "korvelta"),
                         [](const auto& info) { return info.param; });

// ---- A run in the background of a terminal -----------------------------------

// How a run in the background of a terminal went.
struct BackgroundRun {
  std::string shown;  // every byte the terminal received
  int waitStatus = -1;  // as waitpid gives it with WUNTRACED: a stop shows as WIFSTOPPED
  bool hung = false;
};

// Runs korvelrv with its standard streams on a fresh pseudo-terminal that is
// its controlling terminal, in a process group of its own that is not the
// terminal's foreground (a job started with &). A session leader holds the
// terminal, starts the job and tells the test how it ended: its exit, or the
// stop a background job gets when it reads the terminal or changes its
// settings. Output processing is off, so the bytes arrive as written; a
// background job may write to the terminal (no TOSTOP). Nothing when the
// machine gives no pseudo-terminal.
std::optional<BackgroundRun> RunInTheBackgroundOfATerminal(const std::string& directory,
                                                           const std::vector<std::string>& arguments) {
  BackgroundRun run;
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return std::nullopt;
  const int slave = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios settings{};
  if (slave < 0 || tcgetattr(slave, &settings) != 0) return std::nullopt;
  settings.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  settings.c_lflag &= ~static_cast<tcflag_t>(TOSTOP);
  tcsetattr(slave, TCSANOW, &settings);
  int told[2];  // the leader writes the job's pid, then its wait status
  if (pipe2(told, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  const std::string path = ProgramPath("korvelrv");
  std::vector<char*> argv{const_cast<char*>(path.c_str())};
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  const pid_t leader = fork();
  if (leader == 0) {
    // The leader's process group becomes the terminal's foreground.
    if (setsid() < 0 || ioctl(slave, TIOCSCTTY, 0) != 0) _exit(ChildSetUpFailed);
    const pid_t job = fork();
    if (job == 0) {
      if (setpgid(0, 0) != 0 || chdir(directory.c_str()) != 0) _exit(ChildSetUpFailed);
      for (const int stream : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) dup2(slave, stream);
      execv(path.c_str(), argv.data());
      _exit(127);
    }
    setpgid(job, job);  // from both sides, so that the group exists whichever runs first
    (void)!write(told[1], &job, sizeof job);
    int status = 0;
    while (waitpid(job, &status, WUNTRACED) < 0 && errno == EINTR) {
    }
    if (WIFSTOPPED(status)) kill(job, SIGKILL);
    (void)!write(told[1], &status, sizeof status);
    _exit(0);
  }
  close(told[1]);

  pid_t job = -1;
  if (read(told[0], &job, sizeof job) != sizeof job) job = -1;
  const auto deadline = std::chrono::steady_clock::now() + DefaultTimeLimit;
  bool ended = false;
  while (!ended) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) {
      run.hung = true;
      break;
    }
    pollfd ready[2] = {{master, POLLIN, 0}, {told[0], POLLIN, 0}};
    if (poll(ready, 2, static_cast<int>(left)) <= 0) continue;
    char chunk[4096];
    if (ready[0].revents & POLLIN) {
      const ssize_t got = read(master, chunk, sizeof chunk);
      if (got > 0) run.shown.append(chunk, static_cast<std::size_t>(got));
    }
    if (ready[1].revents & (POLLIN | POLLHUP)) {
      ended = read(told[0], &run.waitStatus, sizeof run.waitStatus) == sizeof run.waitStatus;
      if (!ended) run.hung = true;
      break;
    }
  }
  // What the job wrote just before it ended.
  for (pollfd ready{master, POLLIN, 0}; poll(&ready, 1, 50) == 1;) {
    char chunk[4096];
    const ssize_t got = read(master, chunk, sizeof chunk);
    if (got <= 0) break;
    run.shown.append(chunk, static_cast<std::size_t>(got));
  }
  if (run.hung) {
    if (job > 0) kill(-job, SIGKILL);
    kill(-leader, SIGKILL);
  }
  waitpid(leader, nullptr, 0);
  close(told[0]);
  close(slave);
  close(master);
  return run;
}

// Nobody at the terminal waits for a job in the background: its failure is
// reported on the terminal, with its line on standard error, and the run
// ends, without the key prompt and without being stopped for touching the
// terminal.
TEST(BackgroundJob, AFailureIsReportedWithoutWaitingForAKey) {
  ScratchDirectory dir;
  const std::optional<BackgroundRun> background = RunInTheBackgroundOfATerminal(dir.path(), {"NOSUCH.LOG", "X.REV"});
  if (!background) GTEST_SKIP() << "this machine gives no pseudo-terminal (posix_openpt)";
  const BackgroundRun& run = *background;
  ASSERT_FALSE(run.hung) << "the job did not end; the terminal shows:\n" << run.shown;
  ASSERT_FALSE(WIFSTOPPED(run.waitStatus)) << "the job was stopped by signal " << WSTOPSIG(run.waitStatus)
                                           << "; the terminal shows:\n"
                                           << run.shown;
  ASSERT_TRUE(WIFEXITED(run.waitStatus)) << "the job was ended by a signal";
  EXPECT_EQ(WEXITSTATUS(run.waitStatus), FileNotFound);
  EXPECT_EQ(Masked(run.shown),
            Report("File not found", "korvelrv") + "korvelrv: NOSUCH.LOG: No such file or directory\n");
  EXPECT_EQ(dir.Names(), std::vector<std::string>{});
}

// ---- Finding and opening names ---------------------------------------------------

// The input opens, and then no descriptor is left to list the output's
// directory, which the name needs: an entry that differs from it only in
// case, or no entry at all. That is "Too many files", not a missing path.
TEST(NameLookup, NoDescriptorLeftToListADirectoryIsTooManyFiles) {
#ifdef KORVEL_SANITIZER_BUILD
  GTEST_SKIP() << "the sanitizers cannot run with only four descriptors";
#endif
  for (const bool entryInOtherCase : {true, false}) {
    SCOPED_TRACE(entryInOtherCase ? "the output differs from an entry in case" : "the output does not exist");
    ScratchDirectory dir;
    const std::string log = CallerLog(3);
    dir.Write("IN.LOG", log);
    if (entryInOtherCase) dir.Write("Out.Rev", "yesterday\r\n");
    RunSettings settings;
    // Standard streams and the input: the fourth descriptor is the last.
    settings.inChild = [] {
      const rlimit four{4, 4};
      return close_range(3, ~0u, 0) == 0 && setrlimit(RLIMIT_NOFILE, &four) == 0;
    };
    const ProgramResult result = RunProgramIn(dir.path(), "korvelrv", {"IN.LOG", "OUT.REV"}, settings);
    EXPECT_EQ(Masked(result.output), Report("Too many files", "korvelrv"));
    EXPECT_EQ(result.errors, "korvelrv: OUT.REV: Too many open files\n");
    EXPECT_EQ(result.status, TooManyFiles);
    EXPECT_EQ(dir.Names(), entryInOtherCase ? (std::vector<std::string>{"IN.LOG", "Out.Rev"})
                                            : std::vector<std::string>{"IN.LOG"});
    if (entryInOtherCase) {
      EXPECT_EQ(dir.Read("Out.Rev"), "yesterday\r\n");
    }
  }
}

// A directory that the run may enter and write in but not list (mode 0333),
// the run nobody's when root runs the test: a name that is there exactly as
// given opens; a name that needs the listing (an entry in other case, a new
// file) is refused with "Path/File access error", and nothing is created.
TEST(NameLookup, ADirectoryThatCannotBeListedOpensOnlyExactNames) {
  const bool asNobody = geteuid() == 0;
  const ProgramsForEveryone programs;
  const std::string log = CallerLog(3);
  struct Row {
    std::string name;
    std::vector<std::string> arguments;
    std::string console;
    std::string errors;  // standard error
    int status;
    std::string output;  // D/OUT.REV after the run
  };
  const Row rows[] = {
      {"exact-input-and-output", {"D/IN.LOG", "D/OUT.REV"}, "", "", Fine, Reversed(log)},
      {"input-in-other-case", {"D/in.log", "D/OUT.REV"}, Report("Path/File access error", "korvelrv"),
       "korvelrv: D/in.log: Permission denied\n", PathFileAccessError, "yesterday\r\n"},
      {"output-in-other-case", {"D/IN.LOG", "D/out.rev"}, Report("Path/File access error", "korvelrv"),
       "korvelrv: D/out.rev: Permission denied\n", PathFileAccessError, "yesterday\r\n"},
      {"new-output", {"D/IN.LOG", "D/NEW.REV"}, Report("Path/File access error", "korvelrv"),
       "korvelrv: D/NEW.REV: Permission denied\n", PathFileAccessError, "yesterday\r\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ScratchDirectory dir;
    OpenToEveryone(dir);
    fs::create_directory(dir.PathOf("D"));
    dir.Write("D/IN.LOG", log);
    dir.Write("D/OUT.REV", "yesterday\r\n");
    fs::permissions(dir.PathOf("D/OUT.REV"), fs::perms::all & ~(fs::perms::owner_exec | fs::perms::group_exec |
                                                                 fs::perms::others_exec));
    fs::permissions(dir.PathOf("D"), fs::perms::owner_write | fs::perms::owner_exec | fs::perms::group_write |
                                         fs::perms::group_exec | fs::perms::others_write | fs::perms::others_exec);
    RunSettings settings;
    if (asNobody) settings.inChild = DropToNobody;
    std::vector<std::string> command{programs.PathOf("korvelrv")};
    command.insert(command.end(), row.arguments.begin(), row.arguments.end());
    const ProgramResult result = RunCommandIn(dir.path(), command, settings);
    fs::permissions(dir.PathOf("D"), fs::perms::owner_all);

    EXPECT_EQ(Masked(result.output), row.console);
    EXPECT_EQ(result.errors, row.errors);
    EXPECT_EQ(result.status, row.status);
    EXPECT_EQ(dir.Read("D/OUT.REV"), row.output);
    EXPECT_EQ(dir.Read("D/IN.LOG"), log);
    EXPECT_EQ(NamesIn(dir.PathOf("D")), (std::vector<std::string>{"IN.LOG", "OUT.REV"}));
  }
}

// A symbolic link whose file is not there yet, as the output: the file it
// points to is created, and the link stays.
TEST(NameLookup, ADanglingLinkAsOutputCreatesItsFile) {
  ScratchDirectory dir;
  const std::string log = CallerLog(3);
  dir.Write("IN.LOG", log);
  fs::create_symlink("TARGET.REV", dir.PathOf("LINK.REV"));
  const ProgramResult result = RunProgramIn(dir.path(), "korvelrv", {"IN.LOG", "LINK.REV"});
  EXPECT_EQ(result.output, "");
  EXPECT_EQ(result.errors, "");
  EXPECT_EQ(result.status, Fine);
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"IN.LOG", "LINK.REV", "TARGET.REV"}));
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir.PathOf("LINK.REV"))));
  EXPECT_EQ(dir.Read("TARGET.REV"), Reversed(log));
}

// ---- Standard output in non-blocking mode ----------------------------------------

// Standard output handed down in non-blocking mode, a pipe that the reader
// leaves unread for a moment: CONS: waits until the pipe takes more, and every
// byte arrives.
TEST(NonBlockingOutput, TheConsoleDeviceWaitsForTheReader) {
  ScratchDirectory dir;
  const std::string log = CallerLog(2000);
  ASSERT_GT(log.size(), 3 * 64 * 1024u) << "the output must be more than a pipe holds";
  dir.Write("IN.LOG", log);
  RunSettings settings;
  settings.inChild = MakeStandardOutputNonBlocking;
  ProgramRun run(dir.path(), {ProgramPath("korvelrv"), "IN.LOG", "CONS:"}, settings);
  std::this_thread::sleep_for(ReaderDelay);
  EXPECT_TRUE(run.Running()) << "the run did not wait for the full pipe";
  const ProgramResult result = run.Finish();
  EXPECT_EQ(result.errors, "");
  EXPECT_EQ(result.status, Fine);
  EXPECT_EQ(result.output.size(), log.size());
  EXPECT_TRUE(result.output == Reversed(log)) << "bytes were lost";
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"IN.LOG"});
}

// In the child: fills the non-blocking standard output with 'f' until the
// pipe takes no more.
bool FillStandardOutput() {
  if (!MakeStandardOutputNonBlocking()) return false;
  char fill[4096];
  std::memset(fill, 'f', sizeof fill);
  while (write(STDOUT_FILENO, fill, sizeof fill) > 0) {
  }
  while (write(STDOUT_FILENO, fill, 1) > 0) {
  }
  return errno == EAGAIN;
}

// A failing run whose report meets a full non-blocking pipe waits until the
// reader makes room, and the report arrives whole after what was there.
TEST(NonBlockingOutput, TheReportWaitsForRoomInAFullPipe) {
  ScratchDirectory dir;
  RunSettings settings;
  settings.inChild = FillStandardOutput;
  ProgramRun run(dir.path(), {ProgramPath("korvelrv"), "NOSUCH.LOG", "X.REV"}, settings);
  std::this_thread::sleep_for(ReaderDelay);
  EXPECT_TRUE(run.Running()) << "the run did not wait for the full pipe";
  const ProgramResult result = run.Finish();
  EXPECT_EQ(result.errors, "korvelrv: NOSUCH.LOG: No such file or directory\n");
  EXPECT_EQ(result.status, FileNotFound);
  const std::string report = Report("File not found", "korvelrv");
  const std::size_t filled = result.output.find_first_not_of('f');
  ASSERT_NE(filled, std::string::npos) << "no report after the fill";
  EXPECT_GE(filled, 4096u) << "the pipe was not filled";
  EXPECT_EQ(Masked(result.output.substr(filled)), report);
  EXPECT_EQ(dir.Names(), std::vector<std::string>{});
}

// ---- Runs that overlap ----------------------------------------------------------

// Two runs of korvelrv into one output at the same time: both end normally,
// and the output is the reversed log exactly, never the two mixed. Each run
// replaces the output whole; an output with a second name is written in place,
// and there the runs take turns on its lock.
TEST(OverlappingRuns, TwoRunsIntoOneOutputTakeTurns) {
  struct Row {
    std::string name;
    int calls;
    bool outputExists;
    int repeats;
    bool hardLinked;  // ALIAS.REV is a second name of OUT.REV
  };
  const Row rows[] = {
      {"both-create-a-small-output", 3, false, 30, false},
      {"both-create-a-large-output", 40000, false, 5, false},
      {"both-replace-a-large-output", 40000, true, 5, false},
      {"both-write-a-hard-linked-output-in-place", 40000, true, 5, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ScratchDirectory dir;
    const std::string log = CallerLog(row.calls);
    const std::string expected = Reversed(log);
    dir.Write("IN.LOG", log);
    for (int repeat = 0; repeat < row.repeats && !HasFailure(); ++repeat) {
      SCOPED_TRACE("repeat " + std::to_string(repeat));
      fs::remove(dir.PathOf("OUT.REV"));
      fs::remove(dir.PathOf("ALIAS.REV"));
      if (row.outputExists) dir.Write("OUT.REV", "yesterday's longer output\r\n" + std::string(500, '.'));
      if (row.hardLinked) fs::create_hard_link(dir.PathOf("OUT.REV"), dir.PathOf("ALIAS.REV"));
      ProgramRun first(dir.path(), {ProgramPath("korvelrv"), "IN.LOG", "OUT.REV"});
      ProgramRun second(dir.path(), {ProgramPath("korvelrv"), "IN.LOG", "OUT.REV"});
      for (ProgramRun* run : {&first, &second}) {
        const ProgramResult result = run->Finish();
        EXPECT_EQ(result.output, "");
        EXPECT_EQ(result.errors, "");
        EXPECT_EQ(result.status, Fine);
      }
      const std::string output = dir.Read("OUT.REV");
      EXPECT_EQ(output.size(), expected.size());
      EXPECT_EQ(output.find('\0'), std::string::npos) << "the output holds NUL bytes";
      EXPECT_TRUE(output == expected) << "the output is not the reversed log";
      if (row.hardLinked) {
        EXPECT_TRUE(dir.Read("ALIAS.REV") == expected) << "the second name does not show the reversed log";
        EXPECT_EQ(dir.Names(), (std::vector<std::string>{"ALIAS.REV", "IN.LOG", "OUT.REV"}));
      } else {
        EXPECT_EQ(dir.Names(), (std::vector<std::string>{"IN.LOG", "OUT.REV"}));
      }
    }
  }
}

// korvelta reads a reversed log while korvelrv writes it anew: korvelta reads
// either the whole old file or the whole new one, never a file cut short, so
// every bulletin is whole. A replaced log is whole at every moment; a log
// with a second name is written in place, and the two runs take turns on it
// (korvelrv's exclusive lock, korvelta's shared one).
TEST(OverlappingRuns, ABulletinReadWhileItsLogIsRewrittenIsWhole) {
  const std::string log = CallerLog(8000);
  ASSERT_GT(log.size(), 3 * DiskBufferSize) << "the log must take several of korvelta's blocks";
  const std::string bulletin = OutputOf("korvelta", Reversed(log), "32000");
  for (const bool inPlace : {false, true}) {
    SCOPED_TRACE(inPlace ? "the reversed log has a second name" : "the reversed log is replaced");
    ScratchDirectory dir;
    dir.Write("CALLERS.LOG", log);
    dir.Write("CALLERS.REV", Reversed(log));
    if (inPlace) fs::create_hard_link(dir.PathOf("CALLERS.REV"), dir.PathOf("SECOND.REV"));
    for (int repeat = 0; repeat < 50 && !HasFailure(); ++repeat) {
      SCOPED_TRACE("repeat " + std::to_string(repeat));
      ProgramRun writer(dir.path(), {ProgramPath("korvelrv"), "CALLERS.LOG", "CALLERS.REV"});
      ProgramRun reader(dir.path(), {ProgramPath("korvelta"), "CALLERS.REV", "BULLETIN", "32000"});
      for (ProgramRun* run : {&writer, &reader}) {
        const ProgramResult result = run->Finish();
        EXPECT_EQ(result.output, "");
        EXPECT_EQ(result.errors, "");
        EXPECT_EQ(result.status, Fine);
      }
      const std::string written = dir.Read("BULLETIN");
      EXPECT_EQ(written.size(), bulletin.size());
      EXPECT_TRUE(written == bulletin) << "the bulletin is not whole";
    }
  }
}

// A file locked by another run for a moment: the run waits until it is let
// go, then does its work. korvelrv waits for its output, korvelta for its
// input and for its output. The output has a second name, so that it is
// written in place, under its lock (an output that is replaced takes none).
TEST(OverlappingRuns, ARunWaitsForALockThatIsLetGo) {
  const std::string log = CallerLog(3);
  struct Row {
    std::string program;
    std::vector<std::string> arguments;
    std::string locked;
  };
  const Row rows[] = {
      {"korvelrv", {"CALLERS.LOG", "OUTPUT"}, "OUTPUT"},
      {"korvelta", {"CALLERS.REV", "OUTPUT", "10"}, "CALLERS.REV"},
      {"korvelta", {"CALLERS.REV", "OUTPUT", "10"}, "OUTPUT"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.program + " with " + row.locked + " locked");
    ScratchDirectory dir;
    dir.Write("CALLERS.LOG", log);
    dir.Write("CALLERS.REV", Reversed(log));
    dir.Write("OUTPUT", "yesterday\r\n");
    fs::create_hard_link(dir.PathOf("OUTPUT"), dir.PathOf("OUTPUT.LINK"));
    const std::string expected = row.program == "korvelrv" ? Reversed(log) : OutputOf("korvelta", Reversed(log), "10");
    HeldLock lock(dir.PathOf(row.locked), LOCK_EX);
    std::vector<std::string> command{ProgramPath(row.program)};
    command.insert(command.end(), row.arguments.begin(), row.arguments.end());
    ProgramRun run(dir.path(), command);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_TRUE(run.Running()) << "the run did not wait for the lock";
    EXPECT_EQ(dir.Read("OUTPUT"), "yesterday\r\n") << "the output was touched while locked";
    lock.Release();
    const ProgramResult result = run.Finish();
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(result.errors, "");
    EXPECT_EQ(result.status, Fine);
    EXPECT_EQ(dir.Read("OUTPUT"), expected);
  }
}

// A lock that is not let go within the run's wait (30 s) ends the run with
// "Permission denied", and the output is left as it was. The run is
// expected to have waited: it does not give up at once. The output has a
// second name, so that it is written in place, under its lock.
TEST(OverlappingRuns, ALockHeldPastTheWaitIsPermissionDenied) {
  constexpr auto Wait = std::chrono::seconds(30);
  ScratchDirectory dir;
  dir.Write("CALLERS.LOG", CallerLog(3));
  dir.Write("OUTPUT", "yesterday\r\n");
  fs::create_hard_link(dir.PathOf("OUTPUT"), dir.PathOf("OUTPUT.LINK"));
  HeldLock lock(dir.PathOf("OUTPUT"), LOCK_EX);
  RunSettings settings;
  settings.timeLimit = Wait + DefaultTimeLimit;
  const auto start = std::chrono::steady_clock::now();
  const ProgramResult result = RunProgramIn(dir.path(), "korvelrv", {"CALLERS.LOG", "OUTPUT"}, settings);
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(Masked(result.output), Report("Permission denied", "korvelrv"));
  EXPECT_EQ(result.errors, "korvelrv: OUTPUT: locked by another run\n");
  EXPECT_EQ(result.status, PermissionDenied);
  EXPECT_GE(waited, Wait - std::chrono::seconds(1)) << "the run gave up without waiting for the lock";
  EXPECT_EQ(dir.Read("OUTPUT"), "yesterday\r\n");
}

// A reader holds a lock on an output that a run replaces (a shared lock, as
// korvelta reading it takes, or an exclusive one): the run does not wait for
// it. The reader still reads the old file through its handle; the name gives
// the new one.
TEST(OverlappingRuns, ALockOnAnOutputThatIsReplacedDoesNotMakeTheRunWait) {
  const std::string log = CallerLog(3);
  struct Row {
    std::string name;
    std::string program;
    std::vector<std::string> arguments;
    int lock;
  };
  const Row rows[] = {
      {"korvelrv-past-a-reader", "korvelrv", {"CALLERS.LOG", "OUTPUT"}, LOCK_SH},
      {"korvelta-past-a-reader", "korvelta", {"CALLERS.REV", "OUTPUT", "10"}, LOCK_SH},
      {"korvelrv-past-an-exclusive-lock", "korvelrv", {"CALLERS.LOG", "OUTPUT"}, LOCK_EX},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ScratchDirectory dir;
    dir.Write("CALLERS.LOG", log);
    dir.Write("CALLERS.REV", Reversed(log));
    dir.Write("OUTPUT", "yesterday\r\n");
    const int reader = open(dir.PathOf("OUTPUT").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    ASSERT_EQ(flock(reader, row.lock), 0);
    RunSettings settings;
    settings.timeLimit = std::chrono::seconds(10);  // well within the 30 s a run waits for a lock
    const ProgramResult result = RunProgramIn(dir.path(), row.program, row.arguments, settings);
    char old[32] = {};
    const ssize_t got = pread(reader, old, sizeof old, 0);
    close(reader);
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(result.errors, "");
    EXPECT_EQ(result.status, Fine);
    EXPECT_EQ(dir.Read("OUTPUT"), row.program == "korvelrv" ? Reversed(log) : OutputOf("korvelta", Reversed(log), "10"));
    EXPECT_EQ(std::string(old, static_cast<std::size_t>(std::max<ssize_t>(got, 0))), "yesterday\r\n");
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"CALLERS.LOG", "CALLERS.REV", "OUTPUT"}));
  }
}

// Another reader's shared lock on the input does not stop a run: both read.
TEST(OverlappingRuns, ASharedLockOnTheInputDoesNotStopTheRun) {
  const std::string log = CallerLog(3);
  struct Row {
    std::string program;
    std::string input;
    std::string count;
  };
  const Row rows[] = {{"korvelrv", "CALLERS.LOG", "0"}, {"korvelta", "CALLERS.REV", "10"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.program);
    ScratchDirectory dir;
    dir.Write("CALLERS.LOG", log);
    dir.Write("CALLERS.REV", Reversed(log));
    HeldLock lock(dir.PathOf(row.input), LOCK_SH);
    const ProgramResult result = RunProgramIn(dir.path(), row.program, {row.input, "OUTPUT", row.count});
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(result.errors, "");
    EXPECT_EQ(result.status, Fine);
    EXPECT_EQ(dir.Read("OUTPUT"), OutputOf(row.program, dir.Read(row.input), row.count));
  }
}

// ---- The runner's own bounds ----------------------------------------------------

// Processes of a process group that are still running (not ended and waiting
// to be reaped), from /proc.
int LiveProcessesIn(pid_t group) {
  int live = 0;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream file(entry.path() / "stat");
    std::string stat;
    if (!std::getline(file, stat)) continue;
    // After the name in parentheses: the state, the parent, the process group.
    std::istringstream fields(stat.substr(stat.rfind(')') + 1));
    char state = 0;
    long parent = 0;
    long processGroup = 0;
    if (fields >> state >> parent >> processGroup && processGroup == group && state != 'Z') ++live;
  }
  return live;
}

// A run that does not end is killed with its whole process group (here a
// shell and the command it left in the background) and fails the test.
TEST(Runner, ARunThatDoesNotEndIsKilledAndFailsTheTest) {
  ScratchDirectory dir;
  RunSettings settings;
  settings.timeLimit = std::chrono::seconds(1);
  ProgramResult result;
  pid_t group = -1;
  EXPECT_NONFATAL_FAILURE(
      {
        ProgramRun run(dir.path(), {"/bin/sh", "-c", "sleep 100 & sleep 100"}, settings);
        group = run.pid();
        result = run.Finish();
      },
      "did not end within its time limit and was killed: /bin/sh -c sleep 100 & sleep 100");
  EXPECT_EQ(result.status, -1);
  EXPECT_EQ(result.signal, SIGKILL);
  // SIGKILL takes effect at once, but the process may take a moment to die.
  int live = LiveProcessesIn(group);
  for (int tries = 0; tries < 100 && live > 0; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    live = LiveProcessesIn(group);
  }
  EXPECT_EQ(live, 0) << "a process of the run outlived it";
}

// Standard output past MaxKeptOutput is read and thrown away, and the test fails.
TEST(Runner, OutputPastWhatIsKeptFailsTheTest) {
  ScratchDirectory dir;
  const std::string bytes = std::to_string(MaxKeptOutput + 1000);
  ProgramResult result;
  EXPECT_NONFATAL_FAILURE(result = RunCommandIn(dir.path(), {"head", "-c", bytes, "/dev/zero"}),
                          "wrote " + bytes + " bytes to standard output");
  EXPECT_EQ(result.status, Fine);
  EXPECT_EQ(result.output.size(), MaxKeptOutput);
}

}  // namespace
