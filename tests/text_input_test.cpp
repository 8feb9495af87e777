// Texts and their store, the string operations, and the line reader on real
// files read through small and default buffers.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/library.h"
#include "tests/program_runner.h"
#include "tests/raised_code.h"
#include "tests/library_test.h"

using namespace std::string_literals;

namespace {

constexpr std::int16_t In = 1;


std::string Bytes(const Text& text) { return std::string(text.view()); }

// n letters, a to z over and over, starting at a letter chosen by seed: no
// byte the line reader treats specially, and a shifted or lost byte shows.
std::string Letters(std::size_t n, int seed = 0) {
  std::string letters(n, ' ');
  for (std::size_t k = 0; k < n; ++k) letters[k] = static_cast<char>('a' + (seed + k) % 26);
  return letters;
}

// n bytes of every value 0 to 255 in an order chosen by seed.
std::string AnyBytes(std::size_t n, int seed) {
  std::string bytes(n, '\0');
  for (std::size_t k = 0; k < n; ++k) bytes[k] = static_cast<char>((seed * 37 + k * 11) % 256);
  return bytes;
}

// ---- FindText, Substring, TextEquals --------------------------------------

TEST(FindText, FirstOccurrenceOrZero) {
  struct Row {
    std::string text;
    std::string pattern;
    std::int16_t position;
  };
  const Row rows[] = {
      {"", "", 0},
      {"", "a", 0},
      {"abc", "", 1},
      {"ab", "abc", 0},
      {"abc", "abc", 1},
      {"abc", "c", 3},
      {"abcabc", "bc", 2},
      {"abc", "abd", 0},
      // A failed try moves on by one byte, so overlapping occurrences are found.
      {"aaab", "aab", 2},
      {"abababc", "ababc", 3},
      {"aabaabaaab", "aaab", 7},
      // Bytes are compared as they are: case matters, NUL and high bytes are ordinary.
      {"JOE SMITH Logged on at 12:00", "logged on at", 0},
      {"X Logged on at, then logged on at", "logged on at", 22},
      {"a\0b"s, "\0b"s, 2},
      {"\xe9t\xe9", "t\xe9", 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("text \"" + row.text + "\", pattern \"" + row.pattern + "\"");
    EXPECT_EQ(FindText(row.text, row.pattern), row.position);
  }
}

TEST(Substring, AtMostCountBytesFromStart) {
  struct Row {
    std::string text;
    std::int16_t start;
    std::int16_t count;
    std::string part;
  };
  const Row rows[] = {
      {"abc", 1, 0, ""},     {"abc", 4, 1, ""},  {"abc", 2, 100, "bc"}, {"", 1, 5, ""},
      {"abc", 1, 3, "abc"},  {"abc", 2, 1, "b"}, {"abc", 3, 1, "c"},    {"abc", 32767, 32767, ""},
      {"a\0b"s, 2, 2, "\0b"s},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("\"" + row.text + "\" from " + std::to_string(row.start) + " count " + std::to_string(row.count));
    const Text text(row.text);
    EXPECT_EQ(Bytes(Substring(text, row.start, row.count)), row.part);
    EXPECT_EQ(SubstringView(row.text, row.start, row.count), row.part);
    EXPECT_EQ(Bytes(text), row.text);
  }
}

TEST(Substring, StartBelowOneOrNegativeCountIsIllegal) {
  struct Row {
    std::int16_t start;
    std::int16_t count;
  };
  // The check comes before the empty results of a zero count and of a start past the end.
  const Row rows[] = {{0, 1}, {-1, 1}, {1, -1}, {0, 0}, {10, -1}, {-32768, 0}};
  const Text text("abc");
  for (const Row& row : rows) {
    SCOPED_TRACE("start " + std::to_string(row.start) + " count " + std::to_string(row.count));
    EXPECT_EQ(CodeRaisedBy([&] { Substring(text, row.start, row.count); }), IllegalFunctionCall);
    EXPECT_EQ(CodeRaisedBy([&] { SubstringView("abc", row.start, row.count); }), IllegalFunctionCall);
  }
}

TEST(TextEquals, SameLengthAndSameBytes) {
  struct Row {
    std::string a;
    std::string b;
    bool equal;
  };
  const Row rows[] = {
      {"a", "a ", false}, {"", "", true},     {"abc", "abc", true}, {"abc", "abd", false},
      {"abc", "ABC", false}, {"ab", "abc", false}, {"a\0"s, "a", false}, {"\xff", "\xff", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("\"" + row.a + "\" and \"" + row.b + "\"");
    EXPECT_EQ(TextEquals(row.a, row.b), row.equal);
    EXPECT_EQ(TextEquals(row.b, row.a), row.equal);
  }
}

// ---- Texts as values ------------------------------------------------------

TEST(TextValue, CopiesNeverShareBytes) {
  Text original("abc");
  const Text copy(original);
  Append(original, "def");
  EXPECT_EQ(Bytes(copy), "abc");
  EXPECT_EQ(Bytes(original), "abcdef");

  Text assigned("old");
  assigned = original;
  original = Text("xyz");
  EXPECT_EQ(Bytes(assigned), "abcdef");
  EXPECT_EQ(Bytes(original), "xyz");

  const Text part = Substring(assigned, 2, 3);
  Append(assigned, "g");
  EXPECT_EQ(Bytes(part), "bcd");
  EXPECT_EQ(Bytes(assigned), "abcdefg");

  const Text empty;
  Text fromEmpty(empty);
  Append(fromEmpty, "q");
  EXPECT_TRUE(empty.empty());
  EXPECT_EQ(Bytes(fromEmpty), "q");
}

TEST(TextValue, MoveAndSelfAssignmentKeepTheBytes) {
  Text source("abc");
  Text moved(std::move(source));
  EXPECT_EQ(Bytes(moved), "abc");

  Text target("old");
  target = std::move(moved);
  EXPECT_EQ(Bytes(target), "abc");

  Text& same = target;
  target = same;
  EXPECT_EQ(Bytes(target), "abc");
  target = std::move(same);
  EXPECT_EQ(Bytes(target), "abc");

  // A moved text still owns its bytes in the store: a copy made later is right.
  const Text later(target);
  EXPECT_EQ(Bytes(later), "abc");
}

TEST(TextValue, AssignReplacesTheBytesAndLeavesCopiesAlone) {
  Text time("08:20");
  const Text copy(time);
  const std::string_view rows[] = {"09:31", "7:5", "", "12:00"};
  for (const std::string_view bytes : rows) {
    time.Assign(bytes);
    EXPECT_EQ(Bytes(time), bytes);
    EXPECT_EQ(Bytes(copy), "08:20");
  }
  EXPECT_EQ(CodeRaisedBy([&] { time.Assign(std::string(MaxTextLength + 1, 'x')); }), IllegalFunctionCall);
}

TEST(TextValue, LengthLimitInTheRunStore) {
  Text full(std::string(MaxTextLength, 'x'));
  EXPECT_EQ(full.size(), MaxTextLength);
  EXPECT_EQ(CodeRaisedBy([&] { Append(full, "y"); }), IllegalFunctionCall);
  EXPECT_EQ(full.size(), MaxTextLength);
  EXPECT_EQ(CodeRaisedBy([] { Text(std::string(MaxTextLength + 1, 'x')); }), IllegalFunctionCall);
}

// ---- The store at its limits ----------------------------------------------

// The run's texts live in a store of 1024 bytes for the test.
class SmallStoreTest : public ::testing::Test {
 protected:
  static constexpr std::size_t Capacity = 1024;
  void SetUp() override { UseTextStore(&small_); }
  void TearDown() override { UseTextStore(nullptr); }

  TextStore small_{Capacity};
};

TEST_F(SmallStoreTest, OutOfStringSpaceWhenLiveTextsExceedTheStore) {
  EXPECT_EQ(CodeRaisedBy([] { Text(std::string(Capacity + 1, 'x')); }), OutOfStringSpace);
  {
    const Text held(AnyBytes(600, 1));
    EXPECT_EQ(CodeRaisedBy([] { Text(AnyBytes(600, 2)); }), OutOfStringSpace);
    EXPECT_EQ(CodeRaisedBy([&] { Text copy(held); }), OutOfStringSpace);
    EXPECT_EQ(CodeRaisedBy([&] { Substring(held, 1, 600); }), OutOfStringSpace);
    EXPECT_EQ(Bytes(held), AnyBytes(600, 1));
  }
  // Once the held text is dropped its room is there again.
  const Text after(AnyBytes(600, 2));
  EXPECT_EQ(Bytes(after), AnyBytes(600, 2));
}

TEST_F(SmallStoreTest, ShortLivedTextsNeverRunOut) {
  // Hundreds of times the store's size in all; at most a few hundred bytes alive at once.
  const Text longLived(AnyBytes(100, 99));
  Text replaced;
  for (int i = 0; i < 2000; ++i) {
    const Text line(AnyBytes(200, i));
    const Text field = Substring(line, 11, 100);
    replaced = Text(AnyBytes(150, i + 1));
    ASSERT_EQ(Bytes(field), AnyBytes(200, i).substr(10, 100)) << "round " << i;
    ASSERT_EQ(Bytes(replaced), AnyBytes(150, i + 1)) << "round " << i;
  }
  EXPECT_EQ(Bytes(longLived), AnyBytes(100, 99));
}

TEST_F(SmallStoreTest, CompactionKeepsLiveTextsIntact) {
  // Fill the store with small texts, then drop every other one: the room is
  // there in all, but only in gaps too small for the text asked for next.
  std::vector<Text> texts;
  while (CodeRaisedBy([&] {
           Text next(AnyBytes(20, static_cast<int>(texts.size())));
           texts.push_back(std::move(next));
         }) == 0) {
  }
  ASSERT_GE(texts.size(), 10u);
  for (std::size_t i = 0; i < texts.size(); i += 2) texts[i] = Text();

  const Text large(AnyBytes(Capacity / 3, 1000));
  EXPECT_EQ(Bytes(large), AnyBytes(Capacity / 3, 1000));
  std::size_t live = large.size();
  for (std::size_t i = 1; i < texts.size(); i += 2) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Bytes(texts[i]), AnyBytes(20, static_cast<int>(i)));
    live += texts[i].size();
  }
  EXPECT_EQ(small_.BytesInUse(), live);
}

// The text `source` sits above a dropped text, and the top of the store has
// too little room for another text of its size: making one compacts the store
// and moves `source` down, and the new text's room then covers part of the
// place where `source` was before.
TEST_F(SmallStoreTest, NewTextsFromATextThatCompactionMoves) {
  const std::string sourceBytes = AnyBytes(450, 7);
  struct Row {
    const char* name;
    std::function<std::string(Text&)> make;  // makes a new text from source; its bytes
    std::string expected;
  };
  const Row rows[] = {
      {"copy", [](Text& source) { return Bytes(Text(source)); }, sourceBytes},
      {"assignment",
       [](Text& source) {
         Text target;
         target = source;
         return Bytes(target);
       },
       sourceBytes},
      {"substring", [](Text& source) { return Bytes(Substring(source, 2, 448)); }, sourceBytes.substr(1, 448)},
      {"append",
       [](Text& source) {
         Append(source, AnyBytes(10, 8));
         return Bytes(source);
       },
       sourceBytes + AnyBytes(10, 8)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::optional<Text> hole(std::in_place, AnyBytes(200, 6));
    Text source(sourceBytes);
    hole.reset();
    EXPECT_EQ(row.make(source), row.expected);
  }
}

TEST_F(SmallStoreTest, AppendPastTheLengthLimitIsIllegalBeforeRoomIsSought) {
  Text text("abc");
  // 32768 bytes: refused for its length although the store could never hold it.
  EXPECT_EQ(CodeRaisedBy([&] { Append(text, std::string(MaxTextLength - 2, 'x')); }), IllegalFunctionCall);
  EXPECT_EQ(CodeRaisedBy([] { Text(std::string(MaxTextLength + 1, 'x')); }), IllegalFunctionCall);
  // 32767 bytes: the length is allowed, the room is not there.
  EXPECT_EQ(CodeRaisedBy([&] { Append(text, std::string(MaxTextLength - 3, 'x')); }), OutOfStringSpace);
  EXPECT_EQ(Bytes(text), "abc");
}

// ---- The line reader ------------------------------------------------------

class LineReaderTest : public LibraryTest {
 protected:
  // Opens a file holding these bytes on channel In for reading.
  void OpenInput(const std::string& bytes, std::int16_t recordLength = DefaultRecordLength) {
    dir_.Write("in.txt", bytes);
    OpenChannel("in.txt", In, recordLength, SequentialInput);
  }
};

struct LineRow {
  const char* name;
  std::string bytes;           // the file
  std::int16_t recordLength;   // bytes per system read; DefaultRecordLength for the default buffer
  std::vector<std::string> lines;
  int afterLast;               // the error of the ReadLine after the last line
};

void PrintTo(const LineRow& row, std::ostream* out) { *out << row.name; }

const LineRow LineRows[] = {
    {"crlf_then_partial_line", "abc\r\ndef", DefaultRecordLength, {"abc", "def"}, InputPastEndOfFile},
    {"empty_file", "", DefaultRecordLength, {}, InputPastEndOfFile},
    {"crlf_at_end_gives_no_extra_line", "abc\r\n", DefaultRecordLength, {"abc"}, InputPastEndOfFile},
    {"final_empty_line", "abc\r\n\r\n", DefaultRecordLength, {"abc", ""}, InputPastEndOfFile},
    {"only_line_ends", "\r\n\r\n", DefaultRecordLength, {"", ""}, InputPastEndOfFile},
    {"ctrl_z_ends_data", "ab" "\x1a" "cd\r\n", DefaultRecordLength, {"ab"}, InputPastEndOfFile},
    {"ctrl_z_first", "\x1a" "abc\r\n", DefaultRecordLength, {}, InputPastEndOfFile},
    {"ctrl_z_after_cr", "ab\r" "\x1a" "\ncd", DefaultRecordLength, {"ab"}, InputPastEndOfFile},
    {"bare_cr_ends_a_line", "a\r\r\nb", DefaultRecordLength, {"a", "", "b"}, InputPastEndOfFile},
    {"cr_at_end_of_file", "abc\r", DefaultRecordLength, {"abc"}, InputPastEndOfFile},
    {"cr_after_lf_is_data", "a\n\rb\r\n", DefaultRecordLength, {"a\n\rb"}, InputPastEndOfFile},
    {"lf_after_stored_cr_is_data", "a\n\r\nb\r\nc", DefaultRecordLength, {"a\n\r\nb", "c"}, InputPastEndOfFile},
    {"second_cr_after_lf_run_ends_line", "a\n\n\r\rb", DefaultRecordLength, {"a\n\n\r", "b"}, InputPastEndOfFile},
    {"lf_only_line_ends", "a\nb\n", DefaultRecordLength, {"a\nb\n"}, InputPastEndOfFile},
    {"nul_dropped", "a\0b\r\n"s, DefaultRecordLength, {"ab"}, InputPastEndOfFile},
    {"nul_only_line", "\0\0\r\nx"s, DefaultRecordLength, {"", "x"}, InputPastEndOfFile},
    {"line_of_300_bytes", Letters(300) + "\r\n", DefaultRecordLength, {Letters(300)}, InputPastEndOfFile},
    // Lines around the size of the 255-byte work area in which a line is collected.
    {"lines_around_work_area_size", Letters(254) + "\r\n" + Letters(255, 1) + "\r\n" + Letters(256, 2) + "\r",
     DefaultRecordLength, {Letters(254), Letters(255, 1), Letters(256, 2)}, InputPastEndOfFile},
    // Other control bytes and bytes from 128 up are data, also where a word of
    // eight bytes holds both them and a byte that decides.
    {"other_control_and_high_bytes_are_data",
     "abcdefg\t" "\x1f" " \x80\xff\x01" "xyz" "\x1b" "\x7f\r\n" "\xfe\x9f" "abcdef\0" "ghij\r\n"s, DefaultRecordLength,
     {"abcdefg\t" "\x1f" " \x80\xff\x01" "xyz" "\x1b" "\x7f", "\xfe\x9f" "abcdefghij"}, InputPastEndOfFile},
    {"special_byte_late_in_a_long_line", Letters(100) + "\x01" + Letters(50) + "\n\r" + Letters(20) + "\r\n",
     DefaultRecordLength, {Letters(100) + "\x01" + Letters(50) + "\n\r" + Letters(20)}, InputPastEndOfFile},
    // Small buffers put the interesting bytes on block edges.
    {"cr_and_lf_in_two_blocks", "abc\r" "\ndef\r\n", 4, {"abc", "def"}, InputPastEndOfFile},
    {"cr_and_lf_in_two_512_byte_blocks", Letters(511) + "\r" + "\nxyz", 512, {Letters(511), "xyz"},
     InputPastEndOfFile},
    {"cr_ends_block_other_byte_starts_next", "abc\r" "d\r\n", 4, {"abc", "d"}, InputPastEndOfFile},
    {"lf_run_across_block_edge", "ab\n\n" "\n\rc\r" "\n", 4, {"ab\n\n\n\rc"}, InputPastEndOfFile},
    {"lf_ends_block_cr_starts_next", "abc\n" "\rd\r\n", 4, {"abc\n\rd"}, InputPastEndOfFile},
    {"ctrl_z_at_block_start_mid_line", "abcd" "\x1a" "ef\r\n", 4, {"abcd"}, InputPastEndOfFile},
    {"ctrl_z_at_block_start_after_line", "ab\r\n" "\x1a" "cd", 4, {"ab"}, InputPastEndOfFile},
    {"nul_at_block_edges", "abc\0"s "\0de\r"s "\n", 4, {"abcde"}, InputPastEndOfFile},
    {"long_line_over_many_blocks", Letters(600, 3) + "\r\nz", 7, {Letters(600, 3), "z"}, InputPastEndOfFile},
    {"one_byte_blocks", "a\r\n\nb\r\r\n", 1, {"a", "\nb", ""}, InputPastEndOfFile},
};

// Each row is read four ways: asking AtEnd (twice) before every line or
// reading alone, since AtEnd's look ahead fills the buffer on its own; and
// taking the lines as texts (ReadLine) or as views (ReadLineView), which come
// out the same whether a line lies whole in the buffer or is collected across
// its blocks.
class LineReaderRows : public LineReaderTest,
                       public ::testing::WithParamInterface<std::tuple<LineRow, bool, bool>> {};

TEST_P(LineReaderRows, GivesTheLinesThenFails) {
  const auto& [row, askAtEnd, asViews] = GetParam();
  const auto readLine = [views = asViews] { return views ? std::string(ReadLineView(In)) : Bytes(ReadLine(In)); };
  OpenInput(row.bytes, row.recordLength);
  for (std::size_t i = 0; i < row.lines.size(); ++i) {
    SCOPED_TRACE("line " + std::to_string(i + 1));
    if (askAtEnd) {
      ASSERT_FALSE(AtEnd(In));
      ASSERT_FALSE(AtEnd(In));
    }
    EXPECT_EQ(readLine(), row.lines[i]);
  }
  if (askAtEnd) {
    EXPECT_TRUE(AtEnd(In));
    EXPECT_TRUE(AtEnd(In));
  }
  EXPECT_EQ(CodeRaisedBy([&] { readLine(); }), row.afterLast);
  EXPECT_TRUE(AtEnd(In));
}

INSTANTIATE_TEST_SUITE_P(Rows, LineReaderRows,
                         ::testing::Combine(::testing::ValuesIn(LineRows), ::testing::Bool(), ::testing::Bool()),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) ? "_with_at_end" : "_read_only") +
                                  (std::get<2>(info.param) ? "_views" : "_texts");
                         });

TEST_F(LineReaderTest, ChannelChecks) {
  dir_.Write("in.txt", "abc\r\n");
  OpenChannel("out.txt", 2, DefaultRecordLength, SequentialOutput);
  OpenChannel("in.txt", 3, DefaultRecordLength, ByteAccess);
  OpenChannel("in.txt", 4, DefaultRecordLength, SequentialInput);
  CloseChannels({4});
  struct Row {
    const char* name;
    std::function<void()> action;
    int error;
  };
  const Row rows[] = {
      {"ReadLine on channel 0", [] { ReadLine(0); }, BadFileNameOrNumber},
      {"ReadLine on channel 300", [] { ReadLine(300); }, BadFileNameOrNumber},
      {"ReadLine on channel -1", [] { ReadLine(-1); }, BadFileNameOrNumber},
      {"ReadLine on an unopened channel", [] { ReadLine(7); }, BadFileNameOrNumber},
      {"ReadLine on a closed channel", [] { ReadLine(4); }, BadFileNameOrNumber},
      {"AtEnd on channel 0", [] { AtEnd(0); }, BadFileNameOrNumber},
      {"AtEnd on an unopened channel", [] { AtEnd(7); }, BadFileNameOrNumber},
      {"ReadLine on an output channel", [] { ReadLine(2); }, InputPastEndOfFile},
      {"AtEnd on an output channel", [] { AtEnd(2); }, BadFileMode},
      {"ReadLine on a ByteAccess channel", [] { ReadLine(3); }, BadFileMode},
      {"ReadLineHolding on channel 0", [] { ReadLineHolding(0, "on", "off"); }, BadFileNameOrNumber},
      {"ReadLineHolding on a closed channel", [] { ReadLineHolding(4, "on", "off"); }, BadFileNameOrNumber},
      {"ReadLineHolding on an output channel", [] { ReadLineHolding(2, "on", "off"); }, InputPastEndOfFile},
      {"ReadLineHolding on a ByteAccess channel", [] { ReadLineHolding(3, "on", "off"); }, BadFileMode},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(CodeRaisedBy(row.action), row.error);
  }
  CloseChannels({2});
  EXPECT_EQ(dir_.Read("out.txt"), "");
}

TEST_F(LineReaderTest, ViewOfALineOfMaximumLengthAndOneByteMore) {
  const std::string longest = Letters(MaxTextLength, 0);
  OpenInput(longest + "\r\n" + Letters(MaxTextLength + 1, 1) + "\r\nnext\r\n");
  EXPECT_TRUE(ReadLineView(In) == longest);
  EXPECT_EQ(CodeRaisedBy([] { ReadLineView(In); }), IllegalFunctionCall);
}

TEST_F(LineReaderTest, LineOfMaximumLengthWhileThePreviousOneIsHeld) {
  const std::string first = Letters(MaxTextLength, 0);
  const std::string second = Letters(MaxTextLength, 1);
  OpenInput(first + "\r\n" + second + "\r\n" + Letters(MaxTextLength + 1, 2) + "\r\n");
  const Text held = ReadLine(In);
  const Text next = ReadLine(In);
  EXPECT_EQ(held.size(), MaxTextLength);
  EXPECT_EQ(next.size(), MaxTextLength);
  EXPECT_TRUE(held.view() == first);
  EXPECT_TRUE(next.view() == second);
  // One byte more than a text can hold.
  EXPECT_EQ(CodeRaisedBy([] { ReadLine(In); }), IllegalFunctionCall);
  EXPECT_TRUE(held.view() == first);
}

// ---- Lines holding a mark ---------------------------------------------------
//
// ReadLineHolding(In, "on", "off") on a file, against the lines ReadLineView
// reads from the same file. Rows with a small buffer put the bytes that matter
// on block edges; rows with the default buffer go through its reading past in
// bulk, also across the edge of its 256 KiB blocks.

constexpr LineMark Marked = "on";
constexpr LineMark Kept = "off";

// Lines of 'z' with CR LF, n bytes in all, the last line cut to fit: no mark.
std::string PlainLines(std::size_t n) {
  std::string lines;
  while (lines.size() < n) lines += std::string(40, 'z') + "\r\n";
  lines.resize(n);
  if (n > 0 && lines.back() == '\r') lines.back() = 'z';
  return lines;
}

bool Holds(const std::string& line, std::string_view mark) { return line.find(mark) != std::string::npos; }

// What ReadLineHolding promises, checked against the lines of the file: it
// gives lines of the file in their order; every line holding the mark; of the
// lines holding the kept mark and not the mark, every one that no other
// follows before the next line holding the mark (or before the end), and every
// one longer than LongestLineReadPast; and no line holding neither. The lines
// are matched from the end, where each stretch before a line holding the mark
// ends with the kept line that must be given: a line that may be left out then
// never takes the place of an equal one that must not.
void ExpectGivenAsPromised(const std::vector<std::string>& lines, const std::vector<std::string>& given) {
  for (const std::string& line : given) {
    EXPECT_TRUE(Holds(line, Marked.bytes()) || Holds(line, Kept.bytes())) << "given though it holds neither: " << line;
  }
  bool keptFollows = false;  // a line holding the kept mark follows, before the next holding the mark
  std::size_t unmatched = given.size();
  for (std::size_t i = lines.size(); i-- > 0;) {
    const std::string& line = lines[i];
    const bool marked = Holds(line, Marked.bytes());
    const bool kept = !marked && Holds(line, Kept.bytes());
    const bool isGiven = unmatched > 0 && given[unmatched - 1] == line;
    if (marked || (kept && (!keptFollows || line.size() > LongestLineReadPast))) {
      ASSERT_TRUE(isGiven) << "line " << i + 1 << " of " << lines.size() << " not given: " << line.substr(0, 60);
    }
    if (isGiven && (marked || kept)) --unmatched;
    if (marked) keptFollows = false;
    if (kept) keptFollows = true;
  }
  EXPECT_EQ(unmatched, 0u) << "lines given that the file does not hold in that order";
}

struct HoldingRow {
  const char* name;
  std::string bytes;          // the file
  std::int16_t recordLength;  // bytes per system read
  std::vector<std::string> given;
};

void PrintTo(const HoldingRow& row, std::ostream* out) { *out << row.name; }

constexpr std::size_t Block = DiskBufferSize;

const HoldingRow HoldingRows[] = {
    {"empty_file", "", DefaultRecordLength, {}},
    {"neither_mark_read_past", "abc\r\ndef\r\nfo\r\n", DefaultRecordLength, {}},
    {"marked_lines_given", "a on\r\nb\r\nc on\r\n", DefaultRecordLength, {"a on", "c on"}},
    {"kept_line_before_a_marked_one", "a off\r\nb\r\nc on\r\nd\r\n", DefaultRecordLength, {"a off", "c on"}},
    {"only_the_last_kept_line_before_a_marked_one", "a off\r\nb off\r\nc\r\nd off\r\ne on\r\nf off\r\ng on\r\n",
     DefaultRecordLength, {"d off", "e on", "f off", "g on"}},
    {"equal_kept_lines_only_the_last_given", "a off\r\nx\r\na off\r\n", DefaultRecordLength, {"a off"}},
    {"last_kept_line_before_the_end", "a on\r\nb off\r\nc off\r\nd\r\n", DefaultRecordLength, {"a on", "c off"}},
    {"line_holding_both_marks_is_marked", "a off\r\nb off on\r\nc on off\r\n", DefaultRecordLength,
     {"a off", "b off on", "c on off"}},
    {"marked_line_without_line_end", "a off\r\nb on", DefaultRecordLength, {"a off", "b on"}},
    {"nul_inside_the_mark", "a o\0n\r\nb of\0f\r\n"s, DefaultRecordLength, {"a on", "b off"}},
    {"ctrl_z_ends_the_data_before_a_mark", "a off\r\nb\x1a on\r\n", DefaultRecordLength, {"a off"}},
    {"lf_and_cr_after_it_join_two_lines", "a off\n\rb on\r\nc\r\n", DefaultRecordLength, {"a off\n\rb on"}},
    {"lf_and_cr_join_before_a_kept_line", "x\n\ra off\r\nb on\r\n", DefaultRecordLength, {"x\n\ra off", "b on"}},
    {"control_bytes_between_the_mark_and_the_line_end", "a on\nx\r\nb on\x01y\r\nc on\n\rz\r\n",
     DefaultRecordLength, {"a on\nx", "b on\x01y", "c on\n\rz"}},
    {"empty_lines_before_a_marked_line", "a off\r\n\r\n\r\n\r\nb on\r\n\r\n", DefaultRecordLength,
     {"a off", "b on"}},
    {"bare_cr_ends_lines", "a off\rb off\rc on\r", DefaultRecordLength, {"b off", "c on"}},
    // Small buffers put the marks and line ends on block edges.
    {"mark_split_across_two_blocks", "xxxxxxxo" "n\r\nyoff\r\n", 8, {"xxxxxxxon", "yoff"}},
    {"cr_and_lf_in_two_blocks_before_a_marked_line", "aa off\r" "\nb on\r\n", 7, {"aa off", "b on"}},
    {"line_longer_than_the_buffer", Letters(40) + " on\r\n", 16, {Letters(40) + " on"}},
    // The default buffer: reading past in bulk within its blocks and across their edges.
    {"mark_split_across_the_edge_of_two_blocks", PlainLines(Block - 3) + "\r\no" "n\r\nx off\r\n",
     DefaultRecordLength, {"on", "x off"}},
    {"kept_line_across_the_edge_then_a_marked_one", PlainLines(Block - 3) + "\r\nab" "c off\r\nd on\r\n",
     DefaultRecordLength, {"abc off", "d on"}},
    {"cr_last_in_a_block_lf_first_in_the_next", PlainLines(Block - 8) + "\r\nx off\r" "\ny on\r\n",
     DefaultRecordLength, {"x off", "y on"}},
    {"cr_of_a_line_read_past_last_in_a_block", PlainLines(Block - 1) + "\r" "\nb on\r\n", DefaultRecordLength,
     {"b on"}},
    {"cr_of_a_marked_line_last_in_a_block", PlainLines(Block - 7) + "\r\nx on\r" "\ny off\r\n",
     DefaultRecordLength, {"x on", "y off"}},
    {"lines_without_a_mark_over_many_blocks", PlainLines(3 * Block + 100) + "\r\na off\r\nb off\r\nc on\r\n",
     DefaultRecordLength, {"b off", "c on"}},
    {"kept_line_of_the_longest_read_past",
     "a off" + Letters(LongestLineReadPast - 5) + "\r\nb off\r\nc on\r\n", DefaultRecordLength, {"b off", "c on"}},
    {"kept_line_one_byte_longer_is_given",
     "a off" + Letters(LongestLineReadPast - 4) + "\r\nb off\r\nc on\r\n", DefaultRecordLength,
     {"a off" + Letters(LongestLineReadPast - 4), "b off", "c on"}},
    {"marked_line_of_the_longest_text", Letters(MaxTextLength - 2) + "on\r\nx\r\n", DefaultRecordLength,
     {Letters(MaxTextLength - 2) + "on"}},
};

class LinesHolding : public LineReaderTest, public ::testing::WithParamInterface<HoldingRow> {};

TEST_P(LinesHolding, GivesTheLinesThatMatter) {
  const HoldingRow& row = GetParam();
  OpenInput(row.bytes, row.recordLength);
  std::vector<std::string> given;
  while (const std::optional<std::string_view> line = ReadLineHolding(In, Marked, Kept)) {
    given.emplace_back(*line);
    ASSERT_LE(given.size(), row.bytes.size()) << "no line without a byte";
  }
  EXPECT_EQ(given, row.given);
  EXPECT_FALSE(ReadLineHolding(In, Marked, Kept));
  EXPECT_TRUE(AtEnd(In));
  CloseChannels({In});

  std::vector<std::string> lines;
  OpenInput(row.bytes, row.recordLength);
  while (!AtEnd(In)) lines.emplace_back(ReadLineView(In));
  ExpectGivenAsPromised(lines, given);
}

INSTANTIATE_TEST_SUITE_P(Rows, LinesHolding, ::testing::ValuesIn(HoldingRows),
                         [](const auto& info) { return std::string(info.param.name); });

// A line too long for a text fails where the reading reaches it, whether it
// holds a mark or is read past.
TEST_F(LineReaderTest, LinePastMaxTextLengthFailsWithOrWithoutAMark) {
  for (const std::string& tooLong : {Letters(MaxTextLength + 1), Letters(MaxTextLength - 1) + "on"}) {
    for (const std::int16_t recordLength : {DefaultRecordLength, std::int16_t{512}}) {
      SCOPED_TRACE(tooLong.substr(MaxTextLength - 1) + " in blocks of " + std::to_string(recordLength));
      OpenInput("a on\r\n" + tooLong + "\r\nb on\r\n", recordLength);
      EXPECT_TRUE(ReadLineHolding(In, Marked, Kept) == "a on");
      EXPECT_EQ(CodeRaisedBy([] { ReadLineHolding(In, Marked, Kept); }), IllegalFunctionCall);
      CloseChannels({In});
    }
  }
}

// The reader with a store of 8192 bytes.
class SmallStoreLineReaderTest : public LineReaderTest {
 protected:
  void SetUp() override {
    LineReaderTest::SetUp();
    UseTextStore(&small_);
  }
  void TearDown() override {
    UseTextStore(nullptr);
    LineReaderTest::TearDown();
  }

  TextStore small_{8192};
};

TEST_F(SmallStoreLineReaderTest, LineTooLongForTheStoreRunsOutOfStringSpace) {
  // A line kept as a text needs room in the store for all of it.
  OpenInput("ok\r\n" + Letters(9000) + "\r\n");
  EXPECT_EQ(Bytes(ReadLine(In)), "ok");
  EXPECT_EQ(CodeRaisedBy([] { ReadLine(In); }), OutOfStringSpace);
}

TEST_F(SmallStoreLineReaderTest, ManyLinesEachDroppedAfterTheNextNeverRunOut) {
  std::string file;
  std::vector<std::string> lines;
  for (int i = 0; i < 300; ++i) {
    lines.push_back(Letters(1 + (i * 373) % 1500, i));
    file += lines.back() + "\r\n";
  }
  OpenInput(file, 512);
  Text previous;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    ASSERT_FALSE(AtEnd(In));
    Text line = ReadLine(In);
    ASSERT_EQ(Bytes(line), lines[i]) << "line " << i + 1;
    if (i > 0) {
      ASSERT_EQ(Bytes(previous), lines[i - 1]) << "line " << i;
    }
    previous = std::move(line);
  }
  EXPECT_TRUE(AtEnd(In));
}

}  // namespace
