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
#include <cstring>
#include <string_view>

#include "shared/channels.h"
#include "shared/command_tail.h"
#include "shared/fatal_error.h"

namespace {

constexpr std::string_view ModuleName = "KORVELRV";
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
  std::int16_t RecordCount = 0;  // records written so far
  std::int64_t DataEnd = 0;      // position of the last byte of data, end-of-file marks left out
  std::int64_t LineEnd = 0;      // position of the LF that ends the next line to write, or DataEnd + 1
};

void WriteUsage() {
  for (const std::string_view line :
       {"KORVELRV - Reverse File", " ", "Usage is:", " ", "korvelrv infile outfile [#recs]"}) {
    WriteText(line);
    EndLine();
    EndPrintStatement();
  }
}

void StopAtLongRecord() {
  WriteText("Maximum record-length of 255 exceeded.... ending");
  EndLine();
  EndPrintStatement();
  CloseChannels({Output});
  CloseChannels({Input});
  EndProgram(RecordLengthStopStatus);
}

void ReverseFile() {
  ReverseRun run;
  SplitCommandTail(run.arguments, MaxArguments);
  if (run.arguments.count < 2) {
    WriteUsage();
    EndProgram();
  }
  OpenChannel(run.arguments.element[1], Input, DefaultRecordLength, ByteAccess);
  OpenChannel(run.arguments.element[2], Output, DefaultRecordLength, SequentialOutput);
  const std::string_view limitText =
      run.arguments.element[3].empty() ? std::string_view("0") : std::string_view(run.arguments.element[3]);
  run.RecordLimit = RoundToInteger(ParseLeadingNumber(limitText));

  run.DataEnd = FileLength(Input);
  while (run.DataEnd > 0 && ReadByteAt(Input, run.DataEnd) == EndOfFileMark) --run.DataEnd;
  run.LineEnd = run.DataEnd > 0 && ReadByteAt(Input, run.DataEnd) == LF ? run.DataEnd : run.DataEnd + 1;

  while (run.DataEnd > 0) {
    // The line is the bytes after the line feed before it, up to LineEnd.
    const std::int64_t first = std::max<std::int64_t>(1, run.LineEnd - LookBehind);
    const std::string_view behind = ReadBytesAt(Input, first, static_cast<std::size_t>(run.LineEnd - first));
    const void* lineFeed = memrchr(behind.data(), LF, behind.size());
    if (lineFeed == nullptr && first > 1) StopAtLongRecord();
    const std::size_t start =
        lineFeed == nullptr ? 0 : static_cast<std::size_t>(static_cast<const char*>(lineFeed) - behind.data()) + 1;
    std::string_view record = behind.substr(start);
    if (run.LineEnd <= run.DataEnd && !record.empty() && record.back() == CR) record.remove_suffix(1);
    if (static_cast<std::int64_t>(record.size()) > MaxRecordLength) StopAtLongRecord();

    SelectOutput(Output);
    WriteText(record);
    EndLine();
    EndPrintStatement();
    ++run.RecordCount;

    if (run.RecordLimit != 0 && run.RecordLimit <= run.RecordCount) break;
    if (lineFeed == nullptr) break;  // that was the first line of the file
    run.LineEnd = first + static_cast<std::int64_t>(start) - 1;
  }
  CloseChannels({Output});
  CloseChannels({Input});
  EndProgram();
}

}  // namespace

int main(int argc, char** argv) {
  KeepArguments(argc, argv);
  RunProgram(ModuleName, ReverseFile);
}
