// The one door to the operating system.
//
// The tool library never calls the system itself: it asks the Platform that is
// installed for the run. The POSIX one serves real runs; tests install others
// for conditions that a machine cannot produce on demand.
//
// The platform only tells what the system said. Every refusal comes back to
// the caller as a Refused: its kind, also a condition of the machine itself (a
// write-protected or full disk, a device error, a missing medium), with the
// system's own words for it; the library chooses the run-time error, after it
// has put what it owns in a safe state. The platform knows nothing of the
// layers above it: no report text, no error code, no DOS.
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

// A refusal as the system answered it: its kind and the system's own words
// ("No space left on device"), empty when it gave none. The words are the
// system's constant texts and stay valid for the whole run. It stands for its
// kind wherever a Refusal is asked for.
struct Refused {
  Refusal kind = Refusal::None;
  std::string_view words;
  constexpr Refused() = default;
  constexpr Refused(Refusal refusal, std::string_view systemWords = {}) : kind(refusal), words(systemWords) {}
  constexpr operator Refusal() const { return kind; }
};

enum class FileAccess {
  Read,
  Write,
  CreateForWrite,
};

struct OpenAnswer {
  Handle handle;    // valid when refusal is None
  Refused refusal;
};

// What the system says about an open handle.
struct HandleInfo {
  Refused refusal;  // the rest is valid when this is None
  bool characterDevice;
  bool terminal;
  bool regularFile;
  bool directory;
  std::uint64_t device;
  std::uint64_t inode;
  std::uint64_t links;  // hard links to the file
};

// Bits of EntryInfo::permissions.
constexpr std::uint32_t StickyBit = 01000;      // in a directory: only owners may remove or rename entries
constexpr std::uint32_t OthersMayWrite = 0002;

// What the system says about a directory entry, a link not followed.
struct EntryInfo {
  Refused refusal;  // FileNotFound when there is no such entry; the rest is valid when None
  bool regularFile;
  bool fifo;
  bool symbolicLink;
  // A link the system keeps for an open file (/proc/self/fd/1, which
  // /dev/stdout leads to): it leads to that open file, a pipe say, not to a name.
  bool systemLink;
  std::uint32_t permissions;  // the permission bits with the set-id and sticky bits
  std::uint32_t owner;
  std::uint32_t group;
  std::uint64_t links;        // hard links to the file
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
  Refused refusal = Refused{};  // why, when the outcome is Refused
};

struct TransferAnswer {
  std::size_t count;  // bytes moved
  // A refusal; on a short count without one, the system's words for why the
  // disk took no more ("No space left on device"), if it said.
  Refused refusal;
};

struct LengthAnswer {
  std::int64_t length;  // valid when refusal is None
  Refused refusal;
};

enum class LockKind {
  Shared,     // for reading: others may read too
  Exclusive,  // for writing: nobody else reads or writes meanwhile
};

// What a fault trap (an integer divided by zero) writes to standard output
// before it ends the process with `status`; the report stays valid for the
// whole run.
struct TrapEnd {
  std::string_view report;
  int status;
};

// The directory part of a path: "." for a name without a slash, "/" for a
// name in the root.
std::string DirectoryOf(const std::string& path);

class Platform {
 public:
  virtual ~Platform() = default;

  // Process.
  virtual std::string CommandTail() = 0;  // the arguments after the program name, joined by single blanks
  // Switches off break checking and takes over the fault traps for the run
  // (a trap ends it as `trapEnd` says),
  // and puts /dev/null in the place of a standard stream that is closed, so
  // that no file of the run takes its place; false when that cannot be done.
  // A signal that ends the run (SIGINT, SIGTERM, SIGHUP, SIGQUIT) first puts
  // the terminal back if a key wait changed it and removes the run's hidden
  // replacements, then ends it as the signal would.
  virtual bool PrepareRun(const TrapEnd& trapEnd) = 0;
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
  // Writes all the bytes to standard error; false when it refused them.
  virtual bool WriteStandardError(std::string_view bytes) = 0;
  virtual void PauseBriefly() = 0;
  // Discards the keys already typed, then reads one key without echo and puts
  // the terminal's settings back, also when a signal ends the run meanwhile
  // and while a stop from the terminal (Ctrl-Z) holds the job.
  virtual void WaitForKey() = 0;

  // Files.
  // The working directory's components, root first; nothing when the system
  // cannot tell it (it was removed, say).
  virtual std::optional<std::vector<std::string>> CurrentDirectory() = 0;
  virtual NameLookup FindName(const std::vector<std::string>& components) = 0;
  virtual OpenAnswer Open(const std::string& path, FileAccess access) = 0;
  // A device by its path, or -1 when it is not there or cannot be opened.
  virtual Handle OpenDevice(const std::string& path, FileAccess access) = 0;
  // A handle of its own on standard input or standard output, or -1.
  virtual Handle DuplicateStandardInput() = 0;
  virtual Handle DuplicateStandardOutput() = 0;
  virtual EntryInfo DescribeEntry(const std::string& path) = 0;
  // What a symbolic link holds, or nothing when it cannot be read.
  virtual std::optional<std::string> LinkContents(const std::string& path) = 0;
  virtual std::uint32_t EffectiveUser() = 0;
  virtual HandleInfo Describe(Handle handle) = 0;
  virtual TransferAnswer Read(Handle handle, char* buffer, std::size_t size) = 0;
  virtual TransferAnswer ReadAt(Handle handle, std::int64_t offset, char* buffer, std::size_t size) = 0;
  // Writes all the bytes, waiting while the handle cannot take them yet. A
  // short count without a refusal means the device or disk took no more.
  virtual TransferAnswer Write(Handle handle, const char* bytes, std::size_t size) = 0;
  virtual Refused CutAtStart(Handle handle) = 0;  // empties a file opened for writing
  virtual LengthAnswer Length(Handle handle) = 0;
  // Takes an advisory lock on a file, waiting at most `wait` for others to
  // let it go (then SharingViolation). A file system without locks answers
  // None.
  virtual Refused Lock(Handle handle, LockKind kind, std::chrono::milliseconds wait) = 0;
  virtual Refused Close(Handle handle) = 0;

  // Replacing a file in one step. A replacement is a new, empty file open for
  // writing in the directory of the file it is to replace, made 0666 less the
  // umask, that no way out of the run leaves behind: an unnamed file, or a
  // hidden name ".NAME.korvel-XXXXXX" (NAME the target's) that a signal
  // removes. It holds an exclusive lock until it is put in place or gone, so
  // that what a killed run left is told from a live run's: before it makes
  // one, CreateReplacement removes the target's hidden replacements that it
  // can lock.
  virtual OpenAnswer CreateReplacement(const std::string& target) = 0;
  // Gives a replacement the old file's permission bits, its owner and group
  // as far as the user may set them, and its extended attributes (its ACL
  // among them); `old` is a handle on the old file. AccessDenied: an
  // attribute the user or the file system cannot set.
  virtual Refused TakeOverAttributes(Handle replacement, Handle old, const EntryInfo& oldEntry) = 0;
  // Waits until the file's data are on the disk.
  virtual Refused WriteOut(Handle handle) = 0;
  // Closes the replacement and puts it in the target's place with one rename
  // (onto the entry's own name where the file system found the target under
  // another case); on a refusal the replacement is gone and the target as it was.
  virtual Refused PutInPlace(Handle replacement, const std::string& target) = 0;
  virtual void DiscardReplacement(Handle replacement) = 0;  // closes and removes it

  // A file without a name in the temporary directory ($TMPDIR, else /tmp),
  // open for reading and writing: it is gone once closed.
  virtual OpenAnswer CreateSpoolFile() = 0;
  virtual std::string SpoolDirectory() = 0;  // where CreateSpoolFile makes it
};

// The platform of the run: the POSIX one unless a test installed another.
Platform& System();
Platform& PosixSystem();
void InstallPlatform(Platform& platform);
// Ends the process through the platform's Exit.
[[noreturn]] void ExitProcess(int status);
// Keeps the program's arguments for CommandTail.
void KeepArguments(int argc, char** argv);
