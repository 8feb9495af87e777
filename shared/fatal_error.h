// The fatal report that ends a run after a run-time error.
//
// RunProgram (run.h) catches the error once and hands it here: the one-line
// report goes to standard output, the line that tells the error to standard
// error, every channel is closed as failed so that what was printed in place
// reaches its file and replacements are thrown away, a key is waited for
// when a person is watching, and the process ends with the error's code.
//
//   while closing             a failure is reported too, and the closing goes on
//   standard output refused   nothing more is written to it, no key is waited for
#pragma once

#include <cstdint>
#include <string_view>

#include "shared/errors.h"

// A line of the report, made in a buffer of its own: writing it takes no
// memory, so that a run out of memory is still reported.
struct ReportLine {
  char bytes[128];
  std::size_t size;
  std::string_view View() const { return {bytes, size}; }
};

// The report line for an error: CR LF, message, " in module ", the 8-character
// module name, " at address ", SSSS:OOOO, CR LF.
ReportLine FatalReportLine(std::int16_t code, std::string_view moduleName, FailurePlace place);

// Writes the report and ends the run. Never returns.
[[noreturn]] void ReportFatalError(RunTimeError error);
