// korvelta: turns the reversed caller log that korvelrv writes into the
// last-callers bulletin.
//
//   korvelta rev-logfile-from-KORVELRV  output-file  [#users]
//
// The bulletin is a title, a column heading and one row per call, newest
// first, until #users rows are written or the reversed log ends. The display
// tokens ("@CLS@", "@X0B", ...) are written as ordinary characters; the
// board's host expands them when it shows the file.
#include "bulletin/last_callers.h"

#include <optional>
#include <string_view>

#include "bulletin/caller_log.h"
#include "shared/closing.h"
#include "shared/command_tail.h"
#include "shared/front.h"
#include "shared/line_reader.h"
#include "shared/opening.h"
#include "shared/output.h"
#include "shared/run.h"
#include "shared/texts.h"

namespace {

constexpr std::int16_t ReversedLog = 1;
constexpr std::int16_t Bulletin = 2;

constexpr std::string_view TitleColour = "@X0A";
constexpr std::string_view HeadingColour = "@X0E";
constexpr std::string_view OddRowColour = "@X0B";
constexpr std::string_view EvenRowColour = "@X0F";

// Columns (1-based) that the tabs of the bulletin go to.
constexpr std::int16_t TitleColumn = 32;
constexpr std::int16_t DateColumn = 27;
constexpr std::int16_t BaudColumn = 60;
constexpr std::int16_t NodeColumn = 71;
// Blanks as wide as a time in a row, "HH:MM".
constexpr std::string_view TimeWidthOfBlanks = "     ";

struct BulletinRun {
  ArgumentList arguments;
  std::int16_t UserLimit = 0;  // shown in the title and the most rows written
  std::int16_t RowCount = 0;   // rows written so far
  Text RowColour;              // colour token of the row being written
  PendingLogoff Pending;
};

constexpr std::string_view UsageLines[] = {"KORVELTA - Last-On", " ", "Usage is:", " ",
                                           "KORVELTA rev-logfile-from-KORVELRV  output-file  #users "};

void WriteTitleAndHeading(std::int16_t userLimit) {
  SelectOutput(Bulletin);
  WriteText("@CLS@");
  WriteText(TitleColour);
  TabToColumn(TitleColumn);
  WriteText("@BOARDNAME@ - Last");
  WriteInteger(userLimit);
  WriteText("Users");
  EndLine();
  EndPrintStatement();

  PrintLine(Bulletin, " ");

  SelectOutput(Bulletin);
  WriteText(HeadingColour);
  WriteText("    Name");
  TabToColumn(DateColumn);
  WriteText("  Date   Logon  Logoff  Time");
  TabToColumn(BaudColumn);
  WriteText(" Baud    Node");
  EndLine();
  EndPrintStatement();

  PrintLine(Bulletin, " ");
}

// A row is two print statements; the second goes on where the first left the
// line, since the column belongs to the channel.
void WriteRow(const Text& colour, const CallerRecord& call) {
  SelectOutput(Bulletin);
  WriteText(colour.view());
  WriteText(call.CallerName.view());
  WriteText("  ");
  TabToColumn(DateColumn);
  WriteText(call.LogonDate.view());
  WriteText(" ");
  WriteText(call.LogonTime.view());
  WriteText("  ");
  EndPrintStatement();

  // A logoff time shorter than a time (a caller still on line, a cut line) is
  // padded, so that the minutes stand under "Time" in every row.
  SelectOutput(Bulletin);
  const std::string_view logoff = call.LogoffTime.view();
  WriteText(logoff);
  if (logoff.size() < TimeWidthOfBlanks.size()) WriteText(TimeWidthOfBlanks.substr(logoff.size()));
  WriteText("  ");
  WriteInteger(call.CallMinutes);
  WriteText("    ");
  TabToColumn(BaudColumn);
  WriteText(call.BaudText.view());
  TabToColumn(NodeColumn);
  WriteText(call.NodeText.view());
  EndLine();
  EndPrintStatement();
}

}  // namespace

void WriteLastCallers() {
  BulletinRun run;
  SplitCommandTail(run.arguments, MaxArguments);
  if (run.arguments.count < 2) EndWithUsage(run.arguments, UsageLines);
  OpenChannel(TypedWord(1), ReversedLog, DefaultRecordLength, SequentialInput);
  OpenChannel(TypedWord(2), Bulletin, DefaultRecordLength, SequentialOutput);
  run.UserLimit = RoundToInteger(ParseLeadingNumber(run.arguments.element[3]));
  run.RowCount = 0;
  WriteTitleAndHeading(run.UserLimit);
  run.RowColour = Text(EvenRowColour);

  // A logoff line replaces the pending logoff whole, and a line with neither
  // phrase changes nothing: of the lines before a logon line only the last
  // logoff line counts, and the reader reads past the others a buffer at a
  // time. Reading a logoff line fails only when it is very long, and those it
  // never reads past.
  static_assert(LongestLineReadPast <= LongestLineWithoutOverflow);
  CallerRecord call;
  while (const std::optional<std::string_view> line = ReadLineHolding(ReversedLog, LogonPhrase, LogoffPhrase)) {
    if (ParseCallerLogLine(*line, run.Pending, call) != LogLineKind::LogonLine) continue;
    run.RowColour = Text(run.RowColour.view() == EvenRowColour ? OddRowColour : EvenRowColour);
    WriteRow(run.RowColour, call);
    ++run.RowCount;
    if (run.UserLimit <= run.RowCount) break;
  }
  CloseChannels({ReversedLog});
  CloseChannels({Bulletin});
  EndProgram();
}
