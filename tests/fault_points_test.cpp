// Every failure point of a run: both tools run in-process on a platform that
// fails the Nth call of one operation, for every N up to one beyond the calls
// of a clean run, for each failure the operation can meet. Whatever fails, a
// run ends, reports the failure, leaves its input as it was and its output
// either as it was or, after a good end, the correct output, with nothing new
// beside them, and keeps nothing open.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <map>
#include <regex>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "bulletin/last_callers.h"
#include "reverser/reverse_file.h"
#include "tests/library.h"
#include "tests/caller_logs.h"
#include "tests/fault_platform.h"
#include "tests/library_test.h"

namespace {

// Both tools read channel 1 and write channel 2.
constexpr std::int16_t InputChannel = 1;
constexpr std::int16_t OutputChannel = 2;
constexpr std::size_t ChannelsOfATool = 2;

// A caller log larger than the 256 KiB buffers, so that both tools read it
// and write their output in several blocks: about 700 KiB.
constexpr int LogCalls = 6800;
// korvelta writes a row for every call of the log: its bulletin exceeds a buffer too.
constexpr std::string_view BulletinUsers = "32000";

// A caller log of LogCalls calls, each a logon line and a logoff line, oldest first.
const std::string& CallerLog() {
  static const std::string log = [] {
    constexpr const char* speeds[] = {"2400", "9600", "14400", "300", "1200"};
    std::string text;
    char line[96];
    for (int call = 0; call < LogCalls; ++call) {
      const int day = 10 + call / 1000;
      const int hour = call / 60 % 24;
      const int minute = call % 60;
      std::snprintf(line, sizeof line, "CALLER %05d logged on at 06-%02d-94 %02d:%02d:45 %s baud Node %d\r\n", call,
                    day, hour, minute, speeds[call % 5], call % 4 + 1);
      text += line;
      std::snprintf(line, sizeof line, "CALLER %05d logged off at 06-%02d-94 %02d:%02d:10\r\n", call, day,
                    (hour + (minute + 7) / 60) % 24, (minute + 7) % 60);
      text += line;
    }
    return text;
  }();
  return log;
}

// What korvelrv makes of the log.
const std::string& ReversedCallerLog() {
  static const std::string reversed = Reversed(CallerLog());
  return reversed;
}

struct Tool {
  std::string_view name;
  std::string_view module;
  void (*mainFlow)();
  std::string tail;
  std::string inputName;
  std::string outputName;
  const std::string& (*input)();
};

const Tool Reverser{"korvelrv",    ReverserModuleName, ReverseFile, "CALLERS.LOG CALLERS.REV",
                    "CALLERS.LOG", "CALLERS.REV",      CallerLog};
const Tool Bulletin{"korvelta",
                    BulletinModuleName,
                    WriteLastCallers,
                    "CALLERS.REV BULLETIN.TXT " + std::string(BulletinUsers),
                    "CALLERS.REV",
                    "BULLETIN.TXT",
                    ReversedCallerLog};

std::string_view RefusalName(Refusal refusal) {
  switch (refusal) {
    case Refusal::None: return "None";
    case Refusal::FileNotFound: return "FileNotFound";
    case Refusal::PathNotFound: return "PathNotFound";
    case Refusal::SharingViolation: return "SharingViolation";
    case Refusal::AccessDenied: return "AccessDenied";
    case Refusal::DirectoryFull: return "DirectoryFull";
    case Refusal::Other: return "Other";
    case Refusal::WriteProtected: return "WriteProtected";
    case Refusal::OutOfRoom: return "OutOfRoom";
    case Refusal::DeviceFailed: return "DeviceFailed";
    case Refusal::NoSuchDevice: return "NoSuchDevice";
    case Refusal::NoMedium: return "NoMedium";
    case Refusal::WrongMedium: return "WrongMedium";
    case Refusal::NotAnswering: return "NotAnswering";
  }
  return "?";
}

std::string FailureName(const Fault& fault) {
  if (fault.operation == Operation::CurrentDirectory) return "no answer";
  if (fault.operation == Operation::Write && fault.refusal == Refusal::None) return "a short write";
  return std::string(RefusalName(fault.refusal));
}

std::string CaseName(const Tool& tool, const Fault& fault) {
  return std::string(tool.name) + ", " + std::string(OperationName(fault.operation)) + " call " +
         std::to_string(fault.nth) + " fails with " + FailureName(fault);
}

// The failures each operation can meet: the conditions of the machine and the
// ordinary refusals that fit the operation. A write also falls short, and the
// current directory fails in one way only.
std::vector<Refusal> FailuresOf(Operation operation) {
  if (operation == Operation::CurrentDirectory) return {Refusal::Other};
  std::vector<Refusal> failures = {Refusal::Other,     Refusal::AccessDenied, Refusal::DeviceFailed,
                                   Refusal::OutOfRoom, Refusal::NoMedium,     Refusal::WriteProtected};
  switch (operation) {
    case Operation::Open:
      failures.push_back(Refusal::FileNotFound);
      failures.push_back(Refusal::SharingViolation);
      break;
    case Operation::Lock: failures.push_back(Refusal::SharingViolation); break;
    case Operation::FindName: failures.push_back(Refusal::PathNotFound); break;
    case Operation::Write: failures.push_back(Refusal::None); break;
    default: break;
  }
  return failures;
}

// The calls whose failure a tool gets over by design, so that the run ends as
// if nothing had failed. `describeEntries`: the DescribeEntry calls of a clean run.
bool FailureIsAbsorbed(const Tool& tool, const Fault& fault, int describeEntries) {
  // A file about to be written that is missing when it is opened (it went
  // meanwhile) is created instead.
  if (fault.operation == Operation::Open && fault.nth == 2 && fault.refusal == Refusal::FileNotFound) return true;
  // The old output is opened only to see that it may be written; the handle
  // is closed again once its replacement is made.
  if (fault.operation == Operation::Close && fault.nth == 1) return true;
  // The output's directory, looked at last, is looked at for an owner's file in
  // a shared directory; a directory that gives no answer guards nothing.
  if (fault.operation == Operation::DescribeEntry && fault.nth == describeEntries) return true;
  // A directory that takes no new file (a denial, a read-only disk, a
  // directory of the system), and an attribute that a new file could not
  // get, have the output written in place; any other refusal ends the run.
  if (fault.operation == Operation::CreateReplacement &&
      (fault.refusal == Refusal::AccessDenied || fault.refusal == Refusal::WriteProtected ||
       fault.refusal == Refusal::FileNotFound)) {
    return true;
  }
  if (fault.operation == Operation::TakeOverAttributes && fault.refusal == Refusal::AccessDenied) return true;
  // korvelrv's first length is the check for a file of the system that gives
  // its length as 0 but holds data; a refused answer leaves the input to the
  // ordinary reading, which asks the length again.
  return &tool == &Reverser && fault.operation == Operation::Length && fault.nth == 1;
}

// One fatal report: "CR LF message in module MODULE at address SSSS:OOOO CR LF".
struct Report {
  std::string message;
  std::string place;  // "SSSS:OOOO"
};

// The reports a run wrote to standard output; false when the output holds
// anything else.
bool ReadReports(const std::string& output, std::string_view module, std::vector<Report>& reports) {
  const std::regex line("\r\n([^\r\n]+) in module " + std::string(module) + " at address ([0-9A-F]{4}:[0-9A-F]{4})\r\n");
  auto rest = output.cbegin();
  std::smatch match;
  while (rest != output.cend()) {
    if (!std::regex_search(rest, output.cend(), match, line, std::regex_constants::match_continuous)) return false;
    reports.push_back({match[1], match[2]});
    rest = match[0].second;
  }
  return true;
}

// What a run left behind.
struct Outcome {
  bool passedBound = false;  // it made more platform calls than its bound: it loops
  int status = -1;
  std::string standardOutput;
  bool channelLeftOpen = false;
  std::size_t handlesLeftOpen = 0;
};

class FaultPointsTest : public LibraryTest {
 protected:
  // Puts the tool's input and an old output in place and runs the tool once
  // without a fault: what it writes then is the correct output, and its calls
  // are the ones to fail.
  void Prepare(const Tool& tool) {
    tool_ = &tool;
    platform_.tail = tool.tail;
    callBound_ = std::numeric_limits<std::size_t>::max();
    dir_.Write(tool.inputName, tool.input());
    // Longer than the correct output, so that new data written over it
    // without cutting it first always leaves a tail of it.
    oldOutput_.clear();
    while (oldOutput_.size() <= tool.input().size()) oldOutput_ += "old\r\n";

    const Outcome clean = Run(Fault{});
    ASSERT_EQ(clean.status, 0) << clean.standardOutput;
    ASSERT_EQ(clean.standardOutput, "");
    correctOutput_ = dir_.Read(tool.outputName);
    namesAfterCleanRun_ = dir_.Names();
    ASSERT_TRUE(&tool != &Reverser || correctOutput_ == ReversedCallerLog()) << "the clean reversal is wrong";
    ASSERT_GT(correctOutput_.size(), DiskBufferSize);
    ASSERT_GT(oldOutput_.size(), correctOutput_.size());
    for (const Operation operation : AllOperations) cleanCalls_[operation] = platform_.CallsOf(operation);
    callBound_ = 10 * platform_.TotalCalls() + 1000;
  }

  // Runs the tool with one fault, the old output in place, and cleans up
  // after it, so that the next run starts afresh.
  Outcome Run(const Fault& fault) {
    dir_.Write(tool_->outputName, oldOutput_);
    platform_.StartRun(fault, callBound_);
    Outcome outcome;
    try {
      RunProgram(tool_->module, tool_->mainFlow);
    } catch (const ProcessExit& exit) {
      outcome.status = exit.status;
    } catch (const CallBoundPassed&) {
      outcome.passedBound = true;
    }
    platform_.Disarm();
    outcome.standardOutput = platform_.output;
    outcome.channelLeftOpen = FindChannel(InputChannel) != nullptr || FindChannel(OutputChannel) != nullptr;
    outcome.handlesLeftOpen = platform_.OpenHandles().size();
    // A failed close gives its channel up, so the closing comes to an end.
    for (int attempt = 0; attempt <= MaxChannelNumber; ++attempt) {
      try {
        CloseAllChannels();
        break;
      } catch (const RunTimeError&) {
      }
    }
    platform_.CloseOpenHandles();
    return outcome;
  }

  // What the output file holds, in words, for a failing check.
  std::string Described(const std::string& file) const {
    if (file == oldOutput_) return "the old output";
    if (correctOutput_.starts_with(file)) {
      return "the first " + std::to_string(file.size()) + " of " + std::to_string(correctOutput_.size()) +
             " bytes of the correct output";
    }
    const std::size_t limit = std::min(file.size(), correctOutput_.size());
    const auto same = std::mismatch(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(limit),
                                    correctOutput_.begin()).first - file.begin();
    return std::to_string(file.size()) + " bytes that follow the correct output for " + std::to_string(same) +
           " bytes only";
  }

  // What every run must leave behind, whatever failed. `mayEndWell`: the
  // failure need not matter, so the run may end as a clean run does.
  void ExpectSoundEnd(const Outcome& run, bool mayEndWell) {
    const std::string file = dir_.Read(tool_->outputName);
    if (run.passedBound) {
      ADD_FAILURE() << "the run made more than " << callBound_ << " platform calls: it does not end";
    } else if (run.status == 0) {
      EXPECT_TRUE(mayEndWell) << "the run ended with status 0 over a failed call";
      EXPECT_EQ(run.standardOutput, "");
      EXPECT_TRUE(file == correctOutput_) << "after status 0 the output is " << Described(file);
    } else {
      std::vector<Report> reports;
      if (!ReadReports(run.standardOutput, tool_->module, reports)) {
        ADD_FAILURE() << "standard output is not a series of reports: "
                      << ::testing::PrintToString(run.standardOutput);
      } else if (reports.empty()) {
        ADD_FAILURE() << "status " << run.status << " without a report";
      } else {
        EXPECT_LE(reports.size(), 1 + ChannelsOfATool) << ::testing::PrintToString(run.standardOutput);
        EXPECT_EQ(reports.back().message, ErrorMessage(static_cast<std::int16_t>(run.status)))
            << "the status is not the code of the last report";
        for (const Report& report : reports) EXPECT_EQ(report.place, reports.front().place);
      }
    }
    EXPECT_TRUE(dir_.Read(tool_->inputName) == tool_->input()) << "the input was changed";
    // A failure after the output was put in place (closing the input) leaves the new one.
    EXPECT_TRUE(file == oldOutput_ || file == correctOutput_) << "the output is " << Described(file);
    EXPECT_EQ(dir_.Names(), namesAfterCleanRun_) << "files were left beside the input and the output";
    EXPECT_FALSE(run.channelLeftOpen) << "a channel is still open";
    EXPECT_EQ(run.handlesLeftOpen, 0u) << "handles are still open on the system";
  }

  FaultPlatform platform_;
  const Tool* tool_ = nullptr;
  std::string oldOutput_;
  std::string correctOutput_;
  std::vector<std::string> namesAfterCleanRun_;
  std::map<Operation, int> cleanCalls_;
  std::size_t callBound_ = std::numeric_limits<std::size_t>::max();
};

// ---- Every call of every operation --------------------------------------------

class EveryFaultPoint : public FaultPointsTest,
                        public ::testing::WithParamInterface<std::tuple<const Tool*, Operation>> {};

TEST_P(EveryFaultPoint, EndsSoundly) {
  const auto [tool, operation] = GetParam();
  Prepare(*tool);
  const int calls = cleanCalls_[operation];
  for (const Refusal refusal : FailuresOf(operation)) {
    for (int nth = 1; nth <= calls + 1; ++nth) {
      const Fault fault{operation, nth, refusal};
      SCOPED_TRACE(CaseName(*tool, fault));
      const Outcome run = Run(fault);
      ExpectSoundEnd(run, nth > calls || FailureIsAbsorbed(*tool, fault, cleanCalls_[Operation::DescribeEntry]));
      if (nth > calls) {
        EXPECT_EQ(run.status, 0) << "no call failed, yet the run did not end well";
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Calls, EveryFaultPoint,
                         ::testing::Combine(::testing::Values(&Reverser, &Bulletin),
                                            ::testing::ValuesIn(AllOperations)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param)->name) + "_" +
                                  std::string(OperationName(std::get<1>(info.param)));
                         });

// ---- Outcomes pinned --------------------------------------------------------

TEST_F(FaultPointsTest, ChosenFailuresGiveTheirReportStatusAndOutput) {
  // What the output file holds afterwards: the old output untouched, or all of
  // the correct output.
  enum class Left { OldOutput, CorrectOutput };
  struct Row {
    const Tool* tool;
    Fault fault;
    std::string_view message;
    int status;
    Left left;
  };
  const Row rows[] = {
      // Whatever fails while the output is written, the old one stays.
      {&Reverser, {Operation::Write, 1, Refusal::DeviceFailed}, "Device I/O error", DeviceIOError, Left::OldOutput},
      {&Reverser, {Operation::Write, 1, Refusal::None}, "Disk full", DiskFull, Left::OldOutput},
      {&Reverser, {Operation::CreateReplacement, 1, Refusal::OutOfRoom}, "Disk full", DiskFull, Left::OldOutput},
      {&Reverser, {Operation::TakeOverAttributes, 1, Refusal::DeviceFailed}, "Device I/O error", DeviceIOError,
       Left::OldOutput},
      {&Reverser, {Operation::WriteOut, 1, Refusal::OutOfRoom}, "Disk full", DiskFull, Left::OldOutput},
      {&Reverser, {Operation::PutInPlace, 1, Refusal::DeviceFailed}, "Device I/O error", DeviceIOError,
       Left::OldOutput},
      // The input's calls come first, then the output's.
      {&Reverser, {Operation::Describe, 2, Refusal::DeviceFailed}, "Device I/O error", DeviceIOError,
       Left::OldOutput},
      {&Reverser, {Operation::CurrentDirectory, 1}, "Device unavailable", DeviceUnavailable, Left::OldOutput},
      {&Reverser, {Operation::FindName, 1, Refusal::AccessDenied}, "Path/File access error", PathFileAccessError,
       Left::OldOutput},
      // The length of the input is asked once the output is open.
      {&Reverser, {Operation::Length, 2, Refusal::DeviceFailed}, "Device I/O error", DeviceIOError, Left::OldOutput},
      {&Reverser, {Operation::Lock, 1, Refusal::SharingViolation}, "Permission denied", PermissionDenied,
       Left::OldOutput},
      {&Reverser, {Operation::ReadAt, 1, Refusal::NoMedium}, "Disk not ready", DiskNotReady, Left::OldOutput},
      {&Bulletin, {Operation::Open, 1, Refusal::FileNotFound}, "File not found", FileNotFound, Left::OldOutput},
      {&Bulletin, {Operation::Open, 2, Refusal::WriteProtected}, "Permission denied", PermissionDenied,
       Left::OldOutput},
      {&Bulletin, {Operation::Open, 2, Refusal::AccessDenied}, "Path/File access error", PathFileAccessError,
       Left::OldOutput},
      // The bulletin is put in place only once the reversed log is closed.
      {&Bulletin, {Operation::PutInPlace, 1, Refusal::DeviceFailed}, "Device I/O error", DeviceIOError,
       Left::OldOutput},
      {&Bulletin, {Operation::Close, 2, Refusal::DeviceFailed}, "Device I/O error", DeviceIOError,
       Left::OldOutput},
      {&Bulletin, {Operation::Write, 1, Refusal::None}, "Disk full", DiskFull, Left::OldOutput},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(CaseName(*row.tool, row.fault));
    Prepare(*row.tool);
    const Outcome run = Run(row.fault);
    ExpectSoundEnd(run, false);
    EXPECT_EQ(run.status, row.status);
    std::vector<Report> reports;
    ASSERT_TRUE(ReadReports(run.standardOutput, row.tool->module, reports));
    ASSERT_EQ(reports.size(), 1u) << ::testing::PrintToString(run.standardOutput);
    EXPECT_EQ(reports[0].message, row.message);
    const std::string file = dir_.Read(row.tool->outputName);
    const std::string& expected = row.left == Left::OldOutput ? oldOutput_ : correctOutput_;
    EXPECT_TRUE(file == expected) << "the output is " << Described(file);
  }
}

}  // namespace
