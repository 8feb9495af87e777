// Failures of the replacement that a machine does not produce on demand, on a
// platform that fails one call (tests/fault_platform.h), both tools run
// in-process over an old output:
//
//   failure                                  what the run leaves
//   the replacement cannot be made: no       the run's error ("Too many files",
//     handle, an I/O error, a full disk        "Device I/O error", "Disk full"),
//                                              the old output
//   ... because the directory refuses new    the output written in place
//     files (a denial, a read-only disk)
//   any close, the input's among them        a reported failure always leaves
//                                              the old output
//
// and the line on standard error after an error raised by another one's
// subject: Raise keeps nothing of an earlier error, an outer subject does not
// replace the inner one.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "bulletin/last_callers.h"
#include "reverser/reverse_file.h"
#include "shared/channel_table.h"
#include "shared/fatal_error.h"
#include "tests/caller_logs.h"
#include "tests/fault_platform.h"
#include "tests/library_test.h"
#include "tests/reports.h"

namespace {

struct Tool {
  std::string_view name;
  std::string_view module;
  void (*mainFlow)();
  std::string tail;
  std::string inputName;
  std::string outputName;
  std::string input;
};

// Inputs larger than the 256 KiB buffers, so that the outputs are too.
const Tool& Reverser() {
  static const Tool tool{"korvelrv",    ReverserModuleName, ReverseFile, "CALLERS.LOG CALLERS.REV",
                         "CALLERS.LOG", "CALLERS.REV",      CallerLog(6000)};
  return tool;
}
const Tool& Bulletin() {
  static const Tool tool{"korvelta",    BulletinModuleName, WriteLastCallers, "CALLERS.REV BULLETIN.TXT 32000",
                         "CALLERS.REV", "BULLETIN.TXT",     Reversed(CallerLog(6000))};
  return tool;
}

struct Outcome {
  int status = -1;
  std::string standardOutput;
};

class ReplacementFaults : public LibraryTest {
 protected:
  // The input, and the output a clean run writes over an old one.
  void Prepare(const Tool& tool) {
    tool_ = &tool;
    platform_.tail = tool.tail;
    dir_.Write(tool.inputName, tool.input);
    const Outcome clean = Run(Fault{});
    ASSERT_EQ(clean.status, 0) << clean.standardOutput;
    correctOutput_ = dir_.Read(tool.outputName);
    namesAfterCleanRun_ = dir_.Names();
    ASSERT_GT(correctOutput_.size(), DiskBufferSize);
  }

  Outcome Run(const Fault& fault) {
    dir_.Write(tool_->outputName, OldOutput());
    platform_.StartRun(fault);
    Outcome outcome;
    try {
      RunProgram(tool_->module, tool_->mainFlow);
    } catch (const ProcessExit& exit) {
      outcome.status = exit.status;
    }
    platform_.Disarm();
    outcome.standardOutput = platform_.output;
    platform_.CloseOpenHandles();
    return outcome;
  }

  static const std::string& OldOutput() {
    static const std::string old = "yesterday's output\r\n" + std::string(300'000, 'o') + "\r\n";
    return old;
  }


  FaultPlatform platform_;
  const Tool* tool_ = nullptr;
  std::string correctOutput_;
  std::vector<std::string> namesAfterCleanRun_;
};

// The replacement refused at its opening: the run's error and the old output
// for every reason but a directory that takes no new file, where the output
// is written in place (the same file, the whole correct output).
TEST_F(ReplacementFaults, ARefusedReplacementIsTheRunsErrorUnlessTheDirectoryTakesNoFile) {
  struct Row {
    Refusal refusal;
    std::string_view name;
    std::string_view message;  // empty: written in place, status 0
    int status;
  };
  const Row rows[] = {
      {Refusal::Other, "no free handle", "Too many files", TooManyFiles},
      {Refusal::DeviceFailed, "an I/O error", "Device I/O error", DeviceIOError},
      {Refusal::OutOfRoom, "a full disk", "Disk full", DiskFull},
      {Refusal::AccessDenied, "a directory the user may not write", "", 0},
      {Refusal::WriteProtected, "a read-only directory", "", 0},
  };
  for (const Tool* tool : {&Reverser(), &Bulletin()}) {
    Prepare(*tool);
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(tool->name) + ": " + std::string(row.name));
      const Outcome run = Run(Fault{Operation::CreateReplacement, 1, row.refusal});
      const std::string file = dir_.Read(tool->outputName);
      if (row.message.empty()) {
        EXPECT_EQ(run.status, 0) << run.standardOutput;
        EXPECT_EQ(run.standardOutput, "");
        EXPECT_TRUE(file == correctOutput_) << "the output written in place is not the correct one";
      } else {
        EXPECT_EQ(Masked(run.standardOutput), Report(row.message, tool->name));
        EXPECT_EQ(run.status, row.status);
        EXPECT_TRUE(file == OldOutput()) << "the old output was changed (" << file.size() << " bytes)";
      }
      EXPECT_EQ(dir_.Names(), namesAfterCleanRun_) << "files were left beside the output";
    }
  }
}

// Whichever close fails, a run that reports a failure leaves the old output:
// the input is closed before the new output takes the old one's place. A
// failure closing the input is reported.
TEST_F(ReplacementFaults, AReportedCloseFailureLeavesTheOldOutput) {
  for (const Tool* tool : {&Reverser(), &Bulletin()}) {
    Prepare(*tool);
    const int closes = platform_.CallsOf(Operation::Close);
    int reported = 0;
    for (const Refusal refusal : {Refusal::DeviceFailed, Refusal::Other}) {
      for (int nth = 1; nth <= closes; ++nth) {
        SCOPED_TRACE(std::string(tool->name) + ": close " + std::to_string(nth) + " of " + std::to_string(closes) +
                     " fails");
        const Outcome run = Run(Fault{Operation::Close, nth, refusal});
        const std::string file = dir_.Read(tool->outputName);
        if (run.status == 0) {
          EXPECT_TRUE(file == correctOutput_) << "after status 0 the output is not the correct one";
          continue;
        }
        ++reported;
        EXPECT_TRUE(file == OldOutput()) << "a failure was reported, and yet the new output stands";
        EXPECT_EQ(dir_.Names(), namesAfterCleanRun_) << "files were left beside the output";
      }
    }
    EXPECT_GT(reported, 0) << tool->name << ": no failing close was reported";
  }
}

// ---- The line on standard error -----------------------------------------------

// Main flows that raise one error after another was raised and caught.
void RaiseAfterAnErrorAboutAFile() {
  try {
    RaiseAbout(PathNotFound, "EARLIER.LOG", "No such file or directory");
  } catch (const RunTimeError&) {
  }
  Raise(BadRecordNumber);
}

void NameAnOuterSubject() {
  try {
    RaiseAbout(PathNotFound, "/var/spool/tmp", "No such file or directory");
  } catch (const RunTimeError&) {
    NoteFailureSubject("-");
    throw;
  }
}

TEST_F(ReplacementFaults, TheErrorLineTellsTheErrorRaisedAndItsInnerSubject) {
  struct Row {
    std::string_view name;
    void (*mainFlow)();
    std::string_view line;
  };
  const Row rows[] = {
      {"raise-keeps-nothing-of-an-earlier-error", RaiseAfterAnErrorAboutAFile, "korvelrv: Bad record number\n"},
      {"an-outer-subject-leaves-the-inner-one", NameAnOuterSubject,
       "korvelrv: /var/spool/tmp: No such file or directory\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    platform_.StartRun(Fault{});
    try {
      RunProgram(ReverserModuleName, row.mainFlow);
    } catch (const ProcessExit&) {
    }
    EXPECT_EQ(platform_.errorOutput, row.line);
  }
}

}  // namespace
