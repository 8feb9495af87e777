// The process of a run: its arguments, the preparation of the run and its
// undoing (closed standard streams filled, a broken pipe a failed write, the
// fault trap), the signals that end the run, which put the terminal and the
// hidden replacements right before the run ends as the signal would, and the
// exit.
#include "platform/posix_platform.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <iterator>

namespace posix {

namespace {

// A standard stream that is closed is opened on /dev/null, so that the next
// file opened cannot take its number.
bool FillClosedStandardStreams() {
  for (int stream = STDIN_FILENO; stream <= STDERR_FILENO; ++stream) {
    if (fcntl(stream, F_GETFD) != -1 || errno != EBADF) continue;
    const int opened = open("/dev/null", stream == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (opened != stream) return false;
  }
  return true;
}

struct sigaction endingSignalsBefore[std::size(EndingSignals)];

void OnEndingSignal(int number) {
  if (keyWaitChangedTerminal) tcsetattr(STDIN_FILENO, TCSANOW, &terminalBeforeKeyWait);
  RemoveHiddenReplacements();
  signal(number, SIG_DFL);
  sigset_t just;
  sigemptyset(&just);
  sigaddset(&just, number);
  sigprocmask(SIG_UNBLOCK, &just, nullptr);
  raise(number);
}

// Takes over the signals that end a run, except those the caller set to be
// ignored (a job started with nohup, say), which stay ignored.
bool TakeOverEndingSignals() {
  struct sigaction handler {};
  handler.sa_handler = OnEndingSignal;
  sigemptyset(&handler.sa_mask);
  for (std::size_t i = 0; i < std::size(EndingSignals); ++i) {
    if (sigaction(EndingSignals[i], nullptr, &endingSignalsBefore[i]) != 0) return false;
    if (endingSignalsBefore[i].sa_handler == SIG_IGN) continue;
    if (sigaction(EndingSignals[i], &handler, nullptr) != 0) return false;
  }
  return true;
}

void PutBackEndingSignals() {
  for (std::size_t i = 0; i < std::size(EndingSignals); ++i) sigaction(EndingSignals[i], &endingSignalsBefore[i], nullptr);
}

// What the library asked a fault trap to write and how to end the run.
TrapEnd trapEnd{};

void OnDivideTrap(int) {
  (void)!write(STDOUT_FILENO, trapEnd.report.data(), trapEnd.report.size());
  RemoveHiddenReplacements();
  _exit(trapEnd.status);
}

}  // namespace

std::string PosixPlatform::CommandTail() { return tail_; }
void PosixPlatform::SetArguments(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (i > 1) tail_ += ' ';
    tail_ += argv[i];
  }
}

bool PosixPlatform::PrepareRun(const TrapEnd& end) {
  trapEnd = end;
  // Writing to a pipe whose reader has gone must fail the write, not kill the run.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction trap {};
  trap.sa_handler = OnDivideTrap;
  return FillClosedStandardStreams() && sigaction(SIGPIPE, &ignore, &oldPipe_) == 0 &&
         sigaction(SIGFPE, &trap, &oldDivide_) == 0 && TakeOverEndingSignals();
}

void PosixPlatform::RestoreRun() {
  sigaction(SIGPIPE, &oldPipe_, nullptr);
  sigaction(SIGFPE, &oldDivide_, nullptr);
  PutBackEndingSignals();
}

void PosixPlatform::Exit(int status) { std::exit(status); }

}  // namespace posix
