/*
 * Builds the fatal report and carries a failed run to its exit. The error is reported first, then
 * closing is tried again until it raises nothing, with each new failure reported in turn. The
 * prompt for a key depends on the latest report having reached standard output.
 */
#include "shared/fatal_error.h"

#include <algorithm>
#include <cstdio>

#include "platform/platform.h"
#include "shared/closing.h"
#include "shared/console.h"

namespace {

constexpr std::string_view KeyPrompt = "\r\nHit any key to return to system";
constexpr std::string_view LineEnd = "\r\n";

// The precision of "%.*s" must be an int; it also bounds the read, as a view need not end in NUL.
int Width(std::string_view text) { return static_cast<int>(text.size()); }

void Report(std::int16_t code, FailurePlace place, bool& reported) {
  reported = WriteStandardOutputBytes(FatalReportLine(code, RunModuleName(), place).View());
  System().WriteStandardError(StandardErrorLine(code).View());
}

}  // namespace

ReportLine FatalReportLine(std::int16_t code, std::string_view moduleName, FailurePlace place) {
  const std::string_view message = ErrorMessage(code);
  ReportLine line;
  // Segment 0x12 and offset 0x1A3 print as "0012:01A3".
  const int size = std::snprintf(line.bytes, sizeof line.bytes, "\r\n%.*s in module %.*s at address %04X:%04X\r\n",
                                 Width(message), message.data(), Width(moduleName), moduleName.data(),
                                 unsigned{place.segment}, unsigned{place.offset});
  // A line that would not fit is cut (none does).
  line.size = size < 0 ? 0 : std::min(static_cast<std::size_t>(size), sizeof line.bytes - 1);
  return line;
}

void ReportFatalError(RunTimeError error) {
  // Taken once, before closing, so every report names the same call.
  const FailurePlace place = PlaceOfLastCall();
  std::int16_t code = error.code;
  bool reported = false;
  Report(code, place, reported);
  for (;;) {
    try {
      CloseAllChannels(RunOutcome::Failed);
      break;
    } catch (const RunTimeError& second) {
      // The last failure decides the exit status: 61, then 57 while closing, exits with 57.
      code = second.code;
      Report(code, place, reported);
    }
  }
  if (reported && ConsoleIsWatched()) {
    WriteStandardOutputBytes(KeyPrompt);
    System().PauseBriefly();
    System().WaitForKey();
    WriteStandardOutputBytes(LineEnd);
  }
  System().RestoreRun();
  ExitProcess(code);
}
