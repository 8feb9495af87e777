// Runs a program as korvelview's tests need it: standard input from a file,
// standard output to a file (or into a pipe that nobody reads), standard
// error captured apart, and SIGPIPE at its default in the child, so that the
// program has to ignore it itself.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/program_runner.h"

extern char** environ;

struct CommandResult {
  std::string output;  // standard output; empty when it went to a device or a closed pipe
  std::string errors;  // standard error
  int status = -1;     // exit status, or -1 when the program did not exit normally
};

// Where standard output goes: a file of the scratch directory that is read
// back, a path such as /dev/full, or a pipe whose reader has already gone.
struct OutputTo {
  enum Kind { CapturedFile, Path, ClosedPipe } kind = CapturedFile;
  std::string path;
};

inline std::string ReadFileBytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

// Runs `argv` (argv[0] the program's path) in the scratch directory, which
// also holds the captured streams while it runs.
inline CommandResult RunCommand(const ScratchDirectory& dir, const std::vector<std::string>& argv,
                                const std::string& stdinPath = "/dev/null", const OutputTo& out = {}) {
  const std::string outPath = dir.PathOf(".stdout");
  const std::string errPath = dir.PathOf(".stderr");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, dir.path().c_str());
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, stdinPath.c_str(), O_RDONLY, 0);
  int pipeEnds[2] = {-1, -1};
  switch (out.kind) {
    case OutputTo::CapturedFile:
      posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      break;
    case OutputTo::Path:
      posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.path.c_str(), O_WRONLY, 0);
      break;
    case OutputTo::ClosedPipe:
      if (pipe(pipeEnds) != 0) throw std::runtime_error("pipe");
      close(pipeEnds[0]);
      posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
      break;
  }
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t child = -1;
  const int spawned = posix_spawn(&child, args[0], &actions, &attributes, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (pipeEnds[1] >= 0) close(pipeEnds[1]);
  if (spawned != 0) throw std::runtime_error("cannot start " + argv[0]);

  int status = 0;
  waitpid(child, &status, 0);
  CommandResult result;
  if (out.kind == OutputTo::CapturedFile) result.output = ReadFileBytes(outPath);
  result.errors = ReadFileBytes(errPath);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  unlink(outPath.c_str());
  unlink(errPath.c_str());
  return result;
}

// Runs the built korvelview with `arguments`.
inline CommandResult RunViewer(const ScratchDirectory& dir, const std::vector<std::string>& arguments,
                               const std::string& stdinPath = "/dev/null", const OutputTo& out = {}) {
  std::vector<std::string> argv{ProgramPath("korvelview")};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return RunCommand(dir, argv, stdinPath, out);
}
