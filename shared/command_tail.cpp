#include "shared/command_tail.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "platform/platform.h"
#include "shared/letters.h"

namespace {

constexpr char Blank = ' ';
constexpr char Tab = '\t';
constexpr std::size_t MaxNumberCharacters = 255;  // characters examined by ParseLeadingNumber
constexpr int SignificantDigits = 18;             // digits of a mantissa that take part in its value
constexpr int ExponentCeiling = 100000;           // far past any double; keeps the sum in range

bool IsSkippedInDecimal(char c) { return c == Blank || c == Tab || c == '\n' || c == '\r'; }

// Reads a text one character at a time, as capitals, up to a fixed end.
class NumberCursor {
 public:
  explicit NumberCursor(std::string_view text) : text_(text) {}
  bool AtEnd() const { return next_ >= text_.size(); }
  char Peek() const { return AtEnd() ? '\0' : Capital(text_[next_]); }
  void Take() { ++next_; }
  // In a decimal number blanks, tabs, LF and CR are ignored wherever they stand.
  void SkipIgnored() {
    while (!AtEnd() && IsSkippedInDecimal(text_[next_])) ++next_;
  }
  bool TakeIf(char c) {
    if (Peek() != c || AtEnd()) return false;
    Take();
    return true;
  }

 private:
  std::string_view text_;
  std::size_t next_ = 0;  // index of the next character not yet read
};

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 99;
}

// A "%" suffix holds a 16-bit integer, a "&" suffix a 32-bit one; "#" and "!"
// hold anything.
void CheckSuffix(NumberCursor& cursor, bool whole, double value) {
  const char suffix = cursor.Peek();
  if (suffix == '#' || suffix == '!') {
    cursor.Take();
  } else if (suffix == '%') {
    if (!whole || value < -32768.0 || value > 32767.0) Raise(TypeMismatch);
    cursor.Take();
  } else if (suffix == '&') {
    if (!whole || value < -2147483648.0 || value > 2147483647.0) Raise(TypeMismatch);
    cursor.Take();
  }
}

double ParseRadixNumber(NumberCursor& cursor) {
  unsigned base = 8;
  if (cursor.TakeIf('H')) {
    base = 16;
  } else {
    cursor.TakeIf('O');
  }
  bool negative = false;
  if (cursor.TakeIf('-')) {
    negative = true;
  } else {
    cursor.TakeIf('+');
  }
  std::uint32_t gathered = 0;  // wraps past 32 bits
  bool anyDigit = false;
  while (!cursor.AtEnd() && DigitValue(cursor.Peek()) < static_cast<int>(base)) {
    gathered = gathered * base + static_cast<std::uint32_t>(DigitValue(cursor.Peek()));
    anyDigit = true;
    cursor.Take();
  }
  if (!anyDigit) return 0.0;
  const std::uint32_t bits = negative ? 0u - gathered : gathered;
  double value;
  if (bits <= 0xFFFF && cursor.Peek() != '&') {
    value = static_cast<std::int16_t>(static_cast<std::uint16_t>(bits));
  } else {
    value = static_cast<std::int32_t>(bits);
  }
  // For a "&" suffix the value is the gathered one with its sign, which must
  // fit 32 signed bits; for the others it is the value just read.
  const double suffixValue = cursor.Peek() == '&' ? (negative ? -double(gathered) : double(gathered)) : value;
  CheckSuffix(cursor, true, suffixValue);
  return value;
}

// The decimal value digits x 10^power, correctly rounded to a double.
double DecimalValue(std::string_view digits, std::uint64_t mantissa, int power) {
  // Up to 15 digits and 22 powers of ten are exact in a double, so one
  // multiplication or division rounds correctly; that covers the numbers
  // these tools read. Anything else goes through the general conversion.
  static constexpr double Powers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                      1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  constexpr int ExactDigits = 15;
  constexpr int ExactPower = 22;
  if (static_cast<int>(digits.size()) <= ExactDigits && power >= -ExactPower && power <= ExactPower) {
    const double exact = static_cast<double>(mantissa);
    return power >= 0 ? exact * Powers[power] : exact / Powers[-power];
  }
  char decimal[SignificantDigits + 16];
  std::copy(digits.begin(), digits.end(), decimal);
  char* end = decimal + digits.size();
  *end++ = 'e';
  end = std::to_chars(end, decimal + sizeof decimal, power).ptr;
  double value = 0.0;
  const auto result = std::from_chars(decimal, end, value);
  if (result.ec == std::errc::result_out_of_range) {
    // Beyond the largest double it is an overflow; below the smallest, zero.
    if (power + static_cast<int>(digits.size()) > 0) Raise(Overflow);
    return 0.0;
  }
  if (std::isinf(value)) Raise(Overflow);
  return value;
}

double ParseDecimalNumber(NumberCursor& cursor) {
  char digits[SignificantDigits];  // the significant digits
  int digitCount = 0;
  std::uint64_t mantissa = 0;      // their value
  int scale = 0;                   // power of ten that the gathered digits are to be multiplied by
  bool anyDigit = false;
  bool point = false;
  bool exponentGiven = false;
  bool negative = false;

  cursor.SkipIgnored();
  if (cursor.TakeIf('-')) {
    negative = true;
  } else {
    cursor.TakeIf('+');
  }
  for (;;) {
    cursor.SkipIgnored();
    const char c = cursor.Peek();
    if (c >= '0' && c <= '9' && !cursor.AtEnd()) {
      anyDigit = true;
      if (c == '0' && digitCount == 0) {
        if (point) --scale;  // a leading zero after the point only moves the value
      } else if (digitCount < SignificantDigits) {
        digits[digitCount++] = c;
        mantissa = mantissa * 10 + static_cast<std::uint64_t>(c - '0');
        if (point) --scale;
      } else if (!point) {
        ++scale;
      }
      cursor.Take();
    } else if (c == '.' && !point && !cursor.AtEnd()) {
      point = true;
      cursor.Take();
    } else {
      break;
    }
  }
  int exponent = 0;
  if (cursor.Peek() == 'E' || cursor.Peek() == 'D') {
    exponentGiven = true;
    cursor.Take();
    cursor.SkipIgnored();
    bool negativeExponent = false;
    if (cursor.TakeIf('-')) {
      negativeExponent = true;
    } else {
      cursor.TakeIf('+');
    }
    for (;;) {
      cursor.SkipIgnored();
      const char c = cursor.Peek();
      if (cursor.AtEnd() || c < '0' || c > '9') break;
      if (exponent < ExponentCeiling) exponent = exponent * 10 + (c - '0');
      cursor.Take();
    }
    if (negativeExponent) exponent = -exponent;
  }
  if (!anyDigit) return 0.0;

  const std::string_view significant(digits, static_cast<std::size_t>(digitCount));
  double value = digitCount == 0 ? 0.0 : DecimalValue(significant, mantissa, scale + exponent);
  if (negative) value = -value;
  cursor.SkipIgnored();
  CheckSuffix(cursor, !point && !exponentGiven, value);
  return value;
}

// A text of nothing but a few digits, such as the hours and minutes of a log
// line, reads as their value; everything else takes the general road.
bool ReadPlainSmallNumber(std::string_view text, double& value) {
  constexpr std::size_t ExactlyHeldDigits = 15;
  if (text.empty() || text.size() > ExactlyHeldDigits) return false;
  std::uint64_t digits = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    digits = digits * 10 + static_cast<std::uint64_t>(c - '0');
  }
  value = static_cast<double>(digits);
  return true;
}

double ParseNumberFrom(std::string_view text) {
  const std::size_t first = text.find_first_not_of(std::string_view(" \t\n"));
  if (first == std::string_view::npos) return 0.0;
  NumberCursor cursor(text.substr(first, MaxNumberCharacters));
  if (cursor.TakeIf('&')) return ParseRadixNumber(cursor);
  return ParseDecimalNumber(cursor);
}

}  // namespace

std::string TypedCommandTail() {
  std::string tail = System().CommandTail();
  const std::size_t end = tail.find_first_of(std::string_view("\r\0", 2));
  if (end != std::string::npos) tail.resize(end);
  const std::size_t firstWord = tail.find_first_not_of(Blank);
  tail.erase(0, firstWord == std::string::npos ? tail.size() : firstWord);
  return tail;
}

namespace {

// Calls take(number, c) for every character c of the words of a tail, with
// the number of its word, up to maxArguments words.
template <typename Take>
void ForEachWordCharacter(std::string_view tail, std::int16_t maxArguments, Take take) {
  std::int16_t count = 0;
  bool inWord = false;  // the previous character belonged to a word
  for (const char c : tail) {
    if (c == Blank || c == Tab) {
      inWord = false;
      continue;
    }
    if (!inWord) {
      if (count == maxArguments) return;
      ++count;
      inWord = true;
    }
    take(count, c);
  }
}

}  // namespace

void SplitCommandTail(ArgumentList& arguments, std::int16_t maxArguments, CallSite where) {
  NoteCallSite(where);
  arguments.count = 0;
  ForEachWordCharacter(TypedCommandTail(), maxArguments, [&arguments](std::int16_t number, char c) {
    arguments.count = number;
    arguments.element[static_cast<std::size_t>(number)] += Capital(c);
  });
}

std::string TypedWord(std::int16_t number, CallSite where) {
  NoteCallSite(where);
  std::string word;
  ForEachWordCharacter(TypedCommandTail(), MaxArguments, [&word, number](std::int16_t of, char c) {
    if (of == number) word += c;
  });
  return word;
}

namespace {
// The text of the last number that took the general conversion, and its
// value: RoundToInteger names the text when that value does not fit. A plain
// run of digits is not kept (most numbers the tools read are two digits of a
// log line): its value written out again is the same word.
struct NumberWord {
  char bytes[MaxNumberCharacters];
  std::size_t size = 0;
  double value = 0;
};
NumberWord numberWord;

// The general conversion of a number; it keeps the text, and a failure names it.
[[gnu::noinline]] double ParseAnyNumber(std::string_view text) {
  try {
    numberWord.value = ParseNumberFrom(text);
  } catch (const RunTimeError&) {
    NoteFailureSubject(text);
    throw;
  }
  numberWord.size = std::min(text.size(), sizeof numberWord.bytes);
  std::memcpy(numberWord.bytes, text.data(), numberWord.size);
  return numberWord.value;
}

// Overflow, naming the word the value was read from as far as it can be told.
[[noreturn, gnu::noinline]] void RaiseOverflowOf(double value) {
  if (numberWord.size > 0 && numberWord.value == value) RaiseAbout(Overflow, {numberWord.bytes, numberWord.size});
  char rendering[32];
  const int size = std::snprintf(rendering, sizeof rendering, "%.15g", value);
  RaiseAbout(Overflow, {rendering, size > 0 ? std::min(static_cast<std::size_t>(size), sizeof rendering - 1) : 0});
}
}  // namespace

double ParseLeadingNumber(std::string_view text, CallSite where) {
  NoteCallSite(where);
  if (double value; ReadPlainSmallNumber(text, value)) return value;
  return ParseAnyNumber(text);
}

std::int16_t RoundToInteger(double value, CallSite where) {
  NoteCallSite(where);
  // A whole number in range, the usual case, needs no rounding.
  if (value >= -32768.0 && value <= 32767.0 && value == static_cast<double>(static_cast<int>(value))) {
    return static_cast<std::int16_t>(value);
  }
  const double rounded = std::nearbyint(value);  // the default rounding takes halves to even
  if (!(rounded >= std::numeric_limits<std::int16_t>::min() && rounded <= std::numeric_limits<std::int16_t>::max())) {
    RaiseOverflowOf(value);
  }
  return static_cast<std::int16_t>(rounded);
}
