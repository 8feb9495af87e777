// How korvelrv and korvelta leave their output (the second word), on the
// built programs and real files:
//
//   output                                   how it is written
//   a regular file with one name, or new     a new file in its directory, put in
//                                            its place by one rename when the run
//                                            ends as it should (also korvelrv's
//                                            record-length stop); any other end
//                                            leaves the old file and nothing else
//   a symbolic link                          the file it names, as above
//   a device, a FIFO, standard output, a     in place, as the run prints
//   hard-linked file, a file in a directory
//   the user cannot create files in
//   the input under any name                 "File already open", untouched
//   an existing file, FIFO or link planted   "Permission denied", untouched
//   in a sticky world-writable directory by
//   someone else
//
// A reader that opens the output while runs keep rewriting it finds the whole
// old file or the whole new one. A signal that ends a run during the key wait
// gives the terminal back as the run found it.
//
// Permission bits do not stop root: where they matter a run by root drops to
// nobody, running copies of the programs that nobody can reach.
#include <fcntl.h>
#include <glob.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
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

// A regular file that gives a length but whose every read fails with EIO: the
// runtime-suspend delay of a device that has no runtime power management,
// under /sys. Empty when this machine has none.
const std::string& UnreadableFile() {
  static const std::string found = [] {
    std::string path;
    glob_t matches{};
    if (glob("/sys/devices/*/power/autosuspend_delay_ms", 0, nullptr, &matches) == 0) {
      for (std::size_t i = 0; i < matches.gl_pathc && path.empty(); ++i) {
        const int handle = open(matches.gl_pathv[i], O_RDONLY | O_CLOEXEC);
        struct stat info {};
        char byte;
        if (handle >= 0 && fstat(handle, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0 &&
            read(handle, &byte, 1) < 0 && errno == EIO) {
          path = matches.gl_pathv[i];
        }
        if (handle >= 0) close(handle);
      }
    }
    globfree(&matches);
    return path;
  }();
  return found;
}

#define SKIP_WITHOUT_UNREADABLE_FILE()                                                                   \
  if (UnreadableFile().empty())                                                                          \
  GTEST_SKIP() << "this machine has no file under /sys whose reads fail with EIO "                      \
                  "(/sys/devices/*/power/autosuspend_delay_ms)"

// In a row, "{unreadable}" stands for UnreadableFile().
std::string Substituted(std::string text) {
  const std::string_view marker = "{unreadable}";
  const std::size_t at = text.find(marker);
  if (at != std::string::npos) text.replace(at, marker.size(), UnreadableFile());
  return text;
}

// ---- A run that ends as it should replaces the output ----------------------------

struct EndRow {
  std::string name;
  std::string program;
  std::string input;
  std::string count;
  std::string console;  // standard output
  std::string errors;   // standard error
  int status;
  std::string output;   // OUT after the run; "{bulletin}" is korvelta's bulletin of the input into a new file
};

void PrintTo(const EndRow& row, std::ostream* out) { *out << row.name; }

const std::string LongRecord(300, 'x');

const EndRow EndRows[] = {
    {"korvelrv-normal-end", "korvelrv", "a\r\nb\r\nc\r\n", "", "", "", Fine, "c\r\nb\r\na\r\n"},
    {"korvelrv-record-limit", "korvelrv", "a\r\nb\r\nc\r\n", "2", "", "", Fine, "c\r\nb\r\n"},
    {"korvelrv-empty-input-leaves-an-empty-output", "korvelrv", "", "", "", "", Fine, ""},
    {"korvelrv-record-length-stop-keeps-the-lines-before-the-long-one", "korvelrv",
     "old\r\n" + LongRecord + "\r\nnewer\r\nnewest\r\n", "", "Maximum record-length of 255 exceeded.... ending\r\n",
     "korvelrv: IN: line longer than 254 bytes\n", RecordLengthStop, "newest\r\nnewer\r\n"},
    {"korvelta-normal-end", "korvelta", Reversed(std::string(SmallLog)), "10", "", "", Fine, "{bulletin}"},
};

class EndsAsItShould : public ::testing::TestWithParam<EndRow> {};

// The old output is replaced by a new file (another inode) holding exactly
// what the run wrote; nothing else is left in the directory.
TEST_P(EndsAsItShould, TheOutputIsReplacedByTheNewFile) {
  const EndRow& row = GetParam();
  ScratchDirectory dir;
  dir.Write("IN", row.input);
  dir.Write("OUT", OldOutput());
  const ino_t oldInode = EntryOf(dir.PathOf("OUT")).st_ino;
  const std::vector<std::string> arguments =
      row.count.empty() ? std::vector<std::string>{"IN", "OUT"} : std::vector<std::string>{"IN", "OUT", row.count};

  const ProgramResult result = RunProgramIn(dir.path(), row.program, arguments);

  EXPECT_EQ(result.output, row.console);
  EXPECT_EQ(result.errors, row.errors);
  EXPECT_EQ(result.status, row.status);
  const std::string expected = row.output == "{bulletin}" ? OutputOf(row.program, row.input, row.count) : row.output;
  EXPECT_EQ(dir.Read("OUT"), expected);
  EXPECT_NE(EntryOf(dir.PathOf("OUT")).st_ino, oldInode) << "the output was written in place";
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"IN", "OUT"}));
}

std::string RowName(const std::string& name) {
  std::string text = name;
  std::replace_if(text.begin(), text.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
  return text;
}

INSTANTIATE_TEST_SUITE_P(Runs, EndsAsItShould, ::testing::ValuesIn(EndRows),
                         [](const auto& info) { return RowName(info.param.name); });

// ---- A run that fails leaves the old output --------------------------------------

struct FailureRow {
  std::string name;
  std::string program;
  std::string input;  // "IN", a file holding InputFor(program), or "{unreadable}"
  std::string count;
  std::string message;
  std::string errors;  // standard error; {unreadable} stands for UnreadableFile()
  int status;
};

void PrintTo(const FailureRow& row, std::ostream* out) { *out << row.name; }

const FailureRow FailureRows[] = {
    {"korvelrv-count-overflows", "korvelrv", "IN", "40000", "Overflow",
     "korvelrv: 40000: number out of range\n", Overflow},
    {"korvelrv-count-is-not-a-number", "korvelrv", "IN", "1.5%", "Type mismatch",
     "korvelrv: 1.5%: type suffix does not fit the number\n", TypeMismatch},
    {"korvelta-count-overflows", "korvelta", "IN", "40000", "Overflow",
     "korvelta: 40000: number out of range\n", Overflow},
    {"korvelta-count-is-not-a-number", "korvelta", "IN", "1.5%", "Type mismatch",
     "korvelta: 1.5%: type suffix does not fit the number\n", TypeMismatch},
    {"korvelrv-input-read-fails", "korvelrv", "{unreadable}", "0", "Device I/O error",
     "korvelrv: {unreadable}: Input/output error\n", DeviceIOError},
    {"korvelta-input-read-fails", "korvelta", "{unreadable}", "10", "Device I/O error",
     "korvelta: {unreadable}: Input/output error\n", DeviceIOError},
};

class FailedRun : public ::testing::TestWithParam<FailureRow> {};

// After the fatal report an old output is the very file it was, byte for
// byte, and a new one is not made; nothing else is left in the directory.
TEST_P(FailedRun, LeavesTheOldOutputAndNothingBesideIt) {
  const FailureRow& row = GetParam();
  if (row.input == "{unreadable}") SKIP_WITHOUT_UNREADABLE_FILE();
  for (const bool outputExists : {true, false}) {
    SCOPED_TRACE(outputExists ? "the output exists" : "the output is new");
    ScratchDirectory dir;
    dir.Write("IN", InputFor(row.program, 3000));
    if (outputExists) dir.Write("OUT", OldOutput());
    const ino_t oldInode = outputExists ? EntryOf(dir.PathOf("OUT")).st_ino : 0;

    const ProgramResult result =
        RunProgramIn(dir.path(), row.program, {Substituted(row.input), "OUT", row.count});

    EXPECT_EQ(Masked(result.output), Report(row.message, row.program));
    EXPECT_EQ(result.errors, Substituted(row.errors));
    EXPECT_EQ(result.status, row.status);
    if (outputExists) {
      EXPECT_EQ(dir.Names(), (std::vector<std::string>{"IN", "OUT"}));
      EXPECT_TRUE(dir.Read("OUT") == OldOutput()) << "the old output was changed";
      EXPECT_EQ(EntryOf(dir.PathOf("OUT")).st_ino, oldInode);
    } else {
      EXPECT_EQ(dir.Names(), std::vector<std::string>{"IN"});
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Failures, FailedRun, ::testing::ValuesIn(FailureRows),
                         [](const auto& info) { return RowName(info.param.name); });

// ---- A full disk -----------------------------------------------------------------

// A run whose output does not fit on a small disk: it fills the disk while the
// run writes (the whole output is more than the program's buffer) or when the
// output is closed (it fits in the buffer).
struct FullDiskRow {
  std::string name;
  std::string program;
  int calls;
  std::string count;
  bool outgrowsBuffer;
  std::string errors;  // standard error
};

const FullDiskRow FullDiskRows[] = {
    {"korvelrv-fills-the-disk-at-closing", "korvelrv", 400, "0", false,
     "korvelrv: DISK/OUT: No space left on device\n"},
    {"korvelrv-fills-the-disk-while-writing", "korvelrv", 12000, "0", true,
     "korvelrv: DISK/OUT: No space left on device\n"},
    {"korvelta-fills-the-disk-at-closing", "korvelta", 400, "32000", false,
     "korvelta: DISK/OUT: No space left on device\n"},
    {"korvelta-fills-the-disk-while-writing", "korvelta", 6000, "32000", true,
     "korvelta: DISK/OUT: No space left on device\n"},
};

// What the row's program writes from its input into a file of its own, in
// `whole`, which must not fit on the disk.
void WholeOutputOf(const FullDiskRow& row, const std::string& input, std::string& whole) {
  whole = OutputOf(row.program, input, row.count);
  ASSERT_GT(whole.size(), SmallDiskBytes) << "the output must not fit on the disk";
  ASSERT_EQ(whole.size() > DiskBufferSize, row.outgrowsBuffer);
}

// "Disk full", and the disk holds the old output alone, byte for byte, or
// nothing when there was none.
TEST(FullDisk, TheOldOutputIsAllThatIsLeft) {
  SKIP_WITHOUT_SMALL_DISKS();
  const std::string old = "yesterday's output\r\n";
  for (const FullDiskRow& row : FullDiskRows) {
    for (const bool outputExists : {true, false}) {
      SCOPED_TRACE(row.name + (outputExists ? ", the output exists" : ", the output is new"));
      ScratchDirectory dir;
      const std::string input = InputFor(row.program, row.calls);
      dir.Write("INPUT", input);
      dir.Write("OLD", old);
      std::string whole;
      ASSERT_NO_FATAL_FAILURE(WholeOutputOf(row, input, whole));

      const ProgramResult result = RunOnSmallDisk(
          dir, {outputExists ? "cp OLD DISK/OUT" : "", false,
                ShellCommand({ProgramPath(row.program), "INPUT", "DISK/OUT", row.count})});
      ASSERT_NE(result.status, SetupFailed) << result.output;
      EXPECT_EQ(Masked(result.output), Report("Disk full", row.program));
      EXPECT_EQ(result.errors, row.errors);
      EXPECT_EQ(result.status, DiskFull);
      if (outputExists) {
        EXPECT_EQ(NamesIn(dir.PathOf("SAVED")), std::vector<std::string>{"OUT"});
        EXPECT_EQ(dir.Read("SAVED/OUT"), old);
      } else {
        EXPECT_EQ(NamesIn(dir.PathOf("SAVED")), std::vector<std::string>{});
      }
      EXPECT_TRUE(dir.Read("INPUT") == input) << "the input was changed";
    }
  }
}

// An output written in place (it has a second name) keeps what reached the
// full disk, and the input stays as it was.
TEST(FullDisk, TheOutputKeepsWhatReachedTheDisk) {
  SKIP_WITHOUT_SMALL_DISKS();
  for (const FullDiskRow& row : FullDiskRows) {
    SCOPED_TRACE(row.name);
    ScratchDirectory dir;
    const std::string input = InputFor(row.program, row.calls);
    dir.Write("INPUT", input);
    std::string whole;
    ASSERT_NO_FATAL_FAILURE(WholeOutputOf(row, input, whole));

    const ProgramResult full = RunOnSmallDisk(
        dir, {"echo yesterday > DISK/OUT && ln DISK/OUT DISK/SECOND", false,
              ShellCommand({ProgramPath(row.program), "INPUT", "DISK/OUT", row.count})});
    ASSERT_NE(full.status, SetupFailed) << full.output;
    EXPECT_EQ(Masked(full.output), Report("Disk full", ModuleOf(row.program)));
    EXPECT_EQ(full.errors, row.errors);
    EXPECT_EQ(full.status, DiskFull);
    const std::string kept = dir.Read("SAVED/OUT");
    EXPECT_FALSE(kept.empty()) << "nothing of what reached the disk was kept";
    EXPECT_LT(kept.size(), whole.size());
    EXPECT_EQ(kept, whole.substr(0, kept.size())) << "the output is not a prefix of the whole output";
    EXPECT_EQ(dir.Read("SAVED/SECOND"), kept) << "the second name shows another file";
    EXPECT_EQ(NamesIn(dir.PathOf("SAVED")), (std::vector<std::string>{"OUT", "SECOND"}));
    EXPECT_EQ(dir.Read("INPUT"), input);
  }
}

// ---- Signals at random moments -------------------------------------------------

// A log of many copies of one caller log: korvelrv's output is the copies of
// its reversal.
constexpr int ChunkCalls = 100'000;  // about 10.8 MB a copy
#ifdef KORVEL_SANITIZER_BUILD
constexpr int Copies = 2;
#else
constexpr int Copies = 20;  // about 216 MB
#endif

void WriteCopies(const std::string& path, const std::string& chunk, int copies) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  for (int copy = 0; copy < copies; ++copy) file.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
}

// Whether a file holds exactly `copies` copies of `chunk`, read a copy at a time.
bool HoldsCopies(const std::string& path, const std::string& chunk, int copies) {
  std::ifstream file(path, std::ios::binary);
  std::string piece(chunk.size(), '\0');
  for (int copy = 0; copy < copies; ++copy) {
    if (!file.read(piece.data(), static_cast<std::streamsize>(piece.size())) || piece != chunk) return false;
  }
  return file.peek() == std::char_traits<char>::eof();
}

// korvelrv overwrites a large output and is ended by SIGKILL or SIGTERM after
// a random delay, up to the length of a whole run. Each time the output is the
// old file byte for byte, or (a run that got to its end first) the whole new
// one, and nothing else is left in the directory.
TEST(Signal, ARunEndedAtAnyMomentLeavesTheOldOutputOrTheWholeNewOne) {
  RunWithoutLeakCheckAtExit();
  constexpr int RunsPerSignal = 20;
  const std::uint32_t seed = SignalSeed();
  SCOPED_TRACE("seed " + std::to_string(seed) + " (KORVEL_SIGNAL_SEED=" + std::to_string(seed) + " replays it)");
  ScratchDirectory dir;
  const std::string chunk = CallerLog(ChunkCalls);
  const std::string reversedChunk = Reversed(chunk);
  WriteCopies(dir.PathOf("LOG"), chunk, Copies);
  const std::string old = "yesterday's output\r\n";

  const auto start = Clock::now();
  const ProgramResult whole = RunProgramIn(dir.path(), "korvelrv", {"LOG", "OUT"});
  const auto runTime = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
  ASSERT_EQ(whole.status, Fine) << whole.output;
  ASSERT_TRUE(HoldsCopies(dir.PathOf("OUT"), reversedChunk, Copies)) << "the whole run wrote a wrong output";

  std::mt19937 moments(seed);
  std::uniform_int_distribution<std::int64_t> delays(0, runTime.count());
  int oldKept = 0;
  for (const int signal : {SIGKILL, SIGTERM}) {
    for (int run = 0; run < RunsPerSignal && !HasFailure(); ++run) {
      const std::chrono::microseconds delay(delays(moments));
      SCOPED_TRACE(std::string(strsignal(signal)) + " after " + std::to_string(delay.count()) + " us of a " +
                   std::to_string(runTime.count()) + " us run");
      dir.Write("OUT", old);
      ProgramRun running(dir.path(), {ProgramPath("korvelrv"), "LOG", "OUT"});
      std::this_thread::sleep_for(delay);
      kill(running.pid(), signal);
      const ProgramResult result = running.Finish();

      EXPECT_EQ(result.errors, "");
      EXPECT_EQ(dir.Names(), (std::vector<std::string>{"LOG", "OUT"}));
      if (result.signal == signal && fs::file_size(dir.PathOf("OUT")) == old.size()) {
        EXPECT_EQ(dir.Read("OUT"), old);
        ++oldKept;
        continue;
      }
      EXPECT_TRUE(result.signal == signal || result.status == Fine)
          << "status " << result.status << ", signal " << result.signal << ": " << result.output;
      EXPECT_TRUE(HoldsCopies(dir.PathOf("OUT"), reversedChunk, Copies))
          << "the output is neither the old one nor the whole new one (" << fs::file_size(dir.PathOf("OUT"))
          << " bytes)";
    }
  }
  EXPECT_GT(oldKept, 0) << "no signal came in the middle of a run";
}

// ---- A reader during rewrites ---------------------------------------------------

// Counts of a reader's looks at a file.
struct Looks {
  long first = 0;   // reads that found exactly the first content
  long second = 0;  // ... the second
  long others = 0;  // reads that found anything else, or no file
};

// Reads the whole file at `path` over and over, without a lock, until told to
// stop, and counts what it found.
Looks ReadUntilStopped(const std::string& path, const std::string& first, const std::string& second,
                       const std::atomic<bool>& stop) {
  Looks looks;
  std::string bytes;
  bytes.reserve(std::max(first.size(), second.size()) + 65536);
  char chunk[65536];
  while (!stop.load()) {
    bytes.clear();
    const int handle = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (handle < 0) {
      ++looks.others;
      continue;
    }
    ssize_t got;
    while ((got = read(handle, chunk, sizeof chunk)) > 0) bytes.append(chunk, static_cast<std::size_t>(got));
    close(handle);
    if (got < 0) ++looks.others;
    else if (bytes == first) ++looks.first;
    else if (bytes == second) ++looks.second;
    else ++looks.others;
  }
  return looks;
}

class RewrittenWhileRead : public ::testing::TestWithParam<std::string> {};

// Runs write the output again and again, from one input and then from
// another, for a few seconds, while a reader reads it in a loop: every read
// finds exactly one of the two outputs. Both outputs are larger than the
// program's buffer, so a file written in place would be seen cut or empty.
TEST_P(RewrittenWhileRead, EveryReadFindsAWholeOutput) {
  constexpr auto Rewriting = std::chrono::seconds(4);
  const std::string& program = GetParam();
  const std::string count = program == "korvelrv" ? "0" : "32000";
  ScratchDirectory dir;
  dir.Write("FIRST", InputFor(program, 4000));
  dir.Write("SECOND", InputFor(program, 6000));
  const std::string first = OutputOf(program, dir.Read("FIRST"), count);
  const std::string second = OutputOf(program, dir.Read("SECOND"), count);
  ASSERT_GT(first.size(), DiskBufferSize);
  ASSERT_GT(second.size(), DiskBufferSize);
  dir.Write("OUT", first);

  std::atomic<bool> stop{false};
  Looks looks;
  std::thread reader([&] { looks = ReadUntilStopped(dir.PathOf("OUT"), first, second, stop); });
  int runs = 0;
  for (const auto end = Clock::now() + Rewriting; Clock::now() < end && !HasFailure(); ++runs) {
    const ProgramResult result = RunProgramIn(dir.path(), program, {runs % 2 == 0 ? "SECOND" : "FIRST", "OUT", count});
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(result.errors, "");
    EXPECT_EQ(result.status, Fine);
  }
  stop = true;
  reader.join();
  RecordProperty("runs", runs);
  RecordProperty("reads", static_cast<int>(looks.first + looks.second + looks.others));

  EXPECT_EQ(looks.others, 0) << "reads that found neither output, of " << looks.first + looks.second + looks.others;
  EXPECT_GT(looks.first, 0);
  EXPECT_GT(looks.second, 0);
  EXPECT_GT(looks.first + looks.second, 1000) << "too few reads to tell";
  EXPECT_GT(runs, 10);
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"FIRST", "OUT", "SECOND"}));
}

INSTANTIATE_TEST_SUITE_P(Programs, RewrittenWhileRead, ::testing::Values("korvelrv", "korvelta"),
                         [](const auto& info) { return info.param; });

// ---- What the new file keeps of the old one ----------------------------------

constexpr uid_t TheRunner = static_cast<uid_t>(-1);  // in a row: the user the tests run as

struct AttributeRow {
  std::string name;
  bool outputExists;
  mode_t mode;  // of the old output
  uid_t owner;
  gid_t group;
  mode_t umask;
  bool asNobody;  // the run is nobody's (a member of "users"), the directory too
  mode_t expectedMode;
  uid_t expectedOwner;
  gid_t expectedGroup;
};

void PrintTo(const AttributeRow& row, std::ostream* out) { *out << row.name; }

const AttributeRow AttributeRows[] = {
    {"mode-0640-kept", true, 0640, TheRunner, TheRunner, 022, false, 0640, TheRunner, TheRunner},
    {"mode-0604-kept", true, 0604, TheRunner, TheRunner, 022, false, 0604, TheRunner, TheRunner},
    {"mode-0755-kept-whatever-the-umask", true, 0755, TheRunner, TheRunner, 077, false, 0755, TheRunner, TheRunner},
    {"mode-0600-kept-under-umask-0", true, 0600, TheRunner, TheRunner, 0, false, 0600, TheRunner, TheRunner},
    {"owner-and-group-nobody-kept-by-root", true, 0644, Nobody, NoGroup, 022, false, 0644, Nobody, NoGroup},
    {"other-owner-and-group-kept-by-root", true, 0640, 1234, 5678, 022, false, 0640, 1234, 5678},
    {"group-of-the-user-kept", true, 0664, Nobody, UsersGroup, 022, true, 0664, Nobody, UsersGroup},
    {"new-output-under-umask-022", false, 0, 0, 0, 022, false, 0644, TheRunner, TheRunner},
    {"new-output-under-umask-077", false, 0, 0, 0, 077, false, 0600, TheRunner, TheRunner},
    {"new-output-under-umask-0", false, 0, 0, 0, 0, false, 0666, TheRunner, TheRunner},
    {"new-output-of-nobody", false, 0, 0, 0, 022, true, 0644, Nobody, NoGroup},
};

class Attributes : public ::testing::TestWithParam<AttributeRow> {};

uid_t Owner(uid_t owner) { return owner == TheRunner ? geteuid() : owner; }
gid_t Group(gid_t group) { return group == TheRunner ? getegid() : group; }

// The output in D is replaced (a new inode) with its permission bits, owner
// and group; a new output gets 0666 less the umask and the user's own.
TEST_P(Attributes, TheNewFileKeepsWhatTheOldOneHad) {
  const AttributeRow& row = GetParam();
  const bool needsRoot = row.asNobody || (row.outputExists && (row.owner != TheRunner || row.group != TheRunner));
  if (needsRoot) SKIP_UNLESS_ROOT("the file belongs to another user or the run is nobody's");
  ScratchDirectory dir;
  OpenToEveryone(dir);
  dir.Write("IN", std::string(SmallLog));
  fs::create_directory(dir.PathOf("D"));
  if (row.asNobody) {
    ASSERT_EQ(chown(dir.PathOf("D").c_str(), Nobody, NoGroup), 0);
  }
  const std::string out = dir.PathOf("D/OUT");
  ino_t oldInode = 0;
  if (row.outputExists) {
    WriteFile(out, OldOutput());
    ASSERT_EQ(chown(out.c_str(), Owner(row.owner), Group(row.group)), 0);
    ASSERT_EQ(chmod(out.c_str(), row.mode), 0);
    oldInode = EntryOf(out).st_ino;
  }
  RunSettings settings;
  settings.inChild = [&row] {
    umask(row.umask);
    return !row.asNobody || DropToNobody();
  };
  const ProgramsForEveryone programs;

  const ProgramResult result = RunCommandIn(dir.path(), {programs.PathOf("korvelrv"), "IN", "D/OUT"}, settings);

  EXPECT_EQ(result.output, "");
  EXPECT_EQ(result.errors, "");
  EXPECT_EQ(result.status, Fine);
  EXPECT_EQ(ReadFileBytes(out), Reversed(std::string(SmallLog)));
  const struct stat after = EntryOf(out);
  EXPECT_EQ(after.st_mode & 07777, row.expectedMode) << std::oct << (after.st_mode & 07777);
  EXPECT_EQ(after.st_uid, Owner(row.expectedOwner));
  EXPECT_EQ(after.st_gid, Group(row.expectedGroup));
  if (row.outputExists) {
    EXPECT_NE(after.st_ino, oldInode) << "the output was written in place";
  }
  EXPECT_EQ(NamesIn(dir.PathOf("D")), std::vector<std::string>{"OUT"});
}

INSTANTIATE_TEST_SUITE_P(Outputs, Attributes, ::testing::ValuesIn(AttributeRows),
                         [](const auto& info) { return RowName(info.param.name); });

// ---- Symbolic links ----------------------------------------------------------

// A link as the output stays the link it was; the file it names (through a
// chain of links, in another directory) is replaced, keeping its mode, or
// created when it is not there. Nothing else is left in either directory.
TEST(SymbolicLink, TheLinkStaysAndTheFileItNamesIsReplaced) {
  struct Row {
    std::string name;
    std::vector<std::pair<std::string, std::string>> links;  // name, target, made in this order
    std::string output;                                      // the word given
    std::string file;                                        // the file replaced or created
    bool fileExists;
  };
  const Row rows[] = {
      {"link-to-a-file", {{"A/LINK", "TARGET"}}, "A/LINK", "A/TARGET", true},
      {"link-to-a-file-in-another-directory", {{"A/LINK", "../B/TARGET"}}, "A/LINK", "B/TARGET", true},
      {"chain-of-links", {{"B/SECOND", "TARGET"}, {"A/LINK", "../B/SECOND"}}, "A/LINK", "B/TARGET", true},
      {"link-named-in-other-case", {{"A/LINK", "TARGET"}}, "a/link", "A/TARGET", true},
      {"dangling-link-creates-its-file", {{"A/LINK", "../B/NEW"}}, "A/LINK", "B/NEW", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ScratchDirectory dir;
    dir.Write("IN", std::string(SmallLog));
    fs::create_directory(dir.PathOf("A"));
    fs::create_directory(dir.PathOf("B"));
    ino_t oldInode = 0;
    if (row.fileExists) {
      dir.Write(row.file, OldOutput());
      ASSERT_EQ(chmod(dir.PathOf(row.file).c_str(), 0640), 0);
      oldInode = EntryOf(dir.PathOf(row.file)).st_ino;
    }
    for (const auto& [name, target] : row.links) fs::create_symlink(target, dir.PathOf(name));
    const std::vector<std::vector<std::string>> before{NamesIn(dir.PathOf("A")), NamesIn(dir.PathOf("B"))};
    RunSettings settings;
    settings.inChild = [] {
      umask(022);
      return true;
    };

    const ProgramResult result = RunProgramIn(dir.path(), "korvelrv", {"IN", row.output}, settings);

    EXPECT_EQ(result.output, "");
    EXPECT_EQ(result.errors, "");
    EXPECT_EQ(result.status, Fine);
    for (const auto& [name, target] : row.links) {
      EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir.PathOf(name)))) << name << " is no longer a link";
      EXPECT_EQ(fs::read_symlink(dir.PathOf(name)), target);
    }
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir.PathOf(row.file))));
    EXPECT_EQ(dir.Read(row.file), Reversed(std::string(SmallLog)));
    EXPECT_EQ(EntryOf(dir.PathOf(row.file)).st_mode & 07777, row.fileExists ? 0640u : 0644u);
    if (row.fileExists) {
      EXPECT_NE(EntryOf(dir.PathOf(row.file)).st_ino, oldInode) << "the file was written in place";
    }
    std::vector<std::vector<std::string>> expected = before;
    if (!row.fileExists) {
      std::vector<std::string>& names = expected[row.file.starts_with("A/") ? 0 : 1];
      names.push_back(fs::path(row.file).filename());
      std::sort(names.begin(), names.end());
    }
    EXPECT_EQ(NamesIn(dir.PathOf("A")), expected[0]);
    EXPECT_EQ(NamesIn(dir.PathOf("B")), expected[1]);
  }
}

// ---- Outputs written in place -------------------------------------------------

// A file with a second name is written in place: both names show the new
// output, and it is still the same file.
TEST(InPlace, AHardLinkedOutputIsWrittenInPlace) {
  for (const std::string program : {"korvelrv", "korvelta"}) {
    SCOPED_TRACE(program);
    ScratchDirectory dir;
    const std::string input = InputFor(program, 3000);
    dir.Write("IN", input);
    dir.Write("OUT", OldOutput());
    fs::create_hard_link(dir.PathOf("OUT"), dir.PathOf("ALIAS"));
    const ino_t inode = EntryOf(dir.PathOf("OUT")).st_ino;

    const ProgramResult result = RunProgramIn(dir.path(), program, {"IN", "OUT", "32000"});

    EXPECT_EQ(result.output, "");
    EXPECT_EQ(result.errors, "");
    EXPECT_EQ(result.status, Fine);
    const std::string expected = OutputOf(program, input, "32000");
    EXPECT_TRUE(dir.Read("OUT") == expected) << "OUT is not the new output";
    EXPECT_TRUE(dir.Read("ALIAS") == expected) << "ALIAS is not the new output";
    EXPECT_EQ(EntryOf(dir.PathOf("OUT")).st_ino, inode);
    EXPECT_EQ(EntryOf(dir.PathOf("ALIAS")).st_ino, inode);
    EXPECT_EQ(EntryOf(dir.PathOf("OUT")).st_nlink, 2u);
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"ALIAS", "IN", "OUT"}));
  }
}

// A writable file in a directory where nobody may not create files (0555) is
// written in place by nobody's run.
TEST(InPlace, AFileInADirectoryClosedToNewFilesIsWrittenInPlace) {
  SKIP_UNLESS_ROOT("the run is nobody's, in a directory of root's");
  ScratchDirectory dir;
  OpenToEveryone(dir);
  dir.Write("IN", std::string(SmallLog));
  fs::create_directory(dir.PathOf("D"));
  dir.Write("D/OUT", OldOutput());
  ASSERT_EQ(chown(dir.PathOf("D/OUT").c_str(), Nobody, NoGroup), 0);
  ASSERT_EQ(chmod(dir.PathOf("D").c_str(), 0555), 0);
  const ino_t inode = EntryOf(dir.PathOf("D/OUT")).st_ino;
  RunSettings settings;
  settings.inChild = DropToNobody;
  const ProgramsForEveryone programs;

  const ProgramResult result = RunCommandIn(dir.path(), {programs.PathOf("korvelrv"), "IN", "D/OUT"}, settings);
  chmod(dir.PathOf("D").c_str(), 0755);

  EXPECT_EQ(result.output, "");
  EXPECT_EQ(result.errors, "");
  EXPECT_EQ(result.status, Fine);
  EXPECT_EQ(dir.Read("D/OUT"), Reversed(std::string(SmallLog)));
  EXPECT_EQ(EntryOf(dir.PathOf("D/OUT")).st_ino, inode);
  EXPECT_EQ(NamesIn(dir.PathOf("D")), std::vector<std::string>{"OUT"});
}

// A file the user may not write is refused as it would be in place, although
// the directory would let a replacement be renamed over it.
TEST(ReadOnlyOutput, AFileTheUserMayNotWriteIsRefusedAndKept) {
  SKIP_UNLESS_ROOT("the run is nobody's, in a directory of nobody's");
  ScratchDirectory dir;
  OpenToEveryone(dir);
  dir.Write("IN", std::string(SmallLog));
  fs::create_directory(dir.PathOf("D"));
  dir.Write("D/OUT", OldOutput());
  for (const std::string& path : {dir.PathOf("D"), dir.PathOf("D/OUT")}) {
    ASSERT_EQ(chown(path.c_str(), Nobody, NoGroup), 0);
  }
  ASSERT_EQ(chmod(dir.PathOf("D/OUT").c_str(), 0444), 0);
  const ino_t inode = EntryOf(dir.PathOf("D/OUT")).st_ino;
  RunSettings settings;
  settings.inChild = DropToNobody;
  const ProgramsForEveryone programs;

  for (const std::string program : {"korvelrv", "korvelta"}) {
    SCOPED_TRACE(program);
    const ProgramResult result = RunCommandIn(dir.path(), {programs.PathOf(program), "IN", "D/OUT"}, settings);
    EXPECT_EQ(Masked(result.output), Report("Path/File access error", program));
    EXPECT_EQ(result.errors, program + ": D/OUT: Permission denied\n");
    EXPECT_EQ(result.status, PathFileAccessError);
    EXPECT_EQ(dir.Read("D/OUT"), OldOutput());
    EXPECT_EQ(EntryOf(dir.PathOf("D/OUT")).st_ino, inode);
    EXPECT_EQ(NamesIn(dir.PathOf("D")), std::vector<std::string>{"OUT"});
  }
}

// An output written in place keeps what the run printed before it failed:
// korvelta's title and heading, printed before the read of its input fails.
// The same run into an output it replaces leaves the old bulletin.
TEST(InPlace, WhatWasPrintedBeforeAFailureIsKept) {
  SKIP_WITHOUT_UNREADABLE_FILE();
  const std::string title = OutputOf("korvelta", "", "10");
  ASSERT_FALSE(title.empty());
  struct Row {
    std::string name;
    bool hardLinked;
    std::string output;  // OUT after the run
  };
  const Row rows[] = {
      {"hard-linked-output-keeps-the-title", true, title},
      {"replaced-output-keeps-the-old-bulletin", false, OldOutput()},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ScratchDirectory dir;
    dir.Write("OUT", OldOutput());
    if (row.hardLinked) fs::create_hard_link(dir.PathOf("OUT"), dir.PathOf("ALIAS"));
    const ProgramResult result = RunProgramIn(dir.path(), "korvelta", {UnreadableFile(), "OUT", "10"});
    EXPECT_EQ(Masked(result.output), Report("Device I/O error", "korvelta"));
    EXPECT_EQ(result.errors, "korvelta: " + UnreadableFile() + ": Input/output error\n");
    EXPECT_EQ(result.status, DeviceIOError);
    EXPECT_TRUE(dir.Read("OUT") == row.output) << "OUT holds " << dir.Read("OUT").size() << " bytes";
    EXPECT_EQ(dir.Names(), row.hardLinked ? (std::vector<std::string>{"ALIAS", "OUT"}) : std::vector<std::string>{"OUT"});
  }
}

// A device, a FIFO with a reader and standard output take the output as
// before; nothing is made beside them.
TEST(InPlace, DevicesFifosAndStandardOutputTakeTheOutput) {
  for (const std::string program : {"korvelrv", "korvelta"}) {
    const std::string input = InputFor(program, 20);
    const std::string expected = OutputOf(program, input, "10");
    for (const std::string output : {"/dev/null", "FIFO", "/dev/stdout"}) {
      SCOPED_TRACE(program + " into " + output);
      ScratchDirectory dir;
      dir.Write("IN", input);
      ASSERT_EQ(mkfifo(dir.PathOf("FIFO").c_str(), 0644), 0);
      // Opened without waiting, so that the run's open for writing finds a reader.
      const int reader = open(dir.PathOf("FIFO").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      ASSERT_GE(reader, 0);

      const ProgramResult result = RunProgramIn(dir.path(), program, {"IN", output, "10"});

      std::string received(expected.size() + 1, '\0');
      const ssize_t got = read(reader, received.data(), received.size());
      close(reader);
      received.resize(static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
      EXPECT_EQ(result.status, Fine) << result.output;
      EXPECT_EQ(result.output, output == "/dev/stdout" ? expected : "");
      EXPECT_EQ(result.errors, "");
      EXPECT_EQ(received, output == "FIFO" ? expected : "");
      EXPECT_EQ(dir.Names(), (std::vector<std::string>{"FIFO", "IN"}));
    }
  }
}

// ---- The input as the output ---------------------------------------------------

// The input named as the output under another name: "File already open"
// before anything is written; the input is the same file with the same bytes,
// and nothing is left beside it.
TEST(SameFile, TheInputUnderAnotherNameIsRefused) {
  struct Row {
    std::string name;
    std::string program;
    std::string output;
    enum { None, Hard, Symbolic, Chain } alias;  // how ALIAS names the input
    std::string errors;                          // standard error
  };
  const Row rows[] = {
      {"korvelrv-output-in-other-case", "korvelrv", "callers.in", Row::None,
       "korvelrv: callers.in: input and output are the same file\n"},
      {"korvelrv-output-is-a-link-to-a-link-to-the-input", "korvelrv", "ALIAS", Row::Chain,
       "korvelrv: ALIAS: input and output are the same file\n"},
      {"korvelta-output-in-other-case", "korvelta", "callers.in", Row::None,
       "korvelta: callers.in: input and output are the same file\n"},
      {"korvelta-output-is-a-hard-link-to-the-input", "korvelta", "ALIAS", Row::Hard,
       "korvelta: ALIAS: input and output are the same file\n"},
      {"korvelta-output-is-a-symbolic-link-to-the-input", "korvelta", "ALIAS", Row::Symbolic,
       "korvelta: ALIAS: input and output are the same file\n"},
      {"korvelta-output-is-a-link-to-a-link-to-the-input", "korvelta", "ALIAS", Row::Chain,
       "korvelta: ALIAS: input and output are the same file\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ScratchDirectory dir;
    const std::string input = InputFor(row.program, 3000);
    dir.Write("CALLERS.IN", input);
    switch (row.alias) {
      case Row::None: break;
      case Row::Hard: fs::create_hard_link(dir.PathOf("CALLERS.IN"), dir.PathOf("ALIAS")); break;
      case Row::Symbolic: fs::create_symlink("CALLERS.IN", dir.PathOf("ALIAS")); break;
      case Row::Chain:
        fs::create_symlink("CALLERS.IN", dir.PathOf("MIDDLE"));
        fs::create_symlink("MIDDLE", dir.PathOf("ALIAS"));
        break;
    }
    const std::vector<std::string> before = dir.Names();
    const ino_t inode = EntryOf(dir.PathOf("CALLERS.IN")).st_ino;

    const ProgramResult result = RunProgramIn(dir.path(), row.program, {"CALLERS.IN", row.output, "10"});

    EXPECT_EQ(Masked(result.output), Report("File already open", row.program));
    EXPECT_EQ(result.errors, row.errors);
    EXPECT_EQ(result.status, FileAlreadyOpen);
    EXPECT_TRUE(dir.Read("CALLERS.IN") == input) << "the input was changed";
    EXPECT_EQ(EntryOf(dir.PathOf("CALLERS.IN")).st_ino, inode);
    EXPECT_EQ(dir.Names(), before);
  }
}

// Two files whose names differ only in case are two files: the one named
// exactly is the output, the other is the input and stays as it was.
TEST(SameFile, NamesThatDifferOnlyInCaseAreTwoFiles) {
  for (const std::string program : {"korvelrv", "korvelta"}) {
    SCOPED_TRACE(program);
    ScratchDirectory dir;
    const std::string input = InputFor(program, 20);
    dir.Write("CALLERS.LOG", input);
    dir.Write("callers.log", OldOutput());
    const ProgramResult result = RunProgramIn(dir.path(), program, {"CALLERS.LOG", "callers.log", "10"});
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(result.errors, "");
    EXPECT_EQ(result.status, Fine);
    EXPECT_EQ(dir.Read("callers.log"), OutputOf(program, input, "10"));
    EXPECT_EQ(dir.Read("CALLERS.LOG"), input);
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"CALLERS.LOG", "callers.log"}));
  }
}

// ---- Files planted in a sticky directory ------------------------------------

// A directory like /tmp (mode 1777) where someone else has put the output's
// name first: an existing file, FIFO or link owned neither by the user nor by
// the directory's owner is refused with "Permission denied", and neither it
// nor the file a link names is touched. What the user owns, what the
// directory's owner owns, a directory without the sticky bit and a new name
// are written as anywhere else. The runs are root's, the planter nobody.
TEST(PlantedFile, AnotherUsersFileInAStickyDirectoryIsRefused) {
  SKIP_UNLESS_ROOT("the files are planted by another user");
  enum Kind { File, Fifo, Link, Missing };
  struct Row {
    std::string name;
    std::string program;
    Kind kind;
    uid_t planter;           // owner of the entry OUT
    mode_t directoryMode;
    uid_t directoryOwner;
    bool refused;
    std::string errors;  // standard error
  };
  const std::string rvRefused = "korvelrv: SHARED/OUT: another user's file in a shared directory\n";
  const std::string taRefused = "korvelta: SHARED/OUT: another user's file in a shared directory\n";
  const Row rows[] = {
      {"korvelrv-planted-file", "korvelrv", File, Nobody, 01777, 0, true, rvRefused},
      {"korvelta-planted-file", "korvelta", File, Nobody, 01777, 0, true, taRefused},
      {"korvelrv-planted-fifo", "korvelrv", Fifo, Nobody, 01777, 0, true, rvRefused},
      {"korvelrv-planted-link", "korvelrv", Link, Nobody, 01777, 0, true, rvRefused},
      {"korvelta-planted-link", "korvelta", Link, Nobody, 01777, 0, true, taRefused},
      {"own-file-in-a-sticky-directory", "korvelrv", File, 0, 01777, 0, false, ""},
      {"own-link-in-a-sticky-directory", "korvelrv", Link, 0, 01777, 0, false, ""},
      {"file-of-the-directorys-owner", "korvelrv", File, Nobody, 01777, Nobody, false, ""},
      {"link-of-the-directorys-owner", "korvelrv", Link, Nobody, 01777, Nobody, false, ""},
      {"other-users-file-without-the-sticky-bit", "korvelrv", File, Nobody, 0777, 0, false, ""},
      {"new-name-in-a-sticky-directory", "korvelrv", Missing, 0, 01777, 0, false, ""},
  };
  const std::string planted = "planted\r\n";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ScratchDirectory dir;
    const std::string input = InputFor(row.program, 20);
    const std::string output = OutputOf(row.program, input, "10");
    dir.Write("IN", input);
    dir.Write("VICTIM", planted);  // the file a link names, outside the shared directory
    const std::string shared = dir.PathOf("SHARED");
    const std::string out = shared + "/OUT";
    fs::create_directory(shared);
    ASSERT_EQ(chown(shared.c_str(), row.directoryOwner, row.directoryOwner == 0 ? 0 : NoGroup), 0);
    ASSERT_EQ(chmod(shared.c_str(), row.directoryMode), 0);
    switch (row.kind) {
      case File: WriteFile(out, planted); break;
      case Fifo: ASSERT_EQ(mkfifo(out.c_str(), 0666), 0); break;
      case Link: fs::create_symlink(dir.PathOf("VICTIM"), out); break;
      case Missing: break;
    }
    if (row.kind != Missing) {
      ASSERT_EQ(lchown(out.c_str(), row.planter, row.planter == 0 ? 0 : NoGroup), 0);
    }
    const int reader = row.kind == Fifo ? open(out.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
    struct stat before {};
    if (row.kind != Missing) before = EntryOf(out);

    const ProgramResult result = RunProgramIn(dir.path(), row.program, {"IN", "SHARED/OUT", "10"});

    std::string received(output.size() + 1, '\0');
    if (reader >= 0) {
      const ssize_t got = read(reader, received.data(), received.size());
      received.resize(static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
      close(reader);
    }
    const std::string& touched = row.kind == Link ? dir.PathOf("VICTIM") : out;  // what the run writes or leaves
    EXPECT_EQ(result.errors, row.errors);
    if (row.refused) {
      EXPECT_EQ(Masked(result.output), Report("Permission denied", row.program));
      EXPECT_EQ(result.status, PermissionDenied);
      if (row.kind == Fifo) {
        EXPECT_EQ(received, "") << "the run wrote into the planted FIFO";
      } else {
        EXPECT_EQ(ReadFileBytes(touched), planted);
      }
      const struct stat after = EntryOf(out);
      EXPECT_EQ(after.st_ino, before.st_ino);
      EXPECT_EQ(after.st_uid, before.st_uid);
    } else {
      EXPECT_EQ(result.output, "");
      EXPECT_EQ(result.status, Fine);
      EXPECT_EQ(ReadFileBytes(touched), output);
      if (row.kind == Link) {
        EXPECT_TRUE(fs::is_symlink(fs::symlink_status(out)));
      }
      if (row.kind == File) {
        EXPECT_EQ(EntryOf(out).st_uid, row.planter) << "the replaced file lost its owner";
      }
    }
    EXPECT_EQ(NamesIn(shared), row.kind == Missing && row.refused ? std::vector<std::string>{}
                                                                  : std::vector<std::string>{"OUT"});
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"IN", "SHARED", "VICTIM"}));
    if (row.kind != Link) {
      EXPECT_EQ(dir.Read("VICTIM"), planted);
    }
  }
}

// ---- A signal during the key wait --------------------------------------------

class SignalDuringKeyWait : public ::testing::TestWithParam<int> {};

// korvelrv with its standard streams on a pseudo-terminal, its controlling
// terminal: a person is watching, so after its report it waits for a key. The
// wait switches echo and canonical mode off. A signal that ends the run
// meanwhile first gives the terminal its modes back as the run found them,
// then ends the run as that signal does.
TEST_P(SignalDuringKeyWait, GivesTheTerminalBackAndEndsTheRunBySignal) {
  const int signal = GetParam();
  ControllingTerminal terminal;
  SKIP_WITHOUT_CONTROLLING_TERMINAL(terminal);
  ScratchDirectory dir;
  const termios before = terminal.Modes();
  ASSERT_TRUE(before.c_lflag & ICANON);
  ASSERT_TRUE(before.c_lflag & ECHO);

  terminal.Start(dir.path(), "korvelrv", {"MISSING.LOG", "OUT"});
  ASSERT_TRUE(terminal.ShowUntil(KeyPrompt) && terminal.WaitsForKey())
      << "no key wait; the terminal shows:\n" << terminal.Shown();
  ASSERT_FALSE(terminal.Modes().c_lflag & ICANON) << "the wait did not change the terminal's modes";
  kill(terminal.pid(), signal);
  const int status = terminal.Finish();

  ASSERT_NE(terminal.EndingSignal(), 0) << "the run exited with " << status << " instead of being ended by "
                                        << strsignal(signal);
  EXPECT_EQ(terminal.EndingSignal(), signal);
  const termios after = terminal.Modes();
  EXPECT_EQ(after.c_lflag, before.c_lflag) << "echo and canonical mode were not given back";
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  EXPECT_EQ(after.c_cc[VMIN], before.c_cc[VMIN]);
  EXPECT_EQ(after.c_cc[VTIME], before.c_cc[VTIME]);
  EXPECT_EQ(dir.Names(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalDuringKeyWait, ::testing::Values(SIGINT, SIGTERM, SIGHUP, SIGQUIT),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

}  // namespace
