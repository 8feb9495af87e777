/*
 * Carries a program from version check to process exit: a refused start exits directly, while
 * run-time errors thrown by the main flow or by closing the channels reach the fatal report.
 */
#include "shared/run.h"

#include <cstdio>
#include <new>

#include "platform/platform.h"
#include "shared/closing.h"
#include "shared/console.h"
#include "shared/fatal_error.h"

namespace {

constexpr SystemVersion OldestSupportedVersion{2, 10};
constexpr int RefusedStartStatus = 1;
constexpr TrapEnd DivideTrapEnd{"\r\nrun-time error R6003\r\n- integer divide by 0\r\n", 255};

[[noreturn]] void RefuseStart(std::string_view message) {
  char line[64];
  // A message may have at most 59 bytes: snprintf returns the untruncated length, and the 64 also
  // hold four line-end bytes and the NUL.
  const int size = std::snprintf(line, sizeof line, "\r\n%.*s\r\n", static_cast<int>(message.size()), message.data());
  WriteStandardOutputBytes({line, static_cast<std::size_t>(size)});
  ExitProcess(RefusedStartStatus);
}

}  // namespace

void RunProgram(std::string_view moduleName, void (*mainFlow)()) { RunProgramOn(DosVersion, moduleName, mainFlow); }

void RunProgramOn(SystemVersion version, std::string_view moduleName, void (*mainFlow)()) {
  NameTheRun(moduleName);
  if (version.major < 2) ExitProcess(RefusedStartStatus);
  // Version 2.9 is refused here; 3.0 passes, as the minor number counts only under major 2.
  if (version.major == 2 && version.minor < OldestSupportedVersion.minor) RefuseStart("Requires DOS 2.10 or later");
  if (!System().PrepareRun(DivideTrapEnd)) RefuseStart("Error during run-time initialization");
  StartConsole();
  try {
    mainFlow();
    EndProgram();
  } catch (const RunTimeError& error) {
    ReportFatalError(error);
  } catch (const std::bad_alloc&) {
    ForgetFailureNote();
    ReportFatalError(RunTimeError{OutOfMemory});
  }
}

void EndProgram(int status, CallSite where) {
  NoteCallSite(where);
  // Channels close before RestoreRun, while the platform's signal handler can still remove a
  // replacement's hidden name.
  CloseAllChannels();
  System().RestoreRun();
  ExitProcess(status);
}
