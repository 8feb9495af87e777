// The caller-log line parser: telling logon, logoff and other lines apart,
// cutting out the fields, and the length of a call against the pending logoff.
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bulletin/caller_log.h"
#include "tests/library.h"
#include "tests/raised_code.h"

namespace {

// A text's bytes as a string of their own: a view is valid only until the next
// text is made.
std::string Bytes(const Text& text) { return std::string(text.view()); }

LogLineKind Parse(const std::string& line, PendingLogoff& pending, CallerRecord& record) {
  return ParseCallerLogLine(line, pending, record);
}

// The error a parse raises, as its code; 0 when it raises none.
int FailureOf(const std::string& line, PendingLogoff& pending, CallerRecord& record) {
  return CodeRaisedBy([&] { Parse(line, pending, record); });
}

// A row's name as a test name: "same-hour" becomes same_hour.
template <typename Row>
std::string RowName(const ::testing::TestParamInfo<Row>& info) {
  std::string name = info.param.name;
  for (char& c : name) {
    if (c == '-') c = '_';
  }
  return name;
}

// A failing row shows its name, not its bytes.
template <typename Row>
void PrintRow(const Row& row, std::ostream* out) {
  *out << row.name;
}

const char* KindName(LogLineKind kind) {
  switch (kind) {
    case LogLineKind::LogonLine:
      return "LogonLine";
    case LogLineKind::LogoffLine:
      return "LogoffLine";
    case LogLineKind::OtherLine:
      return "OtherLine";
  }
  return "?";
}

TEST(CallerLogExample, LogoffLineThenItsLogonLine) {
  PendingLogoff pending;
  CallerRecord record;

  ASSERT_EQ(Parse("JOHN SMITH logged off at 06-14-94 21:32:10", pending, record), LogLineKind::LogoffLine);
  EXPECT_EQ(Bytes(pending.LogoffTime), "21:32");
  EXPECT_EQ(pending.LogoffHour, 21);
  EXPECT_EQ(pending.LogoffMinute, 32);

  ASSERT_EQ(Parse("JOHN SMITH logged on at 06-14-94 21:07:45 2400 baud Node 2", pending, record),
            LogLineKind::LogonLine);
  EXPECT_EQ(Bytes(record.CallerName), "JOHN SMITH ");
  EXPECT_EQ(Bytes(record.LogonDate), "06-14-94");
  EXPECT_EQ(Bytes(record.LogonTime), "21:07");
  EXPECT_EQ(record.LogonHour, 21);
  EXPECT_EQ(record.LogonMinute, 7);
  EXPECT_EQ(Bytes(record.LogoffTime), "21:32");
  EXPECT_EQ(record.CallMinutes, 25);
  EXPECT_EQ(Bytes(record.BaudText), " 2400");
  EXPECT_EQ(Bytes(record.NodeText), "2");

  // The logon needed no adjustment of the pending logoff.
  EXPECT_EQ(Bytes(pending.LogoffTime), "21:32");
  EXPECT_EQ(pending.LogoffHour, 21);
  EXPECT_EQ(pending.LogoffMinute, 32);
}

// Lengths of calls. Each row feeds its lines, newest first as in the reversed
// log, to one fresh pending logoff and looks at the last logon line's record
// and at the pending logoff it leaves.
struct LengthRow {
  const char* name;
  std::vector<std::string> lines;
  std::int16_t minutes;
  std::string recordLogoffTime;
  std::int16_t hourAfter;
  std::int16_t minuteAfter;
};

const LengthRow LengthRows[] = {
    {"same-hour", {"A logged off at 06-14-94 21:32:10", "A logged on at 06-14-94 21:07:45 2400 baud Node 2"}, 25, "21:32", 21, 32},
    {"across-midnight",
     {"A logged off at 06-14-94 00:10:02", "A logged on at 06-13-94 23:50:31 2400 baud Node 1"}, 20, "00:10", 23, 70},
    // The logoff is earlier in the same hour: a call past midnight, never a negative length.
    {"logoff-earlier-in-same-hour",
     {"A logged off at 06-14-94 10:10:00", "A logged on at 06-13-94 10:30:00 2400 baud Node 1"}, 1420, "10:10", 33, 70},
    {"no-logoff-line-yet", {"A logged on at 06-14-94 14:05:00 2400 baud Node 1"}, 595, "", 23, 60},
    // The second logon line is measured against what the first one left.
    {"second-logon-without-logoff-between",
     {"A logged off at 06-14-94 00:10:02", "A logged on at 06-13-94 23:50:31 2400 baud Node 1",
      "B logged on at 06-13-94 22:15:00 2400 baud Node 2"},
     115, "00:10", 23, 70},
    // Whole-time comparison at its edges: the same minute is no call past midnight, one minute later is.
    {"logoff-in-the-minute-of-logon",
     {"A logged off at 06-14-94 10:30:59", "A logged on at 06-14-94 10:30:00 2400 baud Node 1"}, 0, "10:30", 10, 30},
    {"logoff-one-minute-before-logon",
     {"A logged off at 06-14-94 10:29:00", "A logged on at 06-14-94 10:30:00 2400 baud Node 1"}, 1439, "10:29", 33, 89},
    // A logoff line replaces the values that an earlier logon adjusted.
    {"logoff-line-replaces-adjusted-values",
     {"A logged off at 06-14-94 00:10:02", "A logged on at 06-13-94 23:50:31 2400 baud Node 1",
      "B logged off at 06-13-94 21:32:10", "B logged on at 06-13-94 21:07:45 2400 baud Node 2"},
     25, "21:32", 21, 32},
};

void PrintTo(const LengthRow& row, std::ostream* out) { PrintRow(row, out); }

class CallLength : public ::testing::TestWithParam<LengthRow> {};

TEST_P(CallLength, FromThePendingLogoff) {
  const LengthRow& row = GetParam();
  PendingLogoff pending;
  CallerRecord record;
  for (const std::string& line : row.lines) Parse(line, pending, record);
  EXPECT_EQ(record.CallMinutes, row.minutes);
  EXPECT_EQ(Bytes(record.LogoffTime), row.recordLogoffTime);
  EXPECT_EQ(pending.LogoffHour, row.hourAfter);
  EXPECT_EQ(pending.LogoffMinute, row.minuteAfter);
}

INSTANTIATE_TEST_SUITE_P(Rows, CallLength, ::testing::ValuesIn(LengthRows), RowName<LengthRow>);

// The table of the lengths as a single run: each row's logon time against
// the pending logoff as the rows before it left it, or as a new logoff line
// set it.
TEST(CallLengthTable, RunInSequence) {
  struct Step {
    bool newLogoff;  // the pending logoff is set to hour and minute first
    std::int16_t logoffHour, logoffMinute;
    std::int16_t logonHour, logonMinute;
    std::int16_t minutes, hourAfter, minuteAfter;
  };
  const Step steps[] = {
      {true, 21, 32, 21, 7, 25, 21, 32},   {true, 0, 10, 23, 50, 20, 23, 70},
      {false, 0, 0, 22, 15, 115, 23, 70},  {true, 10, 10, 10, 30, 1420, 33, 70},
      {true, 0, 0, 14, 5, 595, 23, 60},
  };
  PendingLogoff pending;
  int index = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE("step " + std::to_string(++index));
    if (step.newLogoff) {
      pending.LogoffHour = step.logoffHour;
      pending.LogoffMinute = step.logoffMinute;
    }
    CallerRecord record;
    record.LogonHour = step.logonHour;
    record.LogonMinute = step.logonMinute;
    ComputeCallMinutes(record, pending);
    EXPECT_EQ(record.CallMinutes, step.minutes);
    EXPECT_EQ(pending.LogoffHour, step.hourAfter);
    EXPECT_EQ(pending.LogoffMinute, step.minuteAfter);
  }
}

// Which lines are logon and logoff lines. The pending logoff starts from an
// earlier logoff line, so a row also shows whether the line replaced it.
struct KindRow {
  const char* name;
  std::string line;
  LogLineKind kind;
  std::string logoffTimeAfter;
};

const KindRow KindRows[] = {
    {"other-line", "KAREN LEE downloaded FILES.ZIP", LogLineKind::OtherLine, "17:03"},
    {"empty-line", "", LogLineKind::OtherLine, "17:03"},
    {"capital-L-logon", "JOHN SMITH Logged on at 06-14-94 21:07:45 2400 baud Node 2", LogLineKind::OtherLine, "17:03"},
    {"capital-L-logoff", "JOHN SMITH Logged off at 06-14-94 21:32:10", LogLineKind::OtherLine, "17:03"},
    {"logoff-line", "JOHN SMITH logged off at 06-14-94 21:32:10", LogLineKind::LogoffLine, "21:32"},
    {"both-phrases-logoff-first", "A logged off at 06-14-94 21:32:10 logged on at 06-14-94 21:07:45 2400 baud Node 2",
     LogLineKind::LogonLine, "17:03"},
    {"both-phrases-logon-first", "A logged on at 06-14-94 21:07:45 2400 baud Node 2 logged off at 06-14-94 21:32:10",
     LogLineKind::LogonLine, "17:03"},
    // Other words that begin like the phrases are passed over.
    {"logged-out-then-logoff", "A logged out at 06-14-94 21:30:00 logged off at 06-14-94 21:32:10",
     LogLineKind::LogoffLine, "21:32"},
    {"logged-one-then-logon", "A logged onto X logged on at 06-14-94 21:07:45 2400 baud Node 2", LogLineKind::LogonLine,
     "17:03"},
    {"phrase-start-only", "A logged o", LogLineKind::OtherLine, "17:03"},
    {"phrase-start-right-before-logoff", "A logged ologged off at 06-14-94 21:32:10", LogLineKind::LogoffLine, "21:32"},
};

void PrintTo(const KindRow& row, std::ostream* out) { PrintRow(row, out); }

class LineKind : public ::testing::TestWithParam<KindRow> {};

TEST_P(LineKind, ByItsPhrase) {
  const KindRow& row = GetParam();
  PendingLogoff pending;
  CallerRecord record;
  Parse("KAREN LEE logged off at 06-14-94 17:03:28", pending, record);
  EXPECT_STREQ(KindName(Parse(row.line, pending, record)), KindName(row.kind));
  EXPECT_EQ(Bytes(pending.LogoffTime), row.logoffTimeAfter);
}

TEST(OtherLine, ChangesNoField) {
  PendingLogoff pending;
  CallerRecord record;
  Parse("A logged off at 06-14-94 00:10:02", pending, record);
  Parse("A logged on at 06-13-94 23:50:31 2400 baud Node 1", pending, record);  // leaves 23 h, 70 min
  ASSERT_EQ(Parse("KAREN LEE downloaded FILES.ZIP", pending, record), LogLineKind::OtherLine);
  EXPECT_EQ(Bytes(pending.LogoffTime), "00:10");
  EXPECT_EQ(pending.LogoffHour, 23);
  EXPECT_EQ(pending.LogoffMinute, 70);
}

INSTANTIATE_TEST_SUITE_P(Rows, LineKind, ::testing::ValuesIn(KindRows), RowName<KindRow>);

// The speed ends at the first " baud" and the node follows the first "Node ",
// each looked for only from 30 characters behind the start of the phrase. In
// these lines the phrase begins at position 3 (after "X "), so that is position
// 33, the character after the seconds of the logon time.
struct SpeedRow {
  const char* name;
  std::string line;
  std::string callerName;
  std::string baud;
  std::string node;
};

const SpeedRow SpeedRows[] = {
    {"both-markers-in-place", "X logged on at 06-14-94 21:07:45 2400 baud Node 2", "X ", " 2400", "2"},
    {"no-baud-at-all", "SYSOP logged on at 06-14-94 08:00:12 Local Node 1", "SYSOP ", "", "1"},
    {"markers-in-name-are-skipped", "Node 7 baud logged on at 06-14-94 21:07:45 2400 baud Node 2", "Node 7 baud ",
     " 2400", "2"},
    {"markers-in-name-only", "Node 7 baud logged on at 06-14-94 21:07:45 Local", "Node 7 baud ", "", ""},
    {"baud-right-at-the-speed-field", "X logged on at 06-14-94 21:07:45 baud Node 1", "X ", "", "1"},
    {"baud-one-before-the-speed-field", "X logged on at 06-14-94 21:07:4 baud 2400 baud Node 1", "X ", "baud 2400",
     "1"},
    {"baud-only-before-the-speed-field", "X logged on at 06-14-94 21:07 baud Node 1", "X ", "", "1"},
    {"node-right-at-the-speed-field", "X logged on at 06-14-94 21:07:45Node 3", "X ", "", "3"},
    {"node-one-before-the-speed-field", "X logged on at 06-14-94 21:07:4Node 3 2400 baud Node 2", "X ",
     "ode 3 2400", "2"},
    {"line-ends-after-node-marker", "X logged on at 06-14-94 21:07:45 2400 baud Node ", "X ", " 2400", ""},
    {"no-node-marker", "SYSOP logged on at 06-14-94 21:07:45 2400 baud", "SYSOP ", " 2400", ""},
    {"line-ends-before-the-speed-field", "SYSOP logged on at 06-14", "SYSOP ", "", ""},
};

void PrintTo(const SpeedRow& row, std::ostream* out) { PrintRow(row, out); }

class SpeedAndNode : public ::testing::TestWithParam<SpeedRow> {};

TEST_P(SpeedAndNode, CutBehindTheLogonTime) {
  const SpeedRow& row = GetParam();
  PendingLogoff pending;
  CallerRecord record;
  ASSERT_EQ(FailureOf(row.line, pending, record), 0);
  EXPECT_EQ(Bytes(record.CallerName), row.callerName);
  EXPECT_EQ(Bytes(record.BaudText), row.baud);
  EXPECT_EQ(Bytes(record.NodeText), row.node);
}

INSTANTIATE_TEST_SUITE_P(Rows, SpeedAndNode, ::testing::ValuesIn(SpeedRows), RowName<SpeedRow>);

// A logoff line replaces all three fields, from whatever of its time is there.
struct LogoffRow {
  const char* name;
  std::string line;
  std::string time;
  std::int16_t hour;
  std::int16_t minute;
};

const LogoffRow LogoffRows[] = {
    {"whole-time", "JOHN SMITH logged off at 06-14-94 21:32:10", "21:32", 21, 32},
    {"cut-after-the-hour", "JOHN SMITH logged off at 06-14-94 21", "21", 21, 0},
    {"cut-inside-the-minute", "JOHN SMITH logged off at 06-14-94 21:3", "21:3", 21, 3},
    {"cut-before-the-time", "JOHN SMITH logged off at 06-14-94", "", 0, 0},
    {"time-not-a-number", "JOHN SMITH logged off at 06-14-94 xx:yy:10", "xx:yy", 0, 0},
};

void PrintTo(const LogoffRow& row, std::ostream* out) { PrintRow(row, out); }

class LogoffTime : public ::testing::TestWithParam<LogoffRow> {};

TEST_P(LogoffTime, ReplacesThePendingLogoff) {
  const LogoffRow& row = GetParam();
  PendingLogoff pending;
  CallerRecord record;
  Parse("A logged off at 06-14-94 00:10:02", pending, record);
  Parse("A logged on at 06-13-94 23:50:31 2400 baud Node 1", pending, record);  // leaves 23 h, 70 min
  ASSERT_EQ(Parse(row.line, pending, record), LogLineKind::LogoffLine);
  EXPECT_EQ(Bytes(pending.LogoffTime), row.time);
  EXPECT_EQ(pending.LogoffHour, row.hour);
  EXPECT_EQ(pending.LogoffMinute, row.minute);
}

INSTANTIATE_TEST_SUITE_P(Rows, LogoffTime, ::testing::ValuesIn(LogoffRows), RowName<LogoffRow>);

// A logon line read before any logoff line: every field of the record. Without
// a logoff line the call is measured against the end of the day, and the
// logoff time stays empty.
struct LogonRow {
  const char* name;
  std::string line;
  std::string callerName;
  std::string date;
  std::string time;
  std::int16_t hour;
  std::int16_t minute;
  std::string logoffTime;
  std::int16_t minutes;
  std::string baud;
  std::string node;
};

const LogonRow LogonRows[] = {
    {"phrase-at-the-start-gives-empty-name", "logged on at 06-14-94 21:07:45 2400 baud Node 2", "", "06-14-94",
     "21:07", 21, 7, "", 173, " 2400", "2"},
    {"short-line-gives-short-fields", "SYSOP logged on at 06-14-94 2", "SYSOP ", "06-14-94", "2", 2, 0, "", 1320, "",
     ""},
    {"before-any-logoff-line-has-empty-logoff-time",
     "ALICE ANNE BROWN logged on at 06-14-94 22:10:03 14400 baud Node 1", "ALICE ANNE BROWN ", "06-14-94", "22:10", 22,
     10, "", 110, " 14400", "1"},
};

void PrintTo(const LogonRow& row, std::ostream* out) { PrintRow(row, out); }

class LogonFields : public ::testing::TestWithParam<LogonRow> {};

TEST_P(LogonFields, CutFromTheLine) {
  const LogonRow& row = GetParam();
  PendingLogoff pending;
  CallerRecord record;
  ASSERT_EQ(Parse(row.line, pending, record), LogLineKind::LogonLine);
  EXPECT_EQ(Bytes(record.CallerName), row.callerName);
  EXPECT_EQ(Bytes(record.LogonDate), row.date);
  EXPECT_EQ(Bytes(record.LogonTime), row.time);
  EXPECT_EQ(record.LogonHour, row.hour);
  EXPECT_EQ(record.LogonMinute, row.minute);
  EXPECT_EQ(Bytes(record.LogoffTime), row.logoffTime);
  EXPECT_EQ(record.CallMinutes, row.minutes);
  EXPECT_EQ(Bytes(record.BaudText), row.baud);
  EXPECT_EQ(Bytes(record.NodeText), row.node);
}

INSTANTIATE_TEST_SUITE_P(Rows, LogonFields, ::testing::ValuesIn(LogonRows), RowName<LogonRow>);

}  // namespace

// In a line of some 32000 bytes a field may lie past the last 16-bit position:
// that is an Overflow, never a position that wraps round to a wrong field.
TEST(LongLine, FieldPastTheLastPositionIsAnOverflow) {
  struct Row {
    std::string name;
    std::string line;
    int code;
  };
  const Row rows[] = {
      {"logon-fields-fit", std::string(32736, 'A') + "logged on at", 0},
      {"logon-speed-past-the-end", std::string(32737, 'A') + "logged on at", Overflow},
      {"logoff-time-fits", std::string(32743, 'A') + "logged off at", 0},
      {"logoff-time-past-the-end", std::string(32744, 'A') + "logged off at", Overflow},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    PendingLogoff pending;
    CallerRecord record;
    EXPECT_EQ(FailureOf(row.line, pending, record), row.code);
  }
}
