// The command tail and numbers read from text: preparing the tail that the
// system hands over, splitting it into words, reading the number at the start
// of a text and rounding it to a 16-bit integer.
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <iomanip>
#include <limits>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "shared/command_tail.h"
#include "tests/library.h"
#include "tests/fake_platform.h"
#include "tests/raised_code.h"

namespace {

using namespace std::string_literals;

// The finite limit of a double. It is the expected value where a text still rounds down into
// range, and an input that RoundToInteger must refuse.
constexpr double Largest = std::numeric_limits<double>::max();
// Half of this value is the border between reading as this number and reading as 0. Two rows that
// differ only in their last digit, ...328E-324 and ...327E-324, sit on either side of it.
constexpr double SmallestSubnormal = std::numeric_limits<double>::denorm_min();


// A text with its control bytes and bytes above 127 spelled out by value
// (<13>), and a long run of one character shortened (<254 x '0'>), for the
// trace of a failing row.
std::string Visible(std::string_view text) {
  std::string shown = "\"";
  // The loop has no step of its own because each branch below moves i: past the whole run when it
  // is shortened, otherwise past one character. A short run is measured again from its next
  // character and is then shorter still, so it never becomes a shortened one halfway through.
  for (std::size_t i = 0; i < text.size();) {
    std::size_t run = 1;
    while (i + run < text.size() && text[i + run] == text[i]) ++run;
    // Where plain char is signed, a byte such as \xe4 is negative and would be printed as a
    // negative number. As unsigned char it is 228 and prints as <228>.
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const std::string one = (c < 32 || c > 126) ? "<" + std::to_string(c) + ">" : std::string(1, text[i]);
    // Eight equal characters are still written out; nine zeros become <9 x '0'>.
    if (run > 8) {
      shown += "<" + std::to_string(run) + " x '" + one + "'>";
      i += run;
    } else {
      shown += one;
      ++i;
    }
  }
  return shown + "\"";
}

// --- Preparing the tail ----------------------------------------------------

struct PreparedTailRow {
  // Becomes the last part of the test's name, so it must be unique within its list and hold only
  // letters, digits and underscores, as GoogleTest requires.
  const char* name;
  // A std::string can carry a NUL inside the text. Rows with one need the s suffix on the literal,
  // because conversion from a plain literal would stop at the first \0.
  std::string handedOver;  // what the system hands to the program
  std::string prepared;    // what ReadCommandTail gives
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter, so it has to stay
// in the same namespace as the row type.
void PrintTo(const PreparedTailRow& row, std::ostream* os) {
  *os << row.name << ": " << Visible(row.handedOver) << " -> " << Visible(row.prepared);
}

class ReadCommandTailTest : public ::testing::TestWithParam<PreparedTailRow> {
 protected:
  // ReadCommandTail takes no argument, so the row's text reaches it through this object.
  // GoogleTest builds a new fixture for each row, which gives each row its own platform.
  FakePlatform system_;
};

TEST_P(ReadCommandTailTest, PreparesTheTail) {
  system_.tail = GetParam().handedOver;
  EXPECT_EQ(ReadCommandTail(), GetParam().prepared);
}

// Only blanks are dropped at the front, and the first other character ends the dropping: in "  \t
// in.txt" two blanks go, while the tab and the blank after it stay. The tail ends before the first
// carriage return or NUL, whichever comes first, and only the letters a to z are changed.
const std::vector<PreparedTailRow> PreparedTails = {
    {"Empty", "", ""},
    {"LeadingBlanksDropped", "   in.txt", "IN.TXT"},
    {"LeadingTabKept", "\tin.txt", "\tIN.TXT"},
    {"BlanksBeforeTabDroppedTabKept", "  \t in.txt", "\t IN.TXT"},
    {"TrailingBlanksKept", "in.txt  ", "IN.TXT  "},
    {"BlanksOnly", "    ", ""},
    {"EveryCapitalised", "abcdefghijklmnopqrstuvwxyz", "ABCDEFGHIJKLMNOPQRSTUVWXYZ"},
    // The neighbours of the two letter ranges stay as they are.
    {"NeighboursOfLettersUnchanged", "@AZ[`az{", "@AZ[`AZ{"},
    {"DigitsPunctuationQuotesUnchanged", "\"My File\".1&h", "\"MY FILE\".1&H"},
    {"ControlBytesPassUnchanged", "a\x01\nb\x1b", "A\x01\nB\x1b"},
    {"BytesAbove127Unchanged", "\xe4\xe9z\xff", "\xe4\xe9Z\xff"},
    {"CarriageReturnEndsIt", "in.txt\rout.txt", "IN.TXT"},
    {"NulEndsIt", "in.txt\0out.txt"s, "IN.TXT"},
    {"FirstTerminatorCounts", "a\0b\rc"s, "A"},
    {"BlanksThenCarriageReturn", "   \r in.txt", ""},
};

INSTANTIATE_TEST_SUITE_P(Tails, ReadCommandTailTest, ::testing::ValuesIn(PreparedTails),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Splitting the tail ----------------------------------------------------

struct SplitRow {
  const char* name;
  std::string handedOver;
  std::int16_t count;
  // Index 0 here holds element 1 of the argument list, hence the number - 1 in the test. Places
  // above count are empty texts.
  std::array<std::string, 3> words;  // elements 1 to 3
};

void PrintTo(const SplitRow& row, std::ostream* os) {
  *os << row.name << ": " << Visible(row.handedOver) << " -> " << row.count << " words";
}

class SplitCommandTailTest : public ::testing::TestWithParam<SplitRow> {
 protected:
  FakePlatform system_;
};

TEST_P(SplitCommandTailTest, SplitsIntoWords) {
  // Both SplitCommandTail and TypedWord work from this one tail, so a row also checks that the two
  // divide it at the same places.
  system_.tail = GetParam().handedOver;
  ArgumentList arguments;
  // The rows rely on MaxArguments being 3: five words must give a count of 3.
  SplitCommandTail(arguments, MaxArguments);
  EXPECT_EQ(arguments.count, GetParam().count);
  // All three elements are checked, even those above count. They must be empty because the list is
  // new and the split does not write to them.
  for (std::size_t number = 1; number <= 3; ++number) {
    EXPECT_EQ(arguments.element[number], GetParam().words[number - 1]) << "element " << number;
    // The typed word is the same word before capitalising.
    std::string typed = TypedWord(static_cast<std::int16_t>(number));
    // Capitalises by hand and only from a to z, so the expected text does not depend on a locale:
    // 'i' is 105 - 97 + 65 = 73, which is 'I'. The cast is needed because the arithmetic is done
    // in int.
    for (char& c : typed) c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    // For a number above the count of words, this requires TypedWord to give an empty text.
    EXPECT_EQ(typed, GetParam().words[number - 1]) << "typed word " << number;
  }
}

TEST(TypedWord, KeepsTheCaseAsTyped) {
  FakePlatform system;
  // The gap between the first two words is a real tab character, the others are blanks. Changing
  // it to a blank would leave the tab untested here.
  system.tail = "  callers.Log	Out.rev 10 extra";
  EXPECT_EQ(TypedWord(1), "callers.Log");
  EXPECT_EQ(TypedWord(2), "Out.rev");
  EXPECT_EQ(TypedWord(3), "10");
  // The tail is changed between calls: word 2 must now be empty and not "Out.rev", so TypedWord
  // may not answer from an earlier tail.
  system.tail = "one";
  EXPECT_EQ(TypedWord(2), "");
}

// Only blanks and tabs separate words; quotes, line feeds and other control bytes stay inside
// them. A carriage return or NUL ends the tail even in the middle of a word: "in.txt out\r.txt 10"
// gives IN.TXT and OUT, and the 10 is not seen.
const std::vector<SplitRow> Splits = {
    {"EmptyTail", "", 0, {"", "", ""}},
    {"BlanksAndTabsOnly", " \t  \t\t ", 0, {"", "", ""}},
    {"BlanksAroundTwoWords", "  in.txt   out.txt  ", 2, {"IN.TXT", "OUT.TXT", ""}},
    {"OneWord", "in.txt", 1, {"IN.TXT", "", ""}},
    {"TabBeforeFirstWord", "\tin.txt out.txt", 2, {"IN.TXT", "OUT.TXT", ""}},
    {"BlanksAndTabsBeforeFirstWord", " \t \tin.txt", 1, {"IN.TXT", "", ""}},
    {"TabsBetweenWords", "in.txt\tout.txt\t10", 3, {"IN.TXT", "OUT.TXT", "10"}},
    {"MixedSeparators", "in.txt \t \tout.txt\t \t10 \t", 3, {"IN.TXT", "OUT.TXT", "10"}},
    {"ThreeWords", "log.txt rev.txt 200", 3, {"LOG.TXT", "REV.TXT", "200"}},
    {"FiveWordsGiveThree", "one two three four five", 3, {"ONE", "TWO", "THREE"}},
    // The check against the limit comes only when a word starts, so the last
    // kept word is never cut.
    {"ThirdWordKeptWhole", "a b thirdwordislong d e", 3, {"A", "B", "THIRDWORDISLONG"}},
    {"FourthWordRightAfterTab", "a b c\td", 3, {"A", "B", "C"}},
    {"QuotesKeptAndSplitAtBlank", "\"my file.txt\" out.txt", 3, {"\"MY", "FILE.TXT\"", "OUT.TXT"}},
    {"SmallLettersCapitalised", "In.Txt out.TXT &h10", 3, {"IN.TXT", "OUT.TXT", "&H10"}},
    {"OtherControlBytesBelongToWords", "a\nb\x01 c\x0b", 2, {"A\nB\x01", "C\x0b", ""}},
    {"CarriageReturnEndsTail", "in.txt out.txt\r 10", 2, {"IN.TXT", "OUT.TXT", ""}},
    {"CarriageReturnInsideWord", "in.txt out\r.txt 10", 2, {"IN.TXT", "OUT", ""}},
    {"NulEndsTail", "in.txt\0out.txt 10"s, 1, {"IN.TXT", "", ""}},
    {"NulFirst", "\0in.txt out.txt"s, 0, {"", "", ""}},
};

INSTANTIATE_TEST_SUITE_P(Tails, SplitCommandTailTest, ::testing::ValuesIn(Splits),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SplitCommandTail, FillsNoMoreWordsThanAsked) {
  FakePlatform system;
  system.tail = "one two three";
  for (std::int16_t most = 1; most <= 2; ++most) {
    // A new list for each limit, since a split leaves the elements above its count untouched and
    // an older list could still show words from an earlier call.
    ArgumentList arguments;
    SplitCommandTail(arguments, most);
    EXPECT_EQ(arguments.count, most);
    EXPECT_EQ(arguments.element[1], "ONE");
    EXPECT_EQ(arguments.element[2], most >= 2 ? "TWO" : "");
    EXPECT_EQ(arguments.element[3], "");
  }
}

// The count starts again from 0 on every call; elements above the new count
// keep whatever they held.
TEST(SplitCommandTail, ResetsCountAndLeavesHigherElements) {
  FakePlatform system;
  system.tail = "a b";
  ArgumentList arguments;
  // A wrong count and an old third word are planted first. A split that went on counting from 3
  // would not end at 2.
  arguments.count = 3;
  arguments.element[3] = "OLD";
  SplitCommandTail(arguments, MaxArguments);
  EXPECT_EQ(arguments.count, 2);
  EXPECT_EQ(arguments.element[1], "A");
  EXPECT_EQ(arguments.element[2], "B");
  // The old word survives, so a caller has to go by count and cannot take a filled element as a
  // sign that a word was given.
  EXPECT_EQ(arguments.element[3], "OLD");
}

// --- Reading a number ------------------------------------------------------

struct NumberRow {
  const char* name;
  std::string text;
  double value;
};

void PrintTo(const NumberRow& row, std::ostream* os) { *os << row.name << ": " << Visible(row.text); }

class ParseLeadingNumberReads : public ::testing::TestWithParam<NumberRow> {};

TEST_P(ParseLeadingNumberReads, Value) {
  // No row expects this value. Many rows expect 0, so starting from 0 would let their comparison
  // pass even if the call threw and assigned nothing.
  double value = -12345.0;
  EXPECT_NO_THROW(value = ParseLeadingNumber(GetParam().text));
  // The comparison is exact, because some rows turn on the last bit, such as 2.5000000000000004
  // against 2.5. Zero and negative zero compare equal, so the sign of a zero result is not
  // checked.
  EXPECT_EQ(value, GetParam().value);
}

// Generic, so it serves every row type that has a name member.
auto RowName = [](const auto& info) { return std::string(info.param.name); };

// Reading stops at the first character that cannot continue the number and keeps what came before:
// "1.5.3" gives 1.5. Blanks, tabs, line feeds and carriage returns between digits are passed over,
// so " 1 2" is 12. D works like E: "2D-1" is 2 times 10 to the -1, or 0.2. Range is judged on the
// whole value, not on the exponent alone: "0.001E310" is 1E307 and fits. A value that is too small
// becomes 0 without an error.
const std::vector<NumberRow> Decimals = {
    {"EmptyText", "", 0},
    {"LeadingZero", "08", 8},
    {"StopsAtColon", "8:", 8},
    {"StopsAtLetters", "12abc", 12},
    {"StopsAtComma", "1,000", 1},
    {"HexPrefixOfOtherLanguages", "0x10", 0},
    {"Fraction", "3.5", 3.5},
    {"SmallExponentLetter", "1e3", 1000},
    {"DExponent", "2D-1", 0.2},
    {"SmallDExponent", "2d-1", 0.2},
    {"PlusSign", "+7", 7},
    {"LeadingBlanksTabsLineFeeds", " \t\n \n42", 42},
    {"BlanksAmongDigits", " 1 2", 12},
    {"BlanksAmongThreeDigits", " 1 2 3", 123},
    {"BlankAfterSign", "- 5", -5},
    {"TabCarriageReturnLineFeedAmongDigits", "1\t2\r3\n4", 1234},
    {"BlanksAroundPoint", "1 . 5", 1.5},
    {"BlanksAroundExponentLetter", "1 E -2", 0.01},
    {"PointFirst", ".5", 0.5},
    {"NegativePointFirst", "-.5", -0.5},
    {"PointLast", "5.", 5},
    {"SecondPointEnds", "1.5.3", 1.5},
    {"MinusWithoutLetterEnds", "5-3", 5},
    {"PlusWithoutLetterEnds", "5+3", 5},
    {"LetterWithoutDigits", "1E", 1},
    {"LetterAndPlusWithoutDigits", "1E+", 1},
    {"DLetterAndMinusWithoutDigits", "7D-", 7},
    {"LoneMinus", "-", 0},
    {"LonePoint", ".", 0},
    {"ExponentWithoutMantissa", "E5", 0},
    {"PointAndExponentWithoutDigits", "-.E5", 0},
    {"Letters", "abc", 0},
    {"ZeroMantissaHugeExponent", "0E400", 0},
    {"ExponentScalesFraction", "0.001E310", 1e307},
    {"TooSmallGivesZero", "1E-400", 0},
    {"Subnormal", "4.9E-324", SmallestSubnormal},
    {"LargerSubnormal", "2.5E-320", 2.5e-320},
    {"JustAboveHalfSmallestSubnormal", "2.4703282292062328E-324", SmallestSubnormal},
    {"JustBelowHalfSmallestSubnormal", "2.4703282292062327E-324", 0},
    {"LargestDouble", "1.7976931348623157E308", Largest},
    {"RoundsDownToLargestDouble", "1.7976931348623158E308", Largest},
    {"NegativeLargestDouble", "-1.7976931348623158E308", -Largest},
};
INSTANTIATE_TEST_SUITE_P(Decimal, ParseLeadingNumberReads, ::testing::ValuesIn(Decimals), RowName);

// Only 18 significant digits take part. 4611686018427394560 lies exactly
// halfway between two doubles and goes to the even one, ...4048; the 19th digit
// 9 would push the full value up to ...5072, so that result shows the digit was
// used. The same holds for 36893488147419238400 with two digits dropped, and
// for 9007199254740993, halfway between 2^53 and 2^53 + 2.
const std::vector<NumberRow> SignificantDigits = {
    {"NineteenthDigitBeforePointOnlyScales", "4611686018427394569", 4611686018427394048.0},
    {"LeadingZerosNotSignificant", "00004611686018427394569", 4611686018427394048.0},
    {"NineteenthDigitAfterPointIgnored", "9007199254740993.001", 9007199254740992.0},
    // 17 digits would give 2.5, which rounds to 2; the 18th lifts the value to
    // the next double, which rounds to 3 (JustAboveTwoAndHalf).
    {"EighteenthDigitUsed", "2.50000000000000023", 2.5000000000000004},
    {"TwentiethDigitBeforePointOnlyScales", "36893488147419238499", 36893488147419234304.0},
    {"LeadingZerosAfterPointNotSignificant", "0.000000000000000000000000000000000000001", 1e-39},
};
INSTANTIATE_TEST_SUITE_P(Digits, ParseLeadingNumberReads, ::testing::ValuesIn(SignificantDigits), RowName);

// At most 255 characters are examined, counted after the skipped leading
// blanks; ignored blanks inside the number count.
const std::vector<NumberRow> ExaminationLimit = {
    {"AllOf255Examined", std::string(253, '0') + "12", 12},
    {"CharacterAfter255Ignored", std::string(254, '0') + "12", 1},
    {"SkippedLeadingBlanksNotCounted", "   " + std::string(253, '0') + "12", 12},
    {"IgnoredBlanksCounted", "1" + std::string(253, ' ') + "23", 12},
    {"SuffixBeyondLimitNotExamined", std::string(253, '0') + "5.%", 5},
    {"RadixDigitsUpToLimit", "&H" + std::string(251, '0') + "1F", 31},
    {"RadixDigitAfterLimitIgnored", "&H" + std::string(252, '0') + "1F", 1},
};
INSTANTIATE_TEST_SUITE_P(Limit, ParseLeadingNumberReads, ::testing::ValuesIn(ExaminationLimit), RowName);

// Without a suffix, a value up to FFFF is taken as a signed 16-bit number, so &HFFFF is 65535 -
// 65536 = -1; a longer one is taken as signed 32-bit, so &H10000 is 65536. An & right after the
// digits turns off the 16-bit step. A minus after the prefix acts on the full value: &H-FFFF is
// -65535, where negating the 16-bit result would give 1. Unlike in decimals, a blank ends the
// number.
const std::vector<NumberRow> Radix = {
    {"SmallHex", "&h1f", 31},
    {"AmpersandAlone", "&", 0},
    {"HexWithoutDigits", "&H", 0},
    {"HexWithoutHexDigits", "&Hxyz", 0},
    {"NotOctalDigit", "&9", 0},
    {"OctalPrefixNotOctalDigit", "&O8", 0},
    {"StopsAtNonDigit", "&H1G", 1},
    {"AllOnes16Bits", "&HFFFF", -1},
    {"Lowest16Bits", "&H8000", -32768},
    {"Highest16Bits", "&H7FFF", 32767},
    {"Beyond16Bits", "&H10000", 65536},
    {"AllOnes32Bits", "&HFFFFFFFF", -1},
    {"AmpersandAfterKeeps32Bits", "&HFFFF&", 65535},
    {"BlankBeforeAmpersandReads16Bits", "&HFFFF &", -1},
    {"Octal", "&O17", 15},
    {"SmallOctal", "&o17", 15},
    {"OctalWithoutLetter", "&17", 15},
    {"OctalAllOnes16Bits", "&O177777", -1},
    {"BlankAfterPrefixEnds", "&H 1", 0},
    {"BlankAmongDigitsEnds", "&H1 0", 1},
    {"SignBeforeAmpersandIsDecimal", "-&H10", 0},
    {"MinusAfterPrefix", "&H-1", -1},
    {"PlusAfterPrefix", "&H+10", 16},
    {"MinusOctal", "&O-17", -15},
    {"MinusBeyond16Bits", "&H-FFFF", -65535},
    {"MinusOf8000", "&H-8000", -32768},
    {"LeadingBlanksSkipped", " \t&H10", 16},
};
INSTANTIATE_TEST_SUITE_P(Radix, ParseLeadingNumberReads, ::testing::ValuesIn(Radix), RowName);

// Here % accepts whole numbers that fit 16 bits and & those that fit 32 bits, while # and ! also
// accept fractions. In a decimal the suffix may follow blanks. A text without digits gives 0
// before any suffix matters, so ".%" raises nothing.
const std::vector<NumberRow> AcceptedSuffixes = {
    {"PercentOnWhole", "12%", 12},
    {"PercentAfterBlanks", "12 %", 12},
    {"PercentLowest", "-32768%", -32768},
    {"PercentHighest", "32767%", 32767},
    {"PercentThenMore", "12%3", 12},
    {"AmpersandOnWhole", "12&", 12},
    {"AmpersandLowest", "-2147483648&", -2147483648.0},
    {"AmpersandHighest", "2147483647&", 2147483647.0},
    {"HashOnFraction", "1.5#", 1.5},
    {"BangOnFraction", "1.5!", 1.5},
    {"HashOnExponent", "1E2#", 100},
    {"PercentOnRadix", "&H7FFF%", 32767},
    {"AmpersandOnRadix", "&H12&", 18},
    {"AmpersandOnHighestRadix", "&H7FFFFFFF&", 2147483647.0},
    {"AmpersandOnLowestRadix", "&H-80000000&", -2147483648.0},
    {"NoDigitsWhateverFollows", ".%", 0},
    // A radix number takes its suffix only right after its digits.
    {"BlankBeforeRadixSuffixEnds", "&H10000 %", 65536},
};
INSTANTIATE_TEST_SUITE_P(Suffix, ParseLeadingNumberReads, ::testing::ValuesIn(AcceptedSuffixes), RowName);

struct FailureRow {
  const char* name;
  std::string text;
  int code;
};

void PrintTo(const FailureRow& row, std::ostream* os) {
  *os << row.name << ": " << Visible(row.text) << " raises " << row.code;
}

class ParseLeadingNumberRaises : public ::testing::TestWithParam<FailureRow> {};

// The text is parsed twice: the first check only proves the exception's type, the second obtains
// its code.
TEST_P(ParseLeadingNumberRaises, Error) {
  EXPECT_THROW(ParseLeadingNumber(GetParam().text), RunTimeError);
  EXPECT_EQ(CodeRaisedBy([this] { ParseLeadingNumber(GetParam().text); }), GetParam().code);
}

// 1.7976931348623159E308 lies past the halfway point above the largest double and must raise,
// while the same number ending in 8 is read as that largest double. The last row has an exponent
// too big for a 32-bit integer, which must still end as Overflow and not wrap to a small exponent.
const std::vector<FailureRow> Overflows = {
    {"HugeExponent", "1E400", Overflow},
    {"NegativeHugeExponent", "-1E400", Overflow},
    {"JustPastExponentRange", "1E309", Overflow},
    {"PastRoundingBoundary", "1.7976931348623159E308", Overflow},
    {"NegativePastRoundingBoundary", "-1.7976931348623159E308", Overflow},
    {"MantissaScalesPastRange", "1000E306", Overflow},
    {"ExponentBeyondAnyInteger", "1E99999999999", Overflow},
};
INSTANTIATE_TEST_SUITE_P(Overflow, ParseLeadingNumberRaises, ::testing::ValuesIn(Overflows), RowName);

// A point or an exponent rules out % and & even when the value is whole: "5.0%" and "1E2%" both
// raise. A number outside the suffix's range is a TypeMismatch, not an Overflow, although "40000"
// without a suffix reads normally. With &, hexadecimal digits count at their full value, so
// &HFFFFFFFF& is refused while &HFFFFFFFF alone is -1.
const std::vector<FailureRow> Mismatches = {
    {"PercentOnFraction", "1.5%", TypeMismatch},
    {"PercentOnWholeWithPoint", "5.0%", TypeMismatch},
    {"PercentOnTrailingPoint", "5.%", TypeMismatch},
    {"PercentOnExponent", "1E2%", TypeMismatch},
    {"PercentBeyond16Bits", "40000%", TypeMismatch},
    {"PercentJustAbove", "32768%", TypeMismatch},
    {"PercentJustBelow", "-32769%", TypeMismatch},
    {"PercentAfterBlanks", "1.5 %", TypeMismatch},
    {"AmpersandOnFraction", "1.5&", TypeMismatch},
    {"AmpersandOnExponent", "1E2&", TypeMismatch},
    {"AmpersandJustAbove", "2147483648&", TypeMismatch},
    {"AmpersandJustBelow", "-2147483649&", TypeMismatch},
    {"PercentOnRadixBeyond16Bits", "&H10000%", TypeMismatch},
    {"PercentOnNegativeRadixBeyond16Bits", "&H-FFFF%", TypeMismatch},
    {"AmpersandOnRadixBeyond31Bits", "&H80000000&", TypeMismatch},
    {"AmpersandOnRadixAllOnes", "&HFFFFFFFF&", TypeMismatch},
};
INSTANTIATE_TEST_SUITE_P(TypeMismatch, ParseLeadingNumberRaises, ::testing::ValuesIn(Mismatches), RowName);

// --- Rounding --------------------------------------------------------------

struct RoundingRow {
  const char* name;
  double value;
  std::int16_t rounded;
};

// Seventeen digits tell any two doubles apart; at the stream's default of six, 0.49999999999999994
// would be shown as 0.5.
void PrintTo(const RoundingRow& row, std::ostream* os) {
  *os << row.name << ": " << std::setprecision(17) << row.value << " -> " << row.rounded;
}

class RoundToIntegerGives : public ::testing::TestWithParam<RoundingRow> {};

TEST_P(RoundToIntegerGives, Integer) {
  // No row expects this value, so a call that throws cannot pass the comparison by chance.
  std::int16_t rounded = 12345;
  EXPECT_NO_THROW(rounded = RoundToInteger(GetParam().value));
  EXPECT_EQ(rounded, GetParam().rounded);
}

// Halves go to the even neighbour, on both sides of zero. The range therefore has to be judged
// after rounding: -32768.5 lies between -32769 and -32768, goes to the even -32768 and still fits.
const std::vector<RoundingRow> Roundings = {
    {"HalfToZero", 0.5, 0},
    {"OneAndHalfToTwo", 1.5, 2},
    {"TwoAndHalfToTwo", 2.5, 2},
    {"ThreeAndHalfToFour", 3.5, 4},
    {"MinusHalfToZero", -0.5, 0},
    {"MinusOneAndHalfToMinusTwo", -1.5, -2},
    {"MinusTwoAndHalfToMinusTwo", -2.5, -2},
    // Adding a half and cutting would give 1 here.
    {"JustBelowHalf", 0.49999999999999994, 0},
    {"JustAboveTwoAndHalf", 2.5000000000000004, 3},
    {"NoTruncationFirst", 7.9, 8},
    {"NegativeNoTruncationFirst", -7.9, -8},
    {"JustBelowTop", 32767.4, 32767},
    {"ClosestBelowTopHalf", std::nextafter(32767.5, 0.0), 32767},
    {"BottomHalfToEven", -32768.5, -32768},
    {"Bottom", -32768.0, -32768},
};
INSTANTIATE_TEST_SUITE_P(Values, RoundToIntegerGives, ::testing::ValuesIn(Roundings), RowName);

class RoundToIntegerOverflows : public ::testing::TestWithParam<double> {};

TEST_P(RoundToIntegerOverflows, Overflow) {
  EXPECT_THROW(RoundToInteger(GetParam()), RunTimeError);
  EXPECT_EQ(CodeRaisedBy([this] { RoundToInteger(GetParam()); }), Overflow);
}

// 32767.5 is refused because its even neighbour is 32768. The nextafter value is the first double
// below -32768.5, no longer a tie, so it rounds to -32769. 65535.0 must raise and not wrap to -1.
INSTANTIATE_TEST_SUITE_P(Values, RoundToIntegerOverflows,
                         ::testing::Values(32767.5, -32768.6, std::nextafter(-32768.5, -1e9), 40000.0, 65535.0,
                                           1e300, -1e300, Largest, -Largest));

// The operator's count goes through both steps; 40000 is read, then refused.
TEST(NumberFromText, FortyThousandReadsThenOverflows) {
  const double value = ParseLeadingNumber("40000");
  EXPECT_EQ(value, 40000);
  EXPECT_EQ(CodeRaisedBy([value] { RoundToInteger(value); }), Overflow);
  // The text is already -1 when it leaves ParseLeadingNumber, so it passes the rounding step that
  // refuses the number 65535.
  EXPECT_EQ(RoundToInteger(ParseLeadingNumber("&HFFFF")), -1);
  EXPECT_EQ(RoundToInteger(ParseLeadingNumber(" 2 0 0 ")), 200);
}

// --- What the overflow report names -----------------------------------------

// The subject of the line on standard error for an Overflow: the word that
// overflowed, as it was read; a plain run of digits by its value. Numbers
// read before it, kept by the general conversion, are not named.
struct OverflowNameRow {
  const char* name;
  // These are views and own no text. String literals live as long as the program; a view of a
  // temporary std::string would dangle by the time the test runs.
  std::vector<std::string_view> readBefore;  // read and rounded first, in range
  std::string_view word;                     // read and rounded: overflows
  std::string_view named;                    // the subject the line gives
};

void PrintTo(const OverflowNameRow& row, std::ostream* os) { *os << row.name; }

class OverflowReportNames : public ::testing::TestWithParam<OverflowNameRow> {};

TEST_P(OverflowReportNames, TheWordThatOverflowed) {
  const OverflowNameRow& row = GetParam();
  // Leaves behind whatever the general conversion keeps from the earlier words, so that a report
  // naming one of them would show up. This runs outside the try block, so these words must stay in
  // range, as 2.5 and &H10 do.
  for (const std::string_view earlier : row.readBefore) RoundToInteger(ParseLeadingNumber(earlier));
  std::string line;
  try {
    RoundToInteger(ParseLeadingNumber(row.word));
  } catch (const RunTimeError& error) {
    ASSERT_EQ(error.code, Overflow);
    // Copied into a string within the statement, so that nothing refers to the result of
    // StandardErrorLine afterwards.
    line = std::string(StandardErrorLine(error.code).View());
  }
  // If nothing was raised, line is still empty and this check fails, so a missing overflow is
  // caught too. Only the end of the line is compared, for example ": 1E5: number out of range" and
  // a line feed.
  EXPECT_TRUE(line.ends_with(": " + std::string(row.named) + ": number out of range\n")) << line;
}

// The first row tells the two ways of naming apart: 1E5 must appear as read, not as 100000. The
// last has the same word as the second but follows two general conversions, and neither of those
// may be named.
const OverflowNameRow OverflowNames[] = {
    {"GeneralConversionNamesTheWordAsRead", {}, "1E5", "1E5"},
    {"PlainDigitsNamedByTheirValue", {}, "40000", "40000"},
    {"PlainDigitsAfterAGeneralConversion", {"2.5", "&H10"}, "40000", "40000"},
};
INSTANTIATE_TEST_SUITE_P(Rows, OverflowReportNames, ::testing::ValuesIn(OverflowNames), RowName);

}  // namespace
