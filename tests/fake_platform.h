// A platform for conditions a machine cannot produce on demand: an old system,
// a failed start, a terminal, a drive that is not ready. Files go to the real
// system unless a test replaces one of the file hooks.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "shared/run.h"

// Thrown by the fake's Exit so that a test gets control back.
struct ProcessExit {
  int status;
};

class FakePlatform : public Platform {
 public:
  // Installs itself for the lifetime of the object, then puts the POSIX one back.
  FakePlatform() { InstallPlatform(*this); }
  ~FakePlatform() override { InstallPlatform(PosixSystem()); }

  std::string tail;
  SystemVersion version = DosVersion;  // what RunProgramOn is given by the tests that run on it
  bool prepares = true;
  bool inputTerminal = false;
  bool outputTerminal = false;
  bool foreground = true;
  int columns = 0;
  std::string output;   // everything written to standard output
  std::string errorOutput;  // everything written to standard error
  int pauses = 0;
  int keyWaits = 0;
  int restores = 0;
  // Replace one to make the system answer differently.
  std::function<OpenAnswer(const std::string&, FileAccess)> open;
  std::function<TransferAnswer(Handle, const char*, std::size_t)> write;
  std::function<TransferAnswer(Handle, char*, std::size_t)> read;
  std::function<Handle(const std::string&, FileAccess)> openDevice;

  std::string CommandTail() override { return tail; }
  bool PrepareRun(const TrapEnd&) override { return prepares; }
  void RestoreRun() override { ++restores; }
  void Exit(int status) override { throw ProcessExit{status}; }
  bool StandardInputIsTerminal() override { return inputTerminal; }
  bool StandardOutputIsTerminal() override { return outputTerminal; }
  bool InTerminalForeground() override { return foreground; }
  int TerminalColumns() override { return columns; }
  bool WriteStandardOutput(std::string_view bytes) override {
    output += bytes;
    return true;
  }
  bool WriteStandardError(std::string_view bytes) override {
    errorOutput += bytes;
    return true;
  }
  void PauseBriefly() override { ++pauses; }
  void WaitForKey() override { ++keyWaits; }

  std::optional<std::vector<std::string>> CurrentDirectory() override { return PosixSystem().CurrentDirectory(); }
  NameLookup FindName(const std::vector<std::string>& components) override {
    return PosixSystem().FindName(components);
  }
  OpenAnswer Open(const std::string& path, FileAccess access) override {
    return open ? open(path, access) : PosixSystem().Open(path, access);
  }
  Handle OpenDevice(const std::string& path, FileAccess access) override {
    return openDevice ? openDevice(path, access) : PosixSystem().OpenDevice(path, access);
  }
  Handle DuplicateStandardInput() override { return PosixSystem().DuplicateStandardInput(); }
  Handle DuplicateStandardOutput() override { return PosixSystem().DuplicateStandardOutput(); }
  EntryInfo DescribeEntry(const std::string& path) override { return PosixSystem().DescribeEntry(path); }
  std::optional<std::string> LinkContents(const std::string& path) override { return PosixSystem().LinkContents(path); }
  std::uint32_t EffectiveUser() override { return PosixSystem().EffectiveUser(); }
  HandleInfo Describe(Handle handle) override { return PosixSystem().Describe(handle); }
  TransferAnswer Read(Handle handle, char* buffer, std::size_t size) override {
    return read ? read(handle, buffer, size) : PosixSystem().Read(handle, buffer, size);
  }
  TransferAnswer ReadAt(Handle handle, std::int64_t offset, char* buffer, std::size_t size) override {
    return PosixSystem().ReadAt(handle, offset, buffer, size);
  }
  TransferAnswer Write(Handle handle, const char* bytes, std::size_t size) override {
    return write ? write(handle, bytes, size) : PosixSystem().Write(handle, bytes, size);
  }
  Refused CutAtStart(Handle handle) override { return PosixSystem().CutAtStart(handle); }
  LengthAnswer Length(Handle handle) override { return PosixSystem().Length(handle); }
  Refused Lock(Handle handle, LockKind kind, std::chrono::milliseconds wait) override {
    return PosixSystem().Lock(handle, kind, wait);
  }
  Refused Close(Handle handle) override { return PosixSystem().Close(handle); }
  OpenAnswer CreateReplacement(const std::string& target) override { return PosixSystem().CreateReplacement(target); }
  Refused TakeOverAttributes(Handle replacement, Handle old, const EntryInfo& oldEntry) override {
    return PosixSystem().TakeOverAttributes(replacement, old, oldEntry);
  }
  Refused WriteOut(Handle handle) override { return PosixSystem().WriteOut(handle); }
  Refused PutInPlace(Handle replacement, const std::string& target) override {
    return PosixSystem().PutInPlace(replacement, target);
  }
  void DiscardReplacement(Handle replacement) override { PosixSystem().DiscardReplacement(replacement); }
  OpenAnswer CreateSpoolFile() override { return PosixSystem().CreateSpoolFile(); }
  std::string SpoolDirectory() override { return PosixSystem().SpoolDirectory(); }
};
