// The one door to the operating system.
//
// The tool library never calls the system itself: it asks the Platform that is
// installed for the run. The POSIX one serves real runs; tests install a fake
// one for conditions that a machine cannot produce on demand.
//
// How the system's refusals reach the library: an ordinary refusal (no such
// file, access denied, ...) comes back as a Refusal, and the library chooses
// the run-time error, since that depends on what it was doing. A condition
// that only a person at the machine could mend (a read-only or full disk, a
// device error, a missing medium) raises its run-time error at once, from the
// one table in posix_platform.cpp, like a critical error that abandons the
// operation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

using Handle = int;

enum class Refusal {
  None,
  FileNotFound,
  PathNotFound,
  SharingViolation,   // the file is busy or locked by someone else
  AccessDenied,       // any other denial: a read-only file, a directory
  DirectoryFull,      // no room for a new entry
  Other,              // for example no free handle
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
  bool characterDevice;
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
};

struct NameLookup {
  Lookup outcome;
  std::string path;
};

struct TransferAnswer {
  std::size_t count;  // bytes moved
  Refusal refusal;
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
  // Switches off break checking and takes over the fault traps for the run;
  // false when that cannot be done.
  virtual bool PrepareRun() = 0;
  virtual void RestoreRun() = 0;  // puts back what PrepareRun replaced
  virtual void Exit(int status) = 0;  // never returns

  // Console.
  virtual bool StandardInputIsTerminal() = 0;
  virtual bool StandardOutputIsTerminal() = 0;
  virtual int TerminalColumns() = 0;  // 0 when unknown
  virtual void WriteStandardOutput(std::string_view bytes) = 0;
  virtual void PauseBriefly() = 0;
  // Discards the keys already typed, then reads one key without echo and puts
  // the terminal's settings back.
  virtual void WaitForKey() = 0;

  // Files.
  virtual std::vector<std::string> CurrentDirectory() = 0;  // its components, root first
  virtual NameLookup FindName(const std::vector<std::string>& components) = 0;
  virtual OpenAnswer Open(const std::string& path, FileAccess access) = 0;
  // A device by its path, or -1 when it is not there or cannot be opened.
  virtual Handle OpenDevice(const std::string& path, FileAccess access) = 0;
  // A handle of its own on standard output, or -1.
  virtual Handle DuplicateStandardOutput() = 0;
  virtual HandleInfo Describe(Handle handle) = 0;
  virtual TransferAnswer Read(Handle handle, char* buffer, std::size_t size) = 0;
  virtual TransferAnswer ReadAt(Handle handle, std::int64_t offset, char* buffer, std::size_t size) = 0;
  // A short count without a refusal means the device or disk took no more.
  virtual TransferAnswer Write(Handle handle, const char* bytes, std::size_t size) = 0;
  virtual Refusal CutAtStart(Handle handle) = 0;  // empties a file opened for writing
  virtual std::int64_t Length(Handle handle) = 0;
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
