#include "bulletin/caller_log.h"

#include <limits>

#include "shared/command_tail.h"

namespace {

// Distances from the start of the phrase to the fields of a logon line (P) and
// of a logoff line (Q), as 1-based offsets.
constexpr std::int16_t LogonDateOffset = 13;   // P+13, 8 characters
constexpr std::int16_t LogonTimeOffset = 22;   // P+22, 5 characters
constexpr std::int16_t SpeedOffset = 30;       // P+30, the speed field and the node marker begin here or later
constexpr std::int16_t LogoffTimeOffset = 23;  // Q+23, 5 characters
constexpr std::int16_t DateLength = 8;
constexpr std::int16_t TimeLength = 5;
constexpr std::int16_t MinutesPerHour = 60;
constexpr std::int16_t HoursPerDay = 24;
constexpr auto NodeMarkerLength = static_cast<std::int16_t>(NodeMarker.size());
static_assert(LongestLineWithoutOverflow + SpeedOffset == std::numeric_limits<std::int16_t>::max() &&
              LogoffTimeOffset < SpeedOffset);

// Both phrases begin with these bytes, so one search finds either.
constexpr std::string_view PhraseStart = "logged o";
static_assert(LogonPhrase.starts_with(PhraseStart) && LogoffPhrase.starts_with(PhraseStart));

// The kind of a line and the 1-based position of its phrase: the first logon
// phrase wherever it stands, else the first logoff phrase.
struct PhraseFound {
  LogLineKind kind = LogLineKind::OtherLine;
  std::int16_t position = 0;
};

PhraseFound FindPhrase(std::string_view line) {
  PhraseFound found;
  for (std::size_t at = line.find(PhraseStart); at != std::string_view::npos; at = line.find(PhraseStart, at + 1)) {
    const std::string_view rest = line.substr(at);
    const auto position = static_cast<std::int16_t>(at + 1);
    if (rest.starts_with(LogonPhrase)) return {LogLineKind::LogonLine, position};
    if (found.kind == LogLineKind::OtherLine && rest.starts_with(LogoffPhrase)) {
      found = {LogLineKind::LogoffLine, position};
    }
  }
  return found;
}

// A position at a distance from another. Positions are 16-bit integers like
// every number of the parser, so one past 32767 (in a line of some 32000
// bytes) is an Overflow rather than a position that wraps round.
std::int16_t PositionAfter(std::int16_t position, std::int16_t distance) {
  const int sum = position + distance;
  if (sum > std::numeric_limits<std::int16_t>::max()) Raise(Overflow);
  return static_cast<std::int16_t>(sum);
}

// A field of the line as a text of its own; Substring's rules.
Text FieldOf(std::string_view line, std::int16_t start, std::int16_t count, CallSite where = CallSite::current()) {
  return Text(SubstringView(line, start, count, where));
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The number of two characters of a time. Two digits, as a log's times hold,
// are their value at once; anything else is read like every other number.
// Every logoff line reads two: they are built into their callers.
[[gnu::always_inline]] inline std::int16_t NumberAt(std::string_view time, std::int16_t start) {
  const std::string_view digits = SubstringView(time, start, 2);
  if (digits.size() == 2 && IsDigit(digits[0]) && IsDigit(digits[1])) {
    return static_cast<std::int16_t>((digits[0] - '0') * 10 + (digits[1] - '0'));
  }
  return RoundToInteger(ParseLeadingNumber(digits));
}

[[gnu::always_inline]] inline std::int16_t HourOf(std::string_view time) { return NumberAt(time, 1); }
[[gnu::always_inline]] inline std::int16_t MinuteOf(std::string_view time) { return NumberAt(time, 4); }

// The 1-based position of the first occurrence of the marker that begins at
// or after position `from`, or 0.
std::int16_t FindFrom(std::string_view line, std::int16_t from, std::string_view marker) {
  const std::size_t skipped = static_cast<std::size_t>(from - 1);
  if (skipped >= line.size()) return 0;
  const std::int16_t found = FindText(line.substr(skipped), marker);
  return found == 0 ? 0 : static_cast<std::int16_t>(found + from - 1);
}

void ReadLogoffLine(std::string_view line, std::int16_t phrase, PendingLogoff& pending) {
  const std::string_view time = SubstringView(line, PositionAfter(phrase, LogoffTimeOffset), TimeLength);
  pending.LogoffTime.Assign(time);  // every logoff line replaces it: in place
  pending.LogoffHour = HourOf(time);
  pending.LogoffMinute = MinuteOf(time);
}

void ReadLogonLine(std::string_view line, std::int16_t phrase, PendingLogoff& pending, CallerRecord& record) {
  record.CallerName = FieldOf(line, 1, static_cast<std::int16_t>(phrase - 1));
  record.LogonDate = FieldOf(line, PositionAfter(phrase, LogonDateOffset), DateLength);
  const std::string_view time = SubstringView(line, PositionAfter(phrase, LogonTimeOffset), TimeLength);
  record.LogonTime = Text(time);
  record.LogonHour = HourOf(time);
  record.LogonMinute = MinuteOf(time);
  ComputeCallMinutes(record, pending);

  // A logon at the board's own keyboard has no speed, and may have no node:
  // the fields are then empty.
  const std::int16_t speed = PositionAfter(phrase, SpeedOffset);
  const std::int16_t baud = FindFrom(line, speed, BaudMarker);
  record.BaudText = baud == 0 ? Text() : FieldOf(line, speed, static_cast<std::int16_t>(baud - speed));
  const std::int16_t node = FindFrom(line, speed, NodeMarker);
  record.NodeText = node == 0 ? Text() : FieldOf(line, PositionAfter(node, NodeMarkerLength), 1);
  record.LogoffTime = pending.LogoffTime;
}

}  // namespace

LogLineKind ParseCallerLogLine(std::string_view line, PendingLogoff& pending, CallerRecord& record) {
  const PhraseFound phrase = FindPhrase(line);
  if (phrase.kind == LogLineKind::LogonLine) ReadLogonLine(line, phrase.position, pending, record);
  if (phrase.kind == LogLineKind::LogoffLine) ReadLogoffLine(line, phrase.position, pending);
  return phrase.kind;
}

void ComputeCallMinutes(CallerRecord& record, PendingLogoff& pending) {
  // A logon later on the clock than the logoff means the call ran past midnight.
  const int logon = record.LogonHour * MinutesPerHour + record.LogonMinute;
  const int logoff = pending.LogoffHour * MinutesPerHour + pending.LogoffMinute;
  if (logon > logoff) pending.LogoffHour = static_cast<std::int16_t>(pending.LogoffHour + HoursPerDay);
  if (record.LogonMinute > pending.LogoffMinute) {
    pending.LogoffHour = static_cast<std::int16_t>(pending.LogoffHour - 1);
    pending.LogoffMinute = static_cast<std::int16_t>(pending.LogoffMinute + MinutesPerHour);
  }
  record.CallMinutes = static_cast<std::int16_t>((pending.LogoffMinute - record.LogonMinute) +
                                                 (pending.LogoffHour - record.LogonHour) * MinutesPerHour);
}
