// korvelta end to end: the built program on real files in a fresh directory,
// the bulletin, standard output and exit status compared byte for byte; and
// the pipeline of korvelrv and korvelta on a forward caller log.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/program_runner.h"
#include "tests/reports.h"
#include "tests/test_support.h"

namespace {

std::string Blanks(std::size_t count) { return std::string(count, ' '); }

// Lines 1 to 4 of a bulletin: the title with the number of users as the
// program renders it (" 10 ", " 0 ", "-5 "), and the column heading.
std::string Heading(const std::string& users) {
  return "@CLS@@X0A                      @BOARDNAME@ - Last" + users + "Users\r\n"
         " \r\n"
         "@X0E    Name                Date   Logon  Logoff  Time      Baud    Node\r\n"
         " \r\n";
}

const std::string UsageText =
    "KORVELTA - Last-On\r\n"
    " \r\n"
    "Usage is:\r\n"
    " \r\n"
    "KORVELTA rev-logfile-from-KORVELRV  output-file  #users \r\n";

// The same text asked for with --help or -h, in the form of the system's own
// tools: LF alone ends each line.
const std::string HelpText =
    "KORVELTA - Last-On\n"
    " \n"
    "Usage is:\n"
    " \n"
    "KORVELTA rev-logfile-from-KORVELRV  output-file  #users \n";

// The reversed log of the worked example: two calls, each logoff line before
// its logon line.
const std::string TwoCalls =
    "JOHN SMITH logged off at 06-14-94 21:32:10\r\n"
    "JOHN SMITH logged on at 06-14-94 21:07:45 2400 baud Node 2\r\n"
    "MARY JONES logged off at 06-14-94 00:10:02\r\n"
    "MARY JONES logged on at 06-13-94 23:50:31 2400 baud Node 1\r\n";

const std::string JohnRow = "@X0BJOHN SMITH            06-14-94 21:07  21:32   25        2400      2\r\n";

// A line longer than any text may be: reading it ends the run with "Illegal
// function call".
const std::string OverlongLogon =
    "ZED logged on at 06-14-94 21:07:45 " + std::string(33000, '9') + " baud Node 1\r\n";

// Two calls, the overlong line, and three more logon lines.
const std::string TwoCallsThenOverlong = TwoCalls + OverlongLogon +
                                         "BOB WHITE logged on at 06-13-94 20:15:30 1200 baud Node 3\r\n"
                                         "KAREN LEE logged on at 06-13-94 16:41:00 300 baud Node 3\r\n"
                                         "PETER GREEN logged on at 06-13-94 07:05:12 2400 baud Node 1\r\n";

struct BulletinRow {
  std::string name;
  std::string log;                      // bytes of the reversed log, stored as logFile
  std::vector<std::string> arguments;
  std::optional<std::string> bulletin;  // the bulletin after the run (BULL.TXT if it was there, else bull.txt)
  std::string output;                   // standard output, the place of a failure masked
  std::string errors;                   // standard error
  int status;
  std::optional<std::string> oldBulletin = std::nullopt;  // BULL.TXT before the run
  std::string logFile = "REV.LOG";                        // empty: no reversed log exists
  std::string alias = "";                                 // a symbolic link of this name to the log
};

const BulletinRow Rows[] = {
    {.name = "worked-example",
     .log = TwoCalls,
     .arguments = {"rev.log", "bull.txt", "10"},
     .bulletin = "@CLS@@X0A                      @BOARDNAME@ - Last 10 Users\r\n"
                 " \r\n"
                 "@X0E    Name                Date   Logon  Logoff  Time      Baud    Node\r\n"
                 " \r\n"
                 "@X0BJOHN SMITH            06-14-94 21:07  21:32   25        2400      2\r\n"
                 "@X0FMARY JONES            06-13-94 23:50  00:10   20        2400      1\r\n",
     .output = "",
     .errors = "",
     .status = Fine},
    // Each logoff line replaces the pending logoff whole: a logon line gets
    // the time of the last one before it.
    {.name = "last-of-several-logoff-lines-counts",
     .log = "KAREN LEE logged off at 06-14-94 17:03:28\r\n"
            "SYSOP logged off at 06-14-94 12:00:00\r\n"
            "downloaded FILES.ZIP\r\n"
            "JOHN SMITH logged off at 06-14-94 21:32:10\r\n"
            "JOHN SMITH logged on at 06-14-94 21:07:45 2400 baud Node 2\r\n",
     .arguments = {"rev.log", "bull.txt", "10"},
     .bulletin = Heading(" 10 ") + JohnRow,
     .output = "",
     .errors = "",
     .status = Fine},
    // A logoff line whose time lies past position 32767 ends the run, though
    // the next logoff line would replace what it holds.
    {.name = "logoff-time-past-the-last-position-before-another-logoff",
     .log = std::string(32744, 'A') + "logged off at\r\n" + TwoCalls,
     .arguments = {"rev.log", "bull.txt", "10"},
     .bulletin = std::nullopt,
     .output = Report("Overflow", "korvelta"),
     .errors = "korvelta: number out of range\n",
     .status = Overflow},
    // A logon at the board's own keyboard: no speed, and the run goes on.
    {.name = "logon-without-speed",
     .log = "SYSOP logged off at 06-14-94 08:45:30\r\n"
            "SYSOP logged on at 06-14-94 08:00:12 Local Node 1\r\n"
            "JOHN SMITH logged off at 06-14-94 07:32:10\r\n"
            "JOHN SMITH logged on at 06-14-94 07:07:45 2400 baud Node 2\r\n",
     .arguments = {"rev.log", "bull.txt", "10"},
     .bulletin = Heading(" 10 ") +
                 "@X0BSYSOP                 06-14-94 08:00  08:45   45                  1\r\n"
                 "@X0FJOHN SMITH            06-14-94 07:07  07:32   25        2400      2\r\n",
     .output = "",
     .errors = "",
     .status = Fine},
    // The caller is still on: the logoff time is five blanks, so the length
    // stands in column 50 as in every row.
    {.name = "logon-before-any-logoff",
     .log = "JOHN SMITH logged on at 06-14-94 23:10:00 2400 baud Node 2\r\n",
     .arguments = {"rev.log", "bull.txt", "10"},
     .bulletin = Heading(" 10 ") + "@X0BJOHN SMITH            06-14-94 23:10          50        2400      2\r\n",
     .output = "",
     .errors = "",
     .status = Fine},
    {.name = "three-digit-length",
     .log = "JOHN SMITH logged off at 06-14-94 12:59:33\r\n"
            "JOHN SMITH logged on at 06-14-94 09:14:09 9600 baud Node 2\r\n",
     .arguments = {"rev.log", "bull.txt", "10"},
     .bulletin = Heading(" 10 ") + "@X0BJOHN SMITH            06-14-94 09:14  12:59   225       9600      2\r\n",
     .output = "",
     .errors = "",
     .status = Fine},
    // A logoff earlier in the same hour is a call past midnight; its four
    // digits and blanks reach column 59, so the speed follows without a tab.
    {.name = "logoff-earlier-in-same-hour",
     .log = "JOHN SMITH logged off at 06-14-94 10:10:00\r\n"
            "JOHN SMITH logged on at 06-13-94 10:30:00 2400 baud Node 2\r\n",
     .arguments = {"rev.log", "bull.txt", "10"},
     .bulletin = Heading(" 10 ") + "@X0BJOHN SMITH            06-13-94 10:30  10:10   1420      2400      2\r\n",
     .output = "",
     .errors = "",
     .status = Fine},
    // The phrase twice in a logoff line: the time is read after the first.
    {.name = "logoff-phrase-twice-read-at-the-first",
     .log = "JOHN SMITH logged off at 06-14-94 21:32:10 logged off at 06-14-94 22:45:00\r\n"
            "JOHN SMITH logged on at 06-14-94 21:07:45 2400 baud Node 2\r\n",
     .arguments = {"rev.log", "bull.txt", "10"},
     .bulletin = Heading(" 10 ") + JohnRow,
     .output = "",
     .errors = "",
     .status = Fine},
    {.name = "name-of-20-reaches-column-26",
     .log = "ALEXANDRA VON BERGE logged off at 06-14-94 21:32:10\r\n"
            "ALEXANDRA VON BERGE logged on at 06-14-94 21:07:45 2400 baud Node 2\r\n",
     .arguments = {"rev.log", "bull.txt", "10"},
     .bulletin = Heading(" 10 ") + "@X0BALEXANDRA VON BERGE   06-14-94 21:07  21:32   25        2400      2\r\n",
     .output = "",
     .errors = "",
     .status = Fine},
    {.name = "name-of-21-puts-date-on-new-line",
     .log = "ALEXANDRA VON BERGEN logged off at 06-14-94 21:32:10\r\n"
            "ALEXANDRA VON BERGEN logged on at 06-14-94 21:07:45 2400 baud Node 2\r\n",
     .arguments = {"rev.log", "bull.txt", "10"},
     .bulletin = Heading(" 10 ") + "@X0BALEXANDRA VON BERGEN   \r\n" + Blanks(26) +
                 "06-14-94 21:07  21:32   25        2400      2\r\n",
     .output = "",
     .errors = "",
     .status = Fine},
    {.name = "speed-of-11-reaches-column-70",
     .log = "JOHN SMITH logged off at 06-14-94 21:32:10\r\n"
            "JOHN SMITH logged on at 06-14-94 21:07:45 38400/V42b baud Node 2\r\n",
     .arguments = {"rev.log", "bull.txt", "10"},
     .bulletin = Heading(" 10 ") + "@X0BJOHN SMITH            06-14-94 21:07  21:32   25        38400/V42b2\r\n",
     .output = "",
     .errors = "",
     .status = Fine},
    {.name = "speed-of-12-puts-node-on-new-line",
     .log = "JOHN SMITH logged off at 06-14-94 21:32:10\r\n"
            "JOHN SMITH logged on at 06-14-94 21:07:45 115200/V42b baud Node 2\r\n",
     .arguments = {"rev.log", "bull.txt", "10"},
     .bulletin = Heading(" 10 ") + "@X0BJOHN SMITH            06-14-94 21:07  21:32   25        115200/V42b\r\n" +
                 Blanks(70) + "2\r\n",
     .output = "",
     .errors = "",
     .status = Fine},
    {.name = "no-third-argument-shows-0-and-one-row",
     .log = TwoCalls,
     .arguments = {"rev.log", "bull.txt"},
     .bulletin = Heading(" 0 ") + JohnRow,
     .output = "",
     .errors = "",
     .status = Fine},
    {.name = "negative-users-shows-minus-5-and-one-row",
     .log = TwoCalls,
     .arguments = {"rev.log", "bull.txt", "-5"},
     .bulletin = Heading("-5 ") + JohnRow,
     .output = "",
     .errors = "",
     .status = Fine},
    // After two rows nothing more is read, so the overlong line does no harm.
    {.name = "row-limit-stops-reading",
     .log = TwoCallsThenOverlong,
     .arguments = {"rev.log", "bull.txt", "2"},
     .bulletin = Heading(" 2 ") + JohnRow +
                 "@X0FMARY JONES            06-13-94 23:50  00:10   20        2400      1\r\n",
     .output = "",
     .errors = "",
     .status = Fine},
    // The same log with room for more rows: the overlong line is read and ends
    // the run, and the bulletin it was writing is not made.
    {.name = "overlong-line-read-below-the-limit",
     .log = TwoCallsThenOverlong,
     .arguments = {"rev.log", "bull.txt", "10"},
     .bulletin = std::nullopt,
     .output = Report("Illegal function call", "korvelta"),
     .errors = "korvelta: rev.log: line longer than 32767 bytes\n",
     .status = IllegalFunctionCall},
    {.name = "colours-alternate-across-other-lines",
     .log = "KAREN LEE downloaded FILES.ZIP\r\n"
            "KAREN LEE logged off at 06-14-94 17:03:28\r\n"
            "KAREN LEE logged on at 06-14-94 16:41:00 300 baud Node 3\r\n"
            "JOHN SMITH logged off at 06-14-94 12:59:33\r\n"
            "JOHN SMITH paged the sysop\r\n"
            "JOHN SMITH logged on at 06-14-94 12:14:09 9600 baud Node 2\r\n"
            "\r\n"
            "SYSOP logged off at 06-14-94 08:45:30\r\n"
            "SYSOP logged on at 06-14-94 08:00:12 Local Node 1\r\n"
            "PETER GREEN logged off at 06-14-94 07:20:47\r\n"
            "PETER GREEN logged on at 06-14-94 07:05:12 2400 baud Node 1\r\n",
     .arguments = {"rev.log", "bull.txt", "10"},
     .bulletin = Heading(" 10 ") +
                 "@X0BKAREN LEE             06-14-94 16:41  17:03   22        300       3\r\n"
                 "@X0FJOHN SMITH            06-14-94 12:14  12:59   45        9600      2\r\n"
                 "@X0BSYSOP                 06-14-94 08:00  08:45   45                  1\r\n"
                 "@X0FPETER GREEN           06-14-94 07:05  07:20   15        2400      1\r\n",
     .output = "",
     .errors = "",
     .status = Fine},
    {.name = "empty-reversed-log",
     .log = "",
     .arguments = {"rev.log", "bull.txt", "10"},
     .bulletin = Heading(" 10 "),
     .output = "",
     .errors = "",
     .status = Fine},
    {.name = "no-logon-lines",
     .log = "KAREN LEE downloaded FILES.ZIP\r\n"
            "JOHN SMITH logged off at 06-14-94 21:32:10\r\n"
            "\r\n",
     .arguments = {"rev.log", "bull.txt", "10"},
     .bulletin = Heading(" 10 "),
     .output = "",
     .errors = "",
     .status = Fine},
    {.name = "existing-bulletin-is-replaced",
     .log = "",
     .arguments = {"rev.log", "bull.txt", "10"},
     .bulletin = Heading(" 10 "),
     .output = "",
     .errors = "",
     .status = Fine,
     .oldBulletin = "an old bulletin, longer than the new one will be\r\n" + Blanks(400) + "\r\n"},
    {.name = "same-file-as-log-and-bulletin",
     .log = TwoCalls,
     .arguments = {"rev.log", "rev.log", "10"},
     .bulletin = std::nullopt,
     .output = Report("File already open", "korvelta"),
     .errors = "korvelta: rev.log: input and output are the same file\n",
     .status = FileAlreadyOpen},
    {.name = "same-file-under-another-spelling",
     .log = TwoCalls,
     .arguments = {"rev.log", ".\\Rev.Log", "10"},
     .bulletin = std::nullopt,
     .output = Report("File already open", "korvelta"),
     .errors = "korvelta: .\\Rev.Log: input and output are the same file\n",
     .status = FileAlreadyOpen},
    {.name = "same-file-stored-in-small-letters",
     .log = TwoCalls,
     .arguments = {"REV.LOG", "rev.log", "10"},
     .bulletin = std::nullopt,
     .output = Report("File already open", "korvelta"),
     .errors = "korvelta: rev.log: input and output are the same file\n",
     .status = FileAlreadyOpen,
     .logFile = "rev.log"},
    {.name = "same-file-through-a-symbolic-link",
     .log = TwoCalls,
     .arguments = {"rev.log", "bull.txt", "10"},
     .bulletin = TwoCalls,  // BULL.TXT is the link, still showing the log
     .output = Report("File already open", "korvelta"),
     .errors = "korvelta: bull.txt: input and output are the same file\n",
     .status = FileAlreadyOpen,
     .alias = "BULL.TXT"},
    {.name = "users-beyond-16-bits",
     .log = TwoCalls,
     .arguments = {"rev.log", "bull.txt", "40000"},
     .bulletin = std::nullopt,
     .output = Report("Overflow", "korvelta"),
     .errors = "korvelta: 40000: number out of range\n",
     .status = Overflow},
    {.name = "users-beyond-16-bits-keeps-existing-bulletin",
     .log = TwoCalls,
     .arguments = {"rev.log", "bull.txt", "40000"},
     .bulletin = "yesterday's bulletin\r\n",
     .output = Report("Overflow", "korvelta"),
     .errors = "korvelta: 40000: number out of range\n",
     .status = Overflow,
     .oldBulletin = "yesterday's bulletin\r\n"},
    {.name = "missing-reversed-log",
     .log = "",
     .arguments = {"missing.log", "bull.txt", "10"},
     .bulletin = "yesterday's bulletin\r\n",
     .output = Report("File not found", "korvelta"),
     .errors = "korvelta: missing.log: No such file or directory\n",
     .status = FileNotFound,
     .oldBulletin = "yesterday's bulletin\r\n",
     .logFile = ""},
    // A name is found whole: an entry that the name is only the start of is
    // another file.
    {.name = "name-that-starts-an-entry-is-not-found",
     .log = TwoCalls,
     .arguments = {"LOG", "bull.txt", "10"},
     .bulletin = std::nullopt,
     .output = Report("File not found", "korvelta"),
     .errors = "korvelta: LOG: No such file or directory\n",
     .status = FileNotFound,
     .logFile = "log.txt"},
    {.name = "usage-without-arguments",
     .log = TwoCalls,
     .arguments = {},
     .bulletin = std::nullopt,
     .output = UsageText,
     .errors = "",
     .status = MissingWords},
    {.name = "usage-with-one-argument",
     .log = TwoCalls,
     .arguments = {"rev.log"},
     .bulletin = std::nullopt,
     .output = UsageText,
     .errors = "",
     .status = MissingWords},
    {.name = "usage-asked-for",
     .log = TwoCalls,
     .arguments = {"--help"},
     .bulletin = std::nullopt,
     .output = HelpText,
     .errors = "",
     .status = Fine},
    {.name = "usage-asked-for-short",
     .log = TwoCalls,
     .arguments = {"-h"},
     .bulletin = std::nullopt,
     .output = HelpText,
     .errors = "",
     .status = Fine},
    {.name = "version",
     .log = TwoCalls,
     .arguments = {"--version"},
     .bulletin = std::nullopt,
     .output = "korvelta " KORVEL_VERSION "\n",
     .errors = "",
     .status = Fine},
};

// A failing row shows its name, not its bytes.
void PrintTo(const BulletinRow& row, std::ostream* out) { *out << row.name; }

class Bulletin : public ::testing::TestWithParam<BulletinRow> {};

TEST_P(Bulletin, WrittenFromReversedLog) {
  const BulletinRow& row = GetParam();
  ScratchDirectory dir;
  std::set<std::string> names;
  if (!row.logFile.empty()) {
    dir.Write(row.logFile, row.log);
    names.insert(row.logFile);
  }
  if (!row.alias.empty()) {
    std::filesystem::create_symlink(row.logFile, dir.PathOf(row.alias));
    names.insert(row.alias);
  }
  if (row.oldBulletin) dir.Write("BULL.TXT", *row.oldBulletin);
  // An old bulletin is found without regard to case; a new one is created as typed.
  const std::string bulletinName = row.oldBulletin || !row.alias.empty() ? "BULL.TXT" : "bull.txt";
  if (row.bulletin) names.insert(bulletinName);

  const ProgramResult result = RunProgramIn(dir.path(), "korvelta", row.arguments);

  EXPECT_EQ(result.status, row.status);
  EXPECT_EQ(Masked(result.output), row.output);
  EXPECT_EQ(result.errors, row.errors);
  if (row.bulletin) {
    EXPECT_EQ(dir.Read(bulletinName), *row.bulletin);
  }
  if (!row.logFile.empty()) {
    EXPECT_EQ(dir.Read(row.logFile), row.log) << "the reversed log was changed";
  }
  const std::vector<std::string> listed = dir.Names();
  EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()), names);
}

INSTANTIATE_TEST_SUITE_P(Rows, Bulletin, ::testing::ValuesIn(Rows), [](const auto& info) {
  std::string name = info.param.name;
  std::replace(name.begin(), name.end(), '-', '_');
  return name;
});

// A forward caller log as the board writes it, oldest line first: korvelrv
// turns it round and korvelta writes the bulletin, newest call first. The
// newest caller is still on, and the one before has no logoff line either.
TEST(Pipeline, ForwardLogThroughBothPrograms) {
  ScratchDirectory dir;
  dir.Write("CALLERS.LOG",
            "JOHN SMITH logged on at 06-14-94 21:07:45 2400 baud Node 2\r\n"
            "JOHN SMITH logged off at 06-14-94 21:32:10\r\n"
            "KAREN LEE logged on at 06-14-94 21:40:00 300 baud Node 3\r\n"
            "KAREN LEE downloaded FILES.ZIP\r\n"
            "SYSOP logged on at 06-14-94 21:50:00 Local Node 1\r\n");

  const ProgramResult reversed = RunProgramIn(dir.path(), "korvelrv", {"callers.log", "callers.rev", "200"});
  ASSERT_EQ(reversed.status, Fine) << reversed.output;
  EXPECT_EQ(dir.Read("callers.rev"),
            "SYSOP logged on at 06-14-94 21:50:00 Local Node 1\r\n"
            "KAREN LEE downloaded FILES.ZIP\r\n"
            "KAREN LEE logged on at 06-14-94 21:40:00 300 baud Node 3\r\n"
            "JOHN SMITH logged off at 06-14-94 21:32:10\r\n"
            "JOHN SMITH logged on at 06-14-94 21:07:45 2400 baud Node 2\r\n");

  const ProgramResult bulletin = RunProgramIn(dir.path(), "korvelta", {"callers.rev", "bulletin.txt", "10"});
  EXPECT_EQ(bulletin.status, Fine);
  EXPECT_EQ(bulletin.output, "");
  EXPECT_EQ(bulletin.errors, "");
  EXPECT_EQ(dir.Read("bulletin.txt"),
            Heading(" 10 ") +
                "@X0BSYSOP                 06-14-94 21:50          130                 1\r\n"
                "@X0FKAREN LEE             06-14-94 21:40          140       300       3\r\n"
                "@X0BJOHN SMITH            06-14-94 21:07  21:32   25        2400      2\r\n");
}

// The characters of a bulletin line at columns first to last, counted from 1.
std::string Columns(const std::string& line, std::size_t first, std::size_t last) {
  return line.size() < first ? "" : line.substr(first - 1, last - first + 1);
}

// Every row keeps the columns of the heading, whatever its logoff time: none
// (a caller still on line), a cut one (a logoff line that ends inside the
// time) or a whole one. The logoff time fills columns 43 to 47, padded with
// blanks, and the minutes start in column 51 under "Time", after their sign
// place in column 50.
TEST(BulletinColumns, TheMinutesStandUnderTimeInEveryRow) {
  ScratchDirectory dir;
  dir.Write("REV.LOG",
            "ALICE ANNE BROWN logged on at 06-14-94 22:10:00 14400 baud Node 1\r\n"
            "JOHN SMITH logged off at 06-14-94 21:32:10\r\n"
            "JOHN SMITH logged on at 06-14-94 21:07:45 2400 baud Node 2\r\n"
            "KAREN LEE logged off at 06-14-94 17:0\r\n"
            "KAREN LEE logged on at 06-14-94 16:41:00 300 baud Node 3\r\n");
  const ProgramResult result = RunProgramIn(dir.path(), "korvelta", {"rev.log", "bull.txt", "10"});
  ASSERT_EQ(result.status, Fine) << result.output;
  EXPECT_EQ(result.errors, "");
  const std::string bulletin = dir.Read("bull.txt");
  EXPECT_EQ(bulletin, Heading(" 10 ") +
                          "@X0BALICE ANNE BROWN      06-14-94 22:10          110       14400     1\r\n"
                          "@X0FJOHN SMITH            06-14-94 21:07  21:32   25        2400      2\r\n"
                          "@X0BKAREN LEE             06-14-94 16:41  17:0    19        300       3\r\n");

  std::vector<std::string> lines;
  for (std::size_t start = 0, end; (end = bulletin.find("\r\n", start)) != std::string::npos; start = end + 2) {
    lines.push_back(bulletin.substr(start, end - start));
  }
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(Columns(lines[2], 43, 48), "Logoff");
  EXPECT_EQ(Columns(lines[2], 51, 54), "Time");
  const struct {
    std::string logon, logoff, minutes;
    std::string speed;  // as the log gives it, from the blank before the number
    std::string node;
  } rows[] = {
      {"22:10", "     ", "110", " 14400", "1"},
      {"21:07", "21:32", "25", " 2400", "2"},
      {"16:41", "17:0 ", "19", " 300", "3"},
  };
  for (std::size_t row = 0; row < std::size(rows); ++row) {
    const std::string& line = lines[4 + row];
    SCOPED_TRACE(line);
    EXPECT_EQ(Columns(line, 27, 34), "06-14-94");
    EXPECT_EQ(Columns(line, 35, 35), " ");
    EXPECT_EQ(Columns(line, 36, 40), rows[row].logon);
    EXPECT_EQ(Columns(line, 41, 42), "  ");
    EXPECT_EQ(Columns(line, 43, 47), rows[row].logoff);
    EXPECT_EQ(Columns(line, 48, 50), "   ");
    EXPECT_EQ(Columns(line, 51, 51 + rows[row].minutes.size()), rows[row].minutes + " ");
    EXPECT_EQ(Columns(line, 60, 59 + rows[row].speed.size()), rows[row].speed);
    EXPECT_EQ(Columns(line, 71, 71), rows[row].node);
  }
}

// The sample log in examples/: ten rows of its twelve calls, newest first.
TEST(Pipeline, SampleCallerLog) {
  const std::filesystem::path sample =
      std::filesystem::path(__FILE__).parent_path().parent_path() / "examples" / "CALLERS.LOG";
  ScratchDirectory dir;
  dir.Write("CALLERS.LOG", ReadFileBytes(sample));

  const ProgramResult reversed = RunProgramIn(dir.path(), "korvelrv", {"callers.log", "callers.rev", "200"});
  ASSERT_EQ(reversed.status, Fine) << reversed.output;
  const ProgramResult bulletin = RunProgramIn(dir.path(), "korvelta", {"callers.rev", "bulletin.txt", "10"});
  EXPECT_EQ(bulletin.status, Fine);
  EXPECT_EQ(bulletin.output, "");
  EXPECT_EQ(bulletin.errors, "");
  EXPECT_EQ(dir.Read("bulletin.txt"),
            Heading(" 10 ") +
                "@X0BALICE ANNE BROWN      06-14-94 22:10          110       14400     1\r\n"
                "@X0FJOHN SMITH            06-14-94 21:07  21:32   25        2400      2\r\n"
                "@X0BBOB WHITE             06-14-94 19:30  19:31   1         2400      2\r\n"
                "@X0FKAREN LEE             06-14-94 16:41  17:03   22        300       3\r\n"
                "@X0BJOHN SMITH            06-14-94 12:14  12:59   45        9600      2\r\n"
                "@X0FSYSOP                 06-14-94 08:00  08:45   45                  1\r\n"
                "@X0BPETER GREEN           06-14-94 07:05  07:20   15        2400      1\r\n"
                "@X0FMARY JONES            06-13-94 23:50  00:10   20        2400      1\r\n"
                "@X0BALICE ANNE BROWN      06-13-94 21:48  22:30   42        14400     2\r\n"
                "@X0FBOB WHITE             06-13-94 20:15  20:22   7         1200      3\r\n");
}

}  // namespace
