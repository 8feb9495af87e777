// The run-time error and the fatal report that ends a run.
//
// An operation that cannot do its work raises a RunTimeError; nothing returns an
// error code to its caller. The program's entry (RunProgram) catches it once,
// writes the one-line report to standard output, closes every channel so that
// what was printed reaches its file, waits for a key when a person is watching,
// and ends the process with the error's code as exit status.
#pragma once

#include <cstdint>
#include <source_location>
#include <string>
#include <string_view>

// Error codes and their messages. Only the errors that some operation of the
// tools can raise are listed.
enum ErrorCode : std::int16_t {
  IllegalFunctionCall = 5,
  Overflow = 6,
  OutOfMemory = 7,
  TypeMismatch = 13,
  OutOfStringSpace = 14,
  DeviceTimeout = 24,
  DeviceFault = 25,
  OutOfPaper = 27,
  BadFileNameOrNumber = 52,
  FileNotFound = 53,
  BadFileMode = 54,
  FileAlreadyOpen = 55,
  DeviceIOError = 57,
  DiskFull = 61,
  InputPastEndOfFile = 62,
  BadRecordNumber = 63,
  BadFileName = 64,
  TooManyFiles = 67,
  DeviceUnavailable = 68,
  PermissionDenied = 70,
  DiskNotReady = 71,
  DiskMediaError = 72,
  PathFileAccessError = 75,
  PathNotFound = 76,
};

struct RunTimeError {
  std::int16_t code;
};

// Raises the run-time error with this code.
[[noreturn]] void Raise(std::int16_t code);
// Raises it about a subject (a file name as typed, the word read as a number),
// with the system's own words for why when it gave some: the line on standard
// error tells them.
[[noreturn]] void RaiseAbout(std::int16_t code, std::string_view subject, std::string_view reason = {});
// Names the subject of the error being raised, unless it names one already.
void NoteFailureSubject(std::string_view subject);

// The message of an error code; "Unprintable error" for a code without one.
std::string_view ErrorMessage(std::int16_t code);

// Where in the program's own code the current library call was made. Every
// operation that the main flows call takes one as its last argument, filled in
// by the compiler at the call, and notes it before it does anything that can
// fail; the report prints the place of the last call noted.
using CallSite = std::source_location;
inline CallSite lastCallSite;  // the call of the program's own code that is under way
inline void NoteCallSite(const CallSite& where) { lastCallSite = where; }

struct FailurePlace {
  std::uint16_t segment;  // tells apart the source files of the calls
  std::uint16_t offset;   // the line and column of the call in that file
};
FailurePlace PlaceOfLastCall();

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

// The line that tells the error on standard error, in the form of the
// system's tools: "korvelrv: nosuch.log: No such file or directory", the
// program in small letters, the subject of the error where it has one (control
// bytes shown as "?"), and the system's words for why, or the tools' own.
struct ErrorLine {
  char bytes[4608];
  std::size_t size;
  std::string_view View() const { return {bytes, size}; }
};
ErrorLine StandardErrorLine(std::int16_t code);
// Writes a line of that form about a subject, for a run that stops without a
// report.
void TellOnStandardError(std::string_view subject, std::string_view reason);

// Runs one program: prepares the run (refusing a start the system cannot
// support), runs the main flow, and ends through EndProgram or, after a
// failure, through the fatal report. Never returns.
[[noreturn]] void RunProgram(std::string_view moduleName, void (*mainFlow)());
