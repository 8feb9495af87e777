// An output replaced whole wherever it lies and however the run meets its
// machine, on the built programs and real files:
//
//   condition                                    what the run leaves
//   too few descriptors for the replacement      "Too many files", the old output
//   a link planted as a directory on the way     "Permission denied", nothing made
//     in a sticky world-writable directory         where the link leads
//   a file system without unnamed files          the hidden name path: a hidden
//     (exFAT through FUSE, or O_TMPFILE refused)   name that a signal removes and
//                                                  the next run cleans up after a
//                                                  kill; a live run's is left alone
//   a kill between the link and the rename       after the next run, the output alone
//   a rename that fails                          the report, nothing beside the output
//   set-id and sticky bits, an ACL, attributes   kept as the file had them, or the
//                                                  file written in place
//   signals the caller ignored (nohup)           still ignored
//   /dev/stdout, "-" opened for appending        written in place, not cut
//   $TMPDIR empty, missing or a file             unset; "Path not found" naming it
//   an input that shrinks while read             the line on standard error says so
//   a name with DEL                              shown as "?" on standard error
//
// Permission bits do not stop root: where they matter a run by root drops to
// nobody, running copies of the programs that nobody can reach.
#include <fcntl.h>
#include <grp.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stddef.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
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
#include "tests/exfat_image.h"
#include "tests/program_runner.h"
#include "tests/reports.h"
#include "tests/test_support.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;


// ---- Runs with their standard error ------------------------------------------

struct Captured {
  ProgramResult result;
  std::string errors;  // all that standard error received
};

// Runs a command in `directory` with standard error into a file of its own,
// outside that directory, so that the directory holds only what the run made.
Captured RunCapturing(const std::string& directory, const std::vector<std::string>& command, RunSettings settings = {}) {
  const ScratchDirectory errorsDir;
  const std::string errors = errorsDir.PathOf("stderr");
  const std::function<bool()> before = settings.inChild;
  settings.inChild = [errors, before] {
    const int file = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    return file >= 0 && dup2(file, STDERR_FILENO) >= 0 && (!before || before());
  };
  Captured captured{RunCommandIn(directory, command, std::move(settings)), ""};
  captured.errors = ReadFileBytes(errors);
  return captured;
}

Captured RunCapturing(const std::string& directory, const std::string& program,
                      const std::vector<std::string>& arguments, RunSettings settings = {}) {
  std::vector<std::string> command{ProgramPath(program)};
  command.insert(command.end(), arguments.begin(), arguments.end());
  return RunCapturing(directory, command, std::move(settings));
}

// ---- A system that refuses unnamed files -------------------------------------

// In the child: every open with O_TMPFILE fails with EOPNOTSUPP from here on,
// as on a file system without unnamed files, through a seccomp filter that the
// program inherits. False where the filter cannot be set.
bool RefuseUnnamedFiles() {
#if defined(__x86_64__)
  constexpr std::uint32_t Architecture = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
  constexpr std::uint32_t Architecture = AUDIT_ARCH_AARCH64;
#else
  return false;
#endif
  // O_TMPFILE without O_DIRECTORY, which it includes: the bit of its own.
  constexpr std::uint32_t UnnamedFlag = O_TMPFILE & ~O_DIRECTORY;
  sock_filter steps[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, Architecture, 0, 5),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat, 0, 3),
      // The flags, openat's third argument: its low 32 bits on a little-endian machine.
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2])),
      BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, UnnamedFlag, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EOPNOTSUPP & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(std::size(steps)), steps};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) == 0;
}

bool UnnamedFilesCanBeRefused() {
  static const bool can = [] {
    ScratchDirectory probe;
    RunSettings settings;
    settings.inChild = RefuseUnnamedFiles;
    return RunCommandIn(probe.path(), {"/bin/true"}, settings).status == 0;
  }();
  return can;
}

#define SKIP_UNLESS_UNNAMED_FILES_CAN_BE_REFUSED() \
  if (!UnnamedFilesCanBeRefused()) GTEST_SKIP() << "this machine does not let a test set a seccomp filter"

// How the replacement is made: an unnamed file linked to a hidden name at the
// end, or (O_TMPFILE refused) a hidden name from the start.
enum class Way { Unnamed, HiddenName };

std::string WayName(Way way) { return way == Way::Unnamed ? "unnamed file" : "hidden name from the start"; }

// The child's set-up for a way, before `more`.
std::function<bool()> ChildFor(Way way, std::function<bool()> more = {}) {
  return [way, more] { return (way == Way::Unnamed || RefuseUnnamedFiles()) && (!more || more()); };
}

// ---- A run that waits, its replacement made ------------------------------------

// korvelta with a FIFO as its input, fed by the test. It opens its input, then
// its output (making the replacement), then waits for the end of the input,
// which comes only when the test lets it: between the two the test can look
// at the replacement, change the output or send signals. The input holds
// fewer calls than the count asks, so the run reads to its end.
class WaitingRun {
 public:
  static constexpr int Calls = 3;

  WaitingRun(const std::string& directory, const std::string& fifo, const std::string& output,
             RunSettings settings = {}, const std::string& program = ProgramPath("korvelta"))
      : fifo_(directory + "/" + fifo) {
    if (mkfifo(fifo_.c_str(), 0644) != 0 && errno != EEXIST) throw std::runtime_error("mkfifo " + fifo_);
    // Reading and writing: the open does not wait, and the run's open for
    // reading finds a writer.
    feed_ = open(fifo_.c_str(), O_RDWR | O_CLOEXEC);
    run_.emplace(directory, std::vector<std::string>{program, fifo, output, "10"}, std::move(settings));
    const std::string input = InputFor("korvelta", Calls);
    (void)!write(feed_, input.data(), input.size());
  }
  ~WaitingRun() {
    if (feed_ >= 0) close(feed_);
  }
  WaitingRun(const WaitingRun&) = delete;
  WaitingRun& operator=(const WaitingRun&) = delete;

  pid_t pid() const { return run_->pid(); }

  // Waits until the run holds a file of `directory` other than its input
  // open and sits reading its input; false when it ends first or takes too long.
  bool HoldsItsReplacementIn(const std::string& directory) {
    const std::string reading = std::to_string(SYS_read) + " ";
    const std::string proc = "/proc/" + std::to_string(pid());
    for (const auto deadline = Clock::now() + std::chrono::seconds(10); Clock::now() < deadline;) {
      if (!run_->Running()) return false;
      bool holds = false;
      std::error_code ignored;
      for (const auto& entry : fs::directory_iterator(proc + "/fd", ignored)) {
        const std::string target = fs::read_symlink(entry.path(), ignored);
        if (target.starts_with(directory + "/") && target != fifo_) holds = true;
      }
      if (holds && ReadFileBytes(proc + "/syscall").starts_with(reading)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }

  // The input ends; the run finishes and tells how it went.
  ProgramResult Finish() {
    if (feed_ >= 0) close(feed_);
    feed_ = -1;
    return run_->Finish();
  }

  // The output the run writes when it ends as it should.
  static std::string Output() { return OutputOf("korvelta", InputFor("korvelta", Calls), "10"); }

 private:
  std::string fifo_;
  int feed_ = -1;
  std::optional<ProgramRun> run_;
};

// The names in a directory other than those given.
std::vector<std::string> OtherNames(const std::string& directory, const std::vector<std::string>& known) {
  std::vector<std::string> others;
  for (const std::string& name : NamesIn(directory)) {
    if (std::find(known.begin(), known.end(), name) == known.end()) others.push_back(name);
  }
  return others;
}

// ---- Too few descriptors ---------------------------------------------------------

// The descriptor limit is raised one by one from 3, so that somewhere the
// input and the old output open but the replacement cannot be made: there the
// run ends with "Too many files" (the system's "Too many open files" on
// standard error), the old output byte for byte in its place and nothing
// beside it, never the output written in place. The first limit that lets the
// run through replaces the output.
TEST(TooFewDescriptors, AReplacementThatCannotBeMadeIsTooManyFilesAndTheOldOutputStays) {
#ifdef KORVEL_SANITIZER_BUILD
  GTEST_SKIP() << "the sanitizers cannot run with only a few descriptors";
#endif
  constexpr rlim_t MostTried = 64;
  for (const std::string program : {"korvelrv", "korvelta"}) {
    SCOPED_TRACE(program);
    const std::string input = InputFor(program, 3000);
    const std::string expected = OutputOf(program, input, "32000");
    int refusedAtTheOutput = 0;
    bool replaced = false;
    for (rlim_t limit = 3; limit <= MostTried && !replaced; ++limit) {
      SCOPED_TRACE("ulimit -n " + std::to_string(limit));
      ScratchDirectory dir;
      dir.Write("IN", input);
      dir.Write("OUT", OldOutput());
      const ino_t oldInode = EntryOf(dir.PathOf("OUT")).st_ino;
      RunSettings settings;
      settings.inChild = [limit] {
        const rlimit few{limit, limit};
        return close_range(3, ~0u, 0) == 0 && setrlimit(RLIMIT_NOFILE, &few) == 0;
      };

      const Captured run = RunCapturing(dir.path(), program, {"IN", "OUT", "32000"}, settings);

      if (run.result.status == Fine) {
        replaced = true;
        EXPECT_TRUE(dir.Read("OUT") == expected) << "the output is not the new one";
        EXPECT_NE(EntryOf(dir.PathOf("OUT")).st_ino, oldInode) << "the output was written in place";
      } else if (!run.errors.starts_with(program + ": IN:")) {
        ++refusedAtTheOutput;
        EXPECT_EQ(Masked(run.result.output), Report("Too many files", program));
        EXPECT_EQ(run.result.status, TooManyFiles);
        EXPECT_EQ(run.errors, program + ": OUT: Too many open files\n");
      }
      EXPECT_TRUE(replaced || dir.Read("OUT") == OldOutput()) << "the old output was changed";
      EXPECT_TRUE(replaced || EntryOf(dir.PathOf("OUT")).st_ino == oldInode);
      EXPECT_EQ(dir.Names(), (std::vector<std::string>{"IN", "OUT"}));
    }
    EXPECT_TRUE(replaced) << "no limit up to " << MostTried << " let the run through";
    EXPECT_GT(refusedAtTheOutput, 0) << "no limit stopped the run at its output";
  }
}

// ---- A link planted on the way -------------------------------------------------

// A world-writable sticky directory SHARED (like /tmp) holds a link LINK to a
// directory PRIVATE that only root may enter, and the output is named through
// it: SHARED/LINK/OUT. A link that nobody planted there is refused with
// "Permission denied" before anything is written, whatever the kernel's
// fs.protected_symlinks says: nothing is made in PRIVATE, and a file there
// is left as it was. A link of the user's own or of the directory's owner is
// followed. The runs are root's.
TEST(LinkOnTheWay, ALinkPlantedAsADirectoryInAStickyDirectoryIsRefused) {
  SKIP_UNLESS_ROOT("the link is planted by another user");
  struct Row {
    std::string name;
    std::string program;
    uid_t linkOwner;
    uid_t directoryOwner;
    bool fileThere;  // PRIVATE/OUT exists before the run
    bool refused;
  };
  const Row rows[] = {
      {"korvelrv-link-of-nobody-to-a-new-file", "korvelrv", Nobody, 0, false, true},
      {"korvelrv-link-of-nobody-to-an-existing-file", "korvelrv", Nobody, 0, true, true},
      {"korvelta-link-of-nobody-to-a-new-file", "korvelta", Nobody, 0, false, true},
      {"korvelta-link-of-nobody-to-an-existing-file", "korvelta", Nobody, 0, true, true},
      {"own-link", "korvelrv", 0, 0, true, false},
      {"link-of-the-directorys-owner", "korvelrv", Nobody, Nobody, true, false},
  };
  const std::string kept = "private\r\n";
  SCOPED_TRACE("fs.protected_symlinks is " + ReadFileBytes("/proc/sys/fs/protected_symlinks"));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ScratchDirectory dir;
    const std::string input = InputFor(row.program, 20);
    dir.Write("IN", input);
    const std::string shared = dir.PathOf("SHARED");
    const std::string privateDirectory = dir.PathOf("PRIVATE");
    ASSERT_EQ(mkdir(shared.c_str(), 0755), 0);
    ASSERT_EQ(chown(shared.c_str(), row.directoryOwner, row.directoryOwner == 0 ? 0 : NoGroup), 0);
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    ASSERT_EQ(mkdir(privateDirectory.c_str(), 0700), 0);
    if (row.fileThere) dir.Write("PRIVATE/OUT", kept);
    fs::create_symlink(privateDirectory, shared + "/LINK");
    ASSERT_EQ(lchown((shared + "/LINK").c_str(), row.linkOwner, row.linkOwner == 0 ? 0 : NoGroup), 0);
    const ino_t keptInode = row.fileThere ? EntryOf(dir.PathOf("PRIVATE/OUT")).st_ino : 0;

    const Captured run = RunCapturing(dir.path(), row.program, {"IN", "SHARED/LINK/OUT", "10"});

    if (row.refused) {
      EXPECT_EQ(Masked(run.result.output), Report("Permission denied", row.program));
      EXPECT_EQ(run.result.status, PermissionDenied);
      EXPECT_EQ(run.errors, row.program + ": SHARED/LINK/OUT: another user's file in a shared directory\n");
      EXPECT_EQ(NamesIn(privateDirectory), row.fileThere ? std::vector<std::string>{"OUT"} : std::vector<std::string>{});
      if (row.fileThere) {
        EXPECT_EQ(dir.Read("PRIVATE/OUT"), kept);
        EXPECT_EQ(EntryOf(dir.PathOf("PRIVATE/OUT")).st_ino, keptInode);
      }
    } else {
      EXPECT_EQ(run.result.output, "");
      EXPECT_EQ(run.result.status, Fine);
      EXPECT_EQ(dir.Read("PRIVATE/OUT"), OutputOf(row.program, input, "10"));
      EXPECT_EQ(NamesIn(privateDirectory), std::vector<std::string>{"OUT"});
    }
    EXPECT_EQ(NamesIn(shared), std::vector<std::string>{"LINK"});
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(shared + "/LINK")));
  }
}

// ---- The hidden name ------------------------------------------------------------

// Whatever the way, every name the run makes beside the output while it works
// is hidden (a leading dot) and tells whose it is (holds the output's name);
// after the run the output is alone. An inotify watch on the directory sees
// names that live only for a moment (the unnamed file's link before its rename).
TEST(HiddenName, EveryNameMadeBesideTheOutputIsHiddenAndNamesTheOutput) {
  SKIP_UNLESS_UNNAMED_FILES_CAN_BE_REFUSED();
  for (const Way way : {Way::Unnamed, Way::HiddenName}) {
    for (const bool outputExists : {true, false}) {
      SCOPED_TRACE(WayName(way) + (outputExists ? ", the output exists" : ", the output is new"));
      ScratchDirectory dir;
      const std::string input = CallerLog(3000);
      dir.Write("IN", input);
      fs::create_directory(dir.PathOf("D"));
      if (outputExists) dir.Write("D/BULLETIN.TXT", OldOutput());
      const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
      ASSERT_GE(watch, 0);
      ASSERT_GE(inotify_add_watch(watch, dir.PathOf("D").c_str(), IN_CREATE | IN_MOVED_TO), 0);
      RunSettings settings;
      settings.inChild = ChildFor(way);

      const ProgramResult result = RunProgramIn(dir.path(), "korvelrv", {"IN", "D/BULLETIN.TXT"}, settings);

      std::vector<std::string> made;
      alignas(inotify_event) char events[65536];
      for (ssize_t got; (got = read(watch, events, sizeof events)) > 0;) {
        for (char* at = events; at < events + got;) {
          const auto* event = reinterpret_cast<const inotify_event*>(at);
          if (event->len > 0 && (event->mask & IN_CREATE)) made.emplace_back(event->name);
          at += sizeof(inotify_event) + event->len;
        }
      }
      close(watch);
      EXPECT_EQ(result.status, Fine) << result.output;
      EXPECT_TRUE(dir.Read("D/BULLETIN.TXT") == Reversed(input)) << "the output is not the new one";
      for (const std::string& name : made) {
        if (name == "BULLETIN.TXT") continue;
        EXPECT_TRUE(name.starts_with(".")) << name << " is not hidden";
        EXPECT_NE(name.find("BULLETIN.TXT"), std::string::npos) << name << " does not name the output";
      }
      if (outputExists || way == Way::HiddenName) {
        EXPECT_FALSE(made.empty() || made == std::vector<std::string>{"BULLETIN.TXT"}) << "no hidden name was seen";
      }
      EXPECT_EQ(NamesIn(dir.PathOf("D")), std::vector<std::string>{"BULLETIN.TXT"});
    }
  }
}

// A signal that ends the run while its replacement has a hidden name removes
// it: the directory holds the old output alone, byte for byte.
TEST(HiddenName, ASignalThatEndsTheRunRemovesIt) {
  SKIP_UNLESS_UNNAMED_FILES_CAN_BE_REFUSED();
  for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(sigabbrev_np(signal));
    ScratchDirectory dir;
    dir.Write("OUT", OldOutput());
    RunSettings settings;
    settings.inChild = ChildFor(Way::HiddenName, [] {
      const rlimit noCore{0, 0};  // SIGQUIT would leave a core file
      return setrlimit(RLIMIT_CORE, &noCore) == 0;
    });
    WaitingRun run(dir.path(), "FIFO", "OUT", settings);
    ASSERT_TRUE(run.HoldsItsReplacementIn(dir.path())) << "the run did not make its replacement";
    ASSERT_FALSE(OtherNames(dir.path(), {"FIFO", "OUT"}).empty()) << "the replacement has no name";
    kill(run.pid(), signal);
    const ProgramResult result = run.Finish();

    EXPECT_EQ(result.signal, signal);
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"FIFO", "OUT"}));
    EXPECT_TRUE(dir.Read("OUT") == OldOutput()) << "the old output was changed";
  }
}

// SIGKILL leaves the hidden name of a replacement: the next run that writes
// the same output removes it, whether that run ends well or fails, and
// whatever case it names the output in. A hidden name of another output, or a
// file that only looks like one, is left alone.
TEST(HiddenName, TheNextRunRemovesWhatAKilledRunLeft) {
  SKIP_UNLESS_UNNAMED_FILES_CAN_BE_REFUSED();
  struct Row {
    std::string name;
    std::vector<std::string> next;  // the next run's words
    int status;
  };
  const Row rows[] = {
      {"next-run-ends-well", {"LOG", "OUT", "0"}, Fine},
      {"next-run-names-the-output-in-other-case", {"LOG", "out", "0"}, Fine},
      {"next-run-fails", {"LOG", "OUT", "40000"}, Overflow},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ScratchDirectory dir;
    dir.Write("LOG", CallerLog(20));
    dir.Write("OUT", OldOutput());
    dir.Write(".OTHER.TXT.123456", "another output's\r\n");
    dir.Write(".OUTLINE", "a file of the user's\r\n");
    RunSettings settings;
    settings.inChild = ChildFor(Way::HiddenName);
    {
      WaitingRun killed(dir.path(), "FIFO", "OUT", settings);
      ASSERT_TRUE(killed.HoldsItsReplacementIn(dir.path())) << "the run did not make its replacement";
      kill(killed.pid(), SIGKILL);
      EXPECT_EQ(killed.Finish().signal, SIGKILL);
    }
    const std::vector<std::string> known{".OTHER.TXT.123456", ".OUTLINE", "FIFO", "LOG", "OUT"};
    ASSERT_FALSE(OtherNames(dir.path(), known).empty()) << "the kill left nothing to clean up";
    EXPECT_TRUE(dir.Read("OUT") == OldOutput()) << "the kill changed the old output";

    const ProgramResult next = RunProgramIn(dir.path(), "korvelrv", row.next, settings);

    EXPECT_EQ(next.status, row.status) << next.output;
    EXPECT_EQ(dir.Names(), known) << "the killed run's replacement is still there";
    EXPECT_EQ(dir.Read(".OTHER.TXT.123456"), "another output's\r\n");
    EXPECT_EQ(dir.Read(".OUTLINE"), "a file of the user's\r\n");
  }
}

// A run that writes the output while another run still writes its
// replacement leaves that one alone: the other run ends well, and its output
// is the one that stays.
TEST(HiddenName, ALiveRunsReplacementIsLeftAlone) {
  SKIP_UNLESS_UNNAMED_FILES_CAN_BE_REFUSED();
  ScratchDirectory dir;
  dir.Write("LOG", CallerLog(20));
  dir.Write("OUT", OldOutput());
  RunSettings settings;
  settings.inChild = ChildFor(Way::HiddenName);
  WaitingRun first(dir.path(), "FIFO", "OUT", settings);
  ASSERT_TRUE(first.HoldsItsReplacementIn(dir.path())) << "the run did not make its replacement";
  const std::vector<std::string> hidden = OtherNames(dir.path(), {"FIFO", "LOG", "OUT"});
  ASSERT_FALSE(hidden.empty());

  const ProgramResult second = RunProgramIn(dir.path(), "korvelrv", {"LOG", "OUT"}, settings);
  EXPECT_EQ(second.status, Fine) << second.output;
  EXPECT_EQ(OtherNames(dir.path(), {"FIFO", "LOG", "OUT"}), hidden) << "the live run's replacement was touched";
  const ProgramResult result = first.Finish();

  EXPECT_EQ(result.status, Fine) << result.output;
  EXPECT_EQ(dir.Read("OUT"), WaitingRun::Output());
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"FIFO", "LOG", "OUT"}));
}

// ---- A rename that fails ----------------------------------------------------------

// While the run writes its replacement, OUT becomes a directory that holds a
// file: the rename at the end is refused. The run reports it, and nothing of
// the replacement is left; the directory and its file are as they were.
TEST(FailedRename, LeavesNothingBesideTheOutput) {
  SKIP_UNLESS_UNNAMED_FILES_CAN_BE_REFUSED();
  for (const Way way : {Way::Unnamed, Way::HiddenName}) {
    SCOPED_TRACE(WayName(way));
    ScratchDirectory dir;
    dir.Write("OUT", OldOutput());
    RunSettings settings;
    settings.inChild = ChildFor(way);
    WaitingRun run(dir.path(), "FIFO", "OUT", settings);
    ASSERT_TRUE(run.HoldsItsReplacementIn(dir.path())) << "the run did not make its replacement";
    fs::remove(dir.PathOf("OUT"));
    fs::create_directory(dir.PathOf("OUT"));
    dir.Write("OUT/KEEP", "kept\r\n");

    const ProgramResult result = run.Finish();

    EXPECT_EQ(Masked(result.output), Report("Path/File access error", "korvelta"));
    EXPECT_EQ(result.status, PathFileAccessError);
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"FIFO", "OUT"}));
    EXPECT_EQ(NamesIn(dir.PathOf("OUT")), std::vector<std::string>{"KEEP"});
    EXPECT_EQ(dir.Read("OUT/KEEP"), "kept\r\n");
  }
}

// ---- The link-rename window ---------------------------------------------------------

// An unnamed replacement gets its hidden name by a link just before it is
// renamed over the output. To kill the run exactly there, it runs at the
// lowest priority (SCHED_IDLE) on the test's own processor: the test, woken by
// inotify when a name is made beside the output, runs before the run can make
// its next call, stops it (SIGSTOP) and, when that name is still there and as
// long as the whole new output, kills it (SIGKILL). The output is the old one
// or the new one; after the next run the directory holds the output alone.
TEST(LinkRenameWindow, AKillThereLeavesNothingAfterTheNextRun) {
  constexpr int KillsWanted = 5;
  constexpr int MostAttempts = 100;
  ScratchDirectory dir;
  const std::string input = CallerLog(20000);
  const std::string output = Reversed(input);
  dir.Write("LOG", input);
  dir.Write("SMALL", CallerLog(2));
  fs::create_directory(dir.PathOf("D"));
  const std::string out = dir.PathOf("D/OUT");

  cpu_set_t before;
  ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
  const int processor = sched_getcpu();
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(processor, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  RunSettings settings;
  settings.inChild = [processor] {
    cpu_set_t only;
    CPU_ZERO(&only);
    CPU_SET(processor, &only);
    const sched_param idle{0};
    return sched_setaffinity(0, sizeof only, &only) == 0 && sched_setscheduler(0, SCHED_IDLE, &idle) == 0;
  };

  int kills = 0;
  for (int attempt = 0; attempt < MostAttempts && kills < KillsWanted && !HasFailure(); ++attempt) {
    WriteFile(out, OldOutput());
    const int watch = inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, dir.PathOf("D").c_str(), IN_CREATE), 0);
    ProgramRun run(dir.path(), {ProgramPath("korvelrv"), "LOG", "D/OUT"}, settings);
    bool killed = false;
    for (bool running = true; running && !killed && run.Running();) {
      pollfd ready{watch, POLLIN, 0};
      if (poll(&ready, 1, 20) <= 0) continue;
      alignas(inotify_event) char events[4096];
      const ssize_t got = read(watch, events, sizeof events);
      for (char* at = events; got > 0 && at < events + got && !killed && running;) {
        const auto* event = reinterpret_cast<const inotify_event*>(at);
        at += sizeof(inotify_event) + event->len;
        if (event->len == 0 || std::string_view(event->name) == "OUT") continue;
        kill(run.pid(), SIGSTOP);
        siginfo_t info{};
        waitid(P_PID, static_cast<id_t>(run.pid()), &info, WSTOPPED | WEXITED | WNOWAIT);
        if (info.si_code != CLD_STOPPED) {
          running = false;
          break;
        }
        struct stat hidden {};
        const std::string path = dir.PathOf("D/") + event->name;
        if (lstat(path.c_str(), &hidden) == 0 && static_cast<std::size_t>(hidden.st_size) == output.size()) {
          kill(run.pid(), SIGKILL);
          killed = true;
        } else {
          kill(run.pid(), SIGCONT);
        }
      }
    }
    close(watch);
    const ProgramResult result = run.Finish();
    if (!killed) continue;
    ++kills;
    SCOPED_TRACE("kill " + std::to_string(kills) + " in the window");
    EXPECT_EQ(result.signal, SIGKILL);
    const std::string left = ReadFileBytes(out);
    EXPECT_TRUE(left == OldOutput() || left == output) << "the output is neither the old one nor the new one";

    const ProgramResult next = RunProgramIn(dir.path(), "korvelrv", {"SMALL", "D/OUT"});
    EXPECT_EQ(next.status, Fine) << next.output;
    EXPECT_EQ(NamesIn(dir.PathOf("D")), std::vector<std::string>{"OUT"}) << "the killed run's hidden name is still there";
  }
  sched_setaffinity(0, sizeof before, &before);
  EXPECT_EQ(kills, KillsWanted) << "the window between the link and the rename was met " << kills << " times in "
                                << MostAttempts << " runs";
}

// ---- What the new file keeps of the old one ------------------------------------

constexpr uid_t TheRunner = static_cast<uid_t>(-1);  // in a row: the user the tests run as

uid_t Owner(uid_t owner) { return owner == TheRunner ? geteuid() : owner; }
gid_t Group(gid_t group) { return group == TheRunner ? getegid() : group; }

// The set-id and sticky bits go to the new file with the owner and group they
// were given for: kept where the user may give them, the set-user-id bit
// dropped where the owner could not be given, the set-group-id bit where the
// group could not.
TEST(SetIdBits, GoWithTheOwnerAndGroupTheyWereGivenFor) {
  struct Row {
    std::string name;
    mode_t mode;
    uid_t owner;
    gid_t group;
    bool asNobody;
    mode_t expectedMode;
    uid_t expectedOwner;
    gid_t expectedGroup;
  };
  const Row rows[] = {
      {"set-user-id-kept-with-the-owner", 04755, TheRunner, TheRunner, false, 04755, TheRunner, TheRunner},
      {"set-group-id-kept-with-the-group", 02755, TheRunner, TheRunner, false, 02755, TheRunner, TheRunner},
      {"sticky-bit-kept", 01644, TheRunner, TheRunner, false, 01644, TheRunner, TheRunner},
      {"all-three-kept", 07755, TheRunner, TheRunner, false, 07755, TheRunner, TheRunner},
      {"set-user-id-kept-by-root-for-another-owner", 04755, 1234, 5678, false, 04755, 1234, 5678},
      {"set-user-id-dropped-when-the-owner-cannot-be-given", 04775, 1234, UsersGroup, true, 0775, Nobody, UsersGroup},
      {"set-group-id-kept-when-the-group-can-be-given", 06775, 1234, UsersGroup, true, 02775, Nobody, UsersGroup},
      {"set-group-id-dropped-when-the-group-cannot-be-given", 02777, 1234, 5678, true, 0777, Nobody, NoGroup},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if ((row.asNobody || row.owner != TheRunner) && !IsRoot()) continue;  // another user's file needs root
    ScratchDirectory dir;
    OpenToEveryone(dir);
    dir.Write("IN", CallerLog(3));
    fs::create_directory(dir.PathOf("D"));
    if (row.asNobody) {
      ASSERT_EQ(chown(dir.PathOf("D").c_str(), Nobody, NoGroup), 0);
    }
    const std::string out = dir.PathOf("D/OUT");
    WriteFile(out, OldOutput());
    ASSERT_EQ(chown(out.c_str(), Owner(row.owner), Group(row.group)), 0);
    ASSERT_EQ(chmod(out.c_str(), row.mode), 0);
    const ino_t oldInode = EntryOf(out).st_ino;
    RunSettings settings;
    settings.inChild = [&row] { return !row.asNobody || DropToNobody(); };
    const ProgramsForEveryone programs;

    const ProgramResult result = RunCommandIn(dir.path(), {programs.PathOf("korvelrv"), "IN", "D/OUT"}, settings);

    EXPECT_EQ(result.output, "");
    EXPECT_EQ(result.status, Fine);
    EXPECT_EQ(ReadFileBytes(out), Reversed(CallerLog(3)));
    const struct stat after = EntryOf(out);
    EXPECT_EQ(after.st_mode & 07777, row.expectedMode) << std::oct << (after.st_mode & 07777);
    EXPECT_EQ(after.st_uid, Owner(row.expectedOwner));
    EXPECT_EQ(after.st_gid, Group(row.expectedGroup));
    EXPECT_NE(after.st_ino, oldInode) << "the output was written in place";
    EXPECT_EQ(NamesIn(dir.PathOf("D")), std::vector<std::string>{"OUT"});
  }
}

// getfacl's account of a file's permissions, or nothing when it cannot tell.
std::optional<std::string> AccessControlList(const std::string& path) {
  const ProgramResult listed = RunCommandIn("/", {"getfacl", "--omit-header", "--numeric", path});
  if (listed.status != 0) return std::nullopt;
  return listed.output;
}

// An output with an ACL entry and an attribute of the user's (user.note):
// both are on the new file, getfacl tells the same before and after, and the
// group's own permission is not taken from the ACL's mask (which the mode's
// group bits show).
TEST(ExtendedAttributes, AnAclAndAUserAttributeAreKept) {
  struct Row {
    std::string name;
    std::string program;
    mode_t mode;
    std::string entry;  // for setfacl -m
  };
  const Row rows[] = {
      {"korvelta-reader-entry-on-0640", "korvelta", 0640, "u:65534:r"},
      {"korvelrv-mask-wider-than-the-group", "korvelrv", 0600, "u:65534:rw"},
      {"korvelrv-group-entry", "korvelrv", 0640, "g:100:rw"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ScratchDirectory dir;
    const std::string input = InputFor(row.program, 20);
    dir.Write("IN", input);
    dir.Write("OUT", OldOutput());
    const std::string out = dir.PathOf("OUT");
    ASSERT_EQ(chmod(out.c_str(), row.mode), 0);
    const ProgramResult set = RunCommandIn(dir.path(), {"setfacl", "-m", row.entry, "OUT"});
    if (set.status != 0) GTEST_SKIP() << "setfacl (Debian: acl) is missing or this file system takes no ACL";
    if (setxattr(out.c_str(), "user.note", "keep", 4, 0) != 0) {
      GTEST_SKIP() << "this file system takes no user. attributes: " << std::strerror(errno);
    }
    const std::optional<std::string> acl = AccessControlList(out);
    ASSERT_TRUE(acl) << "getfacl cannot tell the ACL";
    const mode_t mode = EntryOf(out).st_mode & 07777;
    const ino_t oldInode = EntryOf(out).st_ino;

    const ProgramResult result = RunProgramIn(dir.path(), row.program, {"IN", "OUT", "10"});

    EXPECT_EQ(result.status, Fine) << result.output;
    EXPECT_EQ(dir.Read("OUT"), OutputOf(row.program, input, "10"));
    EXPECT_EQ(AccessControlList(out), acl);
    EXPECT_EQ(EntryOf(out).st_mode & 07777, mode) << std::oct << (EntryOf(out).st_mode & 07777);
    char note[16] = {};
    const ssize_t size = getxattr(out.c_str(), "user.note", note, sizeof note);
    EXPECT_EQ(std::string(note, static_cast<std::size_t>(std::max<ssize_t>(size, 0))), "keep") << "user.note is gone";
    EXPECT_NE(EntryOf(out).st_ino, oldInode) << "the output was written in place";
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"IN", "OUT"}));
  }
}

// An attribute the user may read but not set (security.*, which only root
// sets): a replacement would lose it, so nobody's run writes the file in
// place, and the attribute stays.
TEST(ExtendedAttributes, AnAttributeTheUserCannotSetIsKeptByWritingInPlace) {
  SKIP_UNLESS_ROOT("root sets the attribute, nobody runs");
  ScratchDirectory dir;
  OpenToEveryone(dir);
  dir.Write("IN", CallerLog(20));
  fs::create_directory(dir.PathOf("D"));
  ASSERT_EQ(chown(dir.PathOf("D").c_str(), Nobody, NoGroup), 0);
  const std::string out = dir.PathOf("D/OUT");
  WriteFile(out, OldOutput());
  ASSERT_EQ(chown(out.c_str(), Nobody, NoGroup), 0);
  if (setxattr(out.c_str(), "security.korvel", "label", 5, 0) != 0) {
    GTEST_SKIP() << "this file system takes no security. attribute: " << std::strerror(errno);
  }
  const ino_t inode = EntryOf(out).st_ino;
  RunSettings settings;
  settings.inChild = DropToNobody;
  const ProgramsForEveryone programs;

  const ProgramResult result = RunCommandIn(dir.path(), {programs.PathOf("korvelrv"), "IN", "D/OUT"}, settings);

  EXPECT_EQ(result.status, Fine) << result.output;
  EXPECT_EQ(ReadFileBytes(out), Reversed(CallerLog(20)));
  EXPECT_EQ(EntryOf(out).st_ino, inode) << "the output was replaced";
  char label[16] = {};
  const ssize_t size = getxattr(out.c_str(), "security.korvel", label, sizeof label);
  EXPECT_EQ(std::string(label, static_cast<std::size_t>(std::max<ssize_t>(size, 0))), "label");
  EXPECT_EQ(NamesIn(dir.PathOf("D")), std::vector<std::string>{"OUT"});
}

// ---- Signals the caller ignored -------------------------------------------------

// A run started with SIGTERM and SIGHUP ignored (nohup, a daemon's child)
// keeps them ignored: they do not end it, and it ends well.
TEST(IgnoredSignals, StayIgnored) {
  for (const int signal : {SIGHUP, SIGTERM, SIGINT}) {
    SCOPED_TRACE(sigabbrev_np(signal));
    ScratchDirectory dir;
    dir.Write("OUT", OldOutput());
    RunSettings settings;
    settings.inChild = [signal] { return std::signal(signal, SIG_IGN) != SIG_ERR; };
    WaitingRun run(dir.path(), "FIFO", "OUT", settings);
    ASSERT_TRUE(run.HoldsItsReplacementIn(dir.path())) << "the run did not make its replacement";
    kill(run.pid(), signal);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const ProgramResult result = run.Finish();

    EXPECT_EQ(result.signal, 0) << "the ignored signal ended the run";
    EXPECT_EQ(result.status, Fine) << result.output;
    EXPECT_EQ(dir.Read("OUT"), WaitingRun::Output());
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"FIFO", "OUT"}));
  }
}

// ---- Outputs the caller opened -----------------------------------------------------

// Standard output on a file the caller opened, and the output named "-" or
// by a link the system keeps for it (/dev/stdout, /proc/self/fd/1): the run
// writes into that file in place, and with "-" onto a file opened for
// appending after what it held; it is still the same file, and nothing is
// made beside it.
TEST(CallersFile, IsWrittenInPlaceAndAnAppendingOneIsNotCut) {
  const std::string earlier = "earlier lines\r\n";
  const std::string output = Reversed(CallerLog(20));
  for (const std::string word : {"-", "/dev/stdout", "/proc/self/fd/1"}) {
    // A new opening of the caller's file through the system's link does not
    // append, in a shell as here: only "-" is the caller's own handle.
    for (const bool appending : word == "-" ? std::vector<bool>{false, true} : std::vector<bool>{false}) {
      SCOPED_TRACE(word + (appending ? " onto a file opened for appending" : " onto a file opened for writing"));
      ScratchDirectory dir;
      dir.Write("IN", CallerLog(20));
      const ScratchDirectory elsewhere;
      const std::string captured = elsewhere.PathOf("CAPTURED");
      WriteFile(captured, earlier);
      const ino_t inode = EntryOf(captured).st_ino;
      RunSettings settings;
      settings.inChild = [captured, appending] {
        const int file = open(captured.c_str(), O_WRONLY | (appending ? O_APPEND : O_TRUNC) | O_CLOEXEC);
        return file >= 0 && dup2(file, STDOUT_FILENO) >= 0;
      };

      const ProgramResult result = RunProgramIn(dir.path(), "korvelrv", {"IN", word}, settings);

      EXPECT_EQ(result.status, Fine);
      EXPECT_EQ(ReadFileBytes(captured), (appending ? earlier : "") + output);
      EXPECT_EQ(EntryOf(captured).st_ino, inode) << "the caller's file was replaced";
      EXPECT_EQ(elsewhere.Names(), std::vector<std::string>{"CAPTURED"});
      EXPECT_EQ(dir.Names(), std::vector<std::string>{"IN"});
    }
  }
}

// ---- The temporary directory -------------------------------------------------------

// korvelrv copies an input it cannot read by position (a pipe) into $TMPDIR. An empty
// $TMPDIR is taken as unset (/tmp). One that is missing or names a file is
// "Path not found", naming that directory on standard error (not the input,
// which is only the outer subject); the old output stays, nothing beside it.
TEST(SpoolDirectory, AnEmptyOneIsUnsetAndAMissingOneIsPathNotFound) {
  struct Row {
    std::string name;
    std::string tmpdir;  // "{file}" a file of the directory, "{missing}" a path that is not there
    int status;
  };
  const Row rows[] = {
      {"empty-tmpdir-is-unset", "", Fine},
      {"missing-tmpdir", "{missing}", PathNotFound},
      {"tmpdir-is-a-file", "{file}", PathNotFound},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ScratchDirectory dir;
    const std::string input = CallerLog(20);
    dir.Write("IN", input);
    dir.Write("OUT", OldOutput());
    dir.Write("AFILE", "");
    const std::string tmpdir = row.tmpdir == "{file}"      ? dir.PathOf("AFILE")
                               : row.tmpdir == "{missing}" ? dir.PathOf("NODIR/TMP")
                                                           : row.tmpdir;
    const std::string reason = row.tmpdir == "{file}" ? "Not a directory" : "No such file or directory";

    const Captured run = RunCapturing(
        dir.path(), {"/bin/sh", "-c", "cat IN | TMPDIR=" + Quoted(tmpdir) + " " + Quoted(ProgramPath("korvelrv")) + " - OUT"});

    EXPECT_EQ(run.result.status, row.status);
    if (row.status == Fine) {
      EXPECT_EQ(run.result.output, "");
      EXPECT_EQ(run.errors, "");
      EXPECT_EQ(dir.Read("OUT"), Reversed(input));
    } else {
      EXPECT_EQ(Masked(run.result.output), Report("Path not found", "korvelrv"));
      EXPECT_EQ(run.errors, "korvelrv: " + tmpdir + ": " + reason + "\n");
      EXPECT_TRUE(dir.Read("OUT") == OldOutput()) << "the old output was changed";
    }
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"AFILE", "IN", "OUT"}));
  }
}

// ---- The line on standard error ---------------------------------------------------

// DEL (127) in a name is shown as "?", as the other control bytes are.
TEST(ErrorLine, DelInANameIsShownAsAQuestionMark) {
  ScratchDirectory dir;
  const Captured run = RunCapturing(dir.path(), "korvelrv", {"NO\x7fSUCH.LOG", "OUT"});
  EXPECT_EQ(Masked(run.result.output), Report("File not found", "korvelrv"));
  EXPECT_EQ(run.result.status, FileNotFound);
  EXPECT_EQ(run.errors, "korvelrv: NO?SUCH.LOG: No such file or directory\n");
  EXPECT_EQ(dir.Names(), std::vector<std::string>{});
}

// ---- An input that shrinks ----------------------------------------------------------

// korvelrv reads its input backwards from the end it had when opened. The
// test stops the run once it has read a little (SIGSTOP), cuts the input to a
// few bytes and lets it go on: "Bad record number", and standard error names
// the file as typed and says what happened. The old output stays.
TEST(ShrinkingInput, IsNamedAndToldOnStandardError) {
  constexpr int MostAttempts = 5;
  const std::string log = CallerLog(400'000);  // about 43 MB
  bool stoppedInTime = false;
  for (int attempt = 0; attempt < MostAttempts && !stoppedInTime && !HasFailure(); ++attempt) {
    ScratchDirectory dir;
    dir.Write("CALLERS.LOG", log);
    dir.Write("OUT", OldOutput());
    const ScratchDirectory errorsDir;
    const std::string errors = errorsDir.PathOf("stderr");
    RunSettings settings;
    settings.inChild = [errors] {
      const int file = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      return file >= 0 && dup2(file, STDERR_FILENO) >= 0;
    };
    ProgramRun run(dir.path(), {ProgramPath("korvelrv"), "callers.log", "OUT"}, settings);
    // Read a megabyte, not the whole log yet.
    const std::string io = "/proc/" + std::to_string(run.pid()) + "/io";
    for (const auto deadline = Clock::now() + std::chrono::seconds(10); Clock::now() < deadline && run.Running();) {
      std::istringstream counts(ReadFileBytes(io));
      std::string field;
      long long value = 0;
      long long read = 0;
      while (counts >> field >> value) {
        if (field == "rchar:") read = value;
      }
      if (read > (1 << 20)) {
        kill(run.pid(), SIGSTOP);
        siginfo_t info{};
        waitid(P_PID, static_cast<id_t>(run.pid()), &info, WSTOPPED | WEXITED | WNOWAIT);
        stoppedInTime = info.si_code == CLD_STOPPED && read < static_cast<long long>(log.size()) / 2;
        break;
      }
    }
    if (stoppedInTime) {
      fs::resize_file(dir.PathOf("CALLERS.LOG"), 100);
    }
    kill(run.pid(), SIGCONT);
    const ProgramResult result = run.Finish();
    if (!stoppedInTime) continue;

    EXPECT_EQ(Masked(result.output), Report("Bad record number", "korvelrv"));
    EXPECT_EQ(result.status, BadRecordNumber);
    EXPECT_EQ(ReadFileBytes(errors), "korvelrv: callers.log: the file became shorter while it was read\n");
    EXPECT_TRUE(dir.Read("OUT") == OldOutput()) << "the old output was changed";
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"CALLERS.LOG", "OUT"}));
  }
  EXPECT_TRUE(stoppedInTime) << "no run could be stopped in the middle of its reading";
}

// ---- On exFAT ---------------------------------------------------------------------

// A log of many copies of one caller log: korvelrv's output is the copies of
// its reversal.
constexpr int ChunkCalls = 100'000;  // about 10.8 MB a copy
#ifdef KORVEL_SANITIZER_BUILD
constexpr int Copies = 1;
#else
constexpr int Copies = 4;
#endif
constexpr std::uintmax_t ImageBytes = 256ull << 20;

std::string Copied(const std::string& chunk, int copies) {
  std::string whole;
  whole.reserve(chunk.size() * static_cast<std::size_t>(copies));
  for (int copy = 0; copy < copies; ++copy) whole += chunk;
  return whole;
}

// The names of a directory in capitals: what a file system that folds case sees.
std::vector<std::string> FoldedNamesIn(const std::string& directory) {
  std::vector<std::string> names = NamesIn(directory);
  for (std::string& name : names) {
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  std::sort(names.begin(), names.end());
  return names;
}

// korvelrv overwrites a large OUT.TXT on exFAT and is ended by SIGKILL or
// SIGTERM after a random delay, up to the length of a whole run. Each time
// the output is the old file or the whole new one; after SIGTERM nothing is
// beside it at once; after SIGKILL, once the next run has ended, the
// directory holds the output alone.
TEST(Exfat, ARunEndedAtAnyMomentLeavesTheOldOrTheNewOutputAndTheNextRunTheOutputAlone) {
  RunWithoutLeakCheckAtExit();
  constexpr int RunsPerSignal = 20;
  ScratchDirectory dir;
  ExfatImage image(dir.path(), ImageBytes);
  SKIP_UNLESS_READY(image);
  const std::uint32_t seed = SignalSeed();
  SCOPED_TRACE("seed " + std::to_string(seed) + " (KORVEL_SIGNAL_SEED=" + std::to_string(seed) + " replays it)");
  const std::string chunk = CallerLog(ChunkCalls);
  const std::string whole = Reversed(Copied(chunk, Copies));
  dir.Write("LOG", Copied(chunk, Copies));
  dir.Write("SMALL", CallerLog(2));
  const std::string out = image.MountPoint() + "/OUT.TXT";
  const std::string old = "yesterday's output\r\n";

  const auto start = Clock::now();
  const ProgramResult first = RunProgramIn(dir.path(), "korvelrv", {"LOG", "EXFAT/OUT.TXT"});
  const auto runTime = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
  ASSERT_EQ(first.status, Fine) << first.output;
  ASSERT_TRUE(ReadFileBytes(out) == whole) << "the whole run wrote a wrong output";

  std::mt19937 moments(seed);
  std::uniform_int_distribution<std::int64_t> delays(0, runTime.count());
  int oldKept = 0;
  for (const int signal : {SIGKILL, SIGTERM}) {
    for (int run = 0; run < RunsPerSignal && !HasFailure(); ++run) {
      const std::chrono::microseconds delay(delays(moments));
      SCOPED_TRACE(std::string(sigabbrev_np(signal)) + " after " + std::to_string(delay.count()) + " us of a " +
                   std::to_string(runTime.count()) + " us run");
      WriteFile(out, old);
      ProgramRun running(dir.path(), {ProgramPath("korvelrv"), "LOG", "EXFAT/OUT.TXT"});
      std::this_thread::sleep_for(delay);
      kill(running.pid(), signal);
      const ProgramResult result = running.Finish();

      const std::string left = ReadFileBytes(out);
      if (left == old) ++oldKept;
      EXPECT_TRUE(left == old || left == whole) << "the output is neither the old one nor the whole new one ("
                                                << left.size() << " bytes)";
      EXPECT_TRUE(result.signal == signal || result.status == Fine)
          << "status " << result.status << ", signal " << result.signal << ": " << result.output;
      if (signal == SIGTERM) {
        EXPECT_EQ(NamesIn(image.MountPoint()), std::vector<std::string>{"OUT.TXT"}) << "SIGTERM left a file";
      }
      const ProgramResult next = RunProgramIn(dir.path(), "korvelrv", {"SMALL", "EXFAT/OUT.TXT"});
      EXPECT_EQ(next.status, Fine) << next.output;
      EXPECT_EQ(NamesIn(image.MountPoint()), std::vector<std::string>{"OUT.TXT"})
          << "files are left beside the output after the next run";
      EXPECT_EQ(ReadFileBytes(out), Reversed(CallerLog(2)));
    }
  }
  EXPECT_GT(oldKept, 0) << "no signal came in the middle of a run";
}

// On exFAT, each row in a directory of its own: the output named in other
// case than its entry is that file, replaced under the entry's own name, and
// the directory holds it alone; a run that fails leaves the old output and
// nothing beside it; a new output is made; a run paused with its replacement
// made and then killed leaves a hidden name, which the next run removes,
// naming the output in other case.
TEST(Exfat, OutputsAreReplacedWithNothingLeftBeside) {
  ScratchDirectory dir;
  ExfatImage image(dir.path(), ImageBytes);
  SKIP_UNLESS_READY(image);
  const std::string input = CallerLog(3000);
  dir.Write("LOG", input);
  struct Row {
    std::string name;
    bool outputExists;
    std::string word;  // the output as the run names it, in the row's directory
    std::string count;
    int status;
    std::string output;  // OUT.TXT after the run
  };
  const Row rows[] = {
      {"new-output", false, "OUT.TXT", "0", Fine, Reversed(input)},
      {"old-output-replaced", true, "OUT.TXT", "0", Fine, Reversed(input)},
      {"old-output-named-in-other-case", true, "out.txt", "0", Fine, Reversed(input)},
      {"failed-run-keeps-the-old-output", true, "OUT.TXT", "40000", Overflow, OldOutput()},
  };
  int rowNumber = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string directory = "ROW" + std::to_string(++rowNumber);
    const std::string path = image.MountPoint() + "/" + directory;
    fs::create_directory(path);
    if (row.outputExists) WriteFile(path + "/OUT.TXT", OldOutput());

    const ProgramResult result = RunProgramIn(dir.path(), "korvelrv", {"LOG", "EXFAT/" + directory + "/" + row.word, row.count});

    EXPECT_EQ(result.status, row.status) << result.output;
    EXPECT_TRUE(ReadFileBytes(path + "/" + row.word) == row.output) << "the output is not what the run should leave";
    EXPECT_EQ(NamesIn(path), std::vector<std::string>{"OUT.TXT"}) << "the output's entry lost its name";
  }

  SCOPED_TRACE("a paused run killed");
  const std::string path = image.MountPoint() + "/PAUSED";
  fs::create_directory(path);
  WriteFile(path + "/OUT.TXT", OldOutput());
  {
    WaitingRun killed(dir.path(), "FIFO", "EXFAT/PAUSED/OUT.TXT");
    ASSERT_TRUE(killed.HoldsItsReplacementIn(path)) << "the run did not make its replacement";
    ASSERT_GT(NamesIn(path).size(), 1u) << "the replacement has no name beside the output";
    for (const std::string& name : NamesIn(path)) {
      if (name != "OUT.TXT") {
        EXPECT_TRUE(name.starts_with(".")) << name << " is not hidden";
      }
    }
    kill(killed.pid(), SIGKILL);
    EXPECT_EQ(killed.Finish().signal, SIGKILL);
  }
  EXPECT_TRUE(ReadFileBytes(path + "/OUT.TXT") == OldOutput()) << "the kill changed the old output";
  const ProgramResult next = RunProgramIn(dir.path(), "korvelrv", {"LOG", "EXFAT/PAUSED/Out.Txt"});
  EXPECT_EQ(next.status, Fine) << next.output;
  EXPECT_EQ(FoldedNamesIn(path), std::vector<std::string>{"OUT.TXT"}) << "the killed run's replacement is still there";
}

}  // namespace
