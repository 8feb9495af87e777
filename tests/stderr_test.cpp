// The line on standard error that follows every report: the program, the file
// or word concerned as it was typed, and why, in the system's words where it
// gave some. Standard output keeps the report byte for byte.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "tests/caller_logs.h"
#include "tests/program_runner.h"
#include "tests/reports.h"
#include "tests/test_support.h"

namespace {

struct Row {
  std::string name;
  std::string program;
  std::vector<std::string> arguments;
  std::string output;     // all that standard output holds, the place of a report masked
  std::string errorLine;  // all that standard error holds
  int status;
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

// What every row finds in its directory: a caller log, its reversal, a
// directory, a line too long for korvelrv and one too long for korvelta.
void PutFiles(const ScratchDirectory& dir) {
  dir.Write("LOG", CallerLog(3));
  dir.Write("REV", Reversed(CallerLog(3)));
  dir.Write("OVERLONG", std::string(40000, 'x') + "\r\n");
  dir.Write("LONG", std::string(300, 'x') + "\r\n");
  ASSERT_EQ(mkdir(dir.PathOf("DIR").c_str(), 0755), 0);
}

class StandardError : public ::testing::TestWithParam<Row> {};

TEST_P(StandardError, TellsTheReportInOneLine) {
  const Row& row = GetParam();
  ScratchDirectory dir;
  PutFiles(dir);
  const ProgramResult result = RunProgramIn(dir.path(), row.program, row.arguments);
  EXPECT_EQ(Masked(result.output), row.output);
  EXPECT_EQ(result.errors, row.errorLine);
  EXPECT_EQ(result.status, row.status);
}

const Row Rows[] = {
    // A file the system refused names the file as typed, with the system's words.
    {"missing-input",
     "korvelrv",
     {"nosuch.log", "out.rev"},
     Report("File not found", "korvelrv"),
     "korvelrv: nosuch.log: No such file or directory\n",
     FileNotFound},
    {"missing-directory",
     "korvelta",
     {"nodir/callers.rev", "bull"},
     Report("Path not found", "korvelta"),
     "korvelta: nodir/callers.rev: No such file or directory\n",
     PathNotFound},
    {"output-in-missing-directory",
     "korvelrv",
     {"LOG", "nodir/out"},
     Report("Path not found", "korvelrv"),
     "korvelrv: nodir/out: No such file or directory\n",
     PathNotFound},
    {"directory-as-input",
     "korvelta",
     {"DIR", "bull"},
     Report("Path/File access error", "korvelta"),
     "korvelta: DIR: Is a directory\n",
     PathFileAccessError},
    {"full-device",
     "korvelrv",
     {"LOG", "/dev/full"},
     Report("Device I/O error", "korvelrv"),
     "korvelrv: /dev/full: No space left on device\n",
     DeviceIOError},
    // Refusals of the tools' own say why in plain words.
    {"same-file",
     "korvelrv",
     {"LOG", "./LOG"},
     Report("File already open", "korvelrv"),
     "korvelrv: ./LOG: input and output are the same file\n",
     FileAlreadyOpen},
    {"wildcard-in-name",
     "korvelrv",
     {"a*b", "out"},
     Report("Bad file name", "korvelrv"),
     "korvelrv: a*b: invalid file name\n",
     BadFileName},
    {"input-device-as-output", "korvelrv", {"LOG", "KYBD:"}, Report("Bad file mode", "korvelrv"),
     "korvelrv: KYBD:: an input device\n", BadFileMode},
    {"other-drive", "korvelta", {"D:REV", "bull"}, Report("Device unavailable", "korvelta"),
     "korvelta: D:REV: no such drive: the file system is drive C:\n", DeviceUnavailable},
    // Control bytes of a name never reach the terminal.
    {"control-byte-in-name",
     "korvelta",
     {"REV", "a\x1b[2Jb"},
     Report("Bad file name", "korvelta"),
     "korvelta: a?[2Jb: invalid file name\n",
     BadFileName},
    // A number error names the word.
    {"limit-overflow",
     "korvelrv",
     {"LOG", "out", "40000"},
     Report("Overflow", "korvelrv"),
     "korvelrv: 40000: number out of range\n",
     Overflow},
    {"users-type-mismatch",
     "korvelta",
     {"REV", "bull", "1.5%"},
     Report("Type mismatch", "korvelta"),
     "korvelta: 1.5%: type suffix does not fit the number\n",
     TypeMismatch},
    // A line longer than a text may be names the file it was read from.
    {"overlong-line",
     "korvelta",
     {"OVERLONG", "bull", "5"},
     Report("Illegal function call", "korvelta"),
     "korvelta: OVERLONG: line longer than 32767 bytes\n",
     IllegalFunctionCall},
    // The record-length stop is no report, but it ends the run with status 1.
    {"long-line",
     "korvelrv",
     {"LONG", "out"},
     "Maximum record-length of 255 exceeded.... ending\r\n",
     "korvelrv: LONG: line longer than 254 bytes\n",
     RecordLengthStop},
    // A good run says nothing there.
    {"good-run", "korvelta", {"REV", "bull", "10"}, "", "", Fine},
};

INSTANTIATE_TEST_SUITE_P(Rows, StandardError, ::testing::ValuesIn(Rows), [](const auto& info) {
  std::string name = info.param.name;
  for (char& c : name) {
    if (c == '-') c = '_';
  }
  return name;
});

}  // namespace
