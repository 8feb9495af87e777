// The one door to the operating system.
//
// The tool library never calls the system itself: it asks the Platform that is
// installed for the run. The POSIX one serves real runs; tests install others
// for conditions that a machine cannot produce on demand.
//
// The platform only tells what the system said. Every refusal comes back to
// the caller as a Refusal, also a condition of the machine itself (a
// write-protected or full disk, a device error, a missing medium); the library
// chooses the run-time error, after it has put what it owns in a safe state.
#pragma once

#include <cstddef>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

using Handle = int;

enum class Refusal {
  None,
  // Ordinary refusals, judged by what the caller was doing.
  FileNotFound,
  PathNotFound,
  SharingViolation,   // the file is busy or locked by someone else
  AccessDenied,       // any other denial: a read-only file, a directory
  DirectoryFull,      // no room for a new entry
  Other,              // for example no free handle
  // Conditions of the machine that only a person at it could mend; they
  // abandon whatever operation meets them.
  WriteProtected,     // a read-only file system
  OutOfRoom,          // a full disk or quota
  DeviceFailed,       // an I/O error, a pipe whose reader has gone
  NoSuchDevice,       // the device or unit is not there
  NoMedium,           // the drive holds no medium
  WrongMedium,        // the medium is not one the drive knows
  NotAnswering,       // a device that did not answer in time
};

enum class FileAccess {
  Read,
  ReadWithoutWaiting,  // for reading by position: a FIFO is opened without waiting for a writer
  Write,
  CreateForWrite,
};

struct OpenAnswer {
  Handle handle;    // valid when refusal is None
  Refusal refusal;
};

// What the system says about an open handle.
struct HandleInfo {
  Refusal refusal;  // the rest is valid when this is None
  bool characterDevice;
  bool terminal;
  bool regularFile;
  bool directory;
  std::uint64_t device;
  std::uint64_t inode;
};

// How a name given as path components was found on the file system.
enum class Lookup {
  Found,        // every component exists; path is the file
  LastMissing,  // every directory exists, the last component does not; path names it as given
  PathMissing,  // a directory on the way does not exist
  Ambiguous,    // a component matches several entries that differ only in case
  Refused,      // the system refused to look at a directory on the way
};

struct NameLookup {
  Lookup outcome;
  std::string path;
  Refusal refusal = Refusal::None;  // why, when the outcome is Refused
};

struct TransferAnswer {
  std::size_t count;  // bytes moved
  Refusal refusal;
};

struct LengthAnswer {
  std::int64_t length;  // valid when refusal is None
  Refusal refusal;
};

enum class LockKind {
  Shared,     // for reading: others may read too
  Exclusive,  // for writing: nobody else reads or writes meanwhile
};

struct SystemVersion {
  int major;
  int minor;
};

class Platform {
 public:
  virtual ~Platform() = default;

  // Process.
  virtual std::string CommandTail() = 0;  // the arguments after the program name, joined by single blanks
  virtual SystemVersion Version() = 0;
  // Switches off break checking and takes over the fault traps for the run,
  // and puts /dev/null in the place of a standard stream that is closed, so
  // that no file of the run takes its place; false when that cannot be done.
  virtual bool PrepareRun() = 0;
  virtual void RestoreRun() = 0;  // puts back what PrepareRun replaced
  virtual void Exit(int status) = 0;  // never returns

  // Console.
  virtual bool StandardInputIsTerminal() = 0;
  virtual bool StandardOutputIsTerminal() = 0;
  // The run belongs to the terminal's foreground: it may wait for a key.
  virtual bool InTerminalForeground() = 0;
  virtual int TerminalColumns() = 0;  // 0 when unknown
  // Writes all the bytes, waiting while standard output cannot take them yet;
  // false when it refused them.
  virtual bool WriteStandardOutput(std::string_view bytes) = 0;
  virtual void PauseBriefly() = 0;
  // Discards the keys already typed, then reads one key without echo and puts
  // the terminal's settings back.
  virtual void WaitForKey() = 0;

  // Files.
  // The working directory's components, root first; nothing when the system
  // cannot tell it (it was removed, say).
  virtual std::optional<std::vector<std::string>> CurrentDirectory() = 0;
  virtual NameLookup FindName(const std::vector<std::string>& components) = 0;
  virtual OpenAnswer Open(const std::string& path, FileAccess access) = 0;
  // A device by its path, or -1 when it is not there or cannot be opened.
  virtual Handle OpenDevice(const std::string& path, FileAccess access) = 0;
  // A handle of its own on standard output, or -1.
  virtual Handle DuplicateStandardOutput() = 0;
  virtual HandleInfo Describe(Handle handle) = 0;
  virtual TransferAnswer Read(Handle handle, char* buffer, std::size_t size) = 0;
  virtual TransferAnswer ReadAt(Handle handle, std::int64_t offset, char* buffer, std::size_t size) = 0;
  // Writes all the bytes, waiting while the handle cannot take them yet. A
  // short count without a refusal means the device or disk took no more.
  virtual TransferAnswer Write(Handle handle, const char* bytes, std::size_t size) = 0;
  virtual Refusal CutAtStart(Handle handle) = 0;  // empties a file opened for writing
  virtual LengthAnswer Length(Handle handle) = 0;
  // Takes an advisory lock on a file, waiting at most `wait` for others to
  // let it go (then SharingViolation). A file system without locks answers
  // None.
  virtual Refusal Lock(Handle handle, LockKind kind, std::chrono::milliseconds wait) = 0;
  virtual Refusal Close(Handle handle) = 0;
};

// The platform of the run: the POSIX one unless a test installed another.
Platform& System();
Platform& PosixSystem();
void InstallPlatform(Platform& platform);
// Ends the process through the platform's Exit.
[[noreturn]] void ExitProcess(int status);
// Keeps the program's arguments for CommandTail.
void KeepArguments(int argc, char** argv);
