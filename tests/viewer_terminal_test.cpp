// korvelview and the kind of its standard output: colours by the convention
// of ls and grep (--color=WHEN, NO_COLOR) into a pipe, a file and a
// pseudo-terminal, and a run interrupted while it writes colours to a
// pseudo-terminal.
#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/program_runner.h"
#include "tests/viewer_runner.h"

namespace {

const std::string Reset = "\x1b[0m";

// ---- Choosing colours -----------------------------------------------------------------

const std::string Bulletin = "@X0Ehi\r\n";
const std::string Coloured = "\x1b[93;40mhi\n" + Reset;
const std::string Plain = "hi\n";

struct ColourRow {
  std::string name;
  std::optional<std::string> noColor;  // the value of NO_COLOR; none: not set
  std::vector<std::string> options;
  bool coloursIntoPipeOrFile;
  bool coloursOnTerminal;
};

void PrintTo(const ColourRow& row, std::ostream* out) { *out << row.name; }

const ColourRow ColourRows[] = {
    {"default-colours-only-on-a-terminal", {}, {}, false, true},
    {"auto-colours-only-on-a-terminal", {}, {"--color=auto"}, false, true},
    {"always-colours-everywhere", {}, {"--color=always"}, true, true},
    {"never-colours-nowhere", {}, {"--color=never"}, false, false},
    {"no-color-turns-them-off", "1", {}, false, false},
    {"no-color-against-auto", "1", {"--color=auto"}, false, false},
    {"always-against-no-color", "1", {"--color=always"}, true, true},
    {"empty-no-color-counts-as-not-set", "", {}, false, true},
    {"last-color-option-counts", {}, {"--color=never", "--color=always"}, true, true},
};

enum class Output { Pipe, File, Terminal };

ViewerResult RunInto(const ScratchDirectory& dir, const ColourRow& row, Output output) {
  std::vector<std::string> command{"/usr/bin/env"};
  if (row.noColor) {
    command.push_back("NO_COLOR=" + *row.noColor);
  } else {
    command.insert(command.end(), {"-u", "NO_COLOR"});
  }
  command.push_back(ProgramPath("korvelview"));
  command.insert(command.end(), row.options.begin(), row.options.end());
  command.push_back("BULLETIN");
  switch (output) {
    case Output::Pipe:
      return RunInScratch(dir, command);
    case Output::File:
      return RunInScratch(dir, command, "/dev/null", StandardOutput::InFile);
    case Output::Terminal:
      break;
  }
  return RunOnTerminal(dir, command);
}

class ColourChoice : public ::testing::TestWithParam<ColourRow> {};

TEST_P(ColourChoice, IntoAPipeAFileAndATerminal) {
  const ColourRow& row = GetParam();
  ScratchDirectory dir;
  dir.Write("BULLETIN", Bulletin);
  const struct {
    Output output;
    std::string name;
    bool colours;
  } outputs[] = {
      {Output::Pipe, "a pipe", row.coloursIntoPipeOrFile},
      {Output::File, "a file", row.coloursIntoPipeOrFile},
      {Output::Terminal, "a pseudo-terminal", row.coloursOnTerminal},
  };
  for (const auto& out : outputs) {
    SCOPED_TRACE("standard output " + out.name);
    const ViewerResult result = RunInto(dir, row, out.output);
    EXPECT_EQ(result.output, out.colours ? Coloured : Plain);
    EXPECT_EQ(result.errors, "");
    EXPECT_EQ(result.status, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, ColourChoice, ::testing::ValuesIn(ColourRows), [](const auto& info) {
  std::string name = info.param.name;
  std::replace(name.begin(), name.end(), '-', '_');
  return name;
});

// The page has its colours in its style, whatever is asked of the terminal.
TEST(ColourChoice, PageIsTheSameWhateverTheColours) {
  ScratchDirectory dir;
  dir.Write("BULLETIN", Bulletin);
  const ViewerResult onTerminal = RunOnTerminal(dir, {ProgramPath("korvelview"), "--html", "--color=always", "BULLETIN"});
  const ViewerResult intoPipe =
      RunInScratch(dir, {"/usr/bin/env", "NO_COLOR=1", ProgramPath("korvelview"), "--html", "--color=never", "BULLETIN"});
  EXPECT_NE(intoPipe.output.find("<span class=\"b0 fE w2\">hi</span>"), std::string::npos) << intoPipe.output;
  EXPECT_EQ(onTerminal.output, intoPipe.output);
}

// ---- Interrupted --------------------------------------------------------------------

// A bulletin whose every character has colours of its own and is two or
// three bytes in UTF-8, so that most of the output is colour sequences and
// the rest whole characters of more than one byte: a write cut short falls
// inside one or the other.
std::string DenseBulletin(std::size_t size) {
  const std::string line = "@X1E\xDB@X2D\x81@X3C\xB3@X4B\xE1@X5A\xC4@X69\xDB@X70\x82@X0F\xB1\r\n";
  std::string bulletin;
  while (bulletin.size() < size) bulletin += line;
  return bulletin;
}

// The state letter of /proc/PID/stat: S while it waits, as in a write to a
// terminal that nobody reads.
char StateOf(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const std::size_t end = line.rfind(')');
  return end == std::string::npos || end + 2 >= line.size() ? '?' : line[end + 2];
}

// Waits until the run has been waiting for a while (its write blocked), or
// two seconds have passed.
void WaitUntilBlocked(pid_t pid) {
  int sleepingLooks = 0;
  for (int look = 0; look < 200 && sleepingLooks < 5; ++look) {
    sleepingLooks = StateOf(pid) == 'S' ? sleepingLooks + 1 : 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Whether `output` stops between two characters or sequences: its last
// escape sequence is whole, and what follows it in `whole` starts a character.
bool StopsBetweenPieces(const std::string& output, const std::string& whole) {
  const std::size_t escape = output.rfind('\x1b');
  if (escape != std::string::npos) {
    const std::size_t final = output.find_first_not_of("0123456789;", escape + 2);
    if (output.compare(escape, 2, "\x1b[") != 0 || final == std::string::npos) return false;
  }
  return output.size() == whole.size() || (static_cast<unsigned char>(whole[output.size()]) & 0xC0) != 0x80;
}

// Waits until no signal is pending for the process any more (it has taken
// the one it was sent), or two seconds have passed.
void WaitUntilSignalTaken(pid_t pid) {
  for (int look = 0; look < 200; ++look) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    bool pending = false;
    for (std::string line; std::getline(status, line);) {
      if ((line.starts_with("SigPnd:") || line.starts_with("ShdPnd:")) &&
          line.find_first_not_of("0", line.find_first_not_of(" \t", 7)) != std::string::npos) {
        pending = true;
      }
    }
    if (!pending) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

class Interruption : public ::testing::TestWithParam<int> {};

TEST_P(Interruption, InTheMiddleOfALargeBulletinLeavesTheColoursReset) {
  const int signal = GetParam();
  ScratchDirectory dir;
  dir.Write("BULLETIN", DenseBulletin(1024 * 1024));
  const std::vector<std::string> command{ProgramPath("korvelview"), "--color=always", "BULLETIN"};
  // Uninterrupted, into a file (it is larger than a captured output may be).
  const ViewerResult whole = RunInScratch(dir, command, "/dev/null", StandardOutput::InFile);
  ASSERT_EQ(whole.status, 0) << whole.errors;

  PseudoTerminal terminal;
  ASSERT_TRUE(terminal.ready()) << "no pseudo-terminal";
  RunSettings settings;
  settings.inChild = terminal.AsStandardOutput(dir.PathOf(".stderr"));
  ProgramRun run(dir.path(), command, settings);
  std::string shown = terminal.ReadSome(64 * 1024);
  // Read no more for a while: the program's next write waits in the middle.
  WaitUntilBlocked(run.pid());
  ASSERT_EQ(kill(run.pid(), signal), 0);
  shown += terminal.ReadToEnd(run);
  const ProgramResult result = run.Finish();

  EXPECT_EQ(result.signal, signal) << "exit status " << result.status;
  ASSERT_TRUE(shown.ends_with(Reset)) << "the terminal got, at its end: " << shown.substr(shown.size() - 40);
  const std::string before = shown.substr(0, shown.size() - Reset.size());
  EXPECT_GT(before.size(), 64u * 1024);
  EXPECT_LT(before.size(), whole.output.size()) << "the run was not interrupted";
  // The terminal got the output up to a point where no sequence and no
  // character is cut, then the reset.
  EXPECT_TRUE(whole.output.starts_with(before)) << "what the terminal got is not the start of the output";
  EXPECT_TRUE(StopsBetweenPieces(before, whole.output))
      << "cut in a sequence or character: " << before.substr(before.size() - std::min<std::size_t>(20, before.size()));
}

INSTANTIATE_TEST_SUITE_P(Signals, Interruption, ::testing::Values(SIGINT, SIGTERM, SIGHUP), [](const auto& info) {
  return std::string(sigabbrev_np(info.param));
});

// ---- Signals at the edges of a write ---------------------------------------------

// Signals the caller ignored stay ignored, as under nohup: a SIGHUP while
// the program waits to write changes nothing, and the output comes whole.
TEST(Interruption, SignalTheCallerIgnoredIsLeftIgnored) {
  ScratchDirectory dir;
  dir.Write("BULLETIN", DenseBulletin(1024 * 1024));
  const std::vector<std::string> command{ProgramPath("korvelview"), "--color=always", "BULLETIN"};
  const ViewerResult whole = RunInScratch(dir, command, "/dev/null", StandardOutput::InFile);
  ASSERT_EQ(whole.status, 0) << whole.errors;

  RunSettings settings;
  settings.inChild = [] { return signal(SIGHUP, SIG_IGN) != SIG_ERR; };
  ProgramRun run(dir.path(), command, settings);
  run.ReadOutput(64 * 1024);
  WaitUntilBlocked(run.pid());
  ASSERT_EQ(kill(run.pid(), SIGHUP), 0);
  const ProgramResult result = run.Finish();
  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(result.status, 0);
  EXPECT_TRUE(result.output == whole.output) << "got " << result.output.size() << " bytes of " << whole.output.size();
}

// A write cut right before the last byte of a colour sequence: a pipe of the
// smallest size takes the first PipeSize bytes of the first write, whose byte
// PipeSize is the 'm' of a colour sequence, and the program then waits.
// Interrupted there, it writes that 'm' before the reset. The test reads
// nothing before the program has taken the signal: a reader would make room
// for more of the write first.
TEST(Interruption, CutBeforeTheLastByteOfASequenceFinishesIt) {
  constexpr std::size_t PipeSize = 4096;
  // The colours before the first token (8 bytes), lines of 79 a's and their
  // line ends (80 bytes each), a's, and the 8 bytes of the next colours,
  // which end at byte PipeSize.
  const std::size_t before = PipeSize - 7 - 8;
  std::string bulletin;
  for (std::size_t line = 0; line < before / 80; ++line) bulletin += std::string(79, 'a') + "\r\n";
  bulletin += std::string(before % 80, 'a') + "@X1E";
  while (bulletin.size() < 256 * 1024) bulletin += std::string(79, 'b') + "\r\n";
  ScratchDirectory dir;
  dir.Write("BULLETIN", bulletin);
  const std::vector<std::string> command{ProgramPath("korvelview"), "--color=always", "BULLETIN"};
  const ViewerResult whole = RunInScratch(dir, command, "/dev/null", StandardOutput::InFile);
  ASSERT_EQ(whole.status, 0) << whole.errors;
  ASSERT_EQ(whole.output.substr(PipeSize - 7, 8), "\x1b[93;44m") << "the sequence is not where the cut falls";

  RunSettings settings;
  settings.inChild = [] { return fcntl(STDOUT_FILENO, F_SETPIPE_SZ, static_cast<int>(PipeSize)) == PipeSize; };
  ProgramRun run(dir.path(), command, settings);
  WaitUntilBlocked(run.pid());
  ASSERT_EQ(kill(run.pid(), SIGINT), 0);
  WaitUntilSignalTaken(run.pid());
  const ProgramResult result = run.Finish();
  EXPECT_EQ(result.signal, SIGINT) << "exit status " << result.status;
  EXPECT_TRUE(result.output == whole.output.substr(0, PipeSize + 1) + Reset)
      << "ends in: " << result.output.substr(result.output.size() - std::min<std::size_t>(30, result.output.size()));
}

// A signal that comes while the last write goes out whole: the output is
// complete and reset, and the run still ends by the signal, as if it had
// ended it. The test traces the program and sends the signal as the write
// to standard output returns (the small output is one write).
TEST(Interruption, SignalDuringTheLastWriteEndsTheRunByIt) {
  ScratchDirectory dir;
  dir.Write("BULLETIN", "@X1Ehi\r\n");
  RunSettings settings;
  settings.inChild = [] { return ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) == 0; };
  ProgramRun run(dir.path(), {ProgramPath("korvelview"), "--color=always", "BULLETIN"}, settings);
  int status = 0;
  // Stopped at its start by the exec.
  ASSERT_EQ(waitpid(run.pid(), &status, 0), run.pid());
  if (!WIFSTOPPED(status)) GTEST_SKIP() << "skipped: the system does not let a test trace its child";
  ASSERT_EQ(ptrace(PTRACE_SETOPTIONS, run.pid(), nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL), 0);
  bool writeToOutput = false;  // the system call under way is a write to standard output
  bool signalled = false;
  int passOn = 0;              // a signal that stopped the program, given back to it
  while (!signalled) {
    ASSERT_EQ(ptrace(PTRACE_SYSCALL, run.pid(), nullptr, passOn), 0);
    passOn = 0;
    ASSERT_EQ(waitpid(run.pid(), &status, 0), run.pid());
    ASSERT_TRUE(WIFSTOPPED(status)) << "the program ended before its write";
    if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
      passOn = WSTOPSIG(status);
      continue;
    }
    __ptrace_syscall_info info{};
    ASSERT_GT(ptrace(PTRACE_GET_SYSCALL_INFO, run.pid(), sizeof info, &info), 0);
    if (info.op == PTRACE_SYSCALL_INFO_ENTRY) {
      writeToOutput = info.entry.nr == SYS_write && info.entry.args[0] == STDOUT_FILENO;
    } else if (info.op == PTRACE_SYSCALL_INFO_EXIT && writeToOutput) {
      ASSERT_EQ(kill(run.pid(), SIGINT), 0);
      signalled = true;
    }
  }
  ASSERT_EQ(ptrace(PTRACE_DETACH, run.pid(), nullptr, 0), 0);
  const ProgramResult result = run.Finish();
  EXPECT_EQ(result.output, "\x1b[93;44mhi\n" + Reset);
  EXPECT_EQ(result.signal, SIGINT) << "exit status " << result.status;
}

}  // namespace
