/*
 * Raises run-time errors as exceptions that carry just a code, and keeps the words that go with
 * them in one static note. A raise fills or empties the note before it throws, a handler on the
 * way up may add a missing subject, and the line for standard error is then made from the note and
 * the code. Refusals by the system are turned into codes here as well. There is a single note, so
 * the line has to be made before another raise replaces its content.
 */
#include "shared/errors.h"

#include <algorithm>
#include <cstdlib>

#include "shared/letters.h"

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
    {25, "Device fault"},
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

// Copies the text instead of keeping a view: the throw unwinds the stack, and a subject held in a
// local string would be gone by the time the line is made. Text beyond the room is cut off.
void Keep(std::string_view text, char* into, std::size_t room, std::size_t& size) {
  size = std::min(text.size(), room);
  std::copy_n(text.data(), size, into);
}

// The reason noted at the raise wins, then the plain wording, then the standard message. Without a
// noted reason FileNotFound reads "No such file or directory", while DeviceUnavailable, which has
// no plain wording, reads "Device unavailable".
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
    // One byte is held back for the line feed, so a line that was cut short still ends with one.
    if (line.size == sizeof line.bytes - 1) return;
    const auto byte = static_cast<unsigned char>(c);
    line.bytes[line.size++] = byte < 32 || byte == 127 ? '?' : c;
  }
}

ErrorLine MakeErrorLine(std::string_view subject, std::string_view reason) {
  ErrorLine line{};
  for (const char c : runModuleName) line.bytes[line.size++] = SmallLetter(c);
  AppendShown(line, ": ");
  if (!subject.empty()) {
    AppendShown(line, subject);
    AppendShown(line, ": ");
  }
  AppendShown(line, reason);
  line.bytes[line.size++] = '\n';
  return line;
}

// A stable 16-bit number for a source file: its name hashed (FNV-1a).
std::uint16_t SegmentOf(const char* fileName) {
  std::uint32_t hash = 2166136261u;
  for (const char* c = fileName; *c != '\0'; ++c) {
    hash = (hash ^ static_cast<unsigned char>(*c)) * 16777619u;
  }
  // Folds the upper half into the lower, so that all 32 bits of the hash have a say in the 16 that
  // are kept.
  return static_cast<std::uint16_t>(hash ^ (hash >> 16));
}

// The line of the call in its upper bits and its column in the low seven, so
// that two calls on one line differ too.
std::uint16_t OffsetOf(const CallSite& call) {
  constexpr unsigned ColumnBits = 7;
  return static_cast<std::uint16_t>((call.line() << ColumnBits) | (call.column() & ((1u << ColumnBits) - 1)));
}

}  // namespace

// The note is emptied first, or the words of an earlier error that was caught would be reported
// with this one.
void Raise(std::int16_t code) {
  ForgetFailureNote();
  throw RunTimeError{code};
}

// Both halves of the note are overwritten, even by empty text. An empty subject thus leaves room
// for NoteFailureSubject to supply one while the exception travels up.
void RaiseAbout(std::int16_t code, std::string_view subject, std::string_view reason) {
  Keep(subject, note.subject, sizeof note.subject, note.subjectSize);
  Keep(reason, note.reason, sizeof note.reason, note.reasonSize);
  throw RunTimeError{code};
}

// When the system gave no words the reason stays empty, and ReasonFor picks the wording from the
// code.
void RaiseRefused(std::int16_t code, const Refused& refused, std::string_view subject) {
  RaiseAbout(code, subject, refused.words);
}

// The first subject stays: one given where the error was raised is not replaced by a handler
// further out.
void NoteFailureSubject(std::string_view subject) {
  if (note.subjectSize == 0) Keep(subject, note.subject, sizeof note.subject, note.subjectSize);
}

void ForgetFailureNote() {
  note.subjectSize = 0;
  note.reasonSize = 0;
}

// Conditions that give the same code whether a file is being created or its data moved. 0 means
// none of them applies; the two callers test for it and go on to their own cases.
std::int16_t MachineConditionError(Refusal refusal) {
  switch (refusal) {
    case Refusal::WriteProtected: return PermissionDenied;
    case Refusal::OutOfRoom: return DiskFull;
    case Refusal::DeviceFailed: return DeviceIOError;
    case Refusal::NoSuchDevice: return DeviceUnavailable;
    case Refusal::NoMedium: return DiskNotReady;
    case Refusal::WrongMedium: return DiskMediaError;
    case Refusal::NotAnswering: return DeviceTimeout;
    default: return 0;
  }
}

// A sharing violation is a path/file access error here, but "Permission denied" in
// FileTransferError. Refusals that match no case end as TooManyFiles.
std::int16_t CreateError(Refusal refusal) {
  if (const std::int16_t code = MachineConditionError(refusal)) return code;
  if (refusal == Refusal::AccessDenied || refusal == Refusal::SharingViolation) return PathFileAccessError;
  return TooManyFiles;
}

std::int16_t FileTransferError(Refusal refusal) {
  if (const std::int16_t code = MachineConditionError(refusal)) return code;
  return refusal == Refusal::SharingViolation ? PermissionDenied : PathFileAccessError;
}

std::string_view ErrorMessage(std::int16_t code) {
  for (const ErrorText& text : Messages) {
    if (text.code == code) return text.message;
  }
  return UnprintableError;
}

// Reads whatever lastCallSite holds at this moment, so it has to be asked before another call is
// noted.
FailurePlace PlaceOfLastCall() { return {SegmentOf(lastCallSite.file_name()), OffsetOf(lastCallSite)}; }

// Just the view is stored, so the text behind it must outlive every later report; a string literal
// does.
void NameTheRun(std::string_view moduleName) { runModuleName = moduleName; }
std::string_view RunModuleName() { return runModuleName; }

ErrorLine StandardErrorLine(std::int16_t code) {
  return MakeErrorLine({note.subject, note.subjectSize}, ReasonFor(code));
}

// Takes its words from the arguments and leaves the note alone, so an error still waiting to be
// reported keeps its subject and reason.
void TellOnStandardError(std::string_view subject, std::string_view reason) {
  System().WriteStandardError(MakeErrorLine(subject, reason).View());
}

// Ends the process at once: abort runs no destructors and throws nothing, so no handler can carry
// on and output still held in buffers is not written.
void BugCheck(std::string_view what) {
  System().WriteStandardError(MakeErrorLine("internal error", what).View());
  std::abort();
}
