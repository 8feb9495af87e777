// The end of a run: the fatal report, the closing after it, the wait for a key,
// the start-up refusals and the normal end, through RunProgram on a fake
// platform whose Exit hands control back to the test.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "tests/library.h"
#include "tests/fake_platform.h"
#include "tests/program_runner.h"
#include "tests/library_test.h"

namespace {

constexpr std::int16_t In = 1;
constexpr std::int16_t Out = 2;
constexpr std::int16_t Full = 3;
constexpr std::string_view Prompt = "\r\nHit any key to return to system\r\n";

// What the main flows below leave for the test to look at.
bool flowRan = false;
bool flowWentOn = false;      // a step after the one that should have ended the run
Handle fullDiskHandle = -1;   // writes on this handle fall short

// ---- Main flows ---------------------------------------------------------------

// Opens `name` as the output channel Out and prints one line into it.
void PrintLineInto(const std::string& name, std::string_view line) {
  OpenChannel(name, Out, DefaultRecordLength, SequentialOutput);
  SelectOutput(Out);
  WriteText(line);
  EndLine();
  EndPrintStatement();
}

void OpenMissingInput() {
  flowRan = true;
  OpenChannel("MISSING.TXT", In, DefaultRecordLength, SequentialInput);
  flowWentOn = true;
}

void OpenMissingInputElsewhere() {
  OpenChannel("MISSING.TXT", In, DefaultRecordLength, SequentialInput);
}

void RaiseCodeWithoutMessage() {
  Raise(99);
}

// Prints on the console, into OUT.TXT and into OLD.TXT, then fails.
void PrintThenFail() {
  WriteText("on the screen");
  EndLine();
  EndPrintStatement();
  OpenChannel("OUT.TXT", Out, DefaultRecordLength, SequentialOutput);
  OpenChannel("OLD.TXT", 4, DefaultRecordLength, SequentialOutput);
  SelectOutput(4);
  WriteText("written into OLD.TXT");
  EndLine();
  EndPrintStatement();
  SelectOutput(Out);
  WriteText("written before");
  EndLine();
  WriteText("open line");
  OpenChannel("MISSING.TXT", In, DefaultRecordLength, SequentialInput);
  flowWentOn = true;
}

// Leaves bytes on two output channels, the disk of one of them full, then fails.
void FailWithAFullDiskOpen() {
  OpenChannel("GOOD.TXT", Out, DefaultRecordLength, SequentialOutput);
  OpenChannel("FULL.TXT", Full, DefaultRecordLength, SequentialOutput);
  fullDiskHandle = FindChannel(Full)->handle;
  SelectOutput(Out);
  WriteText("good");
  EndLine();
  EndPrintStatement();
  SelectOutput(Full);
  WriteText("0123456789");
  EndPrintStatement();
  OpenChannel("MISSING.TXT", In, DefaultRecordLength, SequentialInput);
}

// Fills more than one buffer on a full disk: the write that falls short
// comes in the middle of the run.
void OverflowAFullDisk() {
  OpenChannel("FULL.TXT", Full, DefaultRecordLength, SequentialOutput);
  fullDiskHandle = FindChannel(Full)->handle;
  SelectOutput(Full);
  WriteText(std::string(DiskBufferSize, 'a'));
  WriteText("b");
  flowWentOn = true;
}

void DoNothing() {
  flowRan = true;
}

void PrintAndEnd() {
  flowRan = true;
  PrintLineInto("OUT.TXT", "done");
  EndProgram();
  flowWentOn = true;
}

void PrintAndReturn() {
  OpenChannel("OUT.TXT", Out, DefaultRecordLength, SequentialOutput);
  SelectOutput(Out);
  WriteText("left open");
  EndPrintStatement();
}

// The reversed log of a bulletin run, on a drive that is not ready.
void OpenLogOnADriveNotReady() {
  OpenChannel("REV.LOG", In, DefaultRecordLength, SequentialInput);
  flowWentOn = true;
}

// A heading written, then the drive stops answering while the log is read.
void ReadLogWhenTheDriveStops() {
  OpenChannel("REV.LOG", In, DefaultRecordLength, SequentialInput);
  PrintLineInto("BULL.TXT", "heading");
  ReadLine(In);
  flowWentOn = true;
}

// A line printed on a printer that takes nothing more.
void PrintOnAPrinterOutOfPaper() {
  PrintLineInto("lpt1:", "x");
  flowWentOn = true;
}

// A second name (hard link) for a file: an output of that file is written in
// place, not into a replacement.
void GiveASecondName(const ScratchDirectory& dir, const std::string& name, const std::string& second) {
  std::filesystem::create_hard_link(dir.PathOf(name), dir.PathOf(second));
}

// ---- Reading a report ---------------------------------------------------------

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

// Checks that `text` starts with one report line of this message and module
// and returns its place "SSSS:OOOO"; empty when the line is not of that form.
std::string PlaceInReport(std::string_view text, std::string_view message, std::string_view module) {
  const std::string head = "\r\n" + std::string(message) + " in module " + std::string(module) + " at address ";
  const std::size_t length = head.size() + 9 + 2;
  if (text.size() < length || text.substr(0, head.size()) != head || text.substr(head.size() + 9, 2) != "\r\n") {
    ADD_FAILURE() << "not a report of \"" << message << "\": " << ::testing::PrintToString(std::string(text));
    return "";
  }
  const std::string place(text.substr(head.size(), 9));
  for (std::size_t i = 0; i < place.size(); ++i) {
    if (i == 4 ? place[i] != ':' : !IsHexDigit(place[i])) {
      ADD_FAILURE() << "the place is not SSSS:OOOO in upper-case hexadecimal: " << place;
      return "";
    }
  }
  return place;
}

std::string ReportLine(std::string_view message, std::string_view module, const std::string& place) {
  return "\r\n" + std::string(message) + " in module " + std::string(module) + " at address " + place + "\r\n";
}

class FatalReportTest : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    flowRan = false;
    flowWentOn = false;
    fullDiskHandle = -1;
  }
  // Runs the program to its end and returns the exit status.
  int Run(void (*mainFlow)(), std::string_view module = "KORVELTA") {
    fake_.output.clear();
    try {
      RunProgramOn(fake_.version, module, mainFlow);
    } catch (const ProcessExit& exit) {
      return exit.status;
    }
  }

  FakePlatform fake_;
};

// ---- The report ---------------------------------------------------------------

TEST_F(FatalReportTest, AFailingCallIsReportedWithMessageModuleAndPlace) {
  EXPECT_EQ(Run(OpenMissingInput), FileNotFound);
  const std::string place = PlaceInReport(fake_.output, "File not found", "KORVELTA");
  EXPECT_EQ(fake_.output, ReportLine("File not found", "KORVELTA", place));
  EXPECT_FALSE(flowWentOn);
  EXPECT_EQ(fake_.restores, 1);
  EXPECT_TRUE(dir_.Names().empty());
}

TEST_F(FatalReportTest, TheReportNamesTheModuleItIsGiven) {
  EXPECT_EQ(Run(OpenMissingInput, "KORVELRV"), FileNotFound);
  PlaceInReport(fake_.output, "File not found", "KORVELRV");
}

TEST_F(FatalReportTest, ThePlaceTellsCallsApartAndStaysTheSame) {
  Run(OpenMissingInput);
  const std::string first = PlaceInReport(fake_.output, "File not found", "KORVELTA");
  Run(OpenMissingInput);
  const std::string again = PlaceInReport(fake_.output, "File not found", "KORVELTA");
  Run(OpenMissingInputElsewhere);
  const std::string elsewhere = PlaceInReport(fake_.output, "File not found", "KORVELTA");
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first, again);
  EXPECT_NE(first, elsewhere);
}

TEST_F(FatalReportTest, ACodeWithoutAMessageIsAnUnprintableError) {
  EXPECT_EQ(Run(RaiseCodeWithoutMessage), 99);
  const std::string place = PlaceInReport(fake_.output, "Unprintable error", "KORVELTA");
  EXPECT_EQ(fake_.output, ReportLine("Unprintable error", "KORVELTA", place));
}

TEST_F(FatalReportTest, MessagesByCode) {
  struct Row {
    std::int16_t code;
    std::string_view message;
  };
  const Row rows[] = {
      {5, "Illegal function call"}, {6, "Overflow"},           {13, "Type mismatch"},
      {14, "Out of string space"},  {24, "Device timeout"},    {25, "Device fault"},
      {27, "Out of paper"},         {52, "Bad file name or number"}, {53, "File not found"},
      {54, "Bad file mode"},        {55, "File already open"}, {57, "Device I/O error"},
      {61, "Disk full"},            {62, "Input past end of file"},  {63, "Bad record number"},
      {64, "Bad file name"},        {67, "Too many files"},    {68, "Device unavailable"},
      {70, "Permission denied"},    {71, "Disk not ready"},    {72, "Disk-media error"},
      {75, "Path/File access error"}, {76, "Path not found"},
      {2, "Syntax error"},          {7, "Out of memory"},      {9, "Subscript out of range"},
      {10, "Duplicate definition"}, {11, "Division by zero"},  {16, "String formula too complex"},
      {40, "Variable required"},    {51, "Internal error"},    {58, "File already exists"},
      {59, "Bad record length"},    {69, "Communication-buffer overflow"},
      {73, "Advanced feature unavailable"}, {74, "Rename across disks"},
      {0, "Unprintable error"},     {1, "Unprintable error"},  {99, "Unprintable error"},
      {255, "Unprintable error"},   {-1, "Unprintable error"},
  };
  for (const Row& row : rows) EXPECT_EQ(ErrorMessage(row.code), row.message) << "code " << row.code;
}

// ---- After the report -----------------------------------------------------------

TEST_F(FatalReportTest, AWatchedConsoleGetsThePromptAndOneWait) {
  fake_.inputTerminal = true;
  fake_.outputTerminal = true;
  EXPECT_EQ(Run(OpenMissingInput), FileNotFound);
  const std::string place = PlaceInReport(fake_.output, "File not found", "KORVELTA");
  EXPECT_EQ(fake_.output, ReportLine("File not found", "KORVELTA", place) + std::string(Prompt));
  EXPECT_EQ(fake_.pauses, 1);
  EXPECT_EQ(fake_.keyWaits, 1);
  EXPECT_EQ(fake_.restores, 1);
}

TEST_F(FatalReportTest, ARedirectedStreamMeansNoPromptAndNoWait) {
  struct Row {
    bool inputTerminal;
    bool outputTerminal;
  };
  for (const Row row : {Row{true, false}, Row{false, true}, Row{false, false}}) {
    SCOPED_TRACE(::testing::Message() << "input terminal " << row.inputTerminal << ", output terminal "
                                      << row.outputTerminal);
    fake_.inputTerminal = row.inputTerminal;
    fake_.outputTerminal = row.outputTerminal;
    fake_.pauses = 0;
    fake_.keyWaits = 0;
    EXPECT_EQ(Run(OpenMissingInput), FileNotFound);
    const std::string place = PlaceInReport(fake_.output, "File not found", "KORVELTA");
    EXPECT_EQ(fake_.output, ReportLine("File not found", "KORVELTA", place));
    EXPECT_EQ(fake_.pauses, 0);
    EXPECT_EQ(fake_.keyWaits, 0);
  }
}

// An output written in place (OUT.TXT, a file with a second name) holds what
// was printed before the failure, the open line too. An output that replaces
// its file (OLD.TXT, one name) is thrown away: the old file keeps its contents.
TEST_F(FatalReportTest, WhatWasPrintedBeforeTheFailureIsInItsFile) {
  dir_.Write("OUT.TXT", "yesterday's output, longer than today's\r\n");
  GiveASecondName(dir_, "OUT.TXT", "OUT.LNK");
  dir_.Write("OLD.TXT", "old contents\r\n");
  EXPECT_EQ(Run(PrintThenFail), FileNotFound);
  EXPECT_FALSE(flowWentOn);
  // The report follows the Console text; it never goes to the selected channel.
  ASSERT_TRUE(fake_.output.starts_with("on the screen\r\n"));
  const std::string report = fake_.output.substr(15);
  EXPECT_EQ(report, ReportLine("File not found", "KORVELTA", PlaceInReport(report, "File not found", "KORVELTA")));
  EXPECT_EQ(dir_.Read("OUT.TXT"), "written before\r\nopen line");
  EXPECT_EQ(dir_.Read("OUT.LNK"), "written before\r\nopen line");
  EXPECT_EQ(dir_.Read("OLD.TXT"), "old contents\r\n");
  EXPECT_EQ(dir_.Names(), (std::vector<std::string>{"OLD.TXT", "OUT.LNK", "OUT.TXT"}));
  EXPECT_EQ(FindChannel(Out), nullptr);
  EXPECT_EQ(FindChannel(4), nullptr);
}

// The disk of FULL.TXT takes half of each write; every other write goes through.
void MakeOneDiskFull(FakePlatform& fake) {
  fake.write = [](Handle handle, const char* bytes, std::size_t size) {
    if (handle != fullDiskHandle) return PosixSystem().Write(handle, bytes, size);
    const TransferAnswer half = PosixSystem().Write(handle, bytes, size / 2);
    return TransferAnswer{half.count, Refusal::None};
  };
}

// GOOD.TXT and FULL.TXT as outputs written in place, each with a second
// name: after a failure only such an output is written out at the closing (one
// that replaces its file is thrown away), so only it can fail there.
void LayOutputsInPlace(const ScratchDirectory& dir) {
  for (const std::string name : {"GOOD", "FULL"}) {
    dir.Write(name + ".TXT", "yesterday\r\n");
    GiveASecondName(dir, name + ".TXT", name + ".LNK");
  }
}

TEST_F(FatalReportTest, AFailureWhileClosingGivesASecondReportAtTheSamePlace) {
  LayOutputsInPlace(dir_);
  MakeOneDiskFull(fake_);
  EXPECT_EQ(Run(FailWithAFullDiskOpen), DiskFull);
  const std::string place = PlaceInReport(fake_.output, "File not found", "KORVELTA");
  EXPECT_EQ(fake_.output, ReportLine("File not found", "KORVELTA", place) + ReportLine("Disk full", "KORVELTA", place));
  // Each report is told on standard error too.
  EXPECT_EQ(fake_.errorOutput, "korvelta: MISSING.TXT: No such file or directory\n"
                               "korvelta: FULL.TXT: No space left on device\n");
  // The closing went on after the full disk: every channel is closed, the
  // other file is whole, the full one keeps what reached it.
  EXPECT_EQ(FindChannel(Out), nullptr);
  EXPECT_EQ(FindChannel(Full), nullptr);
  EXPECT_EQ(dir_.Read("GOOD.TXT"), "good\r\n");
  EXPECT_EQ(dir_.Read("FULL.TXT"), "01234");
  EXPECT_EQ(fake_.restores, 1);
}

// A new FULL.TXT is written into a replacement, which the failure throws away;
// one with a second name is written in place and keeps what reached it.
TEST_F(FatalReportTest, ADiskFullInTheMiddleOfTheRunIsReportedOnce) {
  MakeOneDiskFull(fake_);
  for (const bool inPlace : {false, true}) {
    SCOPED_TRACE(inPlace ? "FULL.TXT has a second name" : "FULL.TXT is new");
    if (inPlace) LayOutputsInPlace(dir_);
    flowWentOn = false;
    EXPECT_EQ(Run(OverflowAFullDisk), DiskFull);
    EXPECT_FALSE(flowWentOn);
    // The channel was given up before the report, so the closing finds nothing more to write.
    const std::string place = PlaceInReport(fake_.output, "Disk full", "KORVELTA");
    EXPECT_EQ(fake_.output, ReportLine("Disk full", "KORVELTA", place));
    EXPECT_EQ(FindChannel(Full), nullptr);
    if (inPlace) {
      EXPECT_EQ(dir_.Read("FULL.TXT"), std::string(DiskBufferSize / 2, 'a'));
    } else {
      EXPECT_EQ(dir_.Names(), std::vector<std::string>{});
    }
  }
}

TEST_F(FatalReportTest, ThePromptComesOnceAfterBothReports) {
  LayOutputsInPlace(dir_);
  MakeOneDiskFull(fake_);
  fake_.inputTerminal = true;
  fake_.outputTerminal = true;
  EXPECT_EQ(Run(FailWithAFullDiskOpen), DiskFull);
  const std::string place = PlaceInReport(fake_.output, "File not found", "KORVELTA");
  EXPECT_EQ(fake_.output, ReportLine("File not found", "KORVELTA", place) +
                              ReportLine("Disk full", "KORVELTA", place) + std::string(Prompt));
  EXPECT_EQ(fake_.pauses, 1);
  EXPECT_EQ(fake_.keyWaits, 1);
}

// ---- Start-up refusals -----------------------------------------------------------

TEST_F(FatalReportTest, StartUpRefusals) {
  struct Row {
    SystemVersion version;
    bool prepares;
    std::string output;
    int status;
    bool runs;
  };
  const std::string tooOld = "\r\nRequires DOS 2.10 or later\r\n";
  const std::string notPrepared = "\r\nError during run-time initialization\r\n";
  const Row rows[] = {
      {{1, 0}, true, "", 1, false},
      {{1, 99}, false, "", 1, false},  // the version is asked first
      {{2, 0}, true, tooOld, 1, false},
      {{2, 5}, true, tooOld, 1, false},
      {{2, 9}, false, tooOld, 1, false},
      {{2, 10}, true, "", 0, true},
      {{3, 0}, true, "", 0, true},
      {{2, 10}, false, notPrepared, 1, false},
      {{5, 0}, false, notPrepared, 1, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << "version " << row.version.major << "." << row.version.minor << ", prepares "
                                      << row.prepares);
    fake_.version = row.version;
    fake_.prepares = row.prepares;
    fake_.pauses = 0;
    fake_.keyWaits = 0;
    flowRan = false;
    EXPECT_EQ(Run(DoNothing), row.status);
    EXPECT_EQ(fake_.output, row.output);
    EXPECT_EQ(flowRan, row.runs);
    EXPECT_EQ(fake_.pauses, 0);
    EXPECT_EQ(fake_.keyWaits, 0);
  }
}

TEST_F(FatalReportTest, ARefusalAtAWatchedConsoleDoesNotWait) {
  fake_.inputTerminal = true;
  fake_.outputTerminal = true;
  fake_.version = {2, 5};
  EXPECT_EQ(Run(DoNothing), 1);
  EXPECT_EQ(fake_.output, "\r\nRequires DOS 2.10 or later\r\n");
  EXPECT_EQ(fake_.pauses, 0);
  EXPECT_EQ(fake_.keyWaits, 0);
}

// ---- The normal end ---------------------------------------------------------------

TEST_F(FatalReportTest, ANormalEndExitsZeroAndRestoresThePlatform) {
  fake_.inputTerminal = true;
  fake_.outputTerminal = true;
  EXPECT_EQ(Run(DoNothing), 0);
  EXPECT_TRUE(flowRan);
  EXPECT_EQ(fake_.output, "");
  EXPECT_EQ(fake_.restores, 1);
  EXPECT_EQ(fake_.keyWaits, 0);
}

TEST_F(FatalReportTest, EndProgramClosesTheChannelsAndEndsTheRun) {
  EXPECT_EQ(Run(PrintAndEnd), 0);
  EXPECT_FALSE(flowWentOn);
  EXPECT_EQ(fake_.output, "");
  EXPECT_EQ(fake_.restores, 1);
  EXPECT_EQ(dir_.Read("OUT.TXT"), "done\r\n");
  EXPECT_EQ(FindChannel(Out), nullptr);
}

TEST_F(FatalReportTest, AFlowThatReturnsHasItsChannelsClosed) {
  EXPECT_EQ(Run(PrintAndReturn), 0);
  EXPECT_EQ(dir_.Read("OUT.TXT"), "left open");
  EXPECT_EQ(FindChannel(Out), nullptr);
  EXPECT_EQ(fake_.restores, 1);
}

// ---- Conditions of the machine --------------------------------------------------
// What the system reports in the middle of an operation ends the run at once
// with its own error, without asking anybody what to do.

TEST_F(FatalReportTest, ADriveNotReadyWhenTheLogIsOpenedEndsTheRun) {
  dir_.Write("REV.LOG", "a\r\n");
  fake_.open = [](const std::string&, FileAccess) { return OpenAnswer{-1, Refusal::NoMedium}; };
  EXPECT_EQ(Run(OpenLogOnADriveNotReady), DiskNotReady);
  const std::string place = PlaceInReport(fake_.output, "Disk not ready", "KORVELTA");
  EXPECT_EQ(fake_.output, ReportLine("Disk not ready", "KORVELTA", place));
  EXPECT_FALSE(flowWentOn);
}

// The bulletin written in place (BULL.TXT with a second name) keeps the
// heading written before the drive stopped; one that replaces its file leaves
// the old bulletin.
TEST_F(FatalReportTest, ADriveThatStopsWhileReadingLeavesWhatWasWritten) {
  dir_.Write("REV.LOG", "a\r\n");
  fake_.read = [](Handle, char*, std::size_t) { return TransferAnswer{0, Refusal::NoMedium}; };
  for (const bool inPlace : {true, false}) {
    SCOPED_TRACE(inPlace ? "BULL.TXT has a second name" : "BULL.TXT has one name");
    std::filesystem::remove(dir_.PathOf("BULL.LNK"));
    dir_.Write("BULL.TXT", "yesterday's bulletin\r\n");
    if (inPlace) GiveASecondName(dir_, "BULL.TXT", "BULL.LNK");
    flowWentOn = false;
    EXPECT_EQ(Run(ReadLogWhenTheDriveStops), DiskNotReady);
    PlaceInReport(fake_.output, "Disk not ready", "KORVELTA");
    EXPECT_FALSE(flowWentOn);
    EXPECT_EQ(dir_.Read("BULL.TXT"), inPlace ? "heading\r\n" : "yesterday's bulletin\r\n");
    EXPECT_EQ(dir_.Names(), inPlace ? (std::vector<std::string>{"BULL.LNK", "BULL.TXT", "REV.LOG"})
                                    : (std::vector<std::string>{"BULL.TXT", "REV.LOG"}));
  }
}

TEST_F(FatalReportTest, APrinterThatTakesNothingIsOutOfPaper) {
  const std::string paper = dir_.PathOf("PAPER");
  fake_.openDevice = [paper](const std::string&, FileAccess) {
    return PosixSystem().Open(paper, FileAccess::CreateForWrite).handle;
  };
  fake_.write = [](Handle, const char*, std::size_t) { return TransferAnswer{0, Refusal::None}; };
  EXPECT_EQ(Run(PrintOnAPrinterOutOfPaper), OutOfPaper);
  const std::string place = PlaceInReport(fake_.output, "Out of paper", "KORVELTA");
  EXPECT_EQ(fake_.output, ReportLine("Out of paper", "KORVELTA", place));
  EXPECT_FALSE(flowWentOn);
}

}  // namespace
