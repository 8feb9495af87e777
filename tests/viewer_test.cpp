// korvelview end to end: the built program on real files in a fresh
// directory, standard output, standard error and the exit status compared
// byte for byte. Every token row runs twice: for the terminal with colours
// (its bytes) and with --html (the page's body). The choice of colours by the
// kind of standard output, and interruptions, are in viewer_terminal_test.cpp.
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shared/version.h"
#include "tests/program_runner.h"
#include "tests/viewer_runner.h"
#include "viewer/byte_streams.h"

namespace {

using namespace std::string_literals;

// ---- The two outputs ------------------------------------------------------------

const std::string Grey = "\x1b[37;40m";  // light grey on black: the colours before the first token
const std::string Reset = "\x1b[0m";     // ends every terminal output, before the line end of a last line
const std::string Clear = "\x1b[2J\x1b[H";

std::string Sgr(const std::string& codes) { return "\x1b[" + codes + "m"; }

// One screen of the page, and one run of one colour pair in it ("b1 fE": blue
// background, yellow foreground), as wide as its columns (w and their number).
std::string Screen(const std::string& content) { return "<div class=\"screen\">" + content + "</div>\n"; }
std::string Span(const std::string& classes, std::size_t columns, const std::string& text) {
  return "<span class=\"" + classes + " w" + std::to_string(columns) + "\">" + text + "</span>";
}

// The characters of a run's markup as the rows write it: an entity is one,
// a tag none, every other character one.
std::size_t CharactersOf(const std::string& markup) {
  std::size_t count = 0;
  for (std::size_t at = 0; at < markup.size(); ++at) {
    if (markup[at] == '<') {
      at = markup.find('>', at);
    } else if (markup[at] == '&') {
      at = markup.find(';', at);
      ++count;
    } else if ((static_cast<unsigned char>(markup[at]) & 0xC0) != 0x80) {
      ++count;
    }
  }
  return count;
}

// A run of characters of one column each.
std::string Span(const std::string& classes, const std::string& text) {
  return Span(classes, CharactersOf(text), text);
}

// A block element or box-drawing character, U+2500 to U+259F, in the cell
// the page draws: its class is u and its code point in hex.
std::string Drawn(const std::string& character) {
  const auto byte = [&](std::size_t at) { return static_cast<unsigned>(static_cast<unsigned char>(character[at])); };
  const unsigned codePoint = (byte(0) & 0x0F) << 12 | (byte(1) & 0x3F) << 6 | (byte(2) & 0x3F);
  char name[8];
  std::snprintf(name, sizeof name, "u%x", codePoint);
  return "<i class=\"" + std::string(name) + "\">" + character + "</i>";
}

// An empty line of the page: an empty run, which gives it its height.
const std::string EmptyLine = "<span class=\"w0\"></span>";

// A character of the board's name that takes other than one column alone.
std::string Cluster(std::size_t columns, const std::string& characters) {
  return "<b class=\"c" + std::to_string(columns) + "\">" + characters + "</b>";
}

// What stands between "<body>\n" and "</body>\n"; the whole page, marked,
// when it has no such body.
std::string BodyOf(const std::string& page) {
  const std::string open = "<body>\n";
  const std::string close = "</body>\n";
  const std::size_t start = page.find(open);
  const std::size_t end = page.rfind(close);
  if (start == std::string::npos || end == std::string::npos || end < start) return "no body in: " + page;
  return page.substr(start + open.size(), end - start - open.size());
}

// The terminal output asks for its colours: standard output is a pipe.
std::vector<std::string> Arguments(const std::optional<std::string>& board, bool html, const std::string& file) {
  std::vector<std::string> arguments;
  if (board) arguments.insert(arguments.end(), {"--board", *board});
  arguments.push_back(html ? "--html" : "--color=always");
  arguments.push_back(file);
  return arguments;
}

// A line of `count` characters that tell their columns: 0123456789 over again.
std::string Columns(std::size_t count) {
  std::string line;
  while (line.size() < count) line += "0123456789";
  return line.substr(0, count);
}

std::string Repeated(const std::string& piece, std::size_t count) {
  std::string repeated;
  for (std::size_t index = 0; index < count; ++index) repeated += piece;
  return repeated;
}

const std::size_t ScreenColumns = 80;
const std::string Blanks8 = "        ";
const std::string Block = "\xE2\x96\x88";      // U+2588 full block, shown for \xDB
const std::string DrawnBlock = "<i class=\"u2588\">\xE2\x96\x88</i>";  // as the page draws it
const std::string Replacement = "\xEF\xBF\xBD";  // U+FFFD

// ---- Token rows -------------------------------------------------------------------

struct TokenRow {
  std::string name;
  std::string input;
  std::optional<std::string> board;  // --board NAME
  std::string terminal;              // all of standard output without --html
  std::string page;                  // the page's body with --html
};

void PrintTo(const TokenRow& row, std::ostream* out) { *out << row.name; }

const TokenRow TokenRows[] = {
    {"plain-text", "Hello, caller", {}, Grey + "Hello, caller" + Reset + "\n", Screen(Span("b0 f7", "Hello, caller"))},
    {"empty-input", "", {}, Reset, Screen("")},

    // Colours.
    {"upper-case-hex", "@X1Ehi", {}, Sgr("93;44") + "hi" + Reset + "\n", Screen(Span("b1 fE", "hi"))},
    {"lower-case-hex", "@Xabhi", {}, Sgr("96;102") + "hi" + Reset + "\n", Screen(Span("bA fB", "hi"))},
    {"lower-case-x-is-text", "@x1Ehi", {}, Grey + "@x1Ehi" + Reset + "\n", Screen(Span("b0 f7", "@x1Ehi"))},
    // A run is a box within its line, so the page has one for each line.
    {"colours-last-across-line-ends", "@X0Ea\r\nb\r\n@X0Bc", {}, Sgr("93;40") + "a\nb\n" + Sgr("96;40") + "c" + Reset + "\n",
     Screen(Span("b0 fE", "a") + "\n" + Span("b0 fE", "b") + "\n" + Span("b0 fB", "c"))},
    {"same-colours-one-run", "@X0Ea@X0Eb@X0B@X0Ec", {}, Sgr("93;40") + "abc" + Reset + "\n", Screen(Span("b0 fE", "abc"))},
    {"colours-with-nothing-after", "a@X0E", {}, Grey + "a" + Reset + "\n", Screen(Span("b0 f7", "a"))},

    // Tokens cut off by the end of the input, and @ that starts no token.
    {"colour-without-second-digit-at-end", "a@X0", {}, Grey + "a@X0" + Reset + "\n", Screen(Span("b0 f7", "a@X0"))},
    {"colour-lead-at-end", "a@X", {}, Grey + "a@X" + Reset + "\n", Screen(Span("b0 f7", "a@X"))},
    {"at-sign-at-end", "a@", {}, Grey + "a@" + Reset + "\n", Screen(Span("b0 f7", "a@"))},
    {"clear-without-closing-at-sign-at-end", "a@CLS", {}, Grey + "a@CLS" + Reset + "\n", Screen(Span("b0 f7", "a@CLS"))},
    {"board-name-without-closing-at-sign-at-end", "a@BOARDNAME", "NIGHT OWL", Grey + "a@BOARDNAME" + Reset + "\n",
     Screen(Span("b0 f7", "a@BOARDNAME"))},
    {"at-sign-alone", "mail @ the board", {}, Grey + "mail @ the board" + Reset + "\n",
     Screen(Span("b0 f7", "mail @ the board"))},
    {"at-sign-before-token", "@@X0Ehi", {}, Grey + "@" + Sgr("93;40") + "hi" + Reset + "\n",
     Screen(Span("b0 f7", "@") + Span("b0 fE", "hi"))},
    {"colour-with-non-hex-digit-then-token", "@X0G@X0Ehi", {}, Grey + "@X0G" + Sgr("93;40") + "hi" + Reset + "\n",
     Screen(Span("b0 f7", "@X0G") + Span("b0 fE", "hi"))},
    {"broken-clear-then-clear", "@CL@CLS@hi", {}, Grey + "@CL" + Clear + "hi" + Reset + "\n",
     Screen(Span("b0 f7", "@CL")) + Screen(Span("b0 f7", "hi"))},
    {"colour-cut-by-line-end", "@X0\r\nhi", {}, Grey + "@X0\nhi" + Reset + "\n",
     Screen(Span("b0 f7", "@X0") + "\n" + Span("b0 f7", "hi"))},

    // Clearing the screen.
    {"clear-in-the-middle", "one\r\n@CLS@two", {}, Grey + "one\n" + Clear + "two" + Reset + "\n",
     Screen(Span("b0 f7", "one") + "\n") + Screen(Span("b0 f7", "two"))},
    {"clear-at-the-start", "@CLS@@X0Ahi", {}, Grey + Clear + Sgr("92;40") + "hi" + Reset + "\n", Screen(Span("b0 fA", "hi"))},
    {"clear-keeps-colours", "@X1Ea@CLS@b", {}, Sgr("93;44") + "a" + Clear + "b" + Reset + "\n",
     Screen(Span("b1 fE", "a")) + Screen(Span("b1 fE", "b"))},
    {"clear-twice", "a@CLS@@CLS@b", {}, Grey + "a" + Clear + Clear + "b" + Reset + "\n",
     Screen(Span("b0 f7", "a")) + Screen(Span("b0 f7", "b"))},
    // The cursor is home after a clear: 70 and 20 characters make no 90.
    {"clear-starts-the-line-again", Columns(70) + "@CLS@" + Columns(20), {},
     Grey + Columns(70) + Clear + Columns(20) + Reset + "\n", Screen(Span("b0 f7", Columns(70))) + Screen(Span("b0 f7", Columns(20)))},

    // The board's name.
    {"board-name", "@BOARDNAME@ BBS", "NIGHT OWL", Grey + "NIGHT OWL BBS" + Reset + "\n", Screen(Span("b0 f7", "NIGHT OWL BBS"))},
    {"board-name-without-board", "@BOARDNAME@ BBS", {}, Grey + "@BOARDNAME@ BBS" + Reset + "\n",
     Screen(Span("b0 f7", "@BOARDNAME@ BBS"))},
    {"board-name-escaped", "@BOARDNAME@", "<A&B>", Grey + "<A&B>" + Reset + "\n", Screen(Span("b0 f7", "&lt;A&amp;B&gt;"))},
    // A name that would retitle the terminal (OSC 0 ... BEL) and clear it.
    {"board-name-escape-sequences-and-bel-dropped", "@BOARDNAME@", "\x1b]0;T\a\x1b[2JOWL", Grey + "]0;T[2JOWL" + Reset + "\n",
     Screen(Span("b0 f7", "]0;T[2JOWL"))},
    // A C1 control: U+009B is CSI to some terminals.
    {"board-name-c1-control-dropped", "@BOARDNAME@", "A\xC2\x9B" "2JB", Grey + "A2JB" + Reset + "\n", Screen(Span("b0 f7", "A2JB"))},
    // A stray byte, a character cut short, an overlong form and a surrogate:
    // each malformed part one U+FFFD.
    {"board-name-invalid-utf8-replaced", "@BOARDNAME@", "A\xFF" "B\xE2\x94" "C\xC0\xAF" "D\xED\xA0\x80" "E",
     Grey + "A" + Replacement + "B" + Replacement + "C" + Repeated(Replacement, 2) + "D" + Repeated(Replacement, 3) + "E" +
         Reset + "\n",
     Screen(Span("b0 f7", "A" + Replacement + "B" + Replacement + "C" + Repeated(Replacement, 2) + "D" +
                             Repeated(Replacement, 3) + "E"))},
    // U+2615, a hot beverage, is a wide character.
    {"board-name-valid-utf8-kept", "@BOARDNAME@", "Caf\xC3\xA9 \xE2\x98\x95 \xF0\x9D\x84\x9E",
     Grey + "Caf\xC3\xA9 \xE2\x98\x95 \xF0\x9D\x84\x9E" + Reset + "\n",
     Screen(Span("b0 f7", 9, "Caf\xC3\xA9 " + Cluster(2, "\xE2\x98\x95") + " \xF0\x9D\x84\x9E"))},

    // Characters.
    {"html-escaping", "a<b&c>\"d'", {}, Grey + "a<b&c>\"d'" + Reset + "\n", Screen(Span("b0 f7", "a&lt;b&amp;c&gt;&quot;d'"))},
    // An escape sequence in the bulletin is shown, not obeyed.
    {"escape-byte-shown-as-its-glyph", "\x1b[31mred", {}, Grey + "\xE2\x86\x90[31mred" + Reset + "\n",
     Screen(Span("b0 f7", "\xE2\x86\x90[31mred"))},
    {"nul-is-a-blank", "a"s + '\0' + "b", {}, Grey + "a b" + Reset + "\n", Screen(Span("b0 f7", "a b"))},
    // Each after text longer than eight bytes, in every place of a word of
    // eight: the search for the end of a run of text looks at eight at once.
    {"characters-after-a-long-run-of-text",
     Columns(9) + "\xDB" + Columns(10) + "\x01" + Columns(11) + "\x7f" + Columns(12) + "@X1E" + Columns(13) + "\x1a",
     {}, Grey + Columns(9) + Block + Columns(10) + "\xE2\x98\xBA" + Columns(11) + "\xE2\x8C\x82" + Columns(12) + Sgr("93;44") + Columns(13) + Reset + "\n",
     Screen(Span("b0 f7", Columns(9) + DrawnBlock + Columns(10) + "\xE2\x98\xBA" + Columns(11) + "\xE2\x8C\x82" + Columns(12)) +
            Span("b1 fE", Columns(13)))},

    // Tabs: to the next column that is a multiple of 8, in the colours of the text.
    {"tab-to-next-multiple-of-8", "@X1Ea\tb", {}, Sgr("93;44") + "a" + Blanks8.substr(1) + "b" + Reset + "\n",
     Screen(Span("b1 fE", "a" + Blanks8.substr(1) + "b"))},
    {"tab-at-a-multiple-of-8-moves-8", "abcdefgh\tb", {}, Grey + "abcdefgh" + Blanks8 + "b" + Reset + "\n",
     Screen(Span("b0 f7", "abcdefgh" + Blanks8 + "b"))},
    {"tab-counts-from-the-start-of-its-line", "abc\r\n\tx", {}, Grey + "abc\n" + Blanks8 + "x" + Reset + "\n",
     Screen(Span("b0 f7", "abc") + "\n" + Span("b0 f7", Blanks8 + "x"))},
    {"tab-in-the-last-column", Columns(79) + "\tb", {}, Grey + Columns(79) + " \nb" + Reset + "\n",
     Screen(Span("b0 f7", Columns(79) + " ") + "\n" + Span("b0 f7", "b"))},
    {"tab-after-a-full-line", Columns(80) + "\tb", {}, Grey + Columns(80) + "\n" + Blanks8 + "b" + Reset + "\n",
     Screen(Span("b0 f7", Columns(80)) + "\n" + Span("b0 f7", Blanks8 + "b"))},

    // Byte 26 ends the text: what follows it (a SAUCE record) is not shown.
    {"end-of-file-byte-ends-the-text", "hi\r\n\x1a" "SAUCE00@X1E Title", {}, Grey + "hi\n" + Reset,
     Screen(Span("b0 f7", "hi") + "\n")},
    {"end-of-file-byte-at-the-start", "\x1ahi", {}, Reset, Screen("")},
    {"token-cut-by-end-of-file-byte", "a@X1\x1a" "E", {}, Grey + "a@X1" + Reset + "\n", Screen(Span("b0 f7", "a@X1"))},

    // Lines of 80 columns, as the caller's screen and the page show them.
    {"line-of-100-wraps-at-80", Columns(100), {}, Grey + Columns(80) + "\n" + Columns(100).substr(80) + Reset + "\n",
     Screen(Span("b0 f7", Columns(80)) + "\n" + Span("b0 f7", Columns(100).substr(80)))},
    {"line-of-80-and-its-line-end-make-one-line", Columns(80) + "\r\nb", {}, Grey + Columns(80) + "\nb" + Reset + "\n",
     Screen(Span("b0 f7", Columns(80)) + "\n" + Span("b0 f7", "b"))},
    {"line-of-81-wraps-its-last-character", Columns(81), {}, Grey + Columns(80) + "\n0" + Reset + "\n",
     Screen(Span("b0 f7", Columns(80)) + "\n" + Span("b0 f7", "0"))},
    {"wrapped-line-keeps-its-colours", "@X1E" + Columns(85), {}, Sgr("93;44") + Columns(80) + "\n01234" + Reset + "\n",
     Screen(Span("b1 fE", Columns(80)) + "\n" + Span("b1 fE", "01234"))},
    {"colour-tokens-take-no-column", Columns(40) + "@X0F" + Columns(41), {},
     Grey + Columns(40) + Sgr("97;40") + Columns(40) + "\n0" + Reset + "\n",
     Screen(Span("b0 f7", Columns(40)) + Span("b0 fF", Columns(40)) + "\n" + Span("b0 fF", "0"))},
    {"code-page-characters-take-one-column", std::string(81, '\xDB'), {}, Grey + Repeated(Block, 80) + "\n" + Block + Reset + "\n",
     Screen(Span("b0 f7", Repeated(DrawnBlock, 80)) + "\n" + Span("b0 f7", DrawnBlock))},
    {"board-name-wraps-by-characters", Columns(75) + "@BOARDNAME@", Repeated("\xC3\x84", 10),
     Grey + Columns(75) + Repeated("\xC3\x84", 5) + "\n" + Repeated("\xC3\x84", 5) + Reset + "\n",
     Screen(Span("b0 f7", Columns(75) + Repeated("\xC3\x84", 5)) + "\n" + Span("b0 f7", Repeated("\xC3\x84", 5)))},

    // The board's name takes the columns a terminal gives it: an East Asian
    // wide character or an emoji two, a combining mark none.
    {"board-name-del-dropped", "@BOARDNAME@", "A\x7f" "B", Grey + "AB" + Reset + "\n", Screen(Span("b0 f7", "AB"))},
    {"board-name-wide-characters-take-two-columns", Columns(76) + "@BOARDNAME@z", "\u6F22\u5B57",
     Grey + Columns(76) + "\u6F22\u5B57\nz" + Reset + "\n",
     Screen(Span("b0 f7", 80, Columns(76) + Cluster(2, "\u6F22") + Cluster(2, "\u5B57")) + "\n" + Span("b0 f7", "z"))},
    {"board-name-wide-character-without-room-goes-on", Columns(77) + "@BOARDNAME@", "\u6F22\u5B57",
     Grey + Columns(77) + "\u6F22\n\u5B57" + Reset + "\n",
     Screen(Span("b0 f7", 79, Columns(77) + Cluster(2, "\u6F22")) + "\n" + Span("b0 f7", 2, Cluster(2, "\u5B57")))},
    {"board-name-emoji-takes-two-columns", Columns(78) + "@BOARDNAME@", "\U0001F600x",
     Grey + Columns(78) + "\U0001F600\nx" + Reset + "\n",
     Screen(Span("b0 f7", 80, Columns(78) + Cluster(2, "\U0001F600")) + "\n" + Span("b0 f7", "x"))},
    {"board-name-combining-mark-stays-with-its-character", Columns(79) + "@BOARDNAME@z", "e\u0301",
     Grey + Columns(79) + "e\u0301\nz" + Reset + "\n",
     Screen(Span("b0 f7", 80, Columns(79) + Cluster(1, "e\u0301")) + "\n" + Span("b0 f7", "z"))},
    {"board-name-character-with-mark-wraps-whole", Columns(79) + "@BOARDNAME@", "xe\u0301",
     Grey + Columns(79) + "x\ne\u0301" + Reset + "\n",
     Screen(Span("b0 f7", Columns(79) + "x") + "\n" + Span("b0 f7", 1, Cluster(1, "e\u0301")))},
    {"board-name-mark-without-a-character-takes-no-column", "@BOARDNAME@", "\u0301x",
     Grey + "\u0301x" + Reset + "\n", Screen(Span("b0 f7", 1, Cluster(0, "\u0301") + "x"))},
    // Box drawing and blocks in the name are drawn as those of the code page.
    {"board-name-box-drawing-drawn", "@BOARDNAME@", "\u256D\u2500A", Grey + "\u256D\u2500A" + Reset + "\n",
     Screen(Span("b0 f7", Drawn("\u256D") + Drawn("\u2500") + "A"))},

    // Line ends.
    {"crlf-line-ends", "a\r\nb\r\n", {}, Grey + "a\nb\n" + Reset, Screen(Span("b0 f7", "a") + "\n" + Span("b0 f7", "b") + "\n")},
    {"lf-line-ends", "a\nb\n", {}, Grey + "a\nb\n" + Reset, Screen(Span("b0 f7", "a") + "\n" + Span("b0 f7", "b") + "\n")},
    {"cr-line-ends", "a\rb\r", {}, Grey + "a\nb\n" + Reset, Screen(Span("b0 f7", "a") + "\n" + Span("b0 f7", "b") + "\n")},
    {"cr-then-crlf-then-lf-then-cr", "a\r\r\nb\n\rc", {}, Grey + "a\n\nb\n\nc" + Reset + "\n",
     Screen(Span("b0 f7", "a") + "\n" + EmptyLine + "\n" + Span("b0 f7", "b") + "\n" + EmptyLine + "\n" +
            Span("b0 f7", "c"))},
    {"last-line-without-line-end", "a\r\nb", {}, Grey + "a\nb" + Reset + "\n", Screen(Span("b0 f7", "a") + "\n" + Span("b0 f7", "b"))},
    {"blank-lines-before-text", "\r\n\r\nhi", {}, "\n\n" + Grey + "hi" + Reset + "\n", Screen(EmptyLine + "\n" + EmptyLine + "\n" + Span("b0 f7", "hi"))},
};

class Tokens : public ::testing::TestWithParam<TokenRow> {};

TEST_P(Tokens, InTerminal) {
  const TokenRow& row = GetParam();
  ScratchDirectory dir;
  dir.Write("BULLETIN", row.input);
  const ViewerResult result = RunViewer(dir, Arguments(row.board, false, "BULLETIN"));
  EXPECT_EQ(result.output, row.terminal);
  EXPECT_EQ(result.errors, "");
  EXPECT_EQ(result.status, 0);
}

TEST_P(Tokens, InPage) {
  const TokenRow& row = GetParam();
  ScratchDirectory dir;
  dir.Write("BULLETIN", row.input);
  const ViewerResult result = RunViewer(dir, Arguments(row.board, true, "BULLETIN"));
  EXPECT_EQ(BodyOf(result.output), row.page);
  EXPECT_EQ(result.errors, "");
  EXPECT_EQ(result.status, 0);
}

INSTANTIATE_TEST_SUITE_P(Rows, Tokens, ::testing::ValuesIn(TokenRows), [](const auto& info) {
  std::string name = info.param.name;
  std::replace(name.begin(), name.end(), '-', '_');
  return name;
});

// ---- Every colour -----------------------------------------------------------------

constexpr char HexDigits[] = "0123456789ABCDEF";

// The PC's colours 0 to F as SGR foreground and background codes, and as the
// page shows them.
const char* const ForegroundCodes[16] = {"30", "34", "32", "36", "31", "35", "33", "37",
                                         "90", "94", "92", "96", "91", "95", "93", "97"};
const char* const BackgroundCodes[16] = {"40",  "44",  "42",  "46",  "41",  "45",  "43",  "47",
                                         "100", "104", "102", "106", "101", "105", "103", "107"};
const char* const PageColours[16] = {"#000000", "#0000AA", "#00AA00", "#00AAAA", "#AA0000", "#AA00AA",
                                     "#AA5500", "#AAAAAA", "#555555", "#5555FF", "#55FF55", "#55FFFF",
                                     "#FF5555", "#FF55FF", "#FFFF55", "#FFFFFF"};

TEST(Colours, EveryForegroundAndBackground) {
  ScratchDirectory dir;
  for (int colour = 0; colour < 16; ++colour) {
    const std::string digit(1, HexDigits[colour]);
    SCOPED_TRACE("colour " + digit);
    dir.Write("FOREGROUND", "@X0" + digit + "a");
    dir.Write("BACKGROUND", "@X" + digit + "0a");

    EXPECT_EQ(RunViewer(dir, {"--color=always", "FOREGROUND"}).output, Sgr(ForegroundCodes[colour] + ";40"s) + "a" + Reset + "\n");
    EXPECT_EQ(RunViewer(dir, {"--color=always", "BACKGROUND"}).output, Sgr("30;"s + BackgroundCodes[colour]) + "a" + Reset + "\n");
    EXPECT_EQ(BodyOf(RunViewer(dir, {"--html", "FOREGROUND"}).output), Screen(Span("b0 f" + digit, "a")));
    EXPECT_EQ(BodyOf(RunViewer(dir, {"--html", "BACKGROUND"}).output), Screen(Span("b" + digit + " f0", "a")));
  }
}

TEST(Colours, PageStyleGivesEachClassItsColour) {
  ScratchDirectory dir;
  dir.Write("BULLETIN", "");
  const std::string page = RunViewer(dir, {"--html", "BULLETIN"}).output;
  for (int colour = 0; colour < 16; ++colour) {
    const std::string digit(1, HexDigits[colour]);
    SCOPED_TRACE("colour " + digit);
    // The foreground is also the colour of the drawn characters.
    EXPECT_NE(page.find(".f" + digit + " { color: " + PageColours[colour] + "; --f: " + PageColours[colour] + "; }\n"),
              std::string::npos);
    EXPECT_NE(page.find(".b" + digit + " { background: " + PageColours[colour] + "; }\n"), std::string::npos);
  }
}

// ---- Without colours -------------------------------------------------------------

// With --color=never the terminal output is the text alone: no colour, no
// clear, no reset; a clear screen begins a line of its own.
struct PlainRow {
  std::string name;
  std::string input;
  std::optional<std::string> board;
  std::string output;
};

void PrintTo(const PlainRow& row, std::ostream* out) { *out << row.name; }

const PlainRow PlainRows[] = {
    {"colour-tokens-leave-nothing", "@X1Ehi@X0B there\r\n", {}, "hi there\n"},
    {"clear-at-the-start-leaves-nothing", "@CLS@hi", {}, "hi\n"},
    {"clear-after-a-line-end-leaves-nothing", "one\r\n@CLS@two", {}, "one\ntwo\n"},
    {"clear-in-a-line-ends-it", "one@CLS@two", {}, "one\ntwo\n"},
    {"clear-twice-in-a-line-ends-it-once", "one@CLS@@CLS@two", {}, "one\ntwo\n"},
    {"lines-wrap-at-80", Columns(100), {}, Columns(80) + "\n" + Columns(100).substr(80) + "\n"},
    {"control-bytes-as-their-glyphs", "\x01\x1b[2J\x7f", {}, "\xE2\x98\xBA\xE2\x86\x90[2J\xE2\x8C\x82\n"},
    {"board-name-cleaned", "@BOARDNAME@", "\x1b[2J<B>\xFF", "[2J<B>" + Replacement + "\n"},
    // The last line ends with a line end although the bulletin's has none.
    {"last-line-without-line-end-ends", "one\r\ntwo", {}, "one\ntwo\n"},
};

class PlainText : public ::testing::TestWithParam<PlainRow> {};

TEST_P(PlainText, WithoutColours) {
  const PlainRow& row = GetParam();
  ScratchDirectory dir;
  dir.Write("BULLETIN", row.input);
  std::vector<std::string> arguments{"--color=never", "BULLETIN"};
  if (row.board) arguments.insert(arguments.begin(), {"--board", *row.board});
  const ViewerResult result = RunViewer(dir, arguments);
  EXPECT_EQ(result.output, row.output);
  EXPECT_EQ(result.errors, "");
  EXPECT_EQ(result.status, 0);
}

INSTANTIATE_TEST_SUITE_P(Rows, PlainText, ::testing::ValuesIn(PlainRows), [](const auto& info) {
  std::string name = info.param.name;
  std::replace(name.begin(), name.end(), '-', '_');
  return name;
});

// ---- Code page 437 -----------------------------------------------------------------

// Bytes 128 to 255 of code page 437, as glibc's `iconv -f CP437 -t UTF-8`
// gives them (written out from it once, and read over by eye).
const char* const HighCodePage[128] = {
    /* 80 */ "\u00C7", "\u00FC", "\u00E9", "\u00E2", "\u00E4", "\u00E0", "\u00E5", "\u00E7",
    /* 88 */ "\u00EA", "\u00EB", "\u00E8", "\u00EF", "\u00EE", "\u00EC", "\u00C4", "\u00C5",
    /* 90 */ "\u00C9", "\u00E6", "\u00C6", "\u00F4", "\u00F6", "\u00F2", "\u00FB", "\u00F9",
    /* 98 */ "\u00FF", "\u00D6", "\u00DC", "\u00A2", "\u00A3", "\u00A5", "\u20A7", "\u0192",
    /* A0 */ "\u00E1", "\u00ED", "\u00F3", "\u00FA", "\u00F1", "\u00D1", "\u00AA", "\u00BA",
    /* A8 */ "\u00BF", "\u2310", "\u00AC", "\u00BD", "\u00BC", "\u00A1", "\u00AB", "\u00BB",
    /* B0 */ "\u2591", "\u2592", "\u2593", "\u2502", "\u2524", "\u2561", "\u2562", "\u2556",
    /* B8 */ "\u2555", "\u2563", "\u2551", "\u2557", "\u255D", "\u255C", "\u255B", "\u2510",
    /* C0 */ "\u2514", "\u2534", "\u252C", "\u251C", "\u2500", "\u253C", "\u255E", "\u255F",
    /* C8 */ "\u255A", "\u2554", "\u2569", "\u2566", "\u2560", "\u2550", "\u256C", "\u2567",
    /* D0 */ "\u2568", "\u2564", "\u2565", "\u2559", "\u2558", "\u2552", "\u2553", "\u256B",
    /* D8 */ "\u256A", "\u2518", "\u250C", "\u2588", "\u2584", "\u258C", "\u2590", "\u2580",
    /* E0 */ "\u03B1", "\u00DF", "\u0393", "\u03C0", "\u03A3", "\u03C3", "\u00B5", "\u03C4",
    /* E8 */ "\u03A6", "\u0398", "\u03A9", "\u03B4", "\u221E", "\u03C6", "\u03B5", "\u2229",
    /* F0 */ "\u2261", "\u00B1", "\u2265", "\u2264", "\u2320", "\u2321", "\u00F7", "\u2248",
    /* F8 */ "\u00B0", "\u2219", "\u00B7", "\u221A", "\u207F", "\u00B2", "\u25A0", "\u00A0",
};

// The graphic characters that text-mode viewers show for the control bytes
// other than TAB, LF, CR and 26 (iconv has none: to it they are controls).
const std::pair<unsigned char, const char*> ControlGlyphs[] = {
    {0x01, "\u263A"}, {0x02, "\u263B"}, {0x03, "\u2665"}, {0x04, "\u2666"}, {0x05, "\u2663"}, {0x06, "\u2660"},
    {0x07, "\u2022"}, {0x08, "\u25D8"}, {0x0B, "\u2642"}, {0x0C, "\u2640"}, {0x0E, "\u266B"}, {0x0F, "\u263C"},
    {0x10, "\u25BA"}, {0x11, "\u25C4"}, {0x12, "\u2195"}, {0x13, "\u203C"}, {0x14, "\u00B6"}, {0x15, "\u00A7"},
    {0x16, "\u25AC"}, {0x17, "\u21A8"}, {0x18, "\u2191"}, {0x19, "\u2193"}, {0x1B, "\u2190"}, {0x1C, "\u221F"},
    {0x1D, "\u2194"}, {0x1E, "\u25B2"}, {0x1F, "\u25BC"}, {0x7F, "\u2302"},
};

// UTF-8 text cut into its characters; a line end is one too.
std::vector<std::string> Characters(const std::string& utf8) {
  std::vector<std::string> characters;
  for (const char byte : utf8) {
    if ((static_cast<unsigned char>(byte) & 0xC0) != 0x80 || characters.empty()) characters.emplace_back();
    characters.back() += byte;
  }
  return characters;
}

// Each byte beside the character shown for it, so that a failure names the byte.
using ByteShown = std::vector<std::pair<int, std::string>>;

ByteShown Pair(const std::string& bytes, const std::vector<std::string>& shown) {
  ByteShown pairs;
  for (std::size_t index = 0; index < std::max(bytes.size(), shown.size()); ++index) {
    pairs.emplace_back(index < bytes.size() ? static_cast<unsigned char>(bytes[index]) : -1,
                       index < shown.size() ? shown[index] : "(nothing)");
  }
  return pairs;
}

// In two lines of 64, so that neither wraps; in the terminal and in the page.
TEST(CodePage, EveryByteFrom128To255) {
  std::string firstHalf;
  std::string secondHalf;
  for (int byte = 128; byte < 192; ++byte) firstHalf += static_cast<char>(byte);
  for (int byte = 192; byte < 256; ++byte) secondHalf += static_cast<char>(byte);
  std::vector<std::string> expected(std::begin(HighCodePage), std::end(HighCodePage));
  expected.insert(expected.begin() + 64, "\n");
  expected.push_back("\n");
  // The page draws U+2500 to U+259F itself: E2 94 80 to E2 96 9F.
  std::string pageLines[2];
  for (std::size_t index = 0; index + 1 < expected.size(); ++index) {
    const std::string& character = expected[index];
    if (character == "\n") continue;
    const bool drawn = character.size() == 3 && character >= "\xE2\x94\x80" && character <= "\xE2\x96\x9F";
    pageLines[index < 64 ? 0 : 1] += drawn ? Drawn(character) : character;
  }

  ScratchDirectory dir;
  dir.Write("BULLETIN", firstHalf + "\r\n" + secondHalf);
  const ViewerResult text = RunViewer(dir, {"--color=never", "BULLETIN"});
  EXPECT_EQ(Pair(firstHalf + "\n" + secondHalf + "\n", Characters(text.output)),
            Pair(firstHalf + "\n" + secondHalf + "\n", expected));
  EXPECT_EQ(BodyOf(RunViewer(dir, {"--html", "BULLETIN"}).output),
            Screen(Span("b0 f7", pageLines[0]) + "\n" + Span("b0 f7", pageLines[1])));
}

TEST(CodePage, EveryControlByteShowsItsGlyph) {
  std::string bytes;
  std::vector<std::string> expected;
  for (const auto& [byte, glyph] : ControlGlyphs) {
    bytes += static_cast<char>(byte);
    expected.push_back(glyph);
  }
  std::string expectedText;
  for (const std::string& glyph : expected) expectedText += glyph;
  expected.push_back("\n");  // the text ends with a line end

  ScratchDirectory dir;
  dir.Write("BULLETIN", bytes);
  const ViewerResult text = RunViewer(dir, {"--color=never", "BULLETIN"});
  EXPECT_EQ(Pair(bytes + "\n", Characters(text.output)), Pair(bytes + "\n", expected));
  EXPECT_EQ(BodyOf(RunViewer(dir, {"--html", "BULLETIN"}).output), Screen(Span("b0 f7", expectedText)));
}

// ---- The whole page ---------------------------------------------------------------

// What stands between "<title>" and "</title>".
std::string TitleOf(const std::string& page) {
  const std::size_t start = page.find("<title>");
  const std::size_t end = page.find("</title>");
  if (start == std::string::npos || end == std::string::npos || end < start) return "no title in: " + page;
  return page.substr(start + 7, end - start - 7);
}

const std::string PageHead =
    "<!DOCTYPE html>\n"
    "<html lang=\"en\">\n"
    "<head>\n"
    "<meta charset=\"utf-8\">\n"
    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
    "<title>";

void ExpectPage(const ViewerResult& result, const std::string& title, const std::string& body) {
  EXPECT_TRUE(result.output.starts_with(PageHead)) << result.output.substr(0, 300);
  EXPECT_TRUE(result.output.ends_with("</body>\n</html>\n"));
  EXPECT_EQ(TitleOf(result.output), title);
  EXPECT_EQ(BodyOf(result.output), body);
  EXPECT_EQ(result.status, 0);
}

TEST(WholePage, TitleIsTheBoardNameEscaped) {
  ScratchDirectory dir;
  dir.Write("BULLETIN", "@CLS@@X0A@BOARDNAME@\r\n@CLS@@X0Ehi\r\n");
  ExpectPage(RunViewer(dir, {"--board", "Tom & \"Jerry's\" <BBS>", "--html", "BULLETIN"}),
             "Tom &amp; &quot;Jerry's&quot; &lt;BBS&gt;",
             Screen(Span("b0 fA", "Tom &amp; &quot;Jerry's&quot; &lt;BBS&gt;") + "\n") + Screen(Span("b0 fE", "hi") + "\n"));
}

// The title gets the name as the text does: no escape sequence, no BEL, no
// malformed UTF-8 in a page declared UTF-8.
TEST(WholePage, TitleIsTheBoardNameCleaned) {
  ScratchDirectory dir;
  dir.Write("BULLETIN", "@BOARDNAME@");
  ExpectPage(RunViewer(dir, {"--board", "\x1b]0;T\a<OWL>\xFF", "--html", "BULLETIN"}), "]0;T&lt;OWL&gt;" + Replacement,
             Screen(Span("b0 f7", "]0;T&lt;OWL&gt;" + Replacement)));
}

TEST(WholePage, UntitledWithoutBoardName) {
  ScratchDirectory dir;
  dir.Write("BULLETIN", "hi");
  ExpectPage(RunViewer(dir, {"--html", "BULLETIN"}), "Bulletin", Screen(Span("b0 f7", "hi")));
}

// The style defines what the body uses: a width for every run of 0 to 80
// columns and every cluster of 0 to 2, and a drawing for every drawn
// character of the code page and of the board's name but the full block,
// which is the cell's whole colour.
TEST(WholePage, StyleDefinesEveryWidthAndDrawing) {
  ScratchDirectory dir;
  dir.Write("BULLETIN", "");
  const std::string page = RunViewer(dir, {"--html", "--board", "\u2573", "BULLETIN"}).output;
  const std::string style = page.substr(0, page.find("</style>"));
  for (int columns = 0; columns <= 80; ++columns) {
    EXPECT_NE(style.find(".w" + std::to_string(columns) + " { width: calc(" + std::to_string(columns) +
                         " * var(--cell-width)); }\n"),
              std::string::npos) << columns << " columns";
  }
  for (int columns = 0; columns <= 2; ++columns) {
    EXPECT_NE(style.find(".c" + std::to_string(columns) + " { width: calc(" + std::to_string(columns) +
                         " * var(--cell-width)); }\n"),
              std::string::npos) << "a cluster of " << columns;
  }
  for (const std::string drawn : {"u2500", "u2502", "u2550", "u2551", "u256c", "u2591", "u2592", "u2593", "u2580",
                                  "u2584", "u258c", "u2590", "u2573"}) {
    EXPECT_NE(style.find("." + drawn + "::before { mask-image: url(\"data:image/svg+xml,"), std::string::npos) << drawn;
  }
  EXPECT_EQ(style.find(".u2588::before"), std::string::npos) << "the full block needs no mask";
  EXPECT_EQ(style.find(".u256d::before"), std::string::npos) << "an arc is not in the code page nor in the name";
}

// ---- Tokens across the edge of a read block ------------------------------------------

// A row puts `cut` bytes of its bytes at the end of the first block read and
// the rest at the start of the next, after a block's worth of "a" less `cut`,
// and a "z" after them. The a's fill lines of 80 and a last one of 16 - cut
// (65536 = 819 * 80 + 16), which the row's bytes go on.
struct EdgeRow {
  std::string name;
  std::string bytes;
  std::string terminal;                                          // what follows the a's, before the reset
  std::function<std::string(const std::string& lastAs)> page;   // the page from the last line of a's on
};

std::string Tail(const std::string& bytes) { return bytes.substr(bytes.size() - std::min<std::size_t>(100, bytes.size())); }

TEST(BlockEdges, TokenCutByTheEndOfARead) {
  const std::string closeScreen = "</div>\n";
  const EdgeRow rows[] = {
      {"colour", "@X1E", Sgr("93;44") + "z", [](const std::string& as) {
         return Span("b0 f7", as) + Span("b1 fE", "z");
       }},
      {"clear", "@CLS@", Clear + "z", [&](const std::string& as) {
         return Span("b0 f7", as) + closeScreen + "<div class=\"screen\">" + Span("b0 f7", "z");
       }},
      {"board-name", "@BOARDNAME@", "NIGHT OWLz", [](const std::string& as) { return Span("b0 f7", as + "NIGHT OWLz"); }},
      {"crlf", "\r\n", "\nz", [](const std::string& as) { return Span("b0 f7", as) + "\n" + Span("b0 f7", "z"); }},
      {"colour-with-non-hex-digit", "@X1G", "@X1Gz", [](const std::string& as) { return Span("b0 f7", as + "@X1Gz"); }},
      {"clear-without-closing-at-sign", "@CLSx", "@CLSxz",
       [](const std::string& as) { return Span("b0 f7", as + "@CLSxz"); }},
      {"at-sign-before-colour", "@@X1E", "@" + Sgr("93;44") + "z", [](const std::string& as) {
         return Span("b0 f7", as + "@") + Span("b1 fE", "z");
       }},
      {"end-of-file-byte-after-colour", "@X1E\x1a", "", [](const std::string& as) { return Span("b0 f7", as); }},
  };
  const std::size_t fullLines = ReadBlockSize / ScreenColumns;
  const std::string fullLine(ScreenColumns, 'a');
  ScratchDirectory dir;
  for (const EdgeRow& row : rows) {
    for (std::size_t cut = 0; cut <= row.bytes.size(); ++cut) {
      SCOPED_TRACE(row.name + ", " + std::to_string(cut) + " bytes in the first block");
      const std::string as(ReadBlockSize - cut, 'a');
      const std::string lastAs(ReadBlockSize % ScreenColumns - cut, 'a');
      dir.Write("BULLETIN", as + row.bytes + "z");
      // Compared whole, shown by their ends: the 64 KiB of a's say nothing.
      const ViewerResult terminal = RunViewer(dir, {"--color=always", "--board", "NIGHT OWL", "BULLETIN"});
      EXPECT_TRUE(terminal.output == Grey + Repeated(fullLine + "\n", fullLines) + lastAs + row.terminal + Reset + "\n")
          << "ends in: " << Tail(terminal.output);
      const ViewerResult page = RunViewer(dir, {"--board", "NIGHT OWL", "--html", "BULLETIN"});
      EXPECT_TRUE(BodyOf(page.output) == "<div class=\"screen\">" + Repeated(Span("b0 f7", fullLine) + "\n", fullLines) +
                                             row.page(lastAs) + closeScreen)
          << "page ends in: " << Tail(page.output);
    }
  }
}

// ---- Command line, streams and statuses ----------------------------------------------

// The help as the program gives it; the usage after a mistake on the
// command line is the same text. What it must say is checked apart (Help).
const std::string& HelpText() {
  static const std::string help = [] {
    ScratchDirectory dir;
    return RunViewer(dir, {"--help"}).output;
  }();
  return help;
}

// The bulletin every row has beside it (as BULLETIN, and as standard input
// when the row asks for it), and how it is shown into a pipe: without colours.
const std::string Bulletin = "@X0E@BOARDNAME@\r\n";
const std::string Shown = "@BOARDNAME@\n";

const std::string ColourWordError = "korvelview: option '--color' takes =auto, =always or =never\n";

struct CommandRow {
  std::string name;
  std::vector<std::string> arguments;
  bool bulletinAsInput;  // false: standard input is /dev/null
  std::string output;
  std::string errors;    // before the usage, when it follows
  int status;
  bool usageFollows = false;
};

void PrintTo(const CommandRow& row, std::ostream* out) { *out << row.name; }

const CommandRow CommandRows[] = {
    {"file", {"BULLETIN"}, false, Shown, "", 0},
    {"standard-input-without-file", {}, true, Shown, "", 0},
    {"standard-input-as-dash", {"-"}, true, Shown, "", 0},
    {"board-with-equals-sign", {"--board=OWL", "BULLETIN"}, false, "OWL\n", "", 0},
    {"options-after-file", {"BULLETIN", "--board", "OWL", "--color=always"}, false, Sgr("93;40") + "OWL\n" + Reset, "", 0},
    {"missing-file", {"NOFILE"}, false, "", "korvelview: NOFILE: No such file or directory\n", 1},
    {"directory-as-file", {"FOLDER"}, false, "", "korvelview: FOLDER: Is a directory\n", 1},
    {"double-dash-ends-options", {"--", "--html"}, false, "", "korvelview: --html: No such file or directory\n", 1},
    {"unknown-option", {"--colour", "BULLETIN"}, false, "", "korvelview: unknown option '--colour'\n", 2, true},
    {"short-option", {"-x", "BULLETIN"}, false, "", "korvelview: unknown option '-x'\n", 2, true},
    {"board-without-name", {"BULLETIN", "--board"}, false, "", "korvelview: option '--board' needs a NAME\n", 2, true},
    {"two-files", {"BULLETIN", "-"}, false, "", "korvelview: more than one FILE\n", 2, true},
    {"color-with-a-bad-word", {"--color=yes", "BULLETIN"}, false, "", ColourWordError, 2, true},
    {"color-with-an-empty-word", {"--color=", "BULLETIN"}, false, "", ColourWordError, 2, true},
    {"color-without-its-word", {"--color", "BULLETIN"}, false, "", ColourWordError, 2, true},
    {"color-word-in-capitals", {"--color=ALWAYS", "BULLETIN"}, false, "", ColourWordError, 2, true},
    {"version", {"--version"}, false, "korvelview " + std::string(ProjectVersion) + "\n", "", 0},
};

class CommandLine : public ::testing::TestWithParam<CommandRow> {};

TEST_P(CommandLine, OutputErrorsAndStatus) {
  const CommandRow& row = GetParam();
  ScratchDirectory dir;
  dir.Write("BULLETIN", Bulletin);
  mkdir(dir.PathOf("FOLDER").c_str(), 0755);
  const ViewerResult result =
      RunViewer(dir, row.arguments, row.bulletinAsInput ? dir.PathOf("BULLETIN") : "/dev/null");
  EXPECT_EQ(result.output, row.output);
  EXPECT_EQ(result.errors, row.errors + (row.usageFollows ? HelpText() : ""));
  EXPECT_EQ(result.status, row.status);
}

INSTANTIATE_TEST_SUITE_P(Rows, CommandLine, ::testing::ValuesIn(CommandRows), [](const auto& info) {
  std::string name = info.param.name;
  std::replace(name.begin(), name.end(), '-', '_');
  return name;
});

// The help: on standard output with status 0, its lines ended by LF alone
// and no wider than 80 columns; the usage line, and a line for each option.
TEST(Help, NamesEveryOption) {
  ScratchDirectory dir;
  const ViewerResult help = RunViewer(dir, {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.errors, "");
  EXPECT_TRUE(help.output.starts_with("Usage: korvelview [--board NAME] [--color=WHEN] [--html] [FILE]\n"))
      << help.output;
  EXPECT_TRUE(help.output.ends_with("\n"));
  EXPECT_EQ(help.output.find('\r'), std::string::npos);
  std::istringstream lines(help.output);
  for (std::string line; std::getline(lines, line);) EXPECT_LE(CharactersOf(line), 80u) << line;
  for (const std::string option : {"--board NAME", "--color=WHEN", "--html", "-h, --help", "--version"}) {
    EXPECT_NE(help.output.find("\n  " + option + "  "), std::string::npos) << option << " in:\n" << help.output;
  }
  // NO_COLOR counts as the program counts it, wherever the help wraps.
  std::istringstream text(help.output);
  std::string flowing;
  for (std::string word; text >> word;) flowing += word + " ";
  EXPECT_NE(flowing.find("NO_COLOR is unset or empty"), std::string::npos) << help.output;
  EXPECT_EQ(RunViewer(dir, {"-h"}).output, help.output) << "-h is --help";
}

// A failed write on standard output is an error of its own, whether the
// output is small (it fails when the buffer is written at the end) or large
// (it fails while the input is still being read).
TEST(WriteErrors, FullDevice) {
  ScratchDirectory dir;
  dir.Write("SMALL", Bulletin);
  dir.Write("LARGE", std::string(4 * ReadBlockSize, 'a'));
  for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
           {"SMALL"}, {"--html", "SMALL"}, {"LARGE"}, {"--help"}, {"--version"}}) {
    SCOPED_TRACE(arguments.front() + " into /dev/full");
    const ViewerResult result = RunViewer(dir, arguments, "/dev/null", StandardOutput::FullDevice);
    EXPECT_EQ(result.errors, "korvelview: standard output: No space left on device\n");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.signal, 0);
  }
}

// A reader that has gone ends the run by SIGPIPE, quietly, as it ends cat;
// where the caller ignores SIGPIPE, the failed write is reported instead.
TEST(WriteErrors, ReaderThatHasGone) {
  ScratchDirectory dir;
  dir.Write("SMALL", Bulletin);
  dir.Write("LARGE", std::string(4 * ReadBlockSize, 'a'));
  for (const std::string file : {"SMALL", "LARGE"}) {
    for (const std::string mode : {"--color=always", "--html"}) {
      SCOPED_TRACE(mode + " " + file);
      const ViewerResult byDefault = RunViewer(dir, {mode, file}, "/dev/null", StandardOutput::ClosedPipe);
      EXPECT_EQ(byDefault.signal, SIGPIPE) << "exit status " << byDefault.status;
      EXPECT_EQ(byDefault.errors, "");
      const ViewerResult ignored = RunInScratch(
          dir, {"/bin/sh", "-c", "trap '' PIPE; exec \"$0\" \"$@\"", ProgramPath("korvelview"), mode, file},
          "/dev/null", StandardOutput::ClosedPipe);
      EXPECT_EQ(ignored.errors, "korvelview: standard output: Broken pipe\n");
      EXPECT_EQ(ignored.status, 1);
    }
  }
}

// As a shell runs it: the job sees 141, the status of a death by SIGPIPE,
// and standard error stays empty.
TEST(WriteErrors, PipeIntoHeadEndsQuietly) {
  ScratchDirectory dir;
  std::string big;
  while (big.size() < 8 * ReadBlockSize) big += "@X0EALICE ANNE BROWN      06-14-94 22:10\r\n";
  dir.Write("BIG", big);
  const ViewerResult shell = RunInScratch(
      dir, {"/bin/bash", "-c", "\"$0\" BIG 2>errors | head -1; echo \"status ${PIPESTATUS[0]}\"",
            ProgramPath("korvelview")});
  EXPECT_EQ(shell.output, "ALICE ANNE BROWN      06-14-94 22:10\nstatus 141\n");
  EXPECT_EQ(ReadFileBytes(dir.PathOf("errors")), "");
}

}  // namespace
