// Reading a number from arbitrary bytes and rounding it.
//
// Rules checked for every input:
// - ParseLeadingNumber gives a finite value or raises Overflow (6) or Type
//   mismatch (13), nothing else;
// - a text of 1 to 15 decimal digits and nothing else reads exactly as its
//   integer value;
// - a plain decimal literal of at most 18 digits (sign, digits with at most
//   one point, an "E" exponent of up to 4 digits, nothing else) reads as the C
//   library's strtod reads it, the correctly rounded double, and raises
//   Overflow exactly where strtod gives an infinity;
// - a blank in front of the text, or a byte after it that can continue no
//   number ("x"), changes neither the value nor the error: this compares the
//   short-digit road with the general one and both ends of the text;
// - RoundToInteger of that value, and of the first 8 input bytes taken as a
//   double (infinities and NaNs included), gives the nearest integer with
//   halves to even when it lies in -32768..32767 and raises Overflow (6)
//   otherwise.
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "shared/command_tail.h"
#include "shared/errors.h"

namespace {

struct Reading {
  bool raised = false;
  std::int16_t code = 0;  // the error raised
  double value = 0.0;     // the value read, when nothing was raised
};

Reading Read(std::string_view text) {
  try {
    return {false, 0, ParseLeadingNumber(text)};
  } catch (const RunTimeError& error) {
    return {true, error.code, 0.0};
  }
}

// Equal outcomes; values compared bit for bit, so that -0 and 0 differ.
bool SameReading(const Reading& a, const Reading& b) {
  if (a.raised != b.raised) return false;
  if (a.raised) return a.code == b.code;
  return std::bit_cast<std::uint64_t>(a.value) == std::bit_cast<std::uint64_t>(b.value);
}

bool OnlyDigits(std::string_view text) {
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// [+-] digits [. digits] [E [+-] digits], 1 to 18 digits in the mantissa and
// 1 to 4 in the exponent.
bool IsPlainDecimalLiteral(std::string_view text) {
  std::size_t at = 0;
  const auto digitsFrom = [&](std::size_t& count) {
    count = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at, ++count;
  };
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
  std::size_t whole = 0;
  std::size_t fraction = 0;
  digitsFrom(whole);
  if (at < text.size() && text[at] == '.') {
    ++at;
    digitsFrom(fraction);
  }
  if (whole + fraction == 0 || whole + fraction > 18) return false;
  if (at < text.size() && (text[at] == 'E' || text[at] == 'e')) {
    ++at;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
    std::size_t exponent = 0;
    digitsFrom(exponent);
    if (exponent == 0 || exponent > 4) return false;
  }
  return at == text.size();
}

// The nearest integer, a value halfway between two going to the even one.
// value - floor(value) is exact for every finite double.
double NearestEven(double value) {
  const double below = std::floor(value);
  const double fraction = value - below;
  if (fraction < 0.5) return below;
  if (fraction > 0.5) return below + 1.0;
  return std::fmod(below, 2.0) == 0.0 ? below : below + 1.0;
}

void CheckRounding(double value, std::string_view input) {
  const bool fits = std::isfinite(value) && NearestEven(value) >= -32768.0 && NearestEven(value) <= 32767.0;
  try {
    const std::int16_t rounded = RoundToInteger(value);
    Require(fits, "RoundToInteger accepts only values that round into -32768..32767", input);
    Require(rounded == NearestEven(value), "RoundToInteger gives the nearest integer, halves to even", input);
  } catch (const RunTimeError& error) {
    Require(error.code == Overflow, "RoundToInteger raises nothing but Overflow", input);
    Require(!fits, "RoundToInteger raises Overflow only outside -32768..32767", input);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const Reading reading = Read(text);
  if (reading.raised) {
    Require(reading.code == Overflow || reading.code == TypeMismatch,
            "ParseLeadingNumber raises nothing but Overflow and Type mismatch", text);
  } else {
    Require(std::isfinite(reading.value), "ParseLeadingNumber gives a finite value", text);
  }

  if (!text.empty() && text.size() <= 15 && OnlyDigits(text)) {
    std::uint64_t exact = 0;
    for (const char c : text) exact = exact * 10 + static_cast<std::uint64_t>(c - '0');
    Require(!reading.raised && reading.value == static_cast<double>(exact),
            "a text of up to 15 digits reads as its integer value", text);
  }

  if (IsPlainDecimalLiteral(text)) {
    const std::string literal(text);
    const double expected = std::strtod(literal.c_str(), nullptr);
    if (std::isinf(expected)) {
      Require(reading.raised && reading.code == Overflow, "a literal beyond the largest double raises Overflow", text);
    } else {
      Require(SameReading(reading, {false, 0, expected}), "a decimal literal reads as the nearest double", text);
    }
  }

  Require(SameReading(reading, Read(" " + std::string(text))), "a leading blank changes nothing", text);
  Require(SameReading(reading, Read(std::string(text) + "x")), "a byte that continues no number changes nothing",
          text);

  if (!reading.raised) CheckRounding(reading.value, text);
  if (size >= sizeof(double)) {
    double raw;
    std::memcpy(&raw, data, sizeof raw);
    CheckRounding(raw, text);
  }
  return 0;
}
