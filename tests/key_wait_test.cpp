// Ctrl-Z during "Hit any key": a job stopped in the key wait gives its
// terminal back as it found it while it is stopped (echo and line editing on
// for the shell), and takes the wait's modes again when it is continued; a
// key then ends it as before. A caller that ignores SIGTSTP keeps it ignored.
//
// korvelrv runs as a shell's foreground job would: on a fresh pseudo-terminal
// whose session leader (standing in for the shell) put it in a process group
// of its own in the terminal's foreground, and reports each stop, continue
// and end of it to the test.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "shared/fatal_error.h"
#include "tests/program_runner.h"
#include "tests/test_support.h"

namespace {

using Clock = std::chrono::steady_clock;

class ForegroundJob {
 public:
  ForegroundJob() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY | O_CLOEXEC);
  }
  ~ForegroundJob() {
    if (job_ > 0) kill(job_, SIGKILL);
    if (leader_ > 0) {
      kill(leader_, SIGKILL);
      waitpid(leader_, nullptr, 0);
    }
    for (const int handle : {slave_, master_, reports_}) {
      if (handle >= 0) close(handle);
    }
  }
  ForegroundJob(const ForegroundJob&) = delete;
  ForegroundJob& operator=(const ForegroundJob&) = delete;

  bool Works() const { return slave_ >= 0; }
  pid_t pid() const { return job_; }

  termios Modes() const {
    termios modes{};
    tcgetattr(slave_, &modes);
    return modes;
  }

  // Starts korvelrv with these words in `directory`; `ignoreStop`: as a
  // caller that set SIGTSTP to be ignored.
  void Start(const std::string& directory, const std::vector<std::string>& arguments, bool ignoreStop) {
    const std::string path = ProgramPath("korvelrv");
    std::vector<char*> argv{const_cast<char*>(path.c_str())};
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    int reports[2];  // the leader writes the job's pid, then each wait status
    int go[2];       // the job execs once it is in the foreground
    if (pipe2(reports, O_CLOEXEC) != 0 || pipe2(go, O_CLOEXEC) != 0) return;
    leader_ = fork();
    if (leader_ == 0) {
      if (setsid() < 0 || ioctl(slave_, TIOCSCTTY, 0) != 0) _exit(ChildSetUpFailed);
      const pid_t job = fork();
      if (job == 0) {
        char ready;
        if (setpgid(0, 0) != 0 || read(go[0], &ready, 1) != 1 || chdir(directory.c_str()) != 0) _exit(ChildSetUpFailed);
        for (const int stream : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) dup2(slave_, stream);
        signal(SIGTSTP, ignoreStop ? SIG_IGN : SIG_DFL);
        execv(path.c_str(), argv.data());
        _exit(127);
      }
      setpgid(job, job);
      // The leader itself leaves the terminal to the job without being stopped for it.
      signal(SIGTTOU, SIG_IGN);
      tcsetpgrp(slave_, job);
      (void)!write(go[1], "g", 1);
      (void)!write(reports[1], &job, sizeof job);
      for (;;) {
        int status = 0;
        if (waitpid(job, &status, WUNTRACED | WCONTINUED) < 0) {
          if (errno == EINTR) continue;
          _exit(0);
        }
        (void)!write(reports[1], &status, sizeof status);
        if (WIFEXITED(status) || WIFSIGNALED(status)) _exit(0);
      }
    }
    close(reports[1]);
    close(go[0]);
    close(go[1]);
    reports_ = reports[0];
    if (read(reports_, &job_, sizeof job_) != sizeof job_) job_ = -1;
  }

  // Reads the terminal until it shows the key prompt and the job sits reading
  // its standard input.
  bool ReachesTheKeyWait() {
    const std::string reading = std::to_string(SYS_read) + " 0x0 ";
    for (const auto deadline = Clock::now() + std::chrono::seconds(10); Clock::now() < deadline;) {
      ReadShown(10);
      if (shown_.find(KeyPrompt) != std::string::npos &&
          ReadFileBytes("/proc/" + std::to_string(job_) + "/syscall").starts_with(reading)) {
        return true;
      }
    }
    return false;
  }

  // The next wait status the leader reports, if one comes within `wait`.
  std::optional<int> NextStatus(std::chrono::milliseconds wait) {
    for (const auto deadline = Clock::now() + wait; Clock::now() < deadline;) {
      pollfd ready{reports_, POLLIN, 0};
      if (poll(&ready, 1, 10) == 1) {
        int status = 0;
        if (read(reports_, &status, sizeof status) != sizeof status) return std::nullopt;
        return status;
      }
      ReadShown(0);
    }
    return std::nullopt;
  }

  void TypeKey() { (void)!write(master_, "x", 1); }
  const std::string& Shown() const { return shown_; }

 private:
  void ReadShown(int milliseconds) {
    pollfd ready{master_, POLLIN, 0};
    if (poll(&ready, 1, milliseconds) <= 0) return;
    char chunk[4096];
    const ssize_t got = read(master_, chunk, sizeof chunk);
    if (got > 0) shown_.append(chunk, static_cast<std::size_t>(got));
  }

  int master_ = -1;
  int slave_ = -1;
  int reports_ = -1;
  pid_t leader_ = -1;
  pid_t job_ = -1;
  std::string shown_;
};

constexpr auto StatusWait = std::chrono::seconds(10);

void ExpectModesOf(const termios& modes, const termios& expected, const std::string& when) {
  EXPECT_EQ(modes.c_lflag, expected.c_lflag) << when;
  EXPECT_EQ(modes.c_iflag, expected.c_iflag) << when;
  EXPECT_EQ(modes.c_cc[VMIN], expected.c_cc[VMIN]) << when;
  EXPECT_EQ(modes.c_cc[VTIME], expected.c_cc[VTIME]) << when;
}

TEST(StopDuringKeyWait, TheTerminalIsGivenBackWhileStoppedAndTakenAgainWhenContinued) {
  ForegroundJob job;
  if (!job.Works()) GTEST_SKIP() << "this machine gives no pseudo-terminal (posix_openpt)";
  ScratchDirectory dir;
  const termios before = job.Modes();
  ASSERT_TRUE(before.c_lflag & ICANON);
  ASSERT_TRUE(before.c_lflag & ECHO);

  job.Start(dir.path(), {"MISSING.LOG", "OUT"}, false);
  ASSERT_TRUE(job.ReachesTheKeyWait()) << "no key wait; the terminal shows:\n" << job.Shown();
  const termios waiting = job.Modes();
  ASSERT_FALSE(waiting.c_lflag & ICANON) << "the wait did not change the terminal's modes";

  kill(job.pid(), SIGTSTP);
  const std::optional<int> stopped = job.NextStatus(StatusWait);
  ASSERT_TRUE(stopped && WIFSTOPPED(*stopped)) << "the job did not stop";
  EXPECT_EQ(WSTOPSIG(*stopped), SIGTSTP);
  ExpectModesOf(job.Modes(), before, "while the job is stopped");

  kill(job.pid(), SIGCONT);
  const std::optional<int> continued = job.NextStatus(StatusWait);
  ASSERT_TRUE(continued && WIFCONTINUED(*continued)) << "the job was not continued";
  ASSERT_TRUE(job.ReachesTheKeyWait()) << "the continued job does not wait for the key";
  ExpectModesOf(job.Modes(), waiting, "once the job is continued");

  job.TypeKey();
  const std::optional<int> ended = job.NextStatus(StatusWait);
  ASSERT_TRUE(ended && WIFEXITED(*ended)) << "the key did not end the job";
  EXPECT_EQ(WEXITSTATUS(*ended), FileNotFound);
  ExpectModesOf(job.Modes(), before, "after the job");
  EXPECT_EQ(dir.Names(), std::vector<std::string>{});
}

TEST(StopDuringKeyWait, AStopTheCallerIgnoresStaysIgnored) {
  ForegroundJob job;
  if (!job.Works()) GTEST_SKIP() << "this machine gives no pseudo-terminal (posix_openpt)";
  ScratchDirectory dir;
  const termios before = job.Modes();

  job.Start(dir.path(), {"MISSING.LOG", "OUT"}, true);
  ASSERT_TRUE(job.ReachesTheKeyWait()) << "no key wait; the terminal shows:\n" << job.Shown();
  const termios waiting = job.Modes();

  kill(job.pid(), SIGTSTP);
  EXPECT_FALSE(job.NextStatus(std::chrono::milliseconds(300))) << "the job stopped or ended";
  ExpectModesOf(job.Modes(), waiting, "after the ignored stop");

  job.TypeKey();
  const std::optional<int> ended = job.NextStatus(StatusWait);
  ASSERT_TRUE(ended && WIFEXITED(*ended)) << "the key did not end the job";
  EXPECT_EQ(WEXITSTATUS(*ended), FileNotFound);
  ExpectModesOf(job.Modes(), before, "after the job");
}

}  // namespace
