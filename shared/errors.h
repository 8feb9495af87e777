// Run-time errors: how an operation that cannot do its work ends the run.
//
// It raises a RunTimeError; nothing returns an error code to its caller. The
// error carries its code; the subject (a file name as typed, the word read as
// a number) and the reason (the system's own words, or the tools' plain
// words) wait in a note of their own for the line on standard error:
//
//   raised by                          subject             reason
//   Raise(code)                        none                the plain words of the code
//   RaiseAbout(code, subject)          as given            the plain words of the code
//   RaiseAbout(code, subject, words)   as given            the words
//   RaiseRefused(code, refused)        none                the system's words for the refusal
//
// An operation that meets the error on its way up may name the subject when
// none is named yet (NoteFailureSubject): OpenChannel names the file.
//
// A misuse of the library by its own code is no run-time error: BugCheck says
// what went wrong on standard error and aborts.
#pragma once

#include <cstdint>
#include <source_location>
#include <string_view>

#include "platform/platform.h"

// Error codes and their messages. Only the errors that some operation of the
// tools can raise are listed.
enum ErrorCode : std::int16_t {
  IllegalFunctionCall = 5,
  Overflow = 6,
  OutOfMemory = 7,
  TypeMismatch = 13,
  OutOfStringSpace = 14,
  DeviceTimeout = 24,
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
// Raises it about a subject, with words for why when there are some.
[[noreturn]] void RaiseAbout(std::int16_t code, std::string_view subject, std::string_view reason = {});
// Raises it with the system's words for the refusal that caused it.
[[noreturn]] void RaiseRefused(std::int16_t code, const Refused& refused, std::string_view subject = {});
// Names the subject of the error being raised, unless it names one already.
void NoteFailureSubject(std::string_view subject);
// Forgets the subject and the reason: for an error that has neither.
void ForgetFailureNote();

// The run-time error of a condition of the machine that abandons the operation
// it meets (a write-protected disk, a device error, a missing medium, ...); 0
// for an ordinary refusal, which the caller judges by what it was doing.
std::int16_t MachineConditionError(Refusal refusal);

// The run-time error of a refused creation of a file.
std::int16_t CreateError(Refusal refusal);
// The run-time error of a refused read, write, cut or close of a disk file.
std::int16_t FileTransferError(Refusal refusal);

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

// The program the run belongs to, as the report names it ("KORVELRV").
void NameTheRun(std::string_view moduleName);
std::string_view RunModuleName();

// The line that tells the error on standard error, in the form of the
// system's tools: "korvelrv: nosuch.log: No such file or directory", the
// program in small letters, the subject of the error where it has one (control
// bytes shown as "?"), and the system's words for why, or the tools' own. It
// is made in a buffer of its own, like the note: a run out of memory is still
// told.
struct ErrorLine {
  char bytes[4608];
  std::size_t size;
  std::string_view View() const { return {bytes, size}; }
};
ErrorLine StandardErrorLine(std::int16_t code);
// Writes a line of that form about a subject, for a run that stops without a
// report.
void TellOnStandardError(std::string_view subject, std::string_view reason);

// A misuse of the library by its own code: says so on standard error and
// aborts the process.
[[noreturn]] void BugCheck(std::string_view what);
