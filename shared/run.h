// The start and the end of a run.
//
//   stage       what happens                                  refused with (status 1)
//   start       the system's version is checked: the tools    below 2.0: nothing
//               need DOS 2.10; Linux answers as DOS 5.0       2.0 to 2.09: "Requires DOS 2.10 or later"
//               the platform takes over the run's signals     "Error during run-time initialization"
//               and fault traps
//               the Console is set up
//   main flow   the program's own steps
//   end         EndProgram: every channel closed, the
//               platform's changes put back, exit
//   failure     the fatal report (fatal_error.h)
//
// A fault trap (an integer divided by zero) ends the run at once with
// "run-time error R6003" on standard output and status 255.
#pragma once

#include <string_view>

#include "shared/errors.h"

struct SystemVersion {
  int major;
  int minor;
};

// The version of DOS the tools find on Linux: everything they ask of the
// system is there.
constexpr SystemVersion DosVersion{5, 0};

// Runs one program: prepares the run (refusing a start the system cannot
// support), runs the main flow, and ends through EndProgram or, after a
// failure, through the fatal report. Never returns.
[[noreturn]] void RunProgram(std::string_view moduleName, void (*mainFlow)());
// The same on a system of another version.
[[noreturn]] void RunProgramOn(SystemVersion version, std::string_view moduleName, void (*mainFlow)());

// Ends the run: closes every channel, puts back what the start replaced and
// ends the process with the status. Does not return.
[[noreturn]] void EndProgram(int status = 0, CallSite where = CallSite::current());
