// korvelview end to end: the built program on real files in a fresh
// directory, standard output, standard error and the exit status compared
// byte for byte. Every token row runs twice: for the terminal (its bytes) and
// with --html (the page's body).
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <ostream>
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
const std::string Reset = "\x1b[0m";     // ends every terminal output
const std::string Clear = "\x1b[2J\x1b[H";

std::string Sgr(const std::string& codes) { return "\x1b[" + codes + "m"; }

// One screen of the page, and one run of one colour pair in it ("b1 fE": blue
// background, yellow foreground).
std::string Screen(const std::string& content) { return "<div class=\"screen\">" + content + "</div>\n"; }
std::string Span(const std::string& classes, const std::string& text) {
  return "<span class=\"" + classes + "\">" + text + "</span>";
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

std::vector<std::string> Arguments(const std::optional<std::string>& board, bool html, const std::string& file) {
  std::vector<std::string> arguments;
  if (board) arguments.insert(arguments.end(), {"--board", *board});
  if (html) arguments.push_back("--html");
  arguments.push_back(file);
  return arguments;
}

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
    {"plain-text", "Hello, caller", {}, Grey + "Hello, caller" + Reset, Screen(Span("b0 f7", "Hello, caller"))},
    {"empty-input", "", {}, Reset, Screen("")},

    // Colours.
    {"upper-case-hex", "@X1Ehi", {}, Sgr("93;44") + "hi" + Reset, Screen(Span("b1 fE", "hi"))},
    {"lower-case-hex", "@Xabhi", {}, Sgr("96;102") + "hi" + Reset, Screen(Span("bA fB", "hi"))},
    {"lower-case-x-is-text", "@x1Ehi", {}, Grey + "@x1Ehi" + Reset, Screen(Span("b0 f7", "@x1Ehi"))},
    {"colours-last-across-line-ends", "@X0Ea\r\nb\r\n@X0Bc", {}, Sgr("93;40") + "a\nb\n" + Sgr("96;40") + "c" + Reset,
     Screen(Span("b0 fE", "a\nb\n") + Span("b0 fB", "c"))},
    {"same-colours-one-run", "@X0Ea@X0Eb@X0B@X0Ec", {}, Sgr("93;40") + "abc" + Reset, Screen(Span("b0 fE", "abc"))},
    {"colours-with-nothing-after", "a@X0E", {}, Grey + "a" + Reset, Screen(Span("b0 f7", "a"))},

    // Tokens cut off by the end of the input, and @ that starts no token.
    {"colour-without-second-digit-at-end", "a@X0", {}, Grey + "a@X0" + Reset, Screen(Span("b0 f7", "a@X0"))},
    {"colour-lead-at-end", "a@X", {}, Grey + "a@X" + Reset, Screen(Span("b0 f7", "a@X"))},
    {"at-sign-at-end", "a@", {}, Grey + "a@" + Reset, Screen(Span("b0 f7", "a@"))},
    {"clear-without-closing-at-sign-at-end", "a@CLS", {}, Grey + "a@CLS" + Reset, Screen(Span("b0 f7", "a@CLS"))},
    {"board-name-without-closing-at-sign-at-end", "a@BOARDNAME", "NIGHT OWL", Grey + "a@BOARDNAME" + Reset,
     Screen(Span("b0 f7", "a@BOARDNAME"))},
    {"at-sign-alone", "mail @ the board", {}, Grey + "mail @ the board" + Reset,
     Screen(Span("b0 f7", "mail @ the board"))},
    {"at-sign-before-token", "@@X0Ehi", {}, Grey + "@" + Sgr("93;40") + "hi" + Reset,
     Screen(Span("b0 f7", "@") + Span("b0 fE", "hi"))},
    {"colour-with-non-hex-digit-then-token", "@X0G@X0Ehi", {}, Grey + "@X0G" + Sgr("93;40") + "hi" + Reset,
     Screen(Span("b0 f7", "@X0G") + Span("b0 fE", "hi"))},
    {"broken-clear-then-clear", "@CL@CLS@hi", {}, Grey + "@CL" + Clear + "hi" + Reset,
     Screen(Span("b0 f7", "@CL")) + Screen(Span("b0 f7", "hi"))},
    {"colour-cut-by-line-end", "@X0\r\nhi", {}, Grey + "@X0\nhi" + Reset, Screen(Span("b0 f7", "@X0\nhi"))},

    // Clearing the screen.
    {"clear-in-the-middle", "one\r\n@CLS@two", {}, Grey + "one\n" + Clear + "two" + Reset,
     Screen(Span("b0 f7", "one\n")) + Screen(Span("b0 f7", "two"))},
    {"clear-at-the-start", "@CLS@@X0Ahi", {}, Grey + Clear + Sgr("92;40") + "hi" + Reset, Screen(Span("b0 fA", "hi"))},
    {"clear-keeps-colours", "@X1Ea@CLS@b", {}, Sgr("93;44") + "a" + Clear + "b" + Reset,
     Screen(Span("b1 fE", "a")) + Screen(Span("b1 fE", "b"))},
    {"clear-twice", "a@CLS@@CLS@b", {}, Grey + "a" + Clear + Clear + "b" + Reset,
     Screen(Span("b0 f7", "a")) + Screen(Span("b0 f7", "b"))},

    // The board's name.
    {"board-name", "@BOARDNAME@ BBS", "NIGHT OWL", Grey + "NIGHT OWL BBS" + Reset, Screen(Span("b0 f7", "NIGHT OWL BBS"))},
    {"board-name-without-board", "@BOARDNAME@ BBS", {}, Grey + "@BOARDNAME@ BBS" + Reset,
     Screen(Span("b0 f7", "@BOARDNAME@ BBS"))},
    {"board-name-escaped", "@BOARDNAME@", "<A&B>", Grey + "<A&B>" + Reset, Screen(Span("b0 f7", "&lt;A&amp;B&gt;"))},

    // Characters.
    {"html-escaping", "a<b&c>\"d'", {}, Grey + "a<b&c>\"d'" + Reset, Screen(Span("b0 f7", "a&lt;b&amp;c&gt;&quot;d'"))},
    // 0xB3 │ U+2502, 0xC4 ─ U+2500, 0xDB █ U+2588, 0x81 ü U+00FC, 0xE1 ß U+00DF,
    // 0xFF no-break space U+00A0, each in UTF-8.
    {"code-page-bytes", "\xB3\xC4\xDB\x81\xE1\xFF|", {},
     Grey + "\xE2\x94\x82" "\xE2\x94\x80" "\xE2\x96\x88" "\xC3\xBC" "\xC3\x9F" "\xC2\xA0" "|" + Reset,
     Screen(Span("b0 f7", "\xE2\x94\x82" "\xE2\x94\x80" "\xE2\x96\x88" "\xC3\xBC" "\xC3\x9F" "\xC2\xA0" "|"))},
    {"control-bytes-dropped", "a\x01\x07\tb\x1b[31mc\x7f\x1a\0d"s, {}, Grey + "ab[31mcd" + Reset,
     Screen(Span("b0 f7", "ab[31mcd"))},

    // Line ends.
    {"crlf-line-ends", "a\r\nb\r\n", {}, Grey + "a\nb\n" + Reset, Screen(Span("b0 f7", "a\nb\n"))},
    {"lf-line-ends", "a\nb\n", {}, Grey + "a\nb\n" + Reset, Screen(Span("b0 f7", "a\nb\n"))},
    {"cr-line-ends", "a\rb\r", {}, Grey + "a\nb\n" + Reset, Screen(Span("b0 f7", "a\nb\n"))},
    {"cr-then-crlf-then-lf-then-cr", "a\r\r\nb\n\rc", {}, Grey + "a\n\nb\n\nc" + Reset,
     Screen(Span("b0 f7", "a\n\nb\n\nc"))},
    {"last-line-without-line-end", "a\r\nb", {}, Grey + "a\nb" + Reset, Screen(Span("b0 f7", "a\nb"))},
    {"blank-lines-before-text", "\r\n\r\nhi", {}, "\n\n" + Grey + "hi" + Reset, Screen("\n\n" + Span("b0 f7", "hi"))},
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

    EXPECT_EQ(RunViewer(dir, {"FOREGROUND"}).output, Sgr(ForegroundCodes[colour] + ";40"s) + "a" + Reset);
    EXPECT_EQ(RunViewer(dir, {"BACKGROUND"}).output, Sgr("30;"s + BackgroundCodes[colour]) + "a" + Reset);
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
    EXPECT_NE(page.find(".f" + digit + " { color: " + PageColours[colour] + "; }\n"), std::string::npos);
    EXPECT_NE(page.find(".b" + digit + " { background: " + PageColours[colour] + "; }\n"), std::string::npos);
  }
}

// ---- The whole page ---------------------------------------------------------------

std::string ColourClasses() {
  std::string classes;
  for (int colour = 0; colour < 16; ++colour) {
    const std::string digit(1, HexDigits[colour]);
    classes += ".f" + digit + " { color: " + PageColours[colour] + "; }\n";
    classes += ".b" + digit + " { background: " + PageColours[colour] + "; }\n";
  }
  return classes;
}

std::string Page(const std::string& title, const std::string& body) {
  return "<!DOCTYPE html>\n"
         "<html lang=\"en\">\n"
         "<head>\n"
         "<meta charset=\"utf-8\">\n"
         "<title>" + title + "</title>\n"
         "<style>\n"
         "body { margin: 0; padding: 16px; background: #000000; }\n"
         ".screen { width: 80ch; font: 16px/20px \"DejaVu Sans Mono\", monospace; white-space: pre-wrap; "
         "word-break: break-all; }\n"
         ".screen:not(:last-of-type) { display: none; }\n" +
         ColourClasses() +
         "</style>\n"
         "</head>\n"
         "<body>\n" +
         body +
         "</body>\n"
         "</html>\n";
}

TEST(WholePage, TitleIsTheBoardNameEscaped) {
  ScratchDirectory dir;
  dir.Write("BULLETIN", "@CLS@@X0A@BOARDNAME@\r\n@CLS@@X0Ehi\r\n");
  const ViewerResult result = RunViewer(dir, {"--board", "Tom & \"Jerry's\" <BBS>", "--html", "BULLETIN"});
  EXPECT_EQ(result.output, Page("Tom &amp; &quot;Jerry's&quot; &lt;BBS&gt;",
                                Screen(Span("b0 fA", "Tom &amp; &quot;Jerry's&quot; &lt;BBS&gt;\n")) +
                                    Screen(Span("b0 fE", "hi\n"))));
  EXPECT_EQ(result.status, 0);
}

TEST(WholePage, UntitledWithoutBoardName) {
  ScratchDirectory dir;
  dir.Write("BULLETIN", "hi");
  EXPECT_EQ(RunViewer(dir, {"--html", "BULLETIN"}).output, Page("Bulletin", Screen(Span("b0 f7", "hi"))));
}

// ---- Tokens across the edge of a read block ------------------------------------------

// A row puts `cut` bytes of its bytes at the end of the first block read and
// the rest at the start of the next, after a block's worth of "a" less `cut`,
// and a "z" after them.
struct EdgeRow {
  std::string name;
  std::string bytes;
  std::string terminal;                                       // what follows the a's, before the reset
  std::function<std::string(const std::string& as)> page;     // the page's body
};

std::string Tail(const std::string& bytes) { return bytes.substr(bytes.size() - std::min<std::size_t>(100, bytes.size())); }

TEST(BlockEdges, TokenCutByTheEndOfARead) {
  const EdgeRow rows[] = {
      {"colour", "@X1E", Sgr("93;44") + "z", [](const std::string& as) {
         return Screen(Span("b0 f7", as) + Span("b1 fE", "z"));
       }},
      {"clear", "@CLS@", Clear + "z", [](const std::string& as) {
         return Screen(Span("b0 f7", as)) + Screen(Span("b0 f7", "z"));
       }},
      {"board-name", "@BOARDNAME@", "NIGHT OWLz", [](const std::string& as) {
         return Screen(Span("b0 f7", as + "NIGHT OWLz"));
       }},
      {"crlf", "\r\n", "\nz", [](const std::string& as) { return Screen(Span("b0 f7", as + "\nz")); }},
      {"colour-with-non-hex-digit", "@X1G", "@X1Gz", [](const std::string& as) {
         return Screen(Span("b0 f7", as + "@X1Gz"));
       }},
      {"clear-without-closing-at-sign", "@CLSx", "@CLSxz", [](const std::string& as) {
         return Screen(Span("b0 f7", as + "@CLSxz"));
       }},
      {"at-sign-before-colour", "@@X1E", "@" + Sgr("93;44") + "z", [](const std::string& as) {
         return Screen(Span("b0 f7", as + "@") + Span("b1 fE", "z"));
       }},
  };
  ScratchDirectory dir;
  for (const EdgeRow& row : rows) {
    for (std::size_t cut = 0; cut <= row.bytes.size(); ++cut) {
      SCOPED_TRACE(row.name + ", " + std::to_string(cut) + " bytes in the first block");
      const std::string as(ReadBlockSize - cut, 'a');
      dir.Write("BULLETIN", as + row.bytes + "z");
      // Compared whole, shown by their ends: the 64 KiB of a's say nothing.
      const ViewerResult terminal = RunViewer(dir, {"--board", "NIGHT OWL", "BULLETIN"});
      EXPECT_TRUE(terminal.output == Grey + as + row.terminal + Reset) << "ends in: " << Tail(terminal.output);
      const ViewerResult page = RunViewer(dir, {"--board", "NIGHT OWL", "--html", "BULLETIN"});
      EXPECT_TRUE(BodyOf(page.output) == row.page(as)) << "page ends in: " << Tail(page.output);
    }
  }
}

// ---- Command line, streams and statuses ----------------------------------------------

const std::string Usage =
    "Usage: korvelview [--board NAME] [--html] [FILE]\n"
    "Shows a last-callers bulletin with its colours in the terminal, or writes it\n"
    "as a standalone web page. With no FILE, or when FILE is -, reads standard input.\n"
    "\n"
    "  --board NAME  show NAME for @BOARDNAME@, and as the page's title\n"
    "  --html        write an HTML page instead of terminal output\n"
    "  --help        show this help and exit\n"
    "  --version     show the version and exit\n";

// The bulletin every row has beside it (as BULLETIN, and as standard input
// when the row asks for it), and how the terminal shows it.
const std::string Bulletin = "@X0E@BOARDNAME@\r\n";
const std::string Shown = Sgr("93;40") + "@BOARDNAME@\n" + Reset;

struct CommandRow {
  std::string name;
  std::vector<std::string> arguments;
  bool bulletinAsInput;  // false: standard input is /dev/null
  std::string output;
  std::string errors;
  int status;
};

void PrintTo(const CommandRow& row, std::ostream* out) { *out << row.name; }

const CommandRow CommandRows[] = {
    {"file", {"BULLETIN"}, false, Shown, "", 0},
    {"standard-input-without-file", {}, true, Shown, "", 0},
    {"standard-input-as-dash", {"-"}, true, Shown, "", 0},
    {"board-with-equals-sign", {"--board=OWL", "BULLETIN"}, false, Sgr("93;40") + "OWL\n" + Reset, "", 0},
    {"options-after-file", {"BULLETIN", "--board", "OWL"}, false, Sgr("93;40") + "OWL\n" + Reset, "", 0},
    {"missing-file", {"NOFILE"}, false, "", "korvelview: NOFILE: No such file or directory\n", 1},
    {"directory-as-file", {"FOLDER"}, false, "", "korvelview: FOLDER: Is a directory\n", 1},
    {"double-dash-ends-options", {"--", "--html"}, false, "", "korvelview: --html: No such file or directory\n", 1},
    {"unknown-option", {"--colour", "BULLETIN"}, false, "", "korvelview: unknown option '--colour'\n" + Usage, 2},
    {"short-option", {"-x", "BULLETIN"}, false, "", "korvelview: unknown option '-x'\n" + Usage, 2},
    {"board-without-name", {"BULLETIN", "--board"}, false, "", "korvelview: option '--board' needs a NAME\n" + Usage, 2},
    {"two-files", {"BULLETIN", "-"}, false, "", "korvelview: more than one FILE\n" + Usage, 2},
    {"help", {"--help"}, false, Usage, "", 0},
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
  EXPECT_EQ(result.errors, row.errors);
  EXPECT_EQ(result.status, row.status);
}

INSTANTIATE_TEST_SUITE_P(Rows, CommandLine, ::testing::ValuesIn(CommandRows), [](const auto& info) {
  std::string name = info.param.name;
  std::replace(name.begin(), name.end(), '-', '_');
  return name;
});

// A failed write on standard output is an error of its own, whether the
// output is small (it fails when the buffer is written at the end) or large
// (it fails while the input is still being read); a reader that has gone
// gives the same error, not a death by SIGPIPE.
TEST(WriteErrors, FullDeviceAndClosedPipe) {
  ScratchDirectory dir;
  dir.Write("SMALL", Bulletin);
  dir.Write("LARGE", std::string(4 * ReadBlockSize, 'a'));
  const std::string full = "korvelview: standard output: No space left on device\n";
  const std::string broken = "korvelview: standard output: Broken pipe\n";
  const struct {
    std::vector<std::string> arguments;
    StandardOutput out;
    std::string errors;
  } cases[] = {
      {{"SMALL"}, StandardOutput::FullDevice, full},
      {{"--html", "SMALL"}, StandardOutput::FullDevice, full},
      {{"LARGE"}, StandardOutput::FullDevice, full},
      {{"--help"}, StandardOutput::FullDevice, full},
      {{"--version"}, StandardOutput::FullDevice, full},
      {{"SMALL"}, StandardOutput::ClosedPipe, broken},
      {{"--html", "LARGE"}, StandardOutput::ClosedPipe, broken},
  };
  for (const auto& c : cases) {
    std::string trace;
    for (const std::string& argument : c.arguments) trace += argument + " ";
    SCOPED_TRACE(trace + (c.out == StandardOutput::ClosedPipe ? "into a closed pipe" : "into /dev/full"));
    const ViewerResult result = RunViewer(dir, c.arguments, "/dev/null", c.out);
    EXPECT_EQ(result.errors, c.errors);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.signal, 0);
  }
}

}  // namespace
