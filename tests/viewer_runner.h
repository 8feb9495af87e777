// Runs for korvelview's tests on the shared bounded runner (program_runner.h):
// standard error kept apart as the runner keeps it, standard output captured
// or, when a case asks, on /dev/full, on a pipe that has no reader, in a file
// or on a pseudo-terminal, and SIGPIPE at its default in the child, as a shell
// leaves it, whatever the test's own.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/program_runner.h"
#include "tests/test_support.h"

struct ViewerResult {
  std::string output;  // standard output; empty when it went to /dev/full or a closed pipe
  std::string errors;  // standard error
  int status = -1;     // exit status, or -1 when the program did not exit normally
  int signal = 0;      // the signal that ended it; 0 when it exited
};

// Captured: a pipe the test reads. InFile: the file OutputFile of the
// scratch directory, which the result's output then holds.
enum class StandardOutput { Captured, FullDevice, ClosedPipe, InFile };

constexpr const char* OutputFile = ".stdout";

// Runs `command` (a path, or a name found on PATH) in the scratch directory.
inline ViewerResult RunInScratch(const ScratchDirectory& dir, const std::vector<std::string>& command,
                                 const std::string& stdinPath = "/dev/null",
                                 StandardOutput out = StandardOutput::Captured,
                                 std::chrono::seconds timeLimit = DefaultTimeLimit) {
  const std::string outputPath = dir.PathOf(OutputFile);
  RunSettings settings;
  settings.stdinFile = stdinPath;
  settings.timeLimit = timeLimit;
  settings.inChild = [outputPath, out] {
    signal(SIGPIPE, SIG_DFL);
    int ends[2];
    switch (out) {
      case StandardOutput::Captured:
        return true;
      case StandardOutput::FullDevice:
        ends[1] = open("/dev/full", O_WRONLY);
        break;
      case StandardOutput::ClosedPipe:
        if (pipe(ends) != 0) return false;
        close(ends[0]);
        break;
      case StandardOutput::InFile:
        ends[1] = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        break;
    }
    if (ends[1] < 0 || dup2(ends[1], STDOUT_FILENO) < 0) return false;
    close(ends[1]);
    return true;
  };
  const ProgramResult result = RunCommandIn(dir.path(), command, settings);
  ViewerResult viewer{result.output, result.errors, result.status, result.signal};
  if (out == StandardOutput::InFile) viewer.output = ReadFileBytes(outputPath);
  unlink(outputPath.c_str());
  return viewer;
}

// Runs the built korvelview with `arguments`.
inline ViewerResult RunViewer(const ScratchDirectory& dir, const std::vector<std::string>& arguments,
                              const std::string& stdinPath = "/dev/null",
                              StandardOutput out = StandardOutput::Captured) {
  std::vector<std::string> command{ProgramPath("korvelview")};
  command.insert(command.end(), arguments.begin(), arguments.end());
  return RunInScratch(dir, command, stdinPath, out);
}

// A pseudo-terminal for a program's standard output, in raw mode (no LF
// turned into CR LF), so that the test reads from its master side exactly
// the bytes the program wrote. The terminal is not the program's controlling
// terminal: signals come from the test.
class PseudoTerminal {
 public:
  PseudoTerminal() : master_(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC)) {
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    slavePath_ = ptsname(master_);
    // Held open here too until the program has it, so that its mode stays.
    slave_ = open(slavePath_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios mode{};
    if (slave_ < 0 || tcgetattr(slave_, &mode) != 0) return;
    cfmakeraw(&mode);
    if (tcsetattr(slave_, TCSANOW, &mode) == 0) ready_ = true;
  }
  ~PseudoTerminal() {
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
  }
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  bool ready() const { return ready_; }

  // For RunSettings::inChild: the terminal as standard output, SIGPIPE at its
  // default, standard error into `errorsPath`.
  std::function<bool()> AsStandardOutput(const std::string& errorsPath) const {
    return [slavePath = slavePath_, errorsPath] {
      const int errors = open(errorsPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int terminal = open(slavePath.c_str(), O_WRONLY | O_NOCTTY);
      if (errors < 0 || terminal < 0 || dup2(errors, STDERR_FILENO) < 0 || dup2(terminal, STDOUT_FILENO) < 0) {
        return false;
      }
      close(errors);
      close(terminal);
      signal(SIGPIPE, SIG_DFL);
      return true;
    };
  }

  // Reads what the program wrote until it has ended and all is read, or
  // `limit` has passed. The test's own copy of the terminal keeps its mode
  // while the program starts; once the program has ended it goes, and the
  // system then gives the rest and the end.
  std::string ReadToEnd(const ProgramRun& run, std::chrono::seconds limit = DefaultTimeLimit) {
    std::string bytes;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      pollfd ready{master_, POLLIN, 0};
      if (poll(&ready, 1, 50) > 0) {
        char chunk[65536];
        const ssize_t got = read(master_, chunk, sizeof chunk);
        if (got > 0) {
          bytes.append(chunk, static_cast<std::size_t>(got));
          continue;
        }
        if (got < 0 && errno == EINTR) continue;
        return bytes;  // EIO: no side holds the terminal any more, and all is read
      }
      if (!run.Running() && slave_ >= 0) {
        close(slave_);
        slave_ = -1;
      }
      if (std::chrono::steady_clock::now() > deadline) return bytes;
    }
  }

  // Reads at least `count` bytes, or what comes before the time is up.
  std::string ReadSome(std::size_t count, std::chrono::seconds limit = DefaultTimeLimit) {
    std::string bytes;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (bytes.size() < count && std::chrono::steady_clock::now() < deadline) {
      pollfd ready{master_, POLLIN, 0};
      if (poll(&ready, 1, 50) <= 0) continue;
      char chunk[4096];
      const ssize_t got = read(master_, chunk, sizeof chunk);
      if (got <= 0) break;
      bytes.append(chunk, static_cast<std::size_t>(got));
    }
    return bytes;
  }

 private:
  int master_;
  int slave_ = -1;
  std::string slavePath_;
  bool ready_ = false;
};

// Runs `command` with a pseudo-terminal as standard output; the result's
// output is what the terminal received.
inline ViewerResult RunOnTerminal(const ScratchDirectory& dir, const std::vector<std::string>& command) {
  PseudoTerminal terminal;
  if (!terminal.ready()) return {"", "no pseudo-terminal", -1, 0};
  const std::string errorsPath = dir.PathOf(".stderr");
  RunSettings settings;
  settings.inChild = terminal.AsStandardOutput(errorsPath);
  ProgramRun run(dir.path(), command, settings);
  const std::string output = terminal.ReadToEnd(run);
  const ProgramResult result = run.Finish();
  ViewerResult viewer{output, ReadFileBytes(errorsPath), result.status, result.signal};
  unlink(errorsPath.c_str());
  return viewer;
}
