// korvelrv: writes the lines of a text file to a new file in the opposite
// order, the last line first, optionally only the last N lines.
//
//   korvelrv infile outfile [#recs]
//
// The input is read backwards from its end through a window of the file. Each
// LF ends a line, and a CR just before it belongs to the line end; a last line
// without a line end is a line too, and end-of-file marks (byte 26) after the
// data are not. Every line is written with CR LF. A line of more than
// MaxRecordLength bytes stops the run; the lines written before it stay.
#include "reverser/reverse_file.h"

#include <cstring>
#include <string_view>

#include "shared/byte_access.h"
#include "shared/closing.h"
#include "shared/command_tail.h"
#include "shared/errors.h"
#include "shared/front.h"
#include "shared/opening.h"
#include "shared/output.h"
#include "shared/run.h"

namespace {

constexpr std::int16_t Input = 1;
constexpr std::int16_t Output = 2;
constexpr std::int64_t MaxRecordLength = 254;
// Bytes looked at to find the line feed before a line: the longest record, a
// CR of its line end and the line feed itself.
constexpr std::int64_t LookBehind = MaxRecordLength + 2;
constexpr int RecordLengthStopStatus = 1;
constexpr char LF = 10;
constexpr char CR = 13;
constexpr char EndOfFileMark = 26;

struct ReverseRun {
  ArgumentList arguments;
  std::int16_t RecordLimit = 0;  // most records to write; 0: no limit
  std::int16_t RecordCount = 0;  // records written so far, counted under a limit only
  std::int64_t DataEnd = 0;      // position of the last byte of data, end-of-file marks left out
  std::int64_t LineEnd = 0;      // position of the LF that ends the next line to write, or DataEnd + 1
};

constexpr std::string_view UsageLines[] = {"KORVELRV - Reverse File", " ", "Usage is:", " ",
                                           "korvelrv infile outfile [#recs]"};

void StopAtLongRecord() {
  WriteText("Maximum record-length of 255 exceeded.... ending");
  EndLine();
  EndPrintStatement();
  TellOnStandardError(TypedWord(1), "line longer than 254 bytes");
  CloseChannels({Input});
  CloseChannels({Output});
  EndProgram(RecordLengthStopStatus);
}

// Writes a line without its line end: a CR before the line feed belongs to the
// line end.
void WriteRecord(std::string_view line, bool hasLineEnd) {
  if (hasLineEnd && line.ends_with(CR)) line.remove_suffix(1);
  if (static_cast<std::int64_t>(line.size()) > MaxRecordLength) StopAtLongRecord();
  PrintLine(Output, line);
}

// Counts a record written and tells whether the limit is reached. Without a
// limit the count is never looked at, so it is not kept either.
bool CountRecordAndCheckLimit(ReverseRun& run) {
  return run.RecordLimit != 0 && run.RecordLimit <= ++run.RecordCount;
}

// Writes the lines that end before LineEnd, newest first, as far back as one
// window of the input reaches. Returns whether lines before the window are
// still to be written.
bool WriteLinesInWindow(ReverseRun& run) {
  const std::int64_t first = std::max<std::int64_t>(1, run.LineEnd - static_cast<std::int64_t>(ByteWindowSize));
  const std::string_view window = ReadBytesAt(Input, first, static_cast<std::size_t>(run.LineEnd - first));
  const char* const data = window.data();  // the byte at position first
  const char* end = data + window.size();  // the next line ends just before it
  // Where the last line of data ends when no LF ends it; null when every line
  // of the window has its line end.
  const char* const endWithoutLineEnd = run.LineEnd > run.DataEnd ? end : nullptr;
  while (true) {
    // The line feed before a line lies at most LookBehind bytes before its end;
    // the first line of the file has none.
    const char* lookFrom = end - data > LookBehind ? end - LookBehind : data;
    const auto* lineFeed = static_cast<const char*>(memrchr(lookFrom, LF, static_cast<std::size_t>(end - lookFrom)));
    if (lineFeed == nullptr && (lookFrom > data || first > 1)) break;
    const char* start = lineFeed != nullptr ? lineFeed + 1 : data;
    WriteRecord({start, end}, end != endWithoutLineEnd);
    if (CountRecordAndCheckLimit(run) || lineFeed == nullptr) return false;
    end = lineFeed;
  }
  if (end - data > LookBehind) StopAtLongRecord();
  run.LineEnd = first + (end - data);  // the line reaches back before the window
  return true;
}

}  // namespace

void ReverseFile() {
  ReverseRun run;
  SplitCommandTail(run.arguments, MaxArguments);
  if (run.arguments.count < 2) EndWithUsage(run.arguments, UsageLines);
  OpenChannel(TypedWord(1), Input, DefaultRecordLength, ByteAccess);
  OpenChannel(TypedWord(2), Output, DefaultRecordLength, SequentialOutput);
  const std::string_view limitText =
      run.arguments.element[3].empty() ? std::string_view("0") : std::string_view(run.arguments.element[3]);
  run.RecordLimit = RoundToInteger(ParseLeadingNumber(limitText));

  run.DataEnd = FileLength(Input);
  while (run.DataEnd > 0 && ReadByteAt(Input, run.DataEnd) == EndOfFileMark) --run.DataEnd;
  run.LineEnd = run.DataEnd > 0 && ReadByteAt(Input, run.DataEnd) == LF ? run.DataEnd : run.DataEnd + 1;

  while (run.DataEnd > 0 && WriteLinesInWindow(run)) {
  }
  CloseChannels({Input});
  CloseChannels({Output});
  EndProgram();
}
