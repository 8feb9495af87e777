// `-` and pipes, on the built programs: `-` as the input word is standard
// input, as the output word standard output. korvelrv reads an input it
// cannot read by position (a pipe, /dev/stdin on a pipe, a FIFO, /dev/fd/N)
// by first copying it into an unlinked file in $TMPDIR (else /tmp), and gives
// the output the file itself gives; the copy is gone at every end of the run,
// and a temporary file system too small for it is "Disk full". What cannot be
// read at all is "Bad file mode".
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/library.h"
#include "tests/caller_logs.h"
#include "tests/program_runner.h"
#include "tests/reports.h"
#include "tests/test_support.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A shell command with {rv} and {ta} standing for the built programs.
std::string WithPrograms(std::string command) {
  for (const auto& [marker, program] : {std::pair<std::string, std::string>{"{rv}", "korvelrv"}, {"{ta}", "korvelta"}}) {
    for (std::size_t at = command.find(marker); at != std::string::npos; at = command.find(marker)) {
      command.replace(at, marker.size(), Quoted(ProgramPath(program)));
    }
  }
  return command;
}

ProgramResult RunShell(const ScratchDirectory& dir, const std::string& command, const std::string& shell = "/bin/sh") {
  return RunCommandIn(dir.path(), {shell, "-c", WithPrograms(command)});
}

// What a program writes into a new file from the file `input` of `dir`.
std::string FileRunOf(const ScratchDirectory& dir, const std::string& program, const std::string& input,
                      const std::string& count) {
  std::vector<std::string> arguments{input, "REFERENCE"};
  if (!count.empty()) arguments.push_back(count);
  const ProgramResult result = RunProgramIn(dir.path(), program, arguments);
  EXPECT_EQ(result.status, Fine) << result.output;
  std::string output = dir.Read("REFERENCE");
  fs::remove(dir.PathOf("REFERENCE"));
  return output;
}

// ---- `-` in and out: a table of bytes ------------------------------------------

// SmallLog and a third call.
const std::string LogText = std::string(SmallLog) +
                            "BOB WHITE logged on at 06-14-94 22:15:00 14400 baud Node 3\r\n"
                            "BOB WHITE logged off at 06-14-94 22:20:45\r\n";
const std::string ReversedText = Reversed(LogText);

constexpr std::string_view Old = "yesterday\r\n";

// In the rows, "{bulletin}" stands for korvelta's bulletin of REV with 3 rows,
// as the files give it.
struct DashRow {
  std::string name;
  std::string command;  // run by sh in a directory holding LOG, REV (ReversedText) and OLD (Old)
  std::string console;  // standard output, the place of a failure masked
  std::string errors;   // standard error
  int status;
  std::vector<std::pair<std::string, std::string>> written;  // files besides LOG and REV, and their bytes
};

void PrintTo(const DashRow& row, std::ostream* out) { *out << row.name; }

const std::string OldText(Old);

const DashRow DashRows[] = {
    {"reverser-reads-a-pipe", "cat LOG | {rv} - OUT", "", "", Fine, {{"OLD", OldText}, {"OUT", ReversedText}}},
    {"reverser-reads-a-redirected-file", "{rv} - OUT < LOG", "", "", Fine,
     {{"OLD", OldText}, {"OUT", ReversedText}}},
    {"reverser-record-limit-on-a-pipe", "cat LOG | {rv} - OUT 2", "", "", Fine,
     {{"OLD", OldText}, {"OUT", ReversedText.substr(0, ReversedText.find("MARY"))}}},
    {"reverser-empty-pipe", ": | {rv} - OUT", "", "", Fine, {{"OLD", OldText}, {"OUT", ""}}},
    {"reverser-last-line-without-a-line-end-on-a-pipe", "printf 'a\\nb' | {rv} - OUT", "", "", Fine,
     {{"OLD", OldText}, {"OUT", "b\r\na\r\n"}}},
    {"reverser-record-length-stop-on-a-pipe",
     "{ printf 'old\\n'; head -c 300 /dev/zero | tr '\\0' x; printf '\\nnew\\n'; } | {rv} - OUT",
     "Maximum record-length of 255 exceeded.... ending\r\n", "korvelrv: -: line longer than 254 bytes\n",
     RecordLengthStop, {{"OLD", OldText}, {"OUT", "new\r\n"}}},
    {"reverser-pipe-replaces-an-old-output", "cat LOG | {rv} - OLD", "", "", Fine, {{"OLD", ReversedText}}},
    {"reverser-overflow-on-a-pipe-keeps-the-old-output", "cat LOG | {rv} - OLD 40000",
     Report("Overflow", "korvelrv"), "korvelrv: 40000: number out of range\n", Overflow, {{"OLD", OldText}}},
    {"reverser-standard-input-open-only-for-writing", "{rv} - OLD 0>/dev/null", Report("Bad file mode", "korvelrv"),
     "korvelrv: -: Bad file descriptor\n", BadFileMode, {{"OLD", OldText}}},
    {"reverser-writes-standard-output", "{rv} LOG -", ReversedText, "", Fine, {{"OLD", OldText}}},
    {"reverser-pipe-to-standard-output", "cat LOG | {rv} - - 3",
     ReversedText.substr(0, ReversedText.find("MARY JONES logged on")), "", Fine, {{"OLD", OldText}}},
    {"reverser-overflow-on-standard-output", "{rv} LOG - 40000", Report("Overflow", "korvelrv"),
     "korvelrv: 40000: number out of range\n", Overflow, {{"OLD", OldText}}},
    {"reverser-dash-within-a-name-is-a-file", "{rv} LOG ./-", "", "", Fine, {{"-", ReversedText}, {"OLD", OldText}}},
    {"bulletin-reads-redirected-standard-input", "{ta} - BULL 3 < REV", "", "", Fine,
     {{"BULL", "{bulletin}"}, {"OLD", OldText}}},
    {"bulletin-reads-a-pipe", "cat REV | {ta} - BULL 3", "", "", Fine, {{"BULL", "{bulletin}"}, {"OLD", OldText}}},
    {"bulletin-writes-standard-output", "{ta} REV - 3", "{bulletin}", "", Fine, {{"OLD", OldText}}},
    {"bulletin-pipe-to-standard-output", "cat REV | {ta} - - 3", "{bulletin}", "", Fine, {{"OLD", OldText}}},
    {"bulletin-bad-count-on-standard-output", "{ta} REV - 1.5%", Report("Type mismatch", "korvelta"),
     "korvelta: 1.5%: type suffix does not fit the number\n", TypeMismatch, {{"OLD", OldText}}},
    {"pipeline-through-dashes", "{rv} LOG - | {ta} - BULL 3", "", "", Fine,
     {{"BULL", "{bulletin}"}, {"OLD", OldText}}},
};

class Dash : public ::testing::TestWithParam<DashRow> {};

TEST_P(Dash, StandardStreamsAsInputAndOutput) {
  const DashRow& row = GetParam();
  ScratchDirectory dir;
  dir.Write("LOG", LogText);
  dir.Write("REV", ReversedText);
  const std::string bulletin = FileRunOf(dir, "korvelta", "REV", "3");
  dir.Write("OLD", OldText);
  const auto bytes = [&bulletin](const std::string& expected) { return expected == "{bulletin}" ? bulletin : expected; };

  const ProgramResult result = RunShell(dir, row.command);

  EXPECT_EQ(Masked(result.output), bytes(row.console));
  EXPECT_EQ(result.errors, row.errors);
  EXPECT_EQ(result.status, row.status);
  std::vector<std::string> names{"LOG", "REV"};
  for (const auto& [name, expected] : row.written) {
    names.push_back(name);
    EXPECT_EQ(dir.Read(name), bytes(expected)) << name;
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(dir.Names(), names);
  EXPECT_EQ(dir.Read("LOG"), LogText);
}

INSTANTIATE_TEST_SUITE_P(Rows, Dash, ::testing::ValuesIn(DashRows), [](const auto& info) {
  std::string name = info.param.name;
  std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
  return name;
});

// Standard output as the output is written through the full buffer, like a
// file: a write call for each DiskBufferSize bytes, not one for each line.
TEST(Dash, StandardOutputTakesFullBuffers) {
  ScratchDirectory dir;
  const std::string log = CallerLog(20000);
  ASSERT_LT(log.size(), MaxKeptOutput);
  dir.Write("LOG", log);
  const ProgramResult result = RunProgramIn(dir.path(), "korvelrv", {"LOG", "-"});
  EXPECT_EQ(result.errors, "");
  EXPECT_EQ(result.status, Fine);
  EXPECT_TRUE(result.output == Reversed(log)) << "standard output is not the reversed log";
  ASSERT_GE(result.writeCalls, 0) << "/proc did not tell the run's write calls";
  EXPECT_LE(result.writeCalls, static_cast<long>(log.size() / DiskBufferSize) + 4);
}

// ---- Inputs that cannot be read by position ------------------------------------

// A caller log several times larger than the programs' buffers, as a file and
// compressed: the pipes give what the file gives.
class LargePipe : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string log = CallerLog(40000);
    ASSERT_GT(log.size(), 8 * DiskBufferSize);
    dir_.Write("LOG", log);
    dir_.Write("REV", Reversed(log));
    const ProgramResult zipped = RunShell(dir_, "gzip -c LOG > LOG.gz && gzip -c REV > REV.gz");
    ASSERT_EQ(zipped.status, Fine) << "gzip failed: " << zipped.output;
  }

  ScratchDirectory dir_;
};

TEST_F(LargePipe, APipeGivesTheOutputOfTheFile) {
  struct Row {
    std::string name;
    std::string shell;
    std::string command;  // writes OUT
    std::string program;
    std::string file;     // the file the same run reads instead
    std::string count;
  };
  const Row rows[] = {
      {"reverser-from-zcat", "/bin/sh", "zcat LOG.gz | {rv} - OUT", "korvelrv", "LOG", ""},
      {"reverser-from-zcat-newest-200", "/bin/sh", "zcat LOG.gz | {rv} - OUT 200", "korvelrv", "LOG", "200"},
      {"reverser-from-zcat-newest-30000", "/bin/sh", "zcat LOG.gz | {rv} - OUT 30000", "korvelrv", "LOG", "30000"},
      {"reverser-from-dev-stdin-on-a-pipe", "/bin/sh", "zcat LOG.gz | {rv} /dev/stdin OUT", "korvelrv", "LOG", ""},
      {"reverser-from-a-fifo", "/bin/sh",
       "mkfifo FIFO && { zcat LOG.gz > FIFO & {rv} FIFO OUT; status=$?; wait; rm FIFO; exit $status; }", "korvelrv",
       "LOG", ""},
      {"reverser-from-process-substitution", "/bin/bash", "{rv} <(zcat LOG.gz) OUT 500", "korvelrv", "LOG", "500"},
      {"bulletin-from-zcat", "/bin/sh", "zcat REV.gz | {ta} - OUT 32000", "korvelta", "REV", "32000"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string expected = FileRunOf(dir_, row.program, row.file, row.count);
    const ProgramResult result = RunShell(dir_, row.command, row.shell);
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(result.errors, "");
    EXPECT_EQ(result.status, Fine);
    EXPECT_EQ(dir_.Read("OUT").size(), expected.size());
    EXPECT_TRUE(dir_.Read("OUT") == expected) << "the output differs from the file's";
    EXPECT_EQ(dir_.Names(), (std::vector<std::string>{"LOG", "LOG.gz", "OUT", "REV", "REV.gz"}));
    fs::remove(dir_.PathOf("OUT"));
  }
}

// ---- The copy of a pipe -------------------------------------------------------

// Writes all the bytes into a non-blocking pipe as the reader takes them;
// false when the reader goes or takes nothing for a few seconds.
bool Feed(int pipe, std::string_view bytes) {
  while (!bytes.empty()) {
    pollfd ready{pipe, POLLOUT, 0};
    if (poll(&ready, 1, 5000) != 1) return false;
    const ssize_t put = write(pipe, bytes.data(), bytes.size());
    if (put < 0 && errno != EAGAIN && errno != EINTR) return false;
    if (put > 0) bytes.remove_prefix(static_cast<std::size_t>(put));
  }
  return true;
}

// A file of `directory` that the process holds open and that has no name any
// more, from /proc/PID/fd: the copy of its input. Empty when none.
std::string UnlinkedFileIn(pid_t pid, const std::string& directory) {
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ignored)) {
    const std::string target = fs::read_symlink(entry.path(), ignored);
    if (target.starts_with(directory + "/") && target.ends_with(" (deleted)")) return target;
  }
  return "";
}

// Waits until the run holds such a file; empty when it does not within a few seconds.
std::string AwaitUnlinkedFileIn(pid_t pid, const std::string& directory) {
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  std::string found;
  while ((found = UnlinkedFileIn(pid, directory)).empty() && Clock::now() < deadline) usleep(2000);
  return found;
}

// korvelrv reads a pipe that the test feeds: while it reads, it holds the copy
// as an unlinked file in $TMPDIR, or in /tmp without it; after a normal end, a
// fatal report and SIGKILL alike nothing is left there, and the output is the
// new one only after a normal end.
TEST(PipeCopy, TheCopyIsAnUnlinkedFileThatGoesWithTheRun) {
  enum End { Normal, Fatal, Killed };
  struct Row {
    std::string name;
    bool tmpdirSet;
    End end;
    std::string errors;  // standard error
  };
  const Row rows[] = {
      {"normal-end", true, Normal, ""},
      {"fatal-report", true, Fatal, "korvelrv: 40000: number out of range\n"},
      {"killed", true, Killed, ""},
      {"without-tmpdir-the-copy-is-in-tmp", false, Normal, ""},
  };
  const IgnoreBrokenPipes ignoreBrokenPipes;
  const std::string log = CallerLog(20000);
  const std::string half = log.substr(0, log.size() / 2);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ScratchDirectory dir;
    ScratchDirectory temporary;
    dir.Write("OUT", "yesterday\r\n");
    ASSERT_EQ(mkfifo(dir.PathOf("FEED").c_str(), 0600), 0);
    RunSettings settings;
    settings.stdinFile = dir.PathOf("FEED");
    const std::string environment = row.tmpdirSet ? "TMPDIR=" + temporary.path() : "-u";
    std::vector<std::string> command{"env", environment};
    if (!row.tmpdirSet) command.push_back("TMPDIR");
    for (const std::string& word : {ProgramPath("korvelrv"), std::string("-"), std::string("OUT")}) command.push_back(word);
    if (row.end == Fatal) command.push_back("40000");
    ProgramRun run(dir.path(), command, settings);
    const int feed = OpenFifoWriter(dir.PathOf("FEED"));
    ASSERT_GE(feed, 0) << "the run did not open its input";

    EXPECT_TRUE(Feed(feed, half)) << "the run stopped reading its input";
    const std::string copy = AwaitUnlinkedFileIn(run.pid(), row.tmpdirSet ? temporary.path() : "/tmp");
    EXPECT_FALSE(copy.empty()) << "the run holds no unlinked copy in " << (row.tmpdirSet ? temporary.path() : "/tmp");
    if (row.end == Killed) {
      kill(run.pid(), SIGKILL);
    } else {
      EXPECT_TRUE(Feed(feed, std::string_view(log).substr(half.size())));
    }
    close(feed);
    const ProgramResult result = run.Finish();

    EXPECT_EQ(result.errors, row.errors);
    switch (row.end) {
      case Normal:
        EXPECT_EQ(result.output, "");
        EXPECT_EQ(result.status, Fine);
        EXPECT_TRUE(dir.Read("OUT") == Reversed(log)) << "the output is not the reversed log";
        break;
      case Fatal:
        EXPECT_EQ(Masked(result.output), Report("Overflow", "korvelrv"));
        EXPECT_EQ(result.status, Overflow);
        EXPECT_EQ(dir.Read("OUT"), "yesterday\r\n");
        break;
      case Killed:
        EXPECT_EQ(result.signal, SIGKILL);
        EXPECT_EQ(dir.Read("OUT"), "yesterday\r\n");
        break;
    }
    EXPECT_EQ(temporary.Names(), std::vector<std::string>{});
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"FEED", "OUT"}));
  }
}

// ---- A full temporary file system ----------------------------------------

// $TMPDIR is a small disk in a private mount namespace, too small for
// the log: the copy of a pipe fills it, "Disk full", and nothing is left on it
// nor made of the output. A file given as standard input needs no copy.
TEST(PipeCopy, AFullTemporaryFileSystemIsDiskFull) {
  SKIP_WITHOUT_SMALL_DISKS();
  struct Row {
    std::string name;
    std::string command;  // with $TMPDIR on the small disk
    std::string console;
    std::string errors;  // standard error; {disk} stands for the small disk's directory
    int status;
    bool outputExists;
    std::string output;  // OUT after the run, when it exists
  };
  const std::string log = CallerLog(400);
  const Row rows[] = {
      {"pipe-into-a-new-output", "cat LOG | {rv} - OUT", Report("Disk full", "korvelrv"),
       "korvelrv: {disk}: No space left on device\n", DiskFull, false, ""},
      {"pipe-into-an-old-output", "cat LOG | {rv} - OUT", Report("Disk full", "korvelrv"),
       "korvelrv: {disk}: No space left on device\n", DiskFull, true, "yesterday\r\n"},
      {"fifo-into-an-old-output", "mkfifo FIFO && { cat LOG > FIFO & {rv} FIFO OUT; ran=$?; kill $! 2>/dev/null; "
                                  "wait; rm FIFO; (exit $ran); }",
       Report("Disk full", "korvelrv"), "korvelrv: {disk}: No space left on device\n", DiskFull, true,
       "yesterday\r\n"},
      {"file-as-standard-input-needs-no-copy", "{rv} - OUT < LOG", "", "", Fine, true, Reversed(log)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ScratchDirectory dir;
    dir.Write("LOG", log);
    if (row.outputExists) dir.Write("OUT", "yesterday\r\n");
    const ProgramResult result = RunOnSmallDisk(dir, {"export TMPDIR=\"$PWD/DISK\"", false, WithPrograms(row.command)});
    ASSERT_NE(result.status, SetupFailed) << result.output;

    EXPECT_EQ(Masked(result.output), row.console);
    std::string errors = row.errors;
    const std::size_t disk = errors.find("{disk}");
    if (disk != std::string::npos) errors.replace(disk, std::string_view("{disk}").size(), dir.PathOf("DISK"));
    EXPECT_EQ(result.errors, errors);
    EXPECT_EQ(result.status, row.status);
    EXPECT_EQ(NamesIn(dir.PathOf("SAVED")), std::vector<std::string>{}) << "left on the temporary file system";
    EXPECT_EQ(dir.Exists("OUT"), row.outputExists);
    if (row.outputExists) {
      EXPECT_TRUE(dir.Read("OUT") == row.output) << "OUT holds " << dir.Read("OUT").size() << " bytes";
    }
    EXPECT_EQ(dir.Read("LOG"), log);
  }
}

}  // namespace
