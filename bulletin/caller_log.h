// Reading the lines of a reversed caller log.
//
// The board's host writes a line when a caller logs on and one when the caller
// logs off:
//
//   JOHN SMITH logged on at 06-14-94 21:07:45 2400 baud Node 2
//   JOHN SMITH logged off at 06-14-94 21:32:10
//
// Fields are cut at fixed distances from the phrase that marks the line. In
// the reversed log a call's logoff line comes before its logon line, so the
// values of the latest logoff line wait in a PendingLogoff until the logon
// line arrives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "shared/texts.h"

constexpr std::string_view LogonPhrase = "logged on at";
constexpr std::string_view LogoffPhrase = "logged off at";
constexpr std::string_view BaudMarker = " baud";
constexpr std::string_view NodeMarker = "Node ";

enum class LogLineKind { LogonLine, LogoffLine, OtherLine };

// The most recent logoff line; one for the whole run.
struct PendingLogoff {
  Text LogoffTime;               // "HH:MM", or empty before the first logoff line
  std::int16_t LogoffHour = 0;   // changed in place when a call's length is computed
  std::int16_t LogoffMinute = 0;
};

// One call, made from its logon line.
struct CallerRecord {
  Text CallerName;   // everything before the logon phrase, with the blank after the name
  Text LogonDate;
  Text LogonTime;
  std::int16_t LogonHour = 0;
  std::int16_t LogonMinute = 0;
  Text LogoffTime;   // of the pending logoff when the logon line was read
  std::int16_t CallMinutes = 0;
  Text BaudText;     // the speed field, usually a blank and the digits; empty when there is none
  Text NodeText;     // one character, or empty
};

// The longest line whose fields are found without an Overflow: a position
// past 32767 is one, and no field lies further from its phrase than a logon
// line's speed.
constexpr std::size_t LongestLineWithoutOverflow = 32767 - 30;

// Classifies a line. A logoff line replaces the pending logoff; a logon line
// fills the record and may adjust the pending logoff; other lines change
// nothing.
LogLineKind ParseCallerLogLine(std::string_view line, PendingLogoff& pending, CallerRecord& record);

// Sets the record's CallMinutes from its logon time and the pending logoff,
// adjusting the pending logoff's hour and minute in place.
void ComputeCallMinutes(CallerRecord& record, PendingLogoff& pending);
