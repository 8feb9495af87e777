// Parsing caller-log lines of arbitrary bytes.
//
// The input is cut at every LF into lines, which go through
// ParseCallerLogLine in order with one PendingLogoff, as in a bulletin run.
// Rules checked for each line:
// - the only exception is a RunTimeError;
// - a logon line fills the record with parts of the line: the name is
//   everything before the logon phrase, and the date, time, speed and node are
//   no longer than their fields and are found in the line; the record's logoff
//   time is the pending one;
// - a logoff line leaves the 5 bytes behind its phrase's time offset as the
//   pending logoff time, and a well-formed time there (HH:MM, 00:00 to 23:59)
//   as its hour and minute;
// - when a well-formed logoff line came right before, a logon line with a
//   well-formed time gives the minutes from logon to logoff, past midnight if
//   the logoff is earlier: 0 to 1439;
// - a logon line keeps the pending logoff time, and another line the whole
//   pending logoff;
// - parsing, of the logoff lines before each logon line, only the last one
//   and those longer than LongestLineReadPast, as the bulletin run reads the
//   log, gives the records of parsing every line, and a run that parses every
//   line and stops at its first error stops at the same line with the same
//   error.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "bulletin/caller_log.h"
#include "fuzz/fuzz_check.h"
#include "shared/errors.h"
#include "shared/line_reader.h"
#include "shared/texts.h"

namespace {

constexpr std::size_t LogonTimeOffset = 22;   // from the first byte of the logon phrase
constexpr std::size_t LogoffTimeOffset = 23;  // from the first byte of the logoff phrase
constexpr std::size_t DateLength = 8;
constexpr std::size_t TimeLength = 5;
constexpr int MinutesPerDay = 24 * 60;

// The 5 bytes at a 0-based index, or fewer when the line ends first.
std::string_view TimeField(std::string_view line, std::size_t at) {
  return at < line.size() ? line.substr(at, TimeLength) : std::string_view();
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// "HH:MM" with hours 00 to 23 and minutes 00 to 59: the minutes since
// midnight, or -1 for any other text.
int MinutesOfWellFormedTime(std::string_view time) {
  if (time.size() != TimeLength || time[2] != ':') return -1;
  if (!IsDigit(time[0]) || !IsDigit(time[1]) || !IsDigit(time[3]) || !IsDigit(time[4])) return -1;
  const int hour = (time[0] - '0') * 10 + (time[1] - '0');
  const int minute = (time[3] - '0') * 10 + (time[4] - '0');
  if (hour > 23 || minute > 59) return -1;
  return hour * 60 + minute;
}

bool PartOf(std::string_view field, std::string_view line) { return line.find(field) != std::string_view::npos; }

// Returns the minutes of the logoff line's well-formed time, or -1.
int CheckLogoffLine(std::string_view line, const PendingLogoff& pending, std::string_view input) {
  const std::size_t phrase = line.find(LogoffPhrase);
  Require(phrase != std::string_view::npos && line.find(LogonPhrase) == std::string_view::npos,
          "a logoff line holds the logoff phrase and not the logon phrase", input);
  const std::string_view time = TimeField(line, phrase + LogoffTimeOffset);
  Require(pending.LogoffTime.view() == time, "the pending logoff time is the time field of the logoff line", input);
  const int minutes = MinutesOfWellFormedTime(time);
  if (minutes >= 0) {
    Require(pending.LogoffHour == minutes / 60 && pending.LogoffMinute == minutes % 60,
            "a well-formed logoff time gives its hour and minute", input);
  }
  return minutes;
}

void CheckLogonLine(std::string_view line, const CallerRecord& record, const PendingLogoff& pending,
                    int logoffMinutes, std::string_view input) {
  const std::size_t phrase = line.find(LogonPhrase);
  Require(phrase != std::string_view::npos, "a logon line holds the logon phrase", input);
  Require(record.CallerName.view() == line.substr(0, phrase), "the name is everything before the logon phrase",
          input);
  Require(record.LogonDate.size() <= DateLength && PartOf(record.LogonDate.view(), line),
          "the logon date is at most 8 bytes of the line", input);
  Require(record.LogonTime.size() <= TimeLength && PartOf(record.LogonTime.view(), line),
          "the logon time is at most 5 bytes of the line", input);
  Require(record.BaudText.size() <= line.size() && PartOf(record.BaudText.view(), line),
          "the speed is a part of the line", input);
  Require(record.NodeText.size() <= 1 && PartOf(record.NodeText.view(), line),
          "the node is at most 1 byte of the line", input);
  Require(record.LogoffTime.view() == pending.LogoffTime.view(), "the record has the pending logoff time", input);

  const int logonMinutes = MinutesOfWellFormedTime(TimeField(line, phrase + LogonTimeOffset));
  if (logoffMinutes >= 0 && logonMinutes >= 0) {
    Require(record.CallMinutes >= 0 && record.CallMinutes < MinutesPerDay,
            "a call between well-formed times lasts 0 to 1439 minutes", input);
    Require(record.CallMinutes == (logoffMinutes - logonMinutes + MinutesPerDay) % MinutesPerDay,
            "a call lasts from logon to logoff, past midnight when the logoff is earlier", input);
  }
}

// The lines of the input, cut at every LF.
std::vector<std::string_view> LinesOf(std::string_view input) {
  std::vector<std::string_view> lines;
  for (std::size_t start = 0; start <= input.size();) {
    std::size_t end = input.find('\n', start);
    if (end == std::string_view::npos) end = input.size();
    lines.push_back(input.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

bool Holds(std::string_view line, std::string_view phrase) { return line.find(phrase) != std::string_view::npos; }

// What a run makes of the lines: a text for each logon line's record, and the
// error and the line that ended it (0 and the number of lines for none).
struct ParseOutcome {
  std::vector<std::string> records;
  int error = 0;
  std::size_t stoppedAt = 0;
  bool operator==(const ParseOutcome&) const = default;
};

std::string Described(const CallerRecord& record) {
  std::string text;
  for (const Text* field : {&record.CallerName, &record.LogonDate, &record.LogonTime, &record.LogoffTime,
                            &record.BaudText, &record.NodeText}) {
    text += std::string(field->view()) + '|';
  }
  return text + std::to_string(record.LogonHour) + ':' + std::to_string(record.LogonMinute) + '+' +
         std::to_string(record.CallMinutes);
}

// Parses the lines that `parsed` chooses, in order, until the first error.
template <typename Parsed>
ParseOutcome Run(const std::vector<std::string_view>& lines, Parsed parsed) {
  ParseOutcome outcome;
  PendingLogoff pending;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!parsed(i)) continue;
    try {
      CallerRecord record;
      if (ParseCallerLogLine(lines[i], pending, record) == LogLineKind::LogonLine) {
        outcome.records.push_back(Described(record));
      }
    } catch (const RunTimeError& error) {
      outcome.error = error.code;
      outcome.stoppedAt = i;
      return outcome;
    }
  }
  outcome.stoppedAt = lines.size();
  return outcome;
}

void CheckOnlyTheLastLogoffLineCounts(std::string_view input) {
  const std::vector<std::string_view> lines = LinesOf(input);
  const ParseOutcome everyLine = Run(lines, [](std::size_t) { return true; });
  const ParseOutcome asTheBulletinReads = Run(lines, [&](std::size_t i) {
    if (Holds(lines[i], LogonPhrase)) return true;
    if (!Holds(lines[i], LogoffPhrase)) return false;
    if (lines[i].size() > LongestLineReadPast) return true;
    for (std::size_t j = i + 1; j < lines.size() && !Holds(lines[j], LogonPhrase); ++j) {
      if (Holds(lines[j], LogoffPhrase)) return false;
    }
    return true;
  });
  Require(asTheBulletinReads == everyLine, "the last logoff line before a logon line is the one that counts", input);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  CheckOnlyTheLastLogoffLineCounts(input);
  PendingLogoff pending;
  int logoffMinutes = -1;  // of the line just before, when it was a well-formed logoff line
  std::size_t start = 0;
  while (start <= input.size()) {
    std::size_t end = input.find('\n', start);
    if (end == std::string_view::npos) end = input.size();
    const std::string_view bytes = input.substr(start, end - start);
    start = end + 1;

    try {
      CallerRecord record;
      const std::string timeBefore(pending.LogoffTime.view());
      const std::int16_t hourBefore = pending.LogoffHour;
      const std::int16_t minuteBefore = pending.LogoffMinute;
      const LogLineKind kind = ParseCallerLogLine(bytes, pending, record);
      if (kind == LogLineKind::LogonLine) {
        Require(pending.LogoffTime.view() == timeBefore, "a logon line keeps the pending logoff time", input);
        CheckLogonLine(bytes, record, pending, logoffMinutes, input);
        logoffMinutes = -1;
      } else if (kind == LogLineKind::LogoffLine) {
        logoffMinutes = CheckLogoffLine(bytes, pending, input);
      } else {
        Require(bytes.find(LogonPhrase) == std::string_view::npos && bytes.find(LogoffPhrase) == std::string_view::npos,
                "a line with neither phrase is another line", input);
        Require(pending.LogoffTime.view() == timeBefore && pending.LogoffHour == hourBefore &&
                    pending.LogoffMinute == minuteBefore,
                "another line leaves the pending logoff alone", input);
        logoffMinutes = -1;
      }
    } catch (const RunTimeError&) {
      // The run would end here; the next line starts without a logoff before it.
      logoffMinutes = -1;
    }
  }
  return 0;
}
