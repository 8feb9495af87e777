#include "viewer/renderers.h"

#include <charconv>
#include <string>

#include "viewer/cell_drawings.h"
#include "viewer/unicode_tables.h"

namespace {

constexpr int BrightColours = 8;

// The SGR colour numbers (0 black, 1 red, 2 green, 3 yellow, 4 blue,
// 5 magenta, 6 cyan, 7 white) of the PC's colours 0 to 7.
constexpr int SgrColourOf[8] = {0, 4, 2, 6, 1, 5, 3, 7};

char* WriteNumber(char* at, int number) { return std::to_chars(at, at + 3, number).ptr; }

int SgrCode(int colour, int base, int brightBase) {
  return (colour < BrightColours ? base : brightBase) + SgrColourOf[colour % BrightColours];
}

constexpr std::string_view HexDigits = "0123456789ABCDEF";

// The 16 colours of the PC text mode as a VGA card shows them.
constexpr std::string_view PageColours[16] = {
    "#000000", "#0000AA", "#00AA00", "#00AAAA", "#AA0000", "#AA00AA", "#AA5500", "#AAAAAA",
    "#555555", "#5555FF", "#55FF55", "#55FFFF", "#FF5555", "#FF55FF", "#FFFF55", "#FFFFFF",
};

// The head of the page up to its title, and from the title to the first
// screen. Every box of the page lies on the grid of character cells, 9 by 19
// whole CSS pixels: a run is as wide as its columns and as high as the line,
// and the browser puts the edges of boxes on the device's pixels at any zoom,
// so that neighbouring boxes meet without a seam. The text's glyphs come from
// the font and keep to the cells as well as the font lets them (the letter
// spacing makes any monospace advance 9 pixels); the characters that must
// fill or cross their cell exactly are drawn by the page (cell_drawings.h):
// an <i> of one cell whose ::before is the foreground colour (--f) through
// the character's mask, the character itself kept in it, unseen, for copying.
// The runs alone make the height of a line: the screen's own line height is
// nothing, since the browser would round it otherwise than the runs' 19
// pixels and leave a gap of a device pixel between some rows, and an empty
// line gets an empty run of its own. The decoder wraps the lines, so the
// browser never does. 80 columns and the margins take 752 pixels.
constexpr std::string_view PageStart =
    "<!DOCTYPE html>\n"
    "<html lang=\"en\">\n"
    "<head>\n"
    "<meta charset=\"utf-8\">\n"
    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
    "<title>";

constexpr std::string_view PageStyleStart =
    "</title>\n"
    "<style>\n"
    ":root { --cell-width: 9px; --cell-height: 19px; --margin: 16px; }\n";

// The rest of the style, after the cell sizes of the zooms.
constexpr std::string_view PageStyleCells =
    "body { margin: 0; padding: var(--margin); background: #000000; }\n"
    ".screen { width: calc(80 * var(--cell-width)); font: 16px/0 \"DejaVu Sans Mono\", monospace; "
    "letter-spacing: calc(var(--cell-width) - 1ch); white-space: pre; }\n"
    ".screen span, .screen b, .screen i { display: inline-block; height: var(--cell-height); "
    "line-height: var(--cell-height); vertical-align: top; }\n"
    ".screen b { font-weight: normal; letter-spacing: 0; }\n"
    ".screen i { position: relative; width: var(--cell-width); font-style: normal; color: transparent; }\n"
    ".screen i::before { content: \"\"; position: absolute; inset: 0; background: var(--f); "
    "mask-size: 100% 100%; }\n"
    ".screen:not(:last-of-type) { display: none; }\n";

constexpr std::string_view PageStyleEnd =
    "</style>\n"
    "</head>\n"
    "<body>\n"
    "<div class=\"screen\">";

constexpr std::string_view ScreenEnd = "</div>\n";
constexpr std::string_view EmptyLine = "<span class=\"w0\"></span>";
constexpr std::string_view ScreenStart = "<div class=\"screen\">";
constexpr std::string_view PageEnd = "</body>\n</html>\n";

// The widest cluster: a wide character.
constexpr std::size_t WidestCluster = 2;

void WriteNumber(OutputBuffer& out, std::size_t number) {
  char digits[24];
  out.Write({digits, static_cast<std::size_t>(std::to_chars(digits, digits + sizeof digits, number).ptr - digits)});
}

void WriteWidthClass(OutputBuffer& out, std::string_view prefix, std::size_t columns) {
  out.Write(prefix);
  WriteNumber(out, columns);
  out.Write(" { width: calc(");
  WriteNumber(out, columns);
  out.Write(" * var(--cell-width)); }\n");
}

// The zooms, as fractions, at which the cells are made whole device pixels;
// at whole ones they are so already. The browser puts each box's edges on
// the nearest device pixel, so at another zoom the cells would be of two
// sizes that differ by a pixel, and a drawing's mask, made for each cell's
// size, could then fall a pixel otherwise in one cell than in the next.
struct Zoom {
  int numerator;
  int denominator;
};
constexpr Zoom Zooms[] = {{1, 2}, {2, 3}, {3, 4}, {4, 5}, {9, 10}, {11, 10},
                          {5, 4}, {4, 3}, {3, 2}, {7, 4}, {9, 4},  {5, 2}};

void WriteDecimal(OutputBuffer& out, double number) {
  char digits[32];
  out.Write({digits, static_cast<std::size_t>(
                         std::to_chars(digits, digits + sizeof digits, number, std::chars_format::fixed, 4).ptr - digits)});
}

// For each zoom, the cell and the margin as the whole device pixels nearest
// to their size, in CSS pixels; a screen within 3 % of the zoom counts.
void WriteZoomCells(OutputBuffer& out) {
  constexpr int Margin = 16;
  for (const Zoom& zoom : Zooms) {
    const auto wholePixels = [&](int cssPixels) {
      out.Write("calc(");
      WriteNumber(out, static_cast<std::size_t>((2 * cssPixels * zoom.numerator + zoom.denominator) /
                                                (2 * zoom.denominator)));
      out.Write("px * ");
      WriteNumber(out, static_cast<std::size_t>(zoom.denominator));
      out.Write(" / ");
      WriteNumber(out, static_cast<std::size_t>(zoom.numerator));
      out.Write(")");
    };
    const double scale = static_cast<double>(zoom.numerator) / zoom.denominator;
    out.Write("@media (min-resolution: ");
    WriteDecimal(out, scale * 0.97);
    out.Write("dppx) and (max-resolution: ");
    WriteDecimal(out, scale * 1.03);
    out.Write("dppx) { :root { --cell-width: ");
    wholePixels(CellWidth);
    out.Write("; --cell-height: ");
    wholePixels(CellHeight);
    out.Write("; --margin: ");
    wholePixels(Margin);
    out.Write("; } }\n");
  }
}

// One class for each foreground (f0 to fF, which also sets the colour the
// drawn characters take) and each background (b0 to bF).
void WriteColourClasses(OutputBuffer& out) {
  for (int colour = 0; colour < 16; ++colour) {
    const std::string_view digit = HexDigits.substr(colour, 1);
    out.Write(".f");
    out.Write(digit);
    out.Write(" { color: ");
    out.Write(PageColours[colour]);
    out.Write("; --f: ");
    out.Write(PageColours[colour]);
    out.Write("; }\n.b");
    out.Write(digit);
    out.Write(" { background: ");
    out.Write(PageColours[colour]);
    out.Write("; }\n");
  }
}

// The class of a drawn character: u and its code point in hex.
void AppendDrawnClass(std::string& to, char32_t codePoint) {
  char digits[8];
  to += 'u';
  to.append(digits, std::to_chars(digits, digits + sizeof digits, static_cast<unsigned>(codePoint), 16).ptr);
}

// `svg` as a data URL in CSS: the image's own quotes are single ones, and
// < and > are escaped.
void WriteDataUrl(OutputBuffer& out, std::string_view svg) {
  out.Write("url(\"data:image/svg+xml,");
  for (std::size_t special = svg.find_first_of("<>"); special != std::string_view::npos;
       special = svg.find_first_of("<>")) {
    out.Write(svg.substr(0, special));
    out.Write(svg[special] == '<' ? "%3C" : "%3E");
    svg.remove_prefix(special + 1);
  }
  out.Write(svg);
  out.Write("\")");
}

// The masks of the drawn characters a page can show: those of code page 437
// and those of its title, the board's name. The full block needs none: it is
// the whole cell.
void WriteDrawingClasses(OutputBuffer& out, std::string_view title) {
  bool shown[LastDrawnCharacter - FirstDrawnCharacter + 1] = {};
  const auto note = [&](std::string_view utf8) {
    while (!utf8.empty()) {
      const Utf8Character character = FirstCharacter(utf8);
      if (IsDrawn(character.codePoint)) shown[character.codePoint - FirstDrawnCharacter] = true;
      utf8.remove_prefix(character.length);
    }
  };
  for (int byte = 0; byte < 256; ++byte) {
    if (byte < 32 || byte > 126) note(GraphicCharacter(static_cast<unsigned char>(byte)));
  }
  note(title);
  std::string name;
  for (char32_t codePoint = FirstDrawnCharacter; codePoint <= LastDrawnCharacter; ++codePoint) {
    if (codePoint == FullBlock || !shown[codePoint - FirstDrawnCharacter]) continue;
    name = ".";
    AppendDrawnClass(name, codePoint);
    out.Write(name);
    out.Write("::before { mask-image: ");
    WriteDataUrl(out, CellDrawing(codePoint));
    out.Write("; }\n");
  }
}

void AppendEscaped(std::string& to, std::string_view text) {
  for (std::size_t special = text.find_first_of("<&>\""); special != std::string_view::npos;
       special = text.find_first_of("<&>\"")) {
    to.append(text.substr(0, special));
    switch (text[special]) {
      case '<':
        to += "&lt;";
        break;
      case '&':
        to += "&amp;";
        break;
      case '>':
        to += "&gt;";
        break;
      default:
        to += "&quot;";
        break;
    }
    text.remove_prefix(special + 1);
  }
  to.append(text);
}

// The drawn characters are E2 94 80 (U+2500) to E2 96 9F (U+259F) in UTF-8.
constexpr char DrawnLead = '\xE2';

// The drawn character that `utf8` starts with, or 0.
char32_t DrawnAt(std::string_view utf8) {
  if (utf8.size() < 3 || utf8[0] != DrawnLead) return 0;
  const auto second = static_cast<unsigned char>(utf8[1]);
  if (second < 0x94 || second > 0x96) return 0;
  const char32_t codePoint = FirstCharacter(utf8).codePoint;
  return IsDrawn(codePoint) ? codePoint : 0;
}

// Characters as the page shows them: escaped, and each drawn character in
// its cell.
void AppendCharacters(std::string& to, std::string_view utf8) {
  std::size_t from = 0;  // where the search for the next drawn character goes on
  for (std::size_t lead = utf8.find(DrawnLead); lead != std::string_view::npos; lead = utf8.find(DrawnLead, from)) {
    const char32_t drawn = DrawnAt(utf8.substr(lead));
    if (drawn == 0) {
      from = lead + 1;
      continue;
    }
    AppendEscaped(to, utf8.substr(0, lead));
    to += "<i class=\"";
    AppendDrawnClass(to, drawn);
    to += "\">";
    to.append(utf8.substr(lead, 3));
    to += "</i>";
    utf8.remove_prefix(lead + 3);
    from = 0;
  }
  AppendEscaped(to, utf8);
}

}  // namespace

TerminalRenderer::TerminalRenderer(OutputBuffer& out) : out_(out) {}

void TerminalRenderer::Text(std::string_view utf8, std::size_t) {
  ShowColours();
  out_.Write(utf8);
  lineEmpty_ = false;
}

void TerminalRenderer::Cluster(std::string_view utf8, std::size_t columns) { Text(utf8, columns); }

void TerminalRenderer::SetColours(TextColours colours) { colours_ = colours; }

void TerminalRenderer::ClearScreen() {
  // A terminal clears to the background colour it has.
  ShowColours();
  out_.Write("\x1b[2J\x1b[H");
  lineEmpty_ = true;  // the cursor is home
}

void TerminalRenderer::EndLine() {
  out_.Write("\n");
  lineEmpty_ = true;
}

// The colours go first: a terminal may fill a line it scrolls in with the
// background colour it has.
void TerminalRenderer::Finish() {
  out_.Write(ColourReset);
  if (!lineEmpty_) out_.Write("\n");
}

void TerminalRenderer::ShowColours() {
  if (shown_ == colours_) return;
  char sequence[16] = "\x1b[";
  char* end = WriteNumber(sequence + 2, SgrCode(colours_.foreground, 30, 90));
  *end++ = ';';
  end = WriteNumber(end, SgrCode(colours_.background, 40, 100));
  *end++ = 'm';
  out_.Write({sequence, static_cast<std::size_t>(end - sequence)});
  shown_ = colours_;
}

PlainTextRenderer::PlainTextRenderer(OutputBuffer& out) : out_(out) {}

void PlainTextRenderer::Text(std::string_view utf8, std::size_t) {
  out_.Write(utf8);
  lineEmpty_ = false;
}

void PlainTextRenderer::Cluster(std::string_view utf8, std::size_t columns) { Text(utf8, columns); }

void PlainTextRenderer::SetColours(TextColours) {}

void PlainTextRenderer::ClearScreen() {
  if (!lineEmpty_) EndLine();
}

void PlainTextRenderer::EndLine() {
  out_.Write("\n");
  lineEmpty_ = true;
}

void PlainTextRenderer::Finish() {
  if (!lineEmpty_) EndLine();
}

PageRenderer::PageRenderer(OutputBuffer& out, std::string_view title) : out_(out) {
  // A run holds at most a line: 80 cells, each at most a drawn character's markup.
  runContent_.reserve(4096);
  out_.Write(PageStart);
  std::string escapedTitle;
  AppendEscaped(escapedTitle, title);
  out_.Write(escapedTitle);
  out_.Write(PageStyleStart);
  WriteZoomCells(out_);
  out_.Write(PageStyleCells);
  for (std::size_t columns = 0; columns <= ScreenWidth; ++columns) WriteWidthClass(out_, ".w", columns);
  for (std::size_t columns = 0; columns <= WidestCluster; ++columns) WriteWidthClass(out_, ".c", columns);
  WriteColourClasses(out_);
  WriteDrawingClasses(out_, title);
  out_.Write(PageStyleEnd);
}

void PageRenderer::Text(std::string_view utf8, std::size_t columns) {
  OpenRun();
  AppendCharacters(runContent_, utf8);
  runColumns_ += columns;
}

void PageRenderer::Cluster(std::string_view utf8, std::size_t columns) {
  OpenRun();
  runContent_ += "<b class=\"c";
  runContent_ += static_cast<char>('0' + columns);
  runContent_ += "\">";
  AppendCharacters(runContent_, utf8);
  runContent_ += "</b>";
  runColumns_ += columns;
}

void PageRenderer::SetColours(TextColours colours) { colours_ = colours; }

// A screen that shows nothing yet is left as the one the clear gives.
void PageRenderer::ClearScreen() {
  if (screenEmpty_) return;
  CloseRun();
  out_.Write(ScreenEnd);
  out_.Write(ScreenStart);
  screenEmpty_ = true;
  lineShown_ = false;
}

// A run is a box within one line; an empty line has an empty one, which
// gives it its height.
void PageRenderer::EndLine() {
  if (!run_ && !lineShown_) out_.Write(EmptyLine);
  CloseRun();
  out_.Write("\n");
  screenEmpty_ = false;
  lineShown_ = false;
}

void PageRenderer::Finish() {
  CloseRun();
  out_.Write(ScreenEnd);
  out_.Write(PageEnd);
}

// A run of other colours than the open one's starts a new run.
void PageRenderer::OpenRun() {
  if (run_ != colours_) {
    CloseRun();
    run_ = colours_;
  }
  screenEmpty_ = false;
  lineShown_ = true;
}

void PageRenderer::CloseRun() {
  if (!run_) return;
  out_.Write("<span class=\"b");
  out_.Write(HexDigits.substr(run_->background, 1));
  out_.Write(" f");
  out_.Write(HexDigits.substr(run_->foreground, 1));
  out_.Write(" w");
  WriteNumber(out_, runColumns_);
  out_.Write("\">");
  out_.Write(runContent_);
  out_.Write("</span>");
  runContent_.clear();
  runColumns_ = 0;
  run_.reset();
}
