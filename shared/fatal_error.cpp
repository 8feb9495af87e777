#include "shared/fatal_error.h"

#include <algorithm>
#include <cstdio>
#include <new>

#include "platform/platform.h"
#include "shared/channels.h"

namespace {

struct ErrorText {
  std::int16_t code;
  std::string_view message;
};

constexpr ErrorText Messages[] = {
    {2, "Syntax error"},
    {IllegalFunctionCall, "Illegal function call"},
    {Overflow, "Overflow"},
    {OutOfMemory, "Out of memory"},
    {9, "Subscript out of range"},
    {10, "Duplicate definition"},
    {11, "Division by zero"},
    {TypeMismatch, "Type mismatch"},
    {OutOfStringSpace, "Out of string space"},
    {16, "String formula too complex"},
    {DeviceTimeout, "Device timeout"},
    {DeviceFault, "Device fault"},
    {OutOfPaper, "Out of paper"},
    {40, "Variable required"},
    {51, "Internal error"},
    {BadFileNameOrNumber, "Bad file name or number"},
    {FileNotFound, "File not found"},
    {BadFileMode, "Bad file mode"},
    {FileAlreadyOpen, "File already open"},
    {DeviceIOError, "Device I/O error"},
    {58, "File already exists"},
    {59, "Bad record length"},
    {DiskFull, "Disk full"},
    {InputPastEndOfFile, "Input past end of file"},
    {BadRecordNumber, "Bad record number"},
    {BadFileName, "Bad file name"},
    {TooManyFiles, "Too many files"},
    {DeviceUnavailable, "Device unavailable"},
    {69, "Communication-buffer overflow"},
    {PermissionDenied, "Permission denied"},
    {DiskNotReady, "Disk not ready"},
    {DiskMediaError, "Disk-media error"},
    {73, "Advanced feature unavailable"},
    {74, "Rename across disks"},
    {PathFileAccessError, "Path/File access error"},
    {PathNotFound, "Path not found"},
};

// What the line on standard error says when the system gave no words of its
// own; an error not listed says its message.
constexpr ErrorText PlainWords[] = {
    {Overflow, "number out of range"},
    {OutOfMemory, "out of memory"},
    {TypeMismatch, "type suffix does not fit the number"},
    {BadFileNameOrNumber, "empty file name"},
    {FileNotFound, "No such file or directory"},
    {BadFileMode, "cannot be used this way"},
    {FileAlreadyOpen, "input and output are the same file"},
    {DiskFull, "No space left on device"},
    {BadFileName, "invalid file name"},
    {PathNotFound, "No such file or directory"},
};

constexpr std::string_view UnprintableError = "Unprintable error";
constexpr std::string_view KeyPrompt = "\r\nHit any key to return to system";
constexpr std::string_view LineEnd = "\r\n";
constexpr SystemVersion OldestSupportedVersion{2, 10};
constexpr int RefusedStartStatus = 1;

// A stable 16-bit number for a source file: its name hashed (FNV-1a).
std::uint16_t SegmentOf(const char* fileName) {
  std::uint32_t hash = 2166136261u;
  for (const char* c = fileName; *c != '\0'; ++c) {
    hash = (hash ^ static_cast<unsigned char>(*c)) * 16777619u;
  }
  return static_cast<std::uint16_t>(hash ^ (hash >> 16));
}

// Formats into a report line; a line that would not fit is cut (none does).
template <typename... Values>
ReportLine FormatReportLine(const char* format, Values... values) {
  ReportLine line;
  const int size = std::snprintf(line.bytes, sizeof line.bytes, format, values...);
  line.size = size < 0 ? 0 : std::min(static_cast<std::size_t>(size), sizeof line.bytes - 1);
  return line;
}

int Width(std::string_view text) { return static_cast<int>(text.size()); }

// The subject and the reason of the error being raised, for the line on
// standard error; kept in buffers of their own, like the report line.
struct FailureNote {
  char subject[4352];
  std::size_t subjectSize = 0;
  char reason[128];
  std::size_t reasonSize = 0;
};
FailureNote note;
std::string_view runModuleName;  // the program's, as the report names it

void Keep(std::string_view text, char* into, std::size_t room, std::size_t& size) {
  size = std::min(text.size(), room);
  std::copy_n(text.data(), size, into);
}

std::string_view ReasonFor(std::int16_t code) {
  if (note.reasonSize > 0) return {note.reason, note.reasonSize};
  for (const ErrorText& text : PlainWords) {
    if (text.code == code) return text.message;
  }
  return ErrorMessage(code);
}

// Appends text to a line, each control byte as "?", as far as it has room.
void AppendShown(ErrorLine& line, std::string_view text) {
  for (const char c : text) {
    if (line.size == sizeof line.bytes - 1) return;
    const auto byte = static_cast<unsigned char>(c);
    line.bytes[line.size++] = byte < 32 || byte == 127 ? '?' : c;
  }
}

ErrorLine MakeErrorLine(std::string_view moduleName, std::string_view subject, std::string_view reason) {
  ErrorLine line{};
  for (const char c : moduleName) line.bytes[line.size++] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  AppendShown(line, ": ");
  if (!subject.empty()) {
    AppendShown(line, subject);
    AppendShown(line, ": ");
  }
  AppendShown(line, reason);
  line.bytes[line.size++] = '\n';
  return line;
}

[[noreturn]] void RefuseStart(std::string_view message) {
  WriteStandardOutputBytes(FormatReportLine("\r\n%.*s\r\n", Width(message), message.data()).View());
  ExitProcess(RefusedStartStatus);
}

// Writes the report, closes every channel (a failure while closing is reported
// too, and the closing goes on: a failed channel is given up before its error
// is raised), waits for a key when a person is watching and ends the process
// with the code of the last failure. Once standard output refuses the report,
// nothing more is written to it.
[[noreturn]] void ReportFatalError(RunTimeError error, std::string_view moduleName) {
  const FailurePlace place = PlaceOfLastCall();
  std::int16_t code = error.code;
  bool reported = WriteStandardOutputBytes(FatalReportLine(code, moduleName, place).View());
  System().WriteStandardError(StandardErrorLine(code).View());
  for (;;) {
    try {
      CloseAllChannels(RunOutcome::Failed);
      break;
    } catch (const RunTimeError& second) {
      code = second.code;
      reported = WriteStandardOutputBytes(FatalReportLine(code, moduleName, place).View());
      System().WriteStandardError(StandardErrorLine(code).View());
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

}  // namespace

void Raise(std::int16_t code) {
  note.subjectSize = 0;
  note.reasonSize = 0;
  throw RunTimeError{code};
}

void RaiseAbout(std::int16_t code, std::string_view subject, std::string_view reason) {
  Keep(subject, note.subject, sizeof note.subject, note.subjectSize);
  Keep(reason, note.reason, sizeof note.reason, note.reasonSize);
  throw RunTimeError{code};
}

void NoteFailureSubject(std::string_view subject) {
  if (note.subjectSize == 0) Keep(subject, note.subject, sizeof note.subject, note.subjectSize);
}

ErrorLine StandardErrorLine(std::int16_t code) {
  return MakeErrorLine(runModuleName, {note.subject, note.subjectSize}, ReasonFor(code));
}

void TellOnStandardError(std::string_view subject, std::string_view reason) {
  System().WriteStandardError(MakeErrorLine(runModuleName, subject, reason).View());
}

std::string_view ErrorMessage(std::int16_t code) {
  for (const ErrorText& text : Messages) {
    if (text.code == code) return text.message;
  }
  return UnprintableError;
}

// The line of the call in its upper bits and its column in the low seven, so
// that two calls on one line differ too.
std::uint16_t OffsetOf(const CallSite& call) {
  constexpr unsigned ColumnBits = 7;
  return static_cast<std::uint16_t>((call.line() << ColumnBits) | (call.column() & ((1u << ColumnBits) - 1)));
}

FailurePlace PlaceOfLastCall() { return {SegmentOf(lastCallSite.file_name()), OffsetOf(lastCallSite)}; }

ReportLine FatalReportLine(std::int16_t code, std::string_view moduleName, FailurePlace place) {
  const std::string_view message = ErrorMessage(code);
  return FormatReportLine("\r\n%.*s in module %.*s at address %04X:%04X\r\n", Width(message), message.data(),
                          Width(moduleName), moduleName.data(), unsigned{place.segment}, unsigned{place.offset});
}

void RunProgram(std::string_view moduleName, void (*mainFlow)()) {
  runModuleName = moduleName;
  const SystemVersion version = System().Version();
  if (version.major < 2) ExitProcess(RefusedStartStatus);
  if (version.major == 2 && version.minor < OldestSupportedVersion.minor) RefuseStart("Requires DOS 2.10 or later");
  if (!System().PrepareRun()) RefuseStart("Error during run-time initialization");
  StartConsole();
  try {
    mainFlow();
    EndProgram();
  } catch (const RunTimeError& error) {
    ReportFatalError(error, moduleName);
  } catch (const std::bad_alloc&) {
    note.subjectSize = 0;
    note.reasonSize = 0;
    ReportFatalError(RunTimeError{OutOfMemory}, moduleName);
  }
}
