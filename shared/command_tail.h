// The command tail and numbers read from text.
//
// Both programs take their settings from the one line that follows the program
// name. SplitCommandTail prepares it (leading blanks dropped, a to z made
// capitals) and cuts it at blanks and tabs into at most three words. Every number either program reads from text (the operator's counts,
// the hours and minutes of a log line) goes through ParseLeadingNumber and then
// RoundToInteger.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "shared/errors.h"

constexpr std::int16_t MaxArguments = 3;


struct ArgumentList {
  std::int16_t count = 0;
  // Elements 1 to 3 are used; element 0 stays empty so that numbers match words.
  std::array<std::string, MaxArguments + 1> element;
};

// The command tail as the program was given it: the text after the program
// name up to its first CR or NUL, leading blanks dropped, as typed.
std::string TypedCommandTail();

// Fills elements 1 to count with the words of the command tail, at most
// maxArguments of them; later words are ignored.
void SplitCommandTail(ArgumentList& arguments, std::int16_t maxArguments, CallSite where = CallSite::current());

// Word `number` (1 to MaxArguments) of the command tail as it was typed,
// before capitalising: the name of a file, which Linux tells apart by case.
// Empty when the tail has fewer words.
std::string TypedWord(std::int16_t number, CallSite where = CallSite::current());

// Reads the decimal or radix ("&H", "&O", "&") number at the start of a text;
// 0 when there is none. Raises Overflow for a value beyond the range of a
// double and TypeMismatch for a type suffix the number does not satisfy.
double ParseLeadingNumber(std::string_view text, CallSite where = CallSite::current());

// Rounds to the nearest integer, halves to the even one; Overflow outside
// -32768 to 32767.
std::int16_t RoundToInteger(double value, CallSite where = CallSite::current());
