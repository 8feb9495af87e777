/*
 * Starts a command in a forked child and gathers its output, errors, exit status and count of
 * write calls under one deadline, with helpers for temporary directories and program copies.
 * RunProgramIn turns a program name into a path and goes through RunCommandIn, which constructs a
 * ProgramRun and calls Finish. Output comes through a pipe that ReadChunk drains into kept_, while
 * errors collect in a memory file read once the child is reaped. ReadOutput and Finish share
 * kept_, so the final result also holds what earlier ReadOutput calls returned. Finish reaps the
 * child and clears child_, so it comes last.
 */
#include "tests/program_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#ifndef KORVEL_BINARY_DIR
#error "KORVEL_BINARY_DIR must name the directory of the built programs"
#endif

namespace {

// How often a wait for the end of a run looks again.
constexpr auto ExitPoll = std::chrono::milliseconds(5);

// The count of write system calls in /proc/PID/io; -1 when it cannot be read.
// It can be read while the ended child is not yet reaped.
long WriteCallsOf(pid_t pid) {
  std::ifstream io("/proc/" + std::to_string(pid) + "/io");
  std::string field;
  long value = -1;
  while (io >> field >> value) {
    if (field == "syscw:") return value;
  }
  return -1;
}

}  // namespace

ScratchDirectory::ScratchDirectory() {
  // mkdtemp writes the chosen name over the X's, so this must be a writable array. The directory
  // it makes has mode 0700.
  char pattern[] = "/tmp/kv.XXXXXX";
  const char* made = mkdtemp(pattern);
  if (made == nullptr) throw std::runtime_error("cannot make a scratch directory");
  path_ = made;
}

ScratchDirectory::~ScratchDirectory() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void ScratchDirectory::Write(const std::string& name, const std::string& bytes) const {
  std::ofstream file(PathOf(name), std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string ScratchDirectory::Read(const std::string& name) const {
  std::ifstream file(PathOf(name), std::ios::binary);
  // A missing file marks the test failed but does not stop it; the caller then gets an empty
  // string.
  EXPECT_TRUE(file.good()) << "missing file " << name;
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

bool ScratchDirectory::Exists(const std::string& name) const {
  std::error_code ignored;
  // symlink_status does not follow links, so a dangling link counts as existing.
  return std::filesystem::exists(std::filesystem::symlink_status(PathOf(name), ignored));
}

std::vector<std::string> ScratchDirectory::Names() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path_)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

std::string ProgramPath(const std::string& program) {
  const char* copies = std::getenv(ProgramDirectoryVariable);
  return std::string(copies != nullptr && *copies != '\0' ? copies : KORVEL_BINARY_DIR) + "/" + program;
}

ProgramsForEveryone::ProgramsForEveryone(const std::vector<std::string>& testPrograms) {
  namespace fs = std::filesystem;
  constexpr fs::perms EveryoneMayRun = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                       fs::perms::others_read | fs::perms::others_exec;
  // Widens the 0700 that mkdtemp gave, without which another user could not enter.
  fs::permissions(copies_.path(), EveryoneMayRun);
  std::vector<fs::path> sources;
  for (const std::string program : {"korvelrv", "korvelta", "korvelview"}) sources.push_back(ProgramPath(program));
  // Test programs come from the build directory even when ProgramDirectoryVariable redirects the
  // three above.
  for (const std::string& test : testPrograms) sources.push_back(fs::path(KORVEL_BINARY_DIR) / "tests" / test);
  for (const fs::path& source : sources) {
    const fs::path copy = fs::path(copies_.path()) / source.filename();
    // copy_file throws when the target exists, so two sources with the same file name end the
    // construction.
    fs::copy_file(source, copy);
    fs::permissions(copy, EveryoneMayRun);
  }
}

ProgramRun::ProgramRun(const std::string& directory, const std::vector<std::string>& command, RunSettings settings)
    : deadline_(std::chrono::steady_clock::now() + settings.timeLimit) {
  for (const std::string& word : command) words_ += (words_.empty() ? "" : " ") + word;
  std::vector<char*> argv;
  for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  // Close-on-exec, so that no other run started meanwhile keeps this pipe open.
  int pipeEnds[2];
  if (pipe2(pipeEnds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  // Unlike a pipe, this file has no reader to wait for, so a child that writes many errors cannot
  // block while the parent reads only standard output.
  errors_ = memfd_create("stderr", MFD_CLOEXEC);
  if (errors_ < 0) throw std::runtime_error("memfd_create");

  child_ = fork();
  if (child_ < 0) throw std::runtime_error("fork");
  if (child_ == 0) {
    // A session of its own: the whole run can be killed as one process group.
    setsid();
    // Opened before chdir, so a relative stdinFile is resolved against the test's own working
    // directory, not the child's.
    const int input = open(settings.stdinFile.c_str(), O_RDONLY | O_CLOEXEC);
    if (input < 0 || chdir(directory.c_str()) != 0) _exit(ChildSetUpFailed);
    // dup2 leaves close-on-exec off on the copies, so the standard streams survive execvp while
    // the original descriptors close.
    dup2(input, STDIN_FILENO);
    dup2(pipeEnds[1], STDOUT_FILENO);
    dup2(errors_, STDERR_FILENO);
    if (settings.inChild && !settings.inChild()) _exit(ChildSetUpFailed);
    execvp(argv[0], argv.data());
    // Reached only when execvp fails. _exit skips the exit handlers and stdio buffers inherited
    // from the test process.
    _exit(127);
  }
  // While the parent held this end open, reading the pipe would never reach its end.
  close(pipeEnds[1]);
  output_ = pipeEnds[0];
}

ProgramRun::~ProgramRun() {
  if (child_ > 0) {
    Kill();
    waitpid(child_, nullptr, 0);
  }
  if (output_ >= 0) close(output_);
  close(errors_);
}

int ProgramRun::MillisecondsLeft() const {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now());
  // Clamped at 0 because poll takes a negative timeout as waiting without limit.
  return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

void ProgramRun::Kill() {
  // After setsid the child's pid is also its group id, so the negative pid reaches descendants
  // still in that group. child_ must be positive here: with -1 the second call would address every
  // process the user may signal.
  kill(-child_, SIGKILL);
  kill(child_, SIGKILL);  // in case it had not made its own group yet
}

bool ProgramRun::ReadChunk(std::size_t most) {
  while (output_ >= 0 && !killed_) {
    pollfd ready{output_, POLLIN, 0};
    const int polled = poll(&ready, 1, MillisecondsLeft());
    // Going round again recomputes the time left, so repeated signals cannot stretch the deadline.
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) {
      Kill();
      killed_ = true;
      return false;
    }
    char chunk[65536];
    const ssize_t got = read(output_, chunk, std::min(sizeof chunk, most));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    // kept_ never exceeds MaxKeptOutput, so the subtraction cannot wrap. With 4194300 bytes kept
    // and 10 more read, 4 are appended and 6 counted as dropped.
    const std::size_t taken = std::min(MaxKeptOutput - kept_.size(), static_cast<std::size_t>(got));
    kept_.append(chunk, taken);
    dropped_ += static_cast<std::size_t>(got) - taken;
    return true;
  }
  return false;
}

std::string ProgramRun::ReadOutput(std::size_t count) {
  const std::size_t start = kept_.size();
  // Each round asks only for what is still missing: for a count of 10, a first chunk of 4 leaves
  // at most 6 to read, and later output stays in the pipe. Once bytes are dropped kept_ no longer
  // grows, so the loop must stop there.
  while (kept_.size() - start < count && dropped_ == 0 && ReadChunk(count - (kept_.size() - start))) {
  }
  return kept_.substr(start);
}

void ProgramRun::CloseOutput() {
  if (output_ >= 0) close(output_);
  output_ = -1;
}

std::string ProgramRun::KeptErrors() const {
  std::string errors;
  char chunk[65536];
  ssize_t got;
  // pread leaves the file offset alone; the child shares that offset, and moving it would misplace
  // its later writes.
  while (errors.size() < MaxKeptOutput &&
         (got = pread(errors_, chunk, std::min(sizeof chunk, MaxKeptOutput - errors.size()),
                      static_cast<off_t>(errors.size()))) > 0) {
    errors.append(chunk, static_cast<std::size_t>(got));
  }
  return errors;
}

bool ProgramRun::Running() const {
  siginfo_t info{};
  // WNOWAIT leaves an ended child unreaped for Finish. With WNOHANG, waitid also returns 0 when
  // nothing has ended, and si_pid staying 0 tells that case apart.
  return child_ > 0 && waitid(P_PID, static_cast<id_t>(child_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == 0;
}

ProgramResult ProgramRun::Finish() {
  // Standard output to its end; what goes past MaxKeptOutput is thrown away.
  while (ReadChunk(MaxKeptOutput)) {
  }
  // The end of the run, left unreaped for a moment so that /proc still tells
  // its counts.
  while (!killed_ && Running()) {
    // A program may close standard output and go on running, so the deadline is checked here as
    // well as in ReadChunk.
    if (TimeIsUp()) {
      Kill();
      killed_ = true;
      break;
    }
    std::this_thread::sleep_for(ExitPoll);
  }
  ProgramResult result;
  result.writeCalls = killed_ ? -1 : WriteCallsOf(child_);
  int status = 0;
  waitpid(child_, &status, 0);
  child_ = -1;
  CloseOutput();
  result.output = kept_;
  result.errors = KeptErrors();
  // A killed run reports -1 even if the child managed to exit normally just before the signal
  // reached it.
  result.status = WIFEXITED(status) && !killed_ ? WEXITSTATUS(status) : -1;
  result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  if (killed_) ADD_FAILURE() << "did not end within its time limit and was killed: " << words_;
  // The sanitizer build's checks end the run; what they said shows here.
  if (result.errors.find("Sanitizer") != std::string::npos || result.errors.find(": runtime error: ") != std::string::npos) {
    ADD_FAILURE() << "the sanitizers reported on " << words_ << ":\n" << result.errors;
  }
  if (dropped_ > 0) {
    ADD_FAILURE() << "wrote " << kept_.size() + dropped_ << " bytes to standard output, more than the "
                  << MaxKeptOutput << " kept: " << words_;
  }
  return result;
}

ProgramResult RunProgramIn(const std::string& directory, const std::string& program,
                           const std::vector<std::string>& arguments, const std::string& stdinFile) {
  RunSettings settings;
  settings.stdinFile = stdinFile;
  // Passing a RunSettings picks the other overload; the time limit stays at its default and no
  // child set-up runs.
  return RunProgramIn(directory, program, arguments, std::move(settings));
}

ProgramResult RunProgramIn(const std::string& directory, const std::string& program,
                           const std::vector<std::string>& arguments, RunSettings settings) {
  std::vector<std::string> command{ProgramPath(program)};
  command.insert(command.end(), arguments.begin(), arguments.end());
  return RunCommandIn(directory, command, std::move(settings));
}

ProgramResult RunCommandIn(const std::string& directory, const std::vector<std::string>& command,
                           RunSettings settings) {
  ProgramRun run(directory, command, std::move(settings));
  return run.Finish();
}
