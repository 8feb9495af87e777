// The console: whether the standard streams are a terminal and the run is in
// its foreground, the terminal's width, writing the standard streams, and the
// key wait, which turns off echo and line editing and gives the terminal its
// modes back on every way out: the key, a signal that ends the run, a stop
// from the terminal (Ctrl-Z) and the continuing after it.
#include "platform/posix_platform.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace posix {

namespace {

// The key wait's modes: no echo, no line editing, one key at a time.
termios KeyWaitModes(const termios& before) {
  termios raw = before;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  return raw;
}

// A stop from the terminal (Ctrl-Z) during the key wait gives the terminal
// its modes back before the job stops, and takes the wait's modes again when
// it is continued, from the modes the terminal has then: the shell's while
// the job is stopped, the wait's once it is back.
struct sigaction stopBeforeKeyWait;

void OnStopDuringKeyWait(int) {
  const int savedErrno = errno;
  tcsetattr(STDIN_FILENO, TCSANOW, &terminalBeforeKeyWait);
  struct sigaction stop {};
  stop.sa_handler = SIG_DFL;
  sigemptyset(&stop.sa_mask);
  struct sigaction handler {};
  sigaction(SIGTSTP, &stop, &handler);
  sigset_t just;
  sigemptyset(&just);
  sigaddset(&just, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &just, nullptr);
  raise(SIGTSTP);  // the job stops here, and goes on from here when it is continued
  sigaction(SIGTSTP, &handler, nullptr);
  tcgetattr(STDIN_FILENO, &terminalBeforeKeyWait);
  const termios raw = KeyWaitModes(terminalBeforeKeyWait);
  tcsetattr(STDIN_FILENO, TCSANOW, &raw);
  errno = savedErrno;
}

// Takes SIGTSTP over for the key wait, unless the caller set it to be ignored.
// The signals that end the run wait meanwhile: their handler reads the modes
// this one changes.
void TakeOverStopDuringKeyWait() {
  sigaction(SIGTSTP, nullptr, &stopBeforeKeyWait);
  if (stopBeforeKeyWait.sa_handler == SIG_IGN) return;
  struct sigaction handler {};
  handler.sa_handler = OnStopDuringKeyWait;
  sigemptyset(&handler.sa_mask);
  for (const int ending : EndingSignals) sigaddset(&handler.sa_mask, ending);
  sigaction(SIGTSTP, &handler, nullptr);
}

}  // namespace

volatile sig_atomic_t keyWaitChangedTerminal = 0;
termios terminalBeforeKeyWait;

bool PosixPlatform::StandardInputIsTerminal() { return isatty(STDIN_FILENO) == 1; }
bool PosixPlatform::StandardOutputIsTerminal() { return isatty(STDOUT_FILENO) == 1; }
// A job in the background that touched the terminal would be stopped.
bool PosixPlatform::InTerminalForeground() { return tcgetpgrp(STDIN_FILENO) == getpgrp(); }

int PosixPlatform::TerminalColumns() {
  struct winsize size {};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

bool PosixPlatform::WriteStandardOutput(std::string_view bytes) {
  const TransferAnswer answer = Write(STDOUT_FILENO, bytes.data(), bytes.size());
  return answer.refusal == Refusal::None && answer.count == bytes.size();
}

bool PosixPlatform::WriteStandardError(std::string_view bytes) {
  const TransferAnswer answer = Write(STDERR_FILENO, bytes.data(), bytes.size());
  return answer.refusal == Refusal::None && answer.count == bytes.size();
}

void PosixPlatform::PauseBriefly() {
  const timespec pause{0, 200'000'000};
  nanosleep(&pause, nullptr);
}

void PosixPlatform::WaitForKey() {
  if (tcgetattr(STDIN_FILENO, &terminalBeforeKeyWait) != 0) return;
  TakeOverStopDuringKeyWait();
  keyWaitChangedTerminal = 1;  // from here on a signal puts the terminal back first
  const termios raw = KeyWaitModes(terminalBeforeKeyWait);
  tcsetattr(STDIN_FILENO, TCSANOW, &raw);
  tcflush(STDIN_FILENO, TCIFLUSH);
  char key;
  while (read(STDIN_FILENO, &key, 1) < 0 && errno == EINTR) {
  }
  // A stop that comes while the modes are put back waits until they are,
  // so that the job never stops with the wait's modes.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTSTP);
  sigset_t before;
  sigprocmask(SIG_BLOCK, &stop, &before);
  tcsetattr(STDIN_FILENO, TCSANOW, &terminalBeforeKeyWait);
  keyWaitChangedTerminal = 0;
  sigaction(SIGTSTP, &stopBeforeKeyWait, nullptr);
  sigprocmask(SIG_SETMASK, &before, nullptr);
}

}  // namespace posix
