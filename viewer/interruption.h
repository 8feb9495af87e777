// Interruptions of a run that writes colours: SIGINT, SIGTERM or SIGHUP only
// note the signal, and the byte streams (byte_streams.h) stop at their next
// read or write, where no sequence is cut, by throwing Interrupted. The
// program then resets the terminal's colours and ends by the same signal, so
// that its caller sees the signal as if it had ended the run at once.
#pragma once

// Thrown by the byte streams once a signal has been noted.
struct Interrupted {
  int signal;
};

// From now on the three signals are noted instead of ending the program;
// one that was ignored when the program started stays ignored. A second
// signal ends the program at once, so that a terminal which takes no more
// output cannot hold it.
void CatchInterruptions();

// The signal noted last; 0 when none has come.
int InterruptingSignal();

// Ends the program by `signal`, as its default action does.
[[noreturn]] void EndBySignal(int signal);
