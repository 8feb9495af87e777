// Runs the built programs as a user would: in a fresh directory under /tmp,
// in a session of their own (so without a controlling terminal), standard
// input from /dev/null, standard output captured, and standard error kept in
// an unnamed file of memory that the result then holds (unless the child's
// set-up puts standard error elsewhere).
//
// Every run is bounded. One that has not ended at its time limit is killed
// with its whole process group; one that writes more than MaxKeptOutput to
// standard output has the rest read and thrown away. Either fails the test
// with a message naming the command, so a program that loops fails its test
// within seconds instead of holding the suite.
#pragma once

// KORVEL_SANITIZER_BUILD: the test build has AddressSanitizer (and
// UndefinedBehaviorSanitizer with it), told by AddressSanitizer's mark. Its
// programs run several times slower, AddressSanitizer reserves terabytes of
// address space at its start, and the type checks open files of their own:
// large runs are smaller there, and small limits of address space or
// descriptors cannot be tried.
#if defined(__SANITIZE_ADDRESS__)
#define KORVEL_SANITIZER_BUILD 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KORVEL_SANITIZER_BUILD 1
#endif
#endif

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

struct ProgramResult {
  std::string output;    // what was written to standard output, at most MaxKeptOutput bytes of it
  std::string errors;    // what was written to standard error, at most MaxKeptOutput bytes of it
  int status = -1;       // exit status, or -1 when the program did not exit normally
  int signal = 0;        // the signal that ended the program; 0 when it exited
  long writeCalls = -1;  // write system calls the started process made; -1 when the system did not tell
};

constexpr std::chrono::seconds DefaultTimeLimit{20};
constexpr std::size_t MaxKeptOutput = 4 * 1024 * 1024;

// The exit status of a child whose set-up before the program refused.
constexpr int ChildSetUpFailed = 126;

struct RunSettings {
  std::string stdinFile = "/dev/null";
  // Called in the child, in its working directory with its standard streams
  // in place, just before the program starts: to drop to another user, lower
  // a limit, close a stream. False ends the child with ChildSetUpFailed.
  // It runs after fork, so it makes system calls only.
  std::function<bool()> inChild;
  std::chrono::seconds timeLimit = DefaultTimeLimit;
};

// A fresh, empty directory under /tmp that is removed with everything in it
// when the object goes.
class ScratchDirectory {
 public:
  ScratchDirectory();
  ~ScratchDirectory();
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  const std::string& path() const { return path_; }
  std::string PathOf(const std::string& name) const { return path_ + "/" + name; }
  void Write(const std::string& name, const std::string& bytes) const;
  std::string Read(const std::string& name) const;  // fails the test when the file is missing
  bool Exists(const std::string& name) const;
  std::vector<std::string> Names() const;  // the entries, sorted

 private:
  std::string path_;
};

// The path of a built program: "korvelrv" or "korvelta". The programs are
// those of the build directory, or those in the directory that the variable
// ProgramDirectoryVariable names when it is set (a copy that another user can
// reach).
std::string ProgramPath(const std::string& program);
inline constexpr const char* ProgramDirectoryVariable = "KORVEL_PROGRAM_DIR";

// Copies of the built programs in a fresh directory under /tmp that every user
// may enter, for a run as another user: the build directory may lie where
// that user cannot reach (under a home directory of mode 0700).
class ProgramsForEveryone {
 public:
  // The three programs and, by their names in the test build's tests/, any
  // test programs asked for.
  explicit ProgramsForEveryone(const std::vector<std::string>& testPrograms = {});
  const std::string& directory() const { return copies_.path(); }
  std::string PathOf(const std::string& program) const { return copies_.PathOf(program); }

 private:
  ScratchDirectory copies_;
};

// A command (a path, or a name found on PATH) started in `directory` with its
// standard output on a pipe that the test reads. The time limit counts from
// the start; past it every wait gives up, kills the run and fails the test.
class ProgramRun {
 public:
  ProgramRun(const std::string& directory, const std::vector<std::string>& command, RunSettings settings = {});
  ~ProgramRun();  // a run still going is killed
  ProgramRun(const ProgramRun&) = delete;
  ProgramRun& operator=(const ProgramRun&) = delete;

  pid_t pid() const { return child_; }
  // Reads standard output until `count` bytes have come, it ends, or the time is up.
  std::string ReadOutput(std::size_t count);
  // The reader goes away: the program's next write to standard output fails.
  void CloseOutput();
  // Whether the program has not ended yet; it is left to Finish.
  bool Running() const;
  // Reads the rest of standard output (unless it was closed), waits for the
  // end and returns what the run gave.
  ProgramResult Finish();

 private:
  // Reads what standard output holds, at most `most` bytes, waiting for it;
  // false at its end, or when the time is up (the run is then killed).
  bool ReadChunk(std::size_t most);
  std::string KeptErrors() const;  // what standard error holds, from its start
  bool TimeIsUp() const { return std::chrono::steady_clock::now() >= deadline_; }
  int MillisecondsLeft() const;
  void Kill();

  std::string words_;  // the command, for the messages of a failed test
  std::chrono::steady_clock::time_point deadline_;
  pid_t child_ = -1;   // -1 once reaped
  int output_ = -1;    // the reading end of standard output; -1 once closed
  int errors_ = -1;    // the unnamed file that standard error writes into
  std::string kept_;   // what was read of standard output, at most MaxKeptOutput bytes
  std::size_t dropped_ = 0;  // bytes of standard output read beyond MaxKeptOutput
  bool killed_ = false;
};

// Runs a built program with its working directory in `directory`; stdinFile,
// when given, is opened as standard input instead of /dev/null.
ProgramResult RunProgramIn(const std::string& directory, const std::string& program,
                           const std::vector<std::string>& arguments, const std::string& stdinFile = "/dev/null");
ProgramResult RunProgramIn(const std::string& directory, const std::string& program,
                           const std::vector<std::string>& arguments, RunSettings settings);

// Runs a command (a path, or a name found on PATH) in `directory`.
ProgramResult RunCommandIn(const std::string& directory, const std::vector<std::string>& command,
                           RunSettings settings = {});
