// The POSIX platform, private to platform/: the class that serves real runs,
// whose operations are defined one mechanism a file (posix_process.cpp,
// posix_console.cpp, posix_files.cpp, posix_replacement.cpp, posix_spool.cpp),
// and the few helpers and the signal-time state those files share.
#pragma once

#include "platform/platform.h"

#include <signal.h>
#include <termios.h>

#include <chrono>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace posix {

// Error numbers (posix_errors.cpp): the refusal of a number with the system's
// words, the words alone, and whether the number means the disk took no more.
Refused RefusalOf(int number);
std::string_view WordsOf(int number);
bool IsOutOfRoom(int number);

// The errno of looking at an entry without following a link; 0 when it
// exists (posix_files.cpp).
int EntryError(const std::string& path);

// Hidden names and unnamed files (posix_replacement.cpp), which spool files
// use too.
void MakeHiddenName(const std::string& target, char (&path)[PATH_MAX]);
bool LacksUnnamedFiles(int number);
// Removes the run's hidden replacements; safe in a signal handler.
void RemoveHiddenReplacements();

// The signals that end a run (posix_process.cpp takes them over; the key
// wait holds them back while it changes the terminal's modes).
inline constexpr int EndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// The terminal's modes before the key wait, and whether the wait has changed
// them (posix_console.cpp): a signal that ends the run puts them back first.
extern volatile sig_atomic_t keyWaitChangedTerminal;
extern termios terminalBeforeKeyWait;

class PosixPlatform final : public Platform {
 public:
  // Process (posix_process.cpp).
  std::string CommandTail() override;
  void SetArguments(int argc, char** argv);
  bool PrepareRun(const TrapEnd& end) override;
  void RestoreRun() override;
  void Exit(int status) override;

  // Console (posix_console.cpp).
  bool StandardInputIsTerminal() override;
  bool StandardOutputIsTerminal() override;
  bool InTerminalForeground() override;
  int TerminalColumns() override;
  bool WriteStandardOutput(std::string_view bytes) override;
  bool WriteStandardError(std::string_view bytes) override;
  void PauseBriefly() override;
  void WaitForKey() override;

  // Files (posix_files.cpp).
  std::optional<std::vector<std::string>> CurrentDirectory() override;
  NameLookup FindName(const std::vector<std::string>& components) override;
  OpenAnswer Open(const std::string& path, FileAccess access) override;
  Handle OpenDevice(const std::string& path, FileAccess access) override;
  Handle DuplicateStandardInput() override;
  Handle DuplicateStandardOutput() override;
  EntryInfo DescribeEntry(const std::string& path) override;
  std::optional<std::string> LinkContents(const std::string& path) override;
  std::uint32_t EffectiveUser() override;
  HandleInfo Describe(Handle handle) override;
  TransferAnswer Read(Handle handle, char* buffer, std::size_t size) override;
  TransferAnswer ReadAt(Handle handle, std::int64_t offset, char* buffer, std::size_t size) override;
  TransferAnswer Write(Handle handle, const char* bytes, std::size_t size) override;
  Refused CutAtStart(Handle handle) override;
  LengthAnswer Length(Handle handle) override;
  Refused Lock(Handle handle, LockKind kind, std::chrono::milliseconds wait) override;
  Refused Close(Handle handle) override;

  // Replacements (posix_replacement.cpp).
  OpenAnswer CreateReplacement(const std::string& target) override;
  Refused TakeOverAttributes(Handle handle, Handle old, const EntryInfo& oldEntry) override;
  Refused WriteOut(Handle handle) override;
  Refused PutInPlace(Handle handle, const std::string& target) override;
  void DiscardReplacement(Handle handle) override;

  // Spool files (posix_spool.cpp).
  OpenAnswer CreateSpoolFile() override;
  std::string SpoolDirectory() override;

 private:
  std::string tail_;
  struct sigaction oldPipe_ {};
  struct sigaction oldDivide_ {};
};

}  // namespace posix
