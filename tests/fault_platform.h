// A platform that fails one call of a run on purpose, to walk every failure
// point of a tool: the Nth call of one operation answers with a refusal of the
// test's choice, every other call goes to the POSIX platform. Each call is
// counted, so that a clean run tells how many calls of each operation there
// are to fail.
//
//   operation         how its failing call answers
//   Open              {-1, refusal}
//   Describe          {refusal}
//   Read, ReadAt      {0, refusal}
//   Write             {0, refusal}; with Refusal::None a short write: half
//                     the bytes really written and their count returned
//   Cut, Lock         the refusal
//   Length            {0, refusal}
//   Close             the refusal, after really closing: Linux frees the
//                     handle of a close that fails too
//   FindName          Lookup::Refused with the refusal
//   CurrentDirectory  nothing (the refusal is not used)
//   DescribeEntry     {refusal}
//   LinkContents      nothing (the refusal is not used)
//   CreateReplacement, CreateSpoolFile
//                     {-1, refusal}
//   TakeOverAttributes, WriteOut
//                     the refusal
//   PutInPlace        the refusal, after really throwing the replacement away
//
// A failing call does not reach the system beyond what the table says.
// Standard output is captured, neither standard stream is a terminal, and Exit
// throws ProcessExit. A run that makes more platform calls than its bound
// allows ends with CallBoundPassed, so that a run that loops fails its test
// instead of hanging it.
#pragma once

#include <array>
#include <cstddef>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "tests/fake_platform.h"

enum class Operation {
  Open, Describe, Read, ReadAt, Write, Cut, Length, Lock, Close, FindName, CurrentDirectory,
  DescribeEntry, LinkContents, CreateReplacement, TakeOverAttributes, WriteOut, PutInPlace, CreateSpoolFile,
};

inline constexpr Operation AllOperations[] = {
    Operation::Open,          Operation::Describe,          Operation::Read,
    Operation::ReadAt,        Operation::Write,             Operation::Cut,
    Operation::Length,        Operation::Lock,              Operation::Close,
    Operation::FindName,      Operation::CurrentDirectory,  Operation::DescribeEntry,
    Operation::LinkContents,  Operation::CreateReplacement, Operation::TakeOverAttributes,
    Operation::WriteOut,      Operation::PutInPlace,        Operation::CreateSpoolFile,
};

inline std::string_view OperationName(Operation operation) {
  constexpr std::string_view names[] = {
      "Open",     "Describe",         "Read",          "ReadAt",       "Write",
      "Cut",      "Length",           "Lock",          "Close",        "FindName",
      "CurrentDirectory", "DescribeEntry", "LinkContents", "CreateReplacement", "TakeOverAttributes",
      "WriteOut", "PutInPlace", "CreateSpoolFile"};
  return names[static_cast<std::size_t>(operation)];
}

// The one call of a run that fails, and how it fails.
struct Fault {
  Operation operation = Operation::Open;
  int nth = 0;                        // the call of that operation that fails, counted from 1; 0: none
  Refusal refusal = Refusal::Other;   // see the table above
};

// Thrown by a platform call beyond the bound of a run.
struct CallBoundPassed {
  std::size_t calls;
};

class FaultPlatform : public Platform {
 public:
  // Installs itself for the lifetime of the object, then puts the POSIX one back.
  FaultPlatform() { InstallPlatform(*this); }
  ~FaultPlatform() override { InstallPlatform(PosixSystem()); }

  std::string tail;    // the command tail of the runs
  std::string output;  // everything the run wrote to standard output
  std::string errorOutput;  // and to standard error

  // Starts a run: the counts and the captured output start from nothing, the
  // fault is armed and the run may make at most `callBound` platform calls.
  void StartRun(const Fault& fault, std::size_t callBound = std::numeric_limits<std::size_t>::max()) {
    fault_ = fault;
    callBound_ = callBound;
    calls_.fill(0);
    totalCalls_ = 0;
    output.clear();
    errorOutput.clear();
  }
  // Switches the fault and the bound off, for cleaning up after a run; the
  // counts and the output stay.
  void Disarm() {
    fault_ = Fault{};
    callBound_ = std::numeric_limits<std::size_t>::max();
  }

  int CallsOf(Operation operation) const { return calls_[static_cast<std::size_t>(operation)]; }
  std::size_t TotalCalls() const { return totalCalls_; }
  // Handles that Open gave out and Close has not taken back.
  const std::set<Handle>& OpenHandles() const { return openHandles_; }
  // Closes the handles a run left open: a lock held on one would keep the
  // next run waiting.
  void CloseOpenHandles() {
    for (const Handle handle : openHandles_) PosixSystem().Close(handle);
    openHandles_.clear();
  }

  std::string CommandTail() override { return Counted(tail); }
  bool PrepareRun(const TrapEnd&) override { return Counted(true); }
  void RestoreRun() override { CountCall(); }
  void Exit(int status) override {
    CountCall();
    throw ProcessExit{status};
  }
  bool StandardInputIsTerminal() override { return Counted(false); }
  bool StandardOutputIsTerminal() override { return Counted(false); }
  bool InTerminalForeground() override { return Counted(false); }
  int TerminalColumns() override { return Counted(0); }
  bool WriteStandardOutput(std::string_view bytes) override {
    CountCall();
    output += bytes;
    return true;
  }
  bool WriteStandardError(std::string_view bytes) override {
    CountCall();
    errorOutput += bytes;
    return true;
  }
  void PauseBriefly() override { CountCall(); }
  void WaitForKey() override { CountCall(); }

  std::optional<std::vector<std::string>> CurrentDirectory() override {
    if (Fails(Operation::CurrentDirectory)) return std::nullopt;
    return PosixSystem().CurrentDirectory();
  }
  NameLookup FindName(const std::vector<std::string>& components) override {
    if (Fails(Operation::FindName)) return {Lookup::Refused, "", fault_.refusal};
    return PosixSystem().FindName(components);
  }
  OpenAnswer Open(const std::string& path, FileAccess access) override {
    if (Fails(Operation::Open)) return {-1, fault_.refusal};
    return Kept(PosixSystem().Open(path, access));
  }
  Handle OpenDevice(const std::string& path, FileAccess access) override {
    CountCall();
    return PosixSystem().OpenDevice(path, access);
  }
  Handle DuplicateStandardInput() override {
    CountCall();
    return PosixSystem().DuplicateStandardInput();
  }
  Handle DuplicateStandardOutput() override {
    CountCall();
    return PosixSystem().DuplicateStandardOutput();
  }
  EntryInfo DescribeEntry(const std::string& path) override {
    if (Fails(Operation::DescribeEntry)) return {fault_.refusal, false, false, false, false, 0, 0, 0, 0, 0, 0};
    return PosixSystem().DescribeEntry(path);
  }
  std::optional<std::string> LinkContents(const std::string& path) override {
    if (Fails(Operation::LinkContents)) return std::nullopt;
    return PosixSystem().LinkContents(path);
  }
  std::uint32_t EffectiveUser() override { return Counted(PosixSystem().EffectiveUser()); }
  HandleInfo Describe(Handle handle) override {
    if (Fails(Operation::Describe)) return {fault_.refusal, false, false, false, false, 0, 0, 0};
    return PosixSystem().Describe(handle);
  }
  TransferAnswer Read(Handle handle, char* buffer, std::size_t size) override {
    if (Fails(Operation::Read)) return {0, fault_.refusal};
    return PosixSystem().Read(handle, buffer, size);
  }
  TransferAnswer ReadAt(Handle handle, std::int64_t offset, char* buffer, std::size_t size) override {
    if (Fails(Operation::ReadAt)) return {0, fault_.refusal};
    return PosixSystem().ReadAt(handle, offset, buffer, size);
  }
  TransferAnswer Write(Handle handle, const char* bytes, std::size_t size) override {
    if (!Fails(Operation::Write)) return PosixSystem().Write(handle, bytes, size);
    if (fault_.refusal == Refusal::None) return PosixSystem().Write(handle, bytes, size / 2);
    return {0, fault_.refusal};
  }
  Refused CutAtStart(Handle handle) override {
    if (Fails(Operation::Cut)) return fault_.refusal;
    return PosixSystem().CutAtStart(handle);
  }
  LengthAnswer Length(Handle handle) override {
    if (Fails(Operation::Length)) return {0, fault_.refusal};
    return PosixSystem().Length(handle);
  }
  Refused Lock(Handle handle, LockKind kind, std::chrono::milliseconds wait) override {
    if (Fails(Operation::Lock)) return fault_.refusal;
    return PosixSystem().Lock(handle, kind, wait);
  }
  Refused Close(Handle handle) override {
    const bool fails = Fails(Operation::Close);
    openHandles_.erase(handle);
    const Refused refused = PosixSystem().Close(handle);
    return fails ? Refused{fault_.refusal} : refused;
  }
  OpenAnswer CreateReplacement(const std::string& target) override {
    if (Fails(Operation::CreateReplacement)) return {-1, fault_.refusal};
    return Kept(PosixSystem().CreateReplacement(target));
  }
  Refused TakeOverAttributes(Handle replacement, Handle old, const EntryInfo& oldEntry) override {
    if (Fails(Operation::TakeOverAttributes)) return fault_.refusal;
    return PosixSystem().TakeOverAttributes(replacement, old, oldEntry);
  }
  Refused WriteOut(Handle handle) override {
    if (Fails(Operation::WriteOut)) return fault_.refusal;
    return PosixSystem().WriteOut(handle);
  }
  Refused PutInPlace(Handle replacement, const std::string& target) override {
    const bool fails = Fails(Operation::PutInPlace);
    openHandles_.erase(replacement);
    if (!fails) return PosixSystem().PutInPlace(replacement, target);
    PosixSystem().DiscardReplacement(replacement);
    return fault_.refusal;
  }
  void DiscardReplacement(Handle replacement) override {
    CountCall();
    openHandles_.erase(replacement);
    PosixSystem().DiscardReplacement(replacement);
  }
  OpenAnswer CreateSpoolFile() override {
    if (Fails(Operation::CreateSpoolFile)) return {-1, fault_.refusal};
    return Kept(PosixSystem().CreateSpoolFile());
  }
  std::string SpoolDirectory() override { return Counted(PosixSystem().SpoolDirectory()); }

 private:
  // Keeps count of a handle given out, until Close takes it back.
  OpenAnswer Kept(OpenAnswer answer) {
    if (answer.refusal == Refusal::None) openHandles_.insert(answer.handle);
    return answer;
  }
  void CountCall() {
    if (++totalCalls_ > callBound_) throw CallBoundPassed{totalCalls_};
  }
  template <typename Answer>
  Answer Counted(Answer answer) {
    CountCall();
    return answer;
  }
  // Counts a call of an operation; true when it is the one that fails.
  bool Fails(Operation operation) {
    CountCall();
    const int call = ++calls_[static_cast<std::size_t>(operation)];
    return operation == fault_.operation && call == fault_.nth;
  }

  Fault fault_;
  std::size_t callBound_ = std::numeric_limits<std::size_t>::max();
  std::array<int, std::size(AllOperations)> calls_{};
  std::size_t totalCalls_ = 0;
  std::set<Handle> openHandles_;
};
