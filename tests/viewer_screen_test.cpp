// What a person sees of korvelview: the page of the sample bulletin in
// headless Chromium, its pixels read inside known character cells, and the
// terminal output in a real terminal under tmux, its screen read back with
// the colours. The sample bulletin is made from examples/CALLERS.LOG by
// korvelrv and korvelta.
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
// of 16 px, rows of 20 px, columns one character of the 16 px DejaVu Sans Mono
// wide (1233/2048 of the font size).
constexpr double Margin = 16;
constexpr double RowHeight = 20;
constexpr double ColumnWidth = 16.0 * 1233 / 2048;

// The pixels of the cells of `row` from `first` to `last` column, a pixel in
// from their edges, as the colour script takes a box.
std::string CellBox(int row, int first, int last) {
  const auto x0 = static_cast<long>(std::ceil(Margin + first * ColumnWidth)) + 1;
  const auto x1 = static_cast<long>(std::floor(Margin + (last + 1) * ColumnWidth)) - 1;
  const auto y0 = static_cast<long>(Margin + row * RowHeight) + 1;
  const auto y1 = static_cast<long>(Margin + (row + 1) * RowHeight) - 1;
  return std::to_string(x0) + "," + std::to_string(y0) + "," + std::to_string(x1) + "," + std::to_string(y1);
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

TEST(Terminal, SampleBulletinUnderTmux) {
  if (!CanRun("/usr/bin/tmux")) GTEST_SKIP() << "skipped: no /usr/bin/tmux (apt-get install tmux)";
  ScratchDirectory dir;
  dir.Write("CALLERS.LOG", ReadFileBytes((SourceDirectory / "examples" / "CALLERS.LOG").string()));
  ASSERT_EQ(RunProgramIn(dir.path(), "korvelrv", {"CALLERS.LOG", "CALLERS.REV", "200"}).status, 0);
  ASSERT_EQ(RunProgramIn(dir.path(), "korvelta", {"CALLERS.REV", "BULLETIN.TXT", "10"}).status, 0);

  // A line is on the screen before korvelview runs, so that its clear shows.
  const std::string command = "printf 'left over\\n'; '" + ProgramPath("korvelview") + "' --board 'NIGHT OWL BBS' '" +
                              dir.PathOf("BULLETIN.TXT") + "'; sleep 60";
  TmuxServer tmux(dir);
  const ViewerResult started = tmux.Run({"new-session", "-d", "-x", "100", "-y", "30", command});
  ASSERT_EQ(started.status, 0) << started.errors;

  const std::string lastRow = "BOB WHITE             06-13-94 20:15  20:22   7         1200      3";
  std::string capture;
  for (int tries = 0; tries < 100 && capture.find(lastRow) == std::string::npos; ++tries) {
    if (tries > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    capture = tmux.Run({"capture-pane", "-p", "-e"}).output;
  }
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
      {4, "ALICE ANNE BROWN      06-14-94 22:10     110            14400     1", 14},         // light cyan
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
