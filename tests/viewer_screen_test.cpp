// What a person sees of korvelview: the page of the sample bulletin in
// headless Chromium, its pixels read inside known character cells, blocks and
// box-drawing lines that join across rows and along them, and the terminal
// output in a real terminal under tmux, its screen read back with the
// colours; and there too the lines korvelrv writes on the screen device. The
// sample bulletin is made from examples/CALLERS.LOG by korvelrv and korvelta.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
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

// ---- Cells on the device's pixels ------------------------------------------------------

// The page at a zoom (device pixels per CSS pixel, as Chromium's
// --force-device-scale-factor gives them) and with DejaVu Sans Mono or
// without it, when the page's fonts fall back to Liberation Mono.
struct Zoom {
  int percent;
  bool withDejaVu;
};

std::string ZoomName(const Zoom& zoom) {
  return std::to_string(zoom.percent) + (zoom.withDejaVu ? "_DejaVu" : "_without_DejaVu");
}

// The screenshot of `bulletin` (written as BULLETIN.TXT) at `zoom`.
ViewerResult Screenshot(const ScratchDirectory& dir, const std::string& bulletin, const Zoom& zoom,
                        const std::string& board = "NIGHT OWL BBS") {
  dir.Write("BULLETIN.TXT", bulletin);
  std::vector<std::string> command{(SourceDirectory / "doc" / "make-screenshot").string(), "--zoom",
                                   std::to_string(zoom.percent), "--board", board};
  if (!zoom.withDejaVu) command.push_back("--without-dejavu");
  command.insert(command.end(),
                 {fs::path(ProgramPath("korvelview")).parent_path().string(), dir.PathOf("shot.png"),
                  dir.PathOf("BULLETIN.TXT")});
  return RunInScratch(dir, command, "/dev/null", StandardOutput::Captured, std::chrono::seconds(180));
}

// Why a page without DejaVu cannot be shown here, if it cannot.
std::optional<std::string> WithoutLiberation(const ScratchDirectory& dir) {
  if (RunInScratch(dir, {"/bin/sh", "-c", "fc-list | grep -q 'Liberation Mono'"}).status == 0) return std::nullopt;
  return "skipped: no Liberation Mono to stand in for DejaVu Sans Mono (apt-get install fonts-liberation)";
}

// A colour as the colour script writes it, RRGGBB, and the tolerance of a
// screenshot: two in each channel.
bool Near(const std::string& colour, const std::string& expected) {
  for (std::size_t at = 0; at < 6; at += 2) {
    if (std::abs(std::stoi(colour.substr(at, 2), nullptr, 16) - std::stoi(expected.substr(at, 2), nullptr, 16)) > 2) {
      return false;
    }
  }
  return true;
}

// The cells of a screenshot at a zoom, in device pixels: at each zoom the
// page tests, the margin and the cells are the whole device pixels nearest
// to their size.
struct DeviceGrid {
  double scale;
  int Whole(int cssPixels) const { return static_cast<int>(std::lround(cssPixels * scale)); }
  int X(int column) const { return Whole(Margin) + column * Whole(ColumnWidth); }
  int Y(int row) const { return Whole(Margin) + row * Whole(RowHeight); }
};

// What a box of the screenshot must hold.
struct PixelCheck {
  std::string what;
  std::string box;
  std::vector<std::string> colours;  // the box is one of these colours throughout (Near)
};

// The bulletin of the pixel tests, in code page 437 (row: what):
//  0-3  solid full blocks: grey, yellow on blue, red, white, 10 columns each
//  4    80 full blocks in light cyan
//  6    halves, yellow on red: upper, lower, left, right, 4 cells each
//  8-12 a single frame in columns 0-11 and a double one in 14-25, each
//       with a line across in row 11
//  14   40 light horizontals, then 40 double ones
std::string PixelBulletin() {
  std::string bulletin;
  for (int row = 0; row < 4; ++row) {
    bulletin += "@X07" + std::string(10, '\xDB') + "@X1E" + std::string(10, '\xDB') + "@X04" +
                std::string(10, '\xDB') + "@X0F" + std::string(10, '\xDB') + "\r\n";
  }
  bulletin += "@X0B" + std::string(80, '\xDB') + "@X07\r\n\r\n";
  bulletin += "@X4E" + std::string(4, '\xDF') + std::string(4, '\xDC') + std::string(4, '\xDD') + std::string(4, '\xDE') +
              "@X07\r\n\r\n";
  const std::string rows[5][2] = {
      {"\xDA" + std::string(10, '\xC4') + "\xBF", "\xC9" + std::string(10, '\xCD') + "\xBB"},
      {"\xB3" + std::string(10, ' ') + "\xB3", "\xBA" + std::string(10, ' ') + "\xBA"},
      {"\xB3" + std::string(10, ' ') + "\xB3", "\xBA" + std::string(10, ' ') + "\xBA"},
      {"\xC3" + std::string(10, '\xC4') + "\xB4", "\xCC" + std::string(10, '\xCD') + "\xB9"},
      {"\xC0" + std::string(10, '\xC4') + "\xD9", "\xC8" + std::string(10, '\xCD') + "\xBC"},
  };
  for (const auto& row : rows) bulletin += row[0] + "  " + row[1] + "\r\n";
  bulletin += "\r\n" + std::string(40, '\xC4') + std::string(40, '\xCD') + "\r\n";
  return bulletin;
}

const std::string Grey = "AAAAAA";
const std::string Yellow = "FFFF55";
const std::string Blue = "0000AA";
const std::string Red = "AA0000";
const std::string White = "FFFFFF";
const std::string Cyan = "55FFFF";
const std::string Black = "000000";

// The checks of the pixel bulletin at a zoom:
//  - inside each solid area (a pixel in from its edges) every pixel has the
//    area's colour, across the edges of its cells;
//  - on either side of each edge between two areas, and between an area and
//    the black page, each column or row of pixels is one colour of the two;
//  - each row of pixels across the halves (each column, for the left and
//    right ones) is one of the two colours, the foreground's on its side;
//  - along 40 horizontal lines, and down two rows of vertical ones, every
//    pixel is the line's colour or black (crisp), and every column of pixels
//    across a horizontal line (every row across a vertical one) meets the
//    line: once for a single line, twice for a double, so that no gap pixel
//    breaks it. A line may be a pixel thicker, or a pixel further on, in some
//    cells than in others, since at a zoom that is not whole the cells are
//    not all of one size in device pixels.
struct LineCheck {
  std::string what;
  std::string box;     // the cells of the line
  bool horizontal;
  int lines;           // the times each column (row) of pixels meets the line
};

std::vector<PixelCheck> AreaChecks(const DeviceGrid& grid) {
  std::vector<PixelCheck> checks;
  const struct {
    std::string what;
    int top, bottom, first, last;
    std::string colour;
  } areas[] = {
      {"grey blocks", 0, 3, 0, 9, Grey},  {"yellow blocks on blue", 0, 3, 10, 19, Yellow},
      {"red blocks", 0, 3, 20, 29, Red},  {"white blocks", 0, 3, 30, 39, White},
      {"a row of 80 cyan blocks", 4, 4, 0, 79, Cyan},
  };
  for (const auto& area : areas) {
    checks.push_back({"inside the " + area.what,
                      Box(grid.X(area.first) + 1, grid.Y(area.top) + 1, grid.X(area.last + 1) - 1,
                          grid.Y(area.bottom + 1) - 1),
                      {area.colour}});
  }
  // The edges: columns of pixels beside a vertical edge, rows beside a horizontal one.
  const auto columnsAt = [&](int column, int top, int bottom, const std::vector<std::string>& colours,
                             const std::string& what) {
    for (int x = grid.X(column) - 2; x <= grid.X(column) + 1; ++x) {
      checks.push_back({what + ", pixel column " + std::to_string(x),
                        Box(x, grid.Y(top) + 1, x + 1, grid.Y(bottom + 1) - 1), colours});
    }
  };
  const auto rowsAt = [&](int row, int first, int last, const std::vector<std::string>& colours,
                          const std::string& what) {
    for (int y = grid.Y(row) - 2; y <= grid.Y(row) + 1; ++y) {
      checks.push_back({what + ", pixel row " + std::to_string(y),
                        Box(grid.X(first) + 1, y, grid.X(last + 1) - 1, y + 1), colours});
    }
  };
  columnsAt(10, 0, 3, {Grey, Yellow}, "grey to yellow");
  columnsAt(20, 0, 3, {Yellow, Red}, "yellow to red");
  columnsAt(30, 0, 3, {Red, White}, "red to white");
  columnsAt(40, 0, 3, {White, Black}, "white to the page");
  rowsAt(0, 0, 9, {Black, Grey}, "the page to grey");
  rowsAt(4, 10, 19, {Yellow, Cyan}, "yellow to cyan");
  rowsAt(5, 0, 79, {Cyan, Black}, "cyan to the page");

  // Halves: every row (column) of pixels one of the two colours, and the
  // foreground at its own edge of the cell.
  const int halvesTop = grid.Y(6);
  const int halvesBottom = grid.Y(7);
  for (int y = halvesTop; y < halvesBottom; ++y) {
    for (const auto& [what, first] : {std::pair{"upper halves", 0}, {"lower halves", 4}}) {
      checks.push_back({std::string(what) + ", pixel row " + std::to_string(y),
                        Box(grid.X(first) + 1, y, grid.X(first + 4) - 1, y + 1), {Yellow, Red}});
    }
  }
  for (const auto& [what, first] : {std::pair{"upper halves", 0}, {"lower halves", 4}}) {
    const bool upper = first == 0;
    checks.push_back({std::string(what) + ", top row", Box(grid.X(first) + 1, halvesTop, grid.X(first + 4) - 1, halvesTop + 1),
                      {upper ? Yellow : Red}});
    checks.push_back({std::string(what) + ", bottom row",
                      Box(grid.X(first) + 1, halvesBottom - 1, grid.X(first + 4) - 1, halvesBottom), {upper ? Red : Yellow}});
  }
  for (const auto& [what, first] : {std::pair{"left halves", 8}, {"right halves", 12}}) {
    const bool left = first == 8;
    for (int cell = first; cell < first + 4; ++cell) {
      for (int x = grid.X(cell); x < grid.X(cell + 1); ++x) {
        checks.push_back({std::string(what) + ", pixel column " + std::to_string(x),
                          Box(x, halvesTop + 1, x + 1, halvesBottom - 1), {Yellow, Red}});
      }
      checks.push_back({std::string(what) + ", first column of a cell",
                        Box(grid.X(cell), halvesTop + 1, grid.X(cell) + 1, halvesBottom - 1), {left ? Yellow : Red}});
      checks.push_back({std::string(what) + ", last column of a cell",
                        Box(grid.X(cell + 1) - 1, halvesTop + 1, grid.X(cell + 1), halvesBottom - 1),
                        {left ? Red : Yellow}});
    }
  }
  return checks;
}

std::vector<LineCheck> LineChecks(const DeviceGrid& grid) {
  const auto cells = [&](int top, int bottom, int first, int last) {
    return Box(grid.X(first), grid.Y(top), grid.X(last + 1), grid.Y(bottom + 1));
  };
  return {
      {"40 light horizontals", cells(14, 14, 0, 39), true, 1},
      {"40 double horizontals", cells(14, 14, 40, 79), true, 2},
      {"the single frame's line across", cells(11, 11, 1, 10), true, 1},
      {"the double frame's line across", cells(11, 11, 15, 24), true, 2},
      {"the single frame's left side over two rows", cells(9, 10, 0, 0), false, 1},
      {"the single frame's right side over two rows", cells(9, 10, 11, 11), false, 1},
      {"the double frame's left side over two rows", cells(9, 10, 14, 14), false, 2},
      {"the double frame's right side over two rows", cells(9, 10, 25, 25), false, 2},
  };
}

class PageAtZoom : public ::testing::TestWithParam<Zoom> {};

// What is wrong with the screenshot in dir/shot.png, one line a fault; empty
// when every area, edge and line is as it should be.
std::vector<std::string> FaultsOfTheCells(const ScratchDirectory& dir, const Zoom& zoom) {
  const DeviceGrid grid{zoom.percent / 100.0};
  const std::vector<PixelCheck> areas = AreaChecks(grid);
  const std::vector<LineCheck> lines = LineChecks(grid);
  std::vector<std::string> command{"python3", (SourceDirectory / "tests" / "png_colours.py").string(), dir.PathOf("shot.png")};
  for (const PixelCheck& check : areas) command.push_back(check.box);
  for (const LineCheck& check : lines) {
    command.push_back(check.box);
    command.push_back((check.horizontal ? "down:" : "across:") + Grey + ":" + check.box);
  }
  const ViewerResult colours = RunInScratch(dir, command, "/dev/null", StandardOutput::Captured, std::chrono::seconds(120));
  if (colours.status != 0) return {"png_colours.py failed: " + colours.errors};
  std::istringstream outputLines(colours.output);
  std::vector<std::string> results;
  for (std::string line; std::getline(outputLines, line);) results.push_back(line);
  if (results.size() != command.size() - 3) return {"png_colours.py gave too few lines: " + colours.output};

  std::vector<std::string> faults;
  const auto fault = [&faults](const std::string& what) { faults.push_back(what); };
  std::size_t result = 0;
  for (const PixelCheck& check : areas) {
    const BoxColours box = ParseColours(results[result++] + "\n").front();
    for (const auto& [colour, count] : box.counts) {
      const bool expected = std::any_of(check.colours.begin(), check.colours.end(),
                                        [&](const std::string& one) { return Near(colour, one); });
      if (!expected) fault(check.what + " (box " + check.box + "): " + std::to_string(count) + " pixels of " + colour);
    }
    // A row or column beside an edge is all one colour: the pixels belong to one cell.
    if (check.colours.size() == 2 && box.counts.size() > 1 && !Near(box.counts[1].first, box.counts[0].first)) {
      fault(check.what + " (box " + check.box + ") is split between " + box.counts[0].first + " and " +
            box.counts[1].first);
    }
  }
  for (const LineCheck& check : lines) {
    const BoxColours band = ParseColours(results[result++] + "\n").front();
    for (const auto& [colour, count] : band.counts) {
      if (!Near(colour, Grey) && !Near(colour, Black)) {
        fault(check.what + " (box " + check.box + "): " + std::to_string(count) + " pixels of " + colour);
      }
    }
    std::istringstream meetings(results[result++]);
    int across = 0;  // the columns (rows) of pixels looked at
    for (int meets; meetings >> meets; ++across) {
      if (meets != check.lines) {
        fault(check.what + " (box " + check.box + "): " + (check.horizontal ? "column " : "row ") +
              std::to_string(across) + " of its pixels meets the line " + std::to_string(meets) + " times, not " +
              std::to_string(check.lines));
      }
    }
    if (across == 0) fault(check.what + " (box " + check.box + "): no pixels looked at");
  }
  return faults;
}

TEST_P(PageAtZoom, CellsMeetOnDevicePixels) {
  const Zoom zoom = GetParam();
  ScratchDirectory dir;
  if (!OnPath(dir, "python3")) GTEST_SKIP() << "skipped: no python3 to read the screenshot's pixels";
  if (const std::optional<std::string> reason = WithoutChromium(dir)) GTEST_SKIP() << *reason;
  if (!zoom.withDejaVu) {
    if (const std::optional<std::string> reason = WithoutLiberation(dir)) GTEST_SKIP() << *reason;
  }
  // A browser on a machine busy with other work may now and then take its
  // picture before it has drawn every cell; a fault of the page shows in a
  // second picture too.
  std::vector<std::string> faults;
  for (int picture = 1; picture <= 2; ++picture) {
    const ViewerResult made = Screenshot(dir, PixelBulletin(), zoom);
    ASSERT_EQ(made.status, 0) << made.errors;
    faults = FaultsOfTheCells(dir, zoom);
    if (faults.empty()) break;
  }
  for (const std::string& fault : faults) ADD_FAILURE() << fault;
}

INSTANTIATE_TEST_SUITE_P(Zooms, PageAtZoom,
                         ::testing::Values(Zoom{100, true}, Zoom{110, true}, Zoom{125, true}, Zoom{150, true},
                                           Zoom{175, true}, Zoom{200, true}, Zoom{100, false}, Zoom{110, false},
                                           Zoom{125, false}, Zoom{150, false}, Zoom{175, false}, Zoom{200, false}),
                         [](const auto& info) { return ZoomName(info.param); });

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
    // -u: the terminal takes UTF-8, whatever the locale of the test.
    std::vector<std::string> argv{"/usr/bin/tmux", "-u", "-S", socket_, "-f", "/dev/null"};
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

// ---- The board's name in its columns ------------------------------------------------

// A name of East Asian wide characters, an e with a combining acute accent
// and an emoji: 9 columns in 7 characters. The title line is the name, 70
// x's and a block, 80 columns in all, so that the block stands in the last
// column and the y's after it begin the next line.
const std::string WideName = "\u6F22\u5B57 e\u0301 \U0001F600";
std::string TitleBulletin() { return "@X0A@BOARDNAME@" + std::string(70, 'x') + "\xDB" + std::string(9, 'y') + "\r\nEND\r\n"; }

TEST(Terminal, BoardNameInItsColumnsUnderTmux) {
  if (!CanRun("/usr/bin/tmux")) GTEST_SKIP() << "skipped: no /usr/bin/tmux (apt-get install tmux)";
  ScratchDirectory dir;
  dir.Write("BULLETIN.TXT", TitleBulletin());
  const std::string command = "env -u NO_COLOR '" + ProgramPath("korvelview") + "' --board '" + WideName + "' '" +
                              dir.PathOf("BULLETIN.TXT") + "'; sleep 60";
  TmuxServer tmux(dir);
  const std::string capture = ScreenOnceShown(tmux, command, 80, "END");
  const std::vector<ScreenLine> screen = ParseScreen(capture);
  ASSERT_GE(screen.size(), 3u) << capture;
  EXPECT_EQ(TextOf(screen[0]), WideName + std::string(70, 'x') + "\u2588") << capture;
  EXPECT_EQ(TextOf(screen[1]), std::string(9, 'y')) << capture;
  EXPECT_EQ(TextOf(screen[2]), "END") << capture;
}

// The same title in the page: the block in the last cell of the first line,
// the y's in the first nine of the next, with DejaVu Sans Mono and without.
TEST(Page, BoardNameInItsColumnsInChromium) {
  ScratchDirectory dir;
  if (!OnPath(dir, "python3")) GTEST_SKIP() << "skipped: no python3 to read the screenshot's pixels";
  if (const std::optional<std::string> reason = WithoutChromium(dir)) GTEST_SKIP() << *reason;
  const bool liberation = !WithoutLiberation(dir);
  for (const bool withDejaVu : {true, false}) {
    if (!withDejaVu && !liberation) continue;
    SCOPED_TRACE(withDejaVu ? "with DejaVu Sans Mono" : "without DejaVu");
    const ViewerResult made = Screenshot(dir, TitleBulletin(), Zoom{100, withDejaVu}, WideName);
    ASSERT_EQ(made.status, 0) << made.errors;
    const std::vector<std::string> boxes{Box(ColumnX(79), RowY(0), ColumnX(80), RowY(1)),
                                         CellBox(0, 78, 78), CellBox(1, 0, 8), CellBox(1, 9, 79)};
    std::vector<std::string> command{"python3", (SourceDirectory / "tests" / "png_colours.py").string(),
                                     dir.PathOf("shot.png")};
    command.insert(command.end(), boxes.begin(), boxes.end());
    const ViewerResult colours = RunInScratch(dir, command, "/dev/null", StandardOutput::Captured, std::chrono::seconds(60));
    ASSERT_EQ(colours.status, 0) << colours.errors;
    const std::vector<BoxColours> found = ParseColours(colours.output);
    ASSERT_EQ(found.size(), boxes.size());
    EXPECT_EQ(found[0].counts.size(), 1u) << "the block's cell, most " << found[0].counts.front().first;
    EXPECT_EQ(found[0].counts.front().first, "55FF55") << "the block is not in the last cell";
    EXPECT_EQ(found[1].counts.front().first, "000000") << "the cell before the block is not an x on black";
    EXPECT_EQ(found[2].Text(10), "55FF55") << "no y's at the start of the second line";
    EXPECT_TRUE(found[3].OnlyBlack()) << "more than nine y's on the second line";
  }
}

}  // namespace
