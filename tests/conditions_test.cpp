// The built programs on real conditions of the machine: a read-only disk (a
// small tmpfs in a private mount namespace, which only root may mount: run by
// another user that test skips), directories, /dev/null and /dev/full, device
// words, FIFOs and pipes, and a pseudo-terminal that is the program's
// controlling terminal.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "tests/library.h"
#include "tests/caller_logs.h"
#include "tests/program_runner.h"
#include "tests/reports.h"
#include "tests/test_support.h"

namespace {

// The line on standard error after the report of a run on MISSING.LOG.
constexpr std::string_view MissingLogError = "korvelrv: MISSING.LOG: No such file or directory\n";

// ---- A read-only disk ---------------------------------------------------------

// A write-protected disk refuses the output before anything is written: an old
// output file keeps its contents, a missing one is not created.
TEST(ReadOnlyDisk, TheOutputIsRefusedAndNothingIsWritten) {
  SKIP_WITHOUT_READ_ONLY_SMALL_DISKS();
  struct Row {
    std::string name;
    std::string program;
    bool outputExists;
    std::string errors;  // standard error
  };
  const Row rows[] = {
      {"korvelrv-existing-output", "korvelrv", true, "korvelrv: DISK/OUT: Read-only file system\n"},
      {"korvelrv-missing-output", "korvelrv", false, "korvelrv: DISK/OUT: Read-only file system\n"},
      {"korvelta-existing-output", "korvelta", true, "korvelta: DISK/OUT: Read-only file system\n"},
      {"korvelta-missing-output", "korvelta", false, "korvelta: DISK/OUT: Read-only file system\n"},
  };
  const std::string old = "old bulletin\r\n";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ScratchDirectory dir;
    dir.Write("INPUT", std::string(row.program == "korvelrv" ? SmallLog : SmallLogReversed));
    dir.Write("OLD", old);
    const ProgramResult result =
        RunOnSmallDisk(dir, {row.outputExists ? "cp OLD DISK/OUT" : "", true,
                             ShellCommand({ProgramPath(row.program), "INPUT", "DISK/OUT", "10"})});
    ASSERT_NE(result.status, SetupFailed) << result.output;
    EXPECT_EQ(Masked(result.output), Report("Permission denied", ModuleOf(row.program)));
    EXPECT_EQ(result.errors, row.errors);
    EXPECT_EQ(result.status, PermissionDenied);
    if (row.outputExists) {
      EXPECT_EQ(NamesIn(dir.PathOf("SAVED")), std::vector<std::string>{"OUT"});
      EXPECT_EQ(dir.Read("SAVED/OUT"), old);
    } else {
      EXPECT_EQ(NamesIn(dir.PathOf("SAVED")), std::vector<std::string>{});
    }
  }
}

// ---- Directories and devices of the system ------------------------------------

TEST(Directory, ADirectoryNamedAsInputOrOutputIsRefused) {
  struct Row {
    std::string name;
    std::string program;
    std::string input;
    std::string output;
  };
  const Row rows[] = {
      {"korvelrv-directory-as-input", "korvelrv", "FOLDER", "OUT"},
      {"korvelrv-directory-as-output", "korvelrv", "INPUT", "FOLDER"},
      {"korvelta-directory-as-input", "korvelta", "FOLDER", "OUT"},
      {"korvelta-directory-as-output", "korvelta", "INPUT", "FOLDER"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ScratchDirectory dir;
    dir.Write("INPUT", std::string(SmallLog));
    std::filesystem::create_directory(dir.PathOf("FOLDER"));
    const ProgramResult result = RunProgramIn(dir.path(), row.program, {row.input, row.output, "10"});
    EXPECT_EQ(Masked(result.output), Report("Path/File access error", ModuleOf(row.program)));
    EXPECT_EQ(result.errors, row.program + ": FOLDER: Is a directory\n");
    EXPECT_EQ(result.status, PathFileAccessError);
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"FOLDER", "INPUT"}));
    EXPECT_TRUE(std::filesystem::is_empty(dir.PathOf("FOLDER")));
    EXPECT_EQ(dir.Read("INPUT"), SmallLog);
  }
}

// /dev/null takes everything; /dev/full refuses the first byte, which on a
// character device is a device error, not a full disk.
TEST(SystemDevice, NullTakesTheOutputAndFullRefusesIt) {
  struct Row {
    std::string program;
    std::string output;
    std::string message;  // empty: the run ends normally
    std::string errors;   // standard error
    int status;
  };
  const Row rows[] = {
      {"korvelrv", "/dev/null", "", "", Fine},
      {"korvelta", "/dev/null", "", "", Fine},
      {"korvelrv", "/dev/full", "Device I/O error", "korvelrv: /dev/full: No space left on device\n", DeviceIOError},
      {"korvelta", "/dev/full", "Device I/O error", "korvelta: /dev/full: No space left on device\n", DeviceIOError},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.program + " " + row.output);
    ScratchDirectory dir;
    const std::string input(row.program == "korvelrv" ? SmallLog : SmallLogReversed);
    dir.Write("INPUT", input);
    const ProgramResult result = RunProgramIn(dir.path(), row.program, {"INPUT", row.output, "10"});
    EXPECT_EQ(Masked(result.output), row.message.empty() ? "" : Report(row.message, ModuleOf(row.program)));
    EXPECT_EQ(result.errors, row.errors);
    EXPECT_EQ(result.status, row.status);
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"INPUT"});
    EXPECT_EQ(dir.Read("INPUT"), input);
  }
}

// ---- Device words ---------------------------------------------------------------

// A device word with its colon never reaches the disk: each refusal here comes
// before anything is created.
TEST(DeviceWord, RefusedDevicesCreateNothing) {
  struct Row {
    std::string name;
    std::string program;
    std::string input;
    std::string output;
    std::string message;
    std::string errors;  // standard error
    int status;
  };
  const Row rows[] = {
      {"pipe-is-never-available", "korvelrv", "INPUT", "PIPE:", "Device unavailable",
       "korvelrv: PIPE:: no such device on this system\n", DeviceUnavailable},
      {"pipe-in-lower-case", "korvelrv", "INPUT", "pipe:", "Device unavailable",
       "korvelrv: pipe:: no such device on this system\n", DeviceUnavailable},
      // The option is judged before the printer is looked for.
      {"printer-option-other-than-bin", "korvelrv", "INPUT", "LPT1:X", "Bad file name",
       "korvelrv: LPT1:X: the one printer option is BIN\n", BadFileName},
      {"keyboard-as-output", "korvelrv", "INPUT", "KYBD:", "Bad file mode", "korvelrv: KYBD:: an input device\n",
       BadFileMode},
      {"screen-as-input", "korvelta", "SCRN:", "OUT", "Bad file mode", "korvelta: SCRN:: an output device\n",
       BadFileMode},
      // A serial port goes both ways, but no device is read by position.
      {"serial-port-read-by-position", "korvelrv", "COM1:", "OUT", "Bad file mode",
       "korvelrv: COM1:: an output device\n", BadFileMode},
      {"screen-without-a-terminal", "korvelrv", "INPUT", "scrn:", "Device unavailable",
       "korvelrv: scrn:: the device cannot be opened\n", DeviceUnavailable},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ScratchDirectory dir;
    dir.Write("INPUT", std::string(SmallLog));
    // A session of its own: the run has no controlling terminal.
    const ProgramResult result = RunCommandIn(dir.path(), {ProgramPath(row.program), row.input, row.output, "10"});
    EXPECT_EQ(Masked(result.output), Report(row.message, ModuleOf(row.program)));
    EXPECT_EQ(result.errors, row.errors);
    EXPECT_EQ(result.status, row.status);
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"INPUT"});
    EXPECT_EQ(dir.Read("INPUT"), SmallLog);
  }
}

TEST(DeviceWord, APrinterThatIsNotThereIsUnavailable) {
  if (access("/dev/lp0", F_OK) == 0) GTEST_SKIP() << "this machine has a printer device /dev/lp0";
  ScratchDirectory dir;
  dir.Write("INPUT", std::string(SmallLog));
  const ProgramResult result = RunProgramIn(dir.path(), "korvelrv", {"INPUT", "lpt1:bin"});
  EXPECT_EQ(Masked(result.output), Report("Device unavailable", "KORVELRV"));
  EXPECT_EQ(result.errors, "korvelrv: lpt1:bin: the device cannot be opened\n");
  EXPECT_EQ(result.status, DeviceUnavailable);
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"INPUT"});
}

// Without its colon a device word is an ordinary disk name, created as typed.
TEST(DeviceWord, AWordWithoutItsColonIsADiskName) {
  ScratchDirectory dir;
  dir.Write("INPUT", std::string(SmallLog));
  const ProgramResult result = RunProgramIn(dir.path(), "korvelrv", {"INPUT", "lpt1"});
  EXPECT_EQ(result.output, "");
  EXPECT_EQ(result.errors, "");
  EXPECT_EQ(result.status, Fine);
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"INPUT", "lpt1"}));
  EXPECT_EQ(dir.Read("lpt1"), SmallLogReversed);
}

// ---- Pipes and FIFOs ------------------------------------------------------------

// korvelrv opens a FIFO named as its input the ordinary way: it waits for a
// writer, and makes nothing of its output meanwhile. Then it reads what the
// writer gives up to its end and reverses that, as any input it cannot read by
// position. (pipes_test.cpp reverses large logs from FIFOs and pipes.)
TEST(Fifo, TheReverserWaitsForAWriterOfItsFifoAndReversesWhatItWrote) {
  ScratchDirectory dir;
  ASSERT_EQ(mkfifo(dir.PathOf("FIFO").c_str(), 0644), 0);
  ProgramRun run(dir.path(), {ProgramPath("korvelrv"), "FIFO", "OUT"});
  EXPECT_TRUE(WaitUntilBlockedIn(run.pid(), {SYS_openat})) << "the run does not wait for a writer of the FIFO";
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"FIFO"});
  // The run holds the reading end, so this open does not wait; the log fits
  // in the FIFO whole.
  const int writer = open(dir.PathOf("FIFO").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(writer, 0) << "the run does not hold the FIFO open for reading";
  EXPECT_EQ(write(writer, SmallLog.data(), SmallLog.size()), static_cast<ssize_t>(SmallLog.size()));
  close(writer);
  const ProgramResult result = run.Finish();
  EXPECT_EQ(result.output, "");
  EXPECT_EQ(result.errors, "");
  EXPECT_EQ(result.status, Fine);
  EXPECT_EQ(dir.Read("OUT"), SmallLogReversed);
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"FIFO", "OUT"}));
}

// The two programs joined by a pipe, through /dev/stdout and /dev/stdin, write
// the bulletin that they write through a file in between.
TEST(Pipe, ThePipelineGivesTheBulletinOfTheFiles) {
  ScratchDirectory dir;
  dir.Write("LOG", CallerLog(15));
  const ProgramResult reversed = RunProgramIn(dir.path(), "korvelrv", {"LOG", "REV", "200"});
  ASSERT_EQ(reversed.status, Fine) << reversed.output;
  const ProgramResult bulletin = RunProgramIn(dir.path(), "korvelta", {"REV", "FILES", "10"});
  ASSERT_EQ(bulletin.status, Fine) << bulletin.output;

  const ProgramResult piped =
      RunCommandIn(dir.path(), {"/bin/sh", "-c",
                                Quoted(ProgramPath("korvelrv")) + " LOG /dev/stdout 200 | " +
                                    Quoted(ProgramPath("korvelta")) + " /dev/stdin BULLETIN 10"});
  EXPECT_EQ(piped.output, "");
  EXPECT_EQ(piped.errors, "");
  EXPECT_EQ(piped.status, Fine);
  const std::string files = dir.Read("FILES");
  EXPECT_NE(files.find("CALLER 00005"), std::string::npos) << "the bulletin holds no rows:\n" << files;
  EXPECT_EQ(dir.Read("BULLETIN"), files);
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"BULLETIN", "FILES", "LOG", "REV"}));
}

// ---- A pseudo-terminal ----------------------------------------------------------

// "scrn:" reaches the terminal even with standard output redirected, and ends
// each line with CR LF, so that each stands on a row of its own.
TEST(Terminal, ScreenInLowerCaseWritesTheLinesToTheTerminal) {
  ControllingTerminal terminal;
  SKIP_WITHOUT_CONTROLLING_TERMINAL(terminal);
  ScratchDirectory dir;
  ScratchDirectory streams;
  dir.Write("LOG", std::string(SmallLog));
  terminal.Start(dir.path(), "korvelrv", {"LOG", "scrn:"}, "/dev/null", streams.PathOf("stdout"));
  EXPECT_EQ(terminal.Finish(), Fine);
  EXPECT_EQ(terminal.Shown(),
            "MARY JONES logged off at 06-14-94 22:01:30\r\n"
            "MARY JONES logged on at 06-14-94 21:40:05 9600 baud Node 1\r\n"
            "JOHN SMITH logged off at 06-14-94 21:32:10\r\n"
            "JOHN SMITH logged on at 06-14-94 21:07:45 2400 baud Node 2\r\n");
  EXPECT_EQ(streams.Read("stdout"), "");
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"LOG"});
}

// With a person at the terminal, the report and its line on standard error
// are followed by the prompt and a wait for one key: a key typed before the
// prompt is thrown away, the next one ends the run without being echoed, and
// the terminal is left as it was.
TEST(Terminal, AFatalErrorWaitsForOneKeyTypedAfterThePrompt) {
  ControllingTerminal terminal;
  SKIP_WITHOUT_CONTROLLING_TERMINAL(terminal);
  ScratchDirectory dir;
  const termios before = terminal.Modes();
  ASSERT_TRUE(before.c_lflag & ECHO);
  ASSERT_TRUE(before.c_lflag & ICANON);

  terminal.Start(dir.path(), "korvelrv", {"MISSING.LOG", "OUT"}, "", "", "x");
  ASSERT_TRUE(terminal.ShowUntil(KeyPrompt)) << "no prompt; the terminal shows:\n" << terminal.Shown();
  ASSERT_TRUE(terminal.WaitsForKey()) << "the key typed before the prompt ended the wait";
  terminal.Type("k");
  EXPECT_EQ(terminal.Finish(), FileNotFound);

  // The one "x" is the terminal's echo of the key typed ahead; when the echo
  // shows among the program's own output depends on the scheduler.
  std::string shown = Masked(terminal.Shown());
  ASSERT_EQ(std::count(shown.begin(), shown.end(), 'x'), 1) << shown;
  shown.erase(shown.find('x'), 1);
  EXPECT_EQ(shown,
            Report("File not found", "KORVELRV") + std::string(MissingLogError) + std::string(KeyPrompt) + "\r\n");
  const termios after = terminal.Modes();
  EXPECT_EQ(after.c_lflag, before.c_lflag) << "echo and canonical mode were not put back";
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_cc[VMIN], before.c_cc[VMIN]);
  EXPECT_EQ(after.c_cc[VTIME], before.c_cc[VTIME]);
  EXPECT_EQ(dir.Names(), std::vector<std::string>{});
}

// With either stream redirected nobody is taken to be watching: the report
// and its line on standard error (which stays on the terminal) alone, and the
// run ends without a key.
TEST(Terminal, ARedirectedStreamMeansNoWait) {
  struct Row {
    std::string name;
    bool inputRedirected;
    bool outputRedirected;
  };
  const Row rows[] = {
      {"input-redirected", true, false},
      {"output-redirected", false, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ControllingTerminal terminal;
    SKIP_WITHOUT_CONTROLLING_TERMINAL(terminal);
    ScratchDirectory dir;
    ScratchDirectory streams;
    streams.Write("stdin", "k");
    terminal.Start(dir.path(), "korvelrv", {"MISSING.LOG", "OUT"}, row.inputRedirected ? streams.PathOf("stdin") : "",
                   row.outputRedirected ? streams.PathOf("stdout") : "");
    EXPECT_EQ(terminal.Finish(), FileNotFound);
    const std::string report = Report("File not found", "KORVELRV");
    EXPECT_EQ(Masked(terminal.Shown()), (row.outputRedirected ? "" : report) + std::string(MissingLogError));
    if (row.outputRedirected) {
      EXPECT_EQ(Masked(streams.Read("stdout")), report);
    }
  }
}

}  // namespace

// A fault of the processor below the tools (a divide trap) ends the run with
// its own short report and exit status 255. The trap is sent as a signal while
// korvelta waits for a writer to open the FIFO it reads.
TEST(Fault, ADivideTrapEndsTheRunWith255) {
  ScratchDirectory dir;
  ASSERT_EQ(mkfifo(dir.PathOf("FIFO").c_str(), 0644), 0);
  ProgramRun run(dir.path(), {ProgramPath("korvelta"), "FIFO", "BULL", "10"});
  // Wait until the program blocks in opening the FIFO, its trap handler in place.
  EXPECT_TRUE(WaitUntilBlockedIn(run.pid(), {SYS_openat})) << "the run does not wait for a writer of the FIFO";
  kill(run.pid(), SIGFPE);
  const ProgramResult result = run.Finish();
  ASSERT_EQ(result.signal, 0) << "ended by signal " << result.signal;
  EXPECT_EQ(result.status, ProcessorFault);
  EXPECT_EQ(result.output, "\r\nrun-time error R6003\r\n- integer divide by 0\r\n");
  EXPECT_EQ(result.errors, "");
  EXPECT_FALSE(dir.Exists("BULL"));
}
