// What a person sees of korvelview: the page of the sample bulletin in
// headless Chromium, its pixels read inside known character cells, blocks and
// box-drawing lines that join across rows and along them, and the terminal
// output in a real terminal under tmux, its screen read back with the
// colours; and there too the lines korvelrv writes on the screen device. The
// sample bulletin is made from examples/CALLERS.LOG by korvelrv and korvelta.
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/program_runner.h"
#include "tests/viewer_runner.h"

namespace {

namespace fs = std::filesystem;

const fs::path SourceDirectory = fs::path(__FILE__).parent_path().parent_path();

bool CanRun(const std::string& path) { return access(path.c_str(), X_OK) == 0; }

// A command found on the PATH, as the shell finds it.
bool OnPath(const ScratchDirectory& dir, const std::string& command) {
  return RunInScratch(dir, {"/bin/sh", "-c", "command -v " + command}).status == 0;
}

// ---- The page in Chromium ------------------------------------------------------------

const std::string Chromium = "/usr/bin/chromium";

// Installs Chromium when it is missing and the test may (as root, with
// apt-get); returns why there is none otherwise.
std::optional<std::string> WithoutChromium(const ScratchDirectory& dir) {
  if (CanRun(Chromium)) return std::nullopt;
  if (geteuid() != 0 || !CanRun("/usr/bin/apt-get")) {
    return "skipped: no " + Chromium + ", and not root with apt-get to install it (apt-get install chromium)";
  }
  const ViewerResult install = RunInScratch(
      dir, {"/bin/sh", "-c",
            "export DEBIAN_FRONTEND=noninteractive; apt-get install -y chromium || "
            "{ apt-get update && apt-get install -y chromium; }"},
      "/dev/null", StandardOutput::Captured, std::chrono::seconds(900));
  if (CanRun(Chromium)) return std::nullopt;
  return "skipped: no " + Chromium + ", and apt-get install -y chromium failed: " + install.errors;
}

// The page's geometry (doc/make-screenshot and the page's style): a margin
// of 16 px, then character cells of whole pixels, 9 wide and 19 high.
constexpr int Margin = 16;
constexpr int RowHeight = 19;
constexpr int ColumnWidth = 9;

// A box as the colour script takes it: pixels x0 <= x < x1, y0 <= y < y1.
std::string Box(int x0, int y0, int x1, int y1) {
  return std::to_string(x0) + "," + std::to_string(y0) + "," + std::to_string(x1) + "," + std::to_string(y1);
}

int ColumnX(int column) { return Margin + column * ColumnWidth; }
int RowY(int row) { return Margin + row * RowHeight; }

// The pixels of the cells of `row` from `first` to `last` column, a pixel in
// from their edges: the characters without what their edges blend.
std::string CellBox(int row, int first, int last) {
  return Box(ColumnX(first) + 1, RowY(row) + 1, ColumnX(last + 1) - 1, RowY(row + 1) - 1);
}

// The cells of rows `top` to `bottom` and columns `first` to `last`, edge to edge.
std::string Cells(int top, int bottom, int first, int last) {
  return Box(ColumnX(first), RowY(top), ColumnX(last + 1), RowY(bottom + 1));
}

// One line of the colour script: "RRGGBB:COUNT ..." for one box, the most
// frequent colour first.
struct BoxColours {
  std::vector<std::pair<std::string, long>> counts;

  // The most frequent colour other than the black background, with at least
  // `least` pixels (the strokes of the characters; the rest is their edges,
  // blended into the background); empty when there is none.
  std::string Text(long least) const {
    for (const auto& [colour, count] : counts) {
      if (colour != "000000") return count >= least ? colour : "";
    }
    return "";
  }
  bool OnlyBlack() const { return counts.size() == 1 && counts[0].first == "000000"; }

  // The colours darker than the most frequent one, by more than rounding.
  std::vector<std::string> Darker() const {
    std::vector<std::string> darker;
    for (const auto& [colour, count] : counts) {
      if (Brightness(colour) + 8 < Brightness(counts.front().first)) darker.push_back(colour);
    }
    return darker;
  }

  static int Brightness(const std::string& colour) {
    int sum = 0;
    for (std::size_t at = 0; at < 6; at += 2) sum += std::stoi(colour.substr(at, 2), nullptr, 16);
    return sum;
  }
};

std::vector<BoxColours> ParseColours(const std::string& output) {
  std::vector<BoxColours> boxes;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    BoxColours box;
    std::istringstream words(line);
    for (std::string word; words >> word;) {
      const std::size_t colon = word.find(':');
      box.counts.emplace_back(word.substr(0, colon), std::stol(word.substr(colon + 1)));
    }
    boxes.push_back(box);
  }
  return boxes;
}

TEST(Page, SampleBulletinInChromium) {
  ScratchDirectory dir;
  if (!OnPath(dir, "python3")) GTEST_SKIP() << "skipped: no python3 to read the screenshot's pixels";
  if (const std::optional<std::string> reason = WithoutChromium(dir)) GTEST_SKIP() << *reason;

  const std::string shot = dir.PathOf("shot.png");
  const std::string build = fs::path(ProgramPath("korvelview")).parent_path();
  const ViewerResult made = RunInScratch(dir, {(SourceDirectory / "doc" / "make-screenshot").string(), build, shot},
                                         "/dev/null", StandardOutput::Captured, std::chrono::seconds(180));
  ASSERT_EQ(made.status, 0) << made.errors;

  // The bulletin's lines: 0 the title, 2 the heading, 4 and 5 the first two
  // rows; 1 is blank, and so is every row past its node in column 71.
  const struct {
    std::string what;
    std::string box;
    std::string colour;  // of the characters; empty: only the black background
  } cells[] = {
      {"title (NIGHT OWL BBS)", CellBox(0, 22, 34), "55FF55"},
      {"heading (Name)", CellBox(2, 4, 7), "FFFF55"},
      {"first row (ALICE ANNE BROWN)", CellBox(4, 0, 15), "55FFFF"},
      {"second row (JOHN SMITH)", CellBox(5, 0, 9), "FFFFFF"},
      {"blank line", CellBox(1, 0, 79), ""},
      {"after the second row", CellBox(5, 72, 79), ""},
      {"margin", "0,0,16,16", ""},
  };
  std::vector<std::string> command{"python3", (SourceDirectory / "tests" / "png_colours.py").string(),
                                   shot};
  for (const auto& cell : cells) command.push_back(cell.box);
  const ViewerResult colours =
      RunInScratch(dir, command, "/dev/null", StandardOutput::Captured, std::chrono::seconds(60));
  ASSERT_EQ(colours.status, 0) << colours.errors;
  const std::vector<BoxColours> boxes = ParseColours(colours.output);
  ASSERT_EQ(boxes.size(), std::size(cells)) << colours.output;

  for (std::size_t index = 0; index < boxes.size(); ++index) {
    SCOPED_TRACE(cells[index].what + " in box " + cells[index].box);
    if (cells[index].colour.empty()) {
      EXPECT_TRUE(boxes[index].OnlyBlack()) << "colours: " << boxes[index].counts.size() << ", most frequent "
                                            << boxes[index].counts.front().first;
    } else {
      EXPECT_EQ(boxes[index].Text(20), cells[index].colour);
      EXPECT_EQ(boxes[index].counts.front().first, "000000") << "the background is not black";
    }
  }
}

// A bulletin of blocks and box-drawing lines, in code page 437: in its
// first five rows a column of light grey █ (column 0), of │ (2) and of ║
// (4), of yellow █ on blue (6) and two columns of red background (8 and 9);
// then a row of 80 █, a row of 40 ─ and 40 ═, and a row of █ and blanks on
// red whose colour pair changes at every cell.
std::string JoinsBulletin() {
  std::string bulletin;
  for (int row = 0; row < 5; ++row) bulletin += "\xDB \xB3 \xBA @X1E\xDB@X07 @X4F  @X07\r\n";
  bulletin += std::string(80, '\xDB') + "\r\n";
  bulletin += std::string(40, '\xC4') + std::string(40, '\xCD') + "\r\n";
  for (int cell = 0; cell < 40; ++cell) bulletin += cell % 2 == 0 ? "@X4E \xDB" : "@X4F \xDB";
  return bulletin + "\r\n";
}

TEST(Page, BlocksAndLinesJoinInChromium) {
  ScratchDirectory dir;
  if (!OnPath(dir, "python3")) GTEST_SKIP() << "skipped: no python3 to read the screenshot's pixels";
  if (const std::optional<std::string> reason = WithoutChromium(dir)) GTEST_SKIP() << *reason;

  dir.Write("JOINS.TXT", JoinsBulletin());
  const std::string shot = dir.PathOf("shot.png");
  const std::string build = fs::path(ProgramPath("korvelview")).parent_path();
  const ViewerResult made =
      RunInScratch(dir, {(SourceDirectory / "doc" / "make-screenshot").string(), build, shot, dir.PathOf("JOINS.TXT")},
                   "/dev/null", StandardOutput::Captured, std::chrono::seconds(180));
  ASSERT_EQ(made.status, 0) << made.errors;

  // Only: the box is that one colour, edge to edge. NoneDarker: no pixel
  // is darker than the box's most frequent colour, as a gap or a seam would
  // be (where two glyphs overlap a pixel is brighter). NoBlack: no pixel is
  // the page's black.
  enum class Expect { Only, NoneDarker, NoBlack };
  struct Look {
    std::string what;
    std::string box;
    Expect expect;
    std::string colour;  // for Only
  };
  std::vector<Look> looks{
      {"a column of grey \u2588 over five rows", Cells(0, 4, 0, 0), Expect::Only, "AAAAAA"},
      {"a column of yellow \u2588 on blue over five rows", Cells(0, 4, 6, 6), Expect::Only, "FFFF55"},
      {"red background, two columns over five rows", Cells(0, 4, 8, 9), Expect::Only, "AA0000"},
      {"a row of 80 \u2588", Cells(5, 5, 0, 79), Expect::Only, "AAAAAA"},
      {"\u2588 and blanks on red, a colour pair for each cell", Cells(7, 7, 0, 79), Expect::NoBlack, ""},
  };
  // The lines, one pixel column (or row) of them at a time.
  for (int x = ColumnX(2); x < ColumnX(3); ++x) {
    looks.push_back({"\u2502 over five rows, x " + std::to_string(x), Box(x, RowY(0), x + 1, RowY(5)), Expect::NoneDarker, ""});
  }
  for (int x = ColumnX(4); x < ColumnX(5); ++x) {
    looks.push_back({"\u2551 over five rows, x " + std::to_string(x), Box(x, RowY(0), x + 1, RowY(5)), Expect::NoneDarker, ""});
  }
  for (int y = RowY(6); y < RowY(7); ++y) {
    looks.push_back({"40 \u2500, y " + std::to_string(y), Box(ColumnX(0), y, ColumnX(40), y + 1), Expect::NoneDarker, ""});
    looks.push_back({"40 \u2550, y " + std::to_string(y), Box(ColumnX(40), y, ColumnX(80), y + 1), Expect::NoneDarker, ""});
  }
  std::vector<std::string> command{"python3", (SourceDirectory / "tests" / "png_colours.py").string(), shot};
  for (const Look& look : looks) command.push_back(look.box);
  const ViewerResult colours =
      RunInScratch(dir, command, "/dev/null", StandardOutput::Captured, std::chrono::seconds(60));
  ASSERT_EQ(colours.status, 0) << colours.errors;
  const std::vector<BoxColours> boxes = ParseColours(colours.output);
  ASSERT_EQ(boxes.size(), looks.size()) << colours.output;

  bool linesShown = false;  // the lines are there at all, not only black
  for (std::size_t index = 0; index < boxes.size(); ++index) {
    const Look& look = looks[index];
    const BoxColours& box = boxes[index];
    SCOPED_TRACE(look.what + " in box " + look.box);
    switch (look.expect) {
      case Expect::Only:
        EXPECT_EQ(box.counts.size(), 1u) << "most frequent " << box.counts.front().first << ", then "
                                         << (box.counts.size() > 1 ? box.counts[1].first : "");
        EXPECT_EQ(box.counts.front().first, look.colour);
        break;
      case Expect::NoneDarker:
        EXPECT_EQ(box.Darker(), std::vector<std::string>{}) << "most frequent " << box.counts.front().first;
        linesShown = linesShown || box.counts.front().first != "000000";
        break;
      case Expect::NoBlack:
        for (const auto& [colour, count] : box.counts) EXPECT_NE(colour, "000000") << count << " black pixels";
        break;
    }
  }
  EXPECT_TRUE(linesShown) << "no line was drawn";
}

// ---- The terminal under tmux -----------------------------------------------------------

// One character of the terminal's screen with the colours it is shown in, as
// SGR colour numbers 0 to 15 (0-7 the normal colours, 8-15 the bright ones);
// -1 is the terminal's default.
struct ScreenCell {
  char character;
  int foreground;
  int background;
};

using ScreenLine = std::vector<ScreenCell>;

// Applies one SGR sequence's parameters ("92", "38;5;10", "0", "") to the
// colours.
void ApplySgr(const std::string& parameters, int& foreground, int& background) {
  std::vector<int> codes;
  std::istringstream items(parameters);
  for (std::string item; std::getline(items, item, ';');) codes.push_back(item.empty() ? 0 : std::stoi(item));
  if (codes.empty()) codes.push_back(0);
  for (std::size_t at = 0; at < codes.size(); ++at) {
    const int code = codes[at];
    if (code == 0) foreground = background = -1;
    else if (code >= 30 && code <= 37) foreground = code - 30;
    else if (code >= 90 && code <= 97) foreground = code - 90 + 8;
    else if (code == 39) foreground = -1;
    else if (code >= 40 && code <= 47) background = code - 40;
    else if (code >= 100 && code <= 107) background = code - 100 + 8;
    else if (code == 49) background = -1;
    else if ((code == 38 || code == 48) && at + 2 < codes.size() && codes[at + 1] == 5) {
      (code == 38 ? foreground : background) = codes[at + 2];
      at += 2;
    }
  }
}

// The screen that `capture-pane -p -e` prints: its lines, each character with
// its colours. The colours carry on from one line to the next.
std::vector<ScreenLine> ParseScreen(const std::string& capture) {
  std::vector<ScreenLine> lines(1);
  int foreground = -1;
  int background = -1;
  for (std::size_t at = 0; at < capture.size(); ++at) {
    if (capture[at] == '\x1b' && at + 1 < capture.size() && capture[at + 1] == '[') {
      const std::size_t end = capture.find_first_not_of("0123456789;:", at + 2);
      if (end == std::string::npos) break;
      if (capture[end] == 'm') ApplySgr(capture.substr(at + 2, end - at - 2), foreground, background);
      at = end;
    } else if (capture[at] == '\n') {
      lines.emplace_back();
    } else {
      lines.back().push_back({capture[at], foreground, background});
    }
  }
  return lines;
}

std::string TextOf(const ScreenLine& line) {
  std::string text;
  for (const ScreenCell& cell : line) text += cell.character;
  return text;
}

// A tmux server on a socket of its own in the scratch directory, killed with
// everything in it when the object goes.
class TmuxServer {
 public:
  explicit TmuxServer(const ScratchDirectory& dir) : dir_(dir), socket_(dir.PathOf("tmux.socket")) {}
  ~TmuxServer() { Run({"kill-server"}); }
  TmuxServer(const TmuxServer&) = delete;
  TmuxServer& operator=(const TmuxServer&) = delete;

  ViewerResult Run(const std::vector<std::string>& arguments) const {
    std::vector<std::string> argv{"/usr/bin/tmux", "-S", socket_, "-f", "/dev/null"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return RunInScratch(dir_, argv);
  }

 private:
  const ScratchDirectory& dir_;
  std::string socket_;
};

// Starts `command` in a new session `width` columns wide and returns the
// screen (capture-pane -p -e) once `shown` is on it, or after ten seconds.
std::string ScreenOnceShown(const TmuxServer& tmux, const std::string& command, int width, const std::string& shown) {
  const ViewerResult started = tmux.Run({"new-session", "-d", "-x", std::to_string(width), "-y", "30", command});
  EXPECT_EQ(started.status, 0) << started.errors;
  std::string capture;
  for (int tries = 0; tries < 100 && capture.find(shown) == std::string::npos; ++tries) {
    if (tries > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    capture = tmux.Run({"capture-pane", "-p", "-e"}).output;
  }
  return capture;
}

// A terminal wider than the caller's screen still shows its 80 columns.
TEST(Terminal, LongLineWrapsAt80UnderTmux) {
  if (!CanRun("/usr/bin/tmux")) GTEST_SKIP() << "skipped: no /usr/bin/tmux (apt-get install tmux)";
  ScratchDirectory dir;
  std::string line;
  while (line.size() < 100) line += "0123456789";
  dir.Write("BULLETIN.TXT", "@X1E" + line + "\r\nEND\r\n");
  const std::string command = "env -u NO_COLOR '" + ProgramPath("korvelview") + "' '" + dir.PathOf("BULLETIN.TXT") + "'; sleep 60";
  TmuxServer tmux(dir);
  const std::string capture = ScreenOnceShown(tmux, command, 120, "END");
  const std::vector<ScreenLine> screen = ParseScreen(capture);
  ASSERT_GE(screen.size(), 3u) << capture;
  EXPECT_EQ(TextOf(screen[0]), line.substr(0, 80));
  EXPECT_EQ(TextOf(screen[1]), line.substr(80));
  EXPECT_EQ(TextOf(screen[2]), "END");
  // The wrapped part keeps its colours: yellow (bright 3, so 11) on blue (4).
  ASSERT_FALSE(screen[1].empty());
  EXPECT_EQ(screen[1].front().foreground, 11);
  EXPECT_EQ(screen[1].front().background, 4);
}

// SCRN: is the terminal itself: each line the reversal writes there is on a
// row of its own, and what the shell prints after it goes on the next row.
TEST(Terminal, LinesOnTheScreenDeviceAreRowsUnderTmux) {
  if (!CanRun("/usr/bin/tmux")) GTEST_SKIP() << "skipped: no /usr/bin/tmux (apt-get install tmux)";
  ScratchDirectory dir;
  dir.Write("CALLERS.LOG", ReadFileBytes((SourceDirectory / "examples" / "CALLERS.LOG").string()));
  const std::string command = "cd '" + dir.path() + "' && '" + ProgramPath("korvelrv") +
                              "' CALLERS.LOG SCRN: 3; printf 'END\\n'; sleep 60";
  TmuxServer tmux(dir);
  const std::string capture = ScreenOnceShown(tmux, command, 100, "END");
  const std::vector<ScreenLine> screen = ParseScreen(capture);
  ASSERT_GE(screen.size(), 4u) << capture;
  EXPECT_EQ(TextOf(screen[0]), "ALICE ANNE BROWN logged on at 06-14-94 22:10:03 14400 baud Node 1") << capture;
  EXPECT_EQ(TextOf(screen[1]), "JOHN SMITH logged off at 06-14-94 21:32:10") << capture;
  EXPECT_EQ(TextOf(screen[2]), "JOHN SMITH logged on at 06-14-94 21:07:45 2400 baud Node 2") << capture;
  EXPECT_EQ(TextOf(screen[3]), "END") << capture;
}

TEST(Terminal, SampleBulletinUnderTmux) {
  if (!CanRun("/usr/bin/tmux")) GTEST_SKIP() << "skipped: no /usr/bin/tmux (apt-get install tmux)";
  ScratchDirectory dir;
  dir.Write("CALLERS.LOG", ReadFileBytes((SourceDirectory / "examples" / "CALLERS.LOG").string()));
  ASSERT_EQ(RunProgramIn(dir.path(), "korvelrv", {"CALLERS.LOG", "CALLERS.REV", "200"}).status, 0);
  ASSERT_EQ(RunProgramIn(dir.path(), "korvelta", {"CALLERS.REV", "BULLETIN.TXT", "10"}).status, 0);

  // A line is on the screen before korvelview runs, so that its clear shows.
  // Colours by default, since standard output is the terminal.
  const std::string command = "printf 'left over\\n'; env -u NO_COLOR '" + ProgramPath("korvelview") +
                              "' --board 'NIGHT OWL BBS' '" + dir.PathOf("BULLETIN.TXT") + "'; sleep 60";
  TmuxServer tmux(dir);
  const std::string lastRow = "BOB WHITE             06-13-94 20:15  20:22   7         1200      3";
  const std::string capture = ScreenOnceShown(tmux, command, 100, lastRow);
  ASSERT_NE(capture.find(lastRow), std::string::npos) << "the screen:\n" << capture;
  const std::vector<ScreenLine> screen = ParseScreen(capture);

  EXPECT_EQ(capture.find("left over"), std::string::npos) << "the screen was not cleared:\n" << capture;
  const struct {
    std::size_t line;
    std::string text;
    int foreground;
  } expected[] = {
      {0, "NIGHT OWL BBS - Last 10 Users", 10},                                             // light green
      {2, "Name                Date", 11},                                                  // yellow
      {4, "ALICE ANNE BROWN      06-14-94 22:10", 14},                                      // light cyan
      {5, "JOHN SMITH            06-14-94 21:07  21:32   25        2400      2", 15},         // white
  };
  for (const auto& row : expected) {
    SCOPED_TRACE("line " + std::to_string(row.line) + ": " + row.text);
    ASSERT_LT(row.line, screen.size()) << capture;
    const ScreenLine& line = screen[row.line];
    const std::size_t at = TextOf(line).find(row.text);
    ASSERT_NE(at, std::string::npos) << "the line is: " << TextOf(line);
    std::vector<int> foregrounds;
    std::vector<int> backgrounds;
    for (std::size_t index = at; index < at + row.text.size(); ++index) {
      foregrounds.push_back(line[index].foreground);
      backgrounds.push_back(line[index].background);
    }
    EXPECT_EQ(foregrounds, std::vector<int>(row.text.size(), row.foreground));
    EXPECT_EQ(backgrounds, std::vector<int>(row.text.size(), 0)) << "the background is not black";
  }
}

}  // namespace
