// Runs for korvelview's tests on the shared bounded runner (program_runner.h):
// standard error kept apart in a file of the scratch directory, standard
// output captured or, when a case asks, on /dev/full or on a pipe that has no
// reader, and SIGPIPE at its default in the child, so that the program has to
// ignore it itself.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/program_runner.h"

struct ViewerResult {
  std::string output;  // standard output; empty when it went to /dev/full or a closed pipe
  std::string errors;  // standard error
  int status = -1;     // exit status, or -1 when the program did not exit normally
  int signal = 0;      // the signal that ended it; 0 when it exited
};

enum class StandardOutput { Captured, FullDevice, ClosedPipe };

inline std::string ReadFileBytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

// Runs `command` (a path, or a name found on PATH) in the scratch directory.
inline ViewerResult RunInScratch(const ScratchDirectory& dir, const std::vector<std::string>& command,
                                 const std::string& stdinPath = "/dev/null",
                                 StandardOutput out = StandardOutput::Captured,
                                 std::chrono::seconds timeLimit = DefaultTimeLimit) {
  const std::string errorsPath = dir.PathOf(".stderr");
  RunSettings settings;
  settings.stdinFile = stdinPath;
  settings.timeLimit = timeLimit;
  settings.inChild = [errorsPath, out] {
    const int errors = open(errorsPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (errors < 0 || dup2(errors, STDERR_FILENO) < 0) return false;
    close(errors);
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
    }
    if (ends[1] < 0 || dup2(ends[1], STDOUT_FILENO) < 0) return false;
    close(ends[1]);
    return true;
  };
  const ProgramResult result = RunCommandIn(dir.path(), command, settings);
  ViewerResult viewer{result.output, ReadFileBytes(errorsPath), result.status, result.signal};
  unlink(errorsPath.c_str());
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
