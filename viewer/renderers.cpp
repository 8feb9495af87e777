#include "viewer/renderers.h"

#include <charconv>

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
// screen. The character cells are whole pixels, so that no edge of a box or a
// glyph falls inside a pixel: 9 pixels wide, whatever the font's own advance
// (the letter spacing makes up the difference), and 19 high, the height of
// the block and box-drawing glyphs of DejaVu Sans Mono at 16 pixels. Each run
// is a box of its own (inline-block), as tall as the line whatever the
// font's ascent and descent. The decoder wraps the lines, so the browser
// never does. 80 columns and the margins take 752 pixels.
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
    "body { margin: 0; padding: 16px; background: #000000; }\n"
    ".screen { width: 720px; font: 16px/19px \"DejaVu Sans Mono\", monospace; letter-spacing: calc(9px - 1ch); "
    "white-space: pre; }\n"
    ".screen span { display: inline-block; }\n"
    ".screen:not(:last-of-type) { display: none; }\n";

constexpr std::string_view PageStyleEnd =
    "</style>\n"
    "</head>\n"
    "<body>\n"
    "<div class=\"screen\">";

constexpr std::string_view ScreenEnd = "</div>\n";
constexpr std::string_view ScreenStart = "<div class=\"screen\">";
constexpr std::string_view PageEnd = "</body>\n</html>\n";

// One class for each foreground (f0 to fF) and each background (b0 to bF).
void WriteColourClasses(OutputBuffer& out) {
  for (int colour = 0; colour < 16; ++colour) {
    const std::string_view digit = HexDigits.substr(colour, 1);
    out.Write(".f");
    out.Write(digit);
    out.Write(" { color: ");
    out.Write(PageColours[colour]);
    out.Write("; }\n.b");
    out.Write(digit);
    out.Write(" { background: ");
    out.Write(PageColours[colour]);
    out.Write("; }\n");
  }
}

}  // namespace

TerminalRenderer::TerminalRenderer(OutputBuffer& out) : out_(out) {}

void TerminalRenderer::Text(std::string_view utf8) {
  ShowColours();
  out_.Write(utf8);
}

void TerminalRenderer::SetColours(TextColours colours) { colours_ = colours; }

void TerminalRenderer::ClearScreen() {
  // A terminal clears to the background colour it has.
  ShowColours();
  out_.Write("\x1b[2J\x1b[H");
}

void TerminalRenderer::EndLine() { out_.Write("\n"); }

void TerminalRenderer::Finish() { out_.Write(ColourReset); }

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

void PlainTextRenderer::Text(std::string_view utf8) {
  out_.Write(utf8);
  lineEmpty_ = false;
}

void PlainTextRenderer::SetColours(TextColours) {}

void PlainTextRenderer::ClearScreen() {
  if (!lineEmpty_) EndLine();
}

void PlainTextRenderer::EndLine() {
  out_.Write("\n");
  lineEmpty_ = true;
}

void PlainTextRenderer::Finish() {}

PageRenderer::PageRenderer(OutputBuffer& out, std::string_view title) : out_(out) {
  out_.Write(PageStart);
  WriteEscaped(title);
  out_.Write(PageStyleStart);
  WriteColourClasses(out_);
  out_.Write(PageStyleEnd);
}

void PageRenderer::Text(std::string_view utf8) {
  if (run_ != colours_) {
    CloseRun();
    out_.Write("<span class=\"b");
    out_.Write(HexDigits.substr(colours_.background, 1));
    out_.Write(" f");
    out_.Write(HexDigits.substr(colours_.foreground, 1));
    out_.Write("\">");
    run_ = colours_;
  }
  WriteEscaped(utf8);
  screenEmpty_ = false;
}

void PageRenderer::SetColours(TextColours colours) { colours_ = colours; }

// A screen that shows nothing yet is left as the one the clear gives.
void PageRenderer::ClearScreen() {
  if (screenEmpty_) return;
  CloseRun();
  out_.Write(ScreenEnd);
  out_.Write(ScreenStart);
  screenEmpty_ = true;
}

// A run is a box within one line.
void PageRenderer::EndLine() {
  CloseRun();
  out_.Write("\n");
  screenEmpty_ = false;
}

void PageRenderer::Finish() {
  CloseRun();
  out_.Write(ScreenEnd);
  out_.Write(PageEnd);
}

void PageRenderer::CloseRun() {
  if (run_) out_.Write("</span>");
  run_.reset();
}

void PageRenderer::WriteEscaped(std::string_view text) {
  for (std::size_t special = text.find_first_of("<&>\""); special != std::string_view::npos;
       special = text.find_first_of("<&>\"")) {
    out_.Write(text.substr(0, special));
    switch (text[special]) {
      case '<':
        out_.Write("&lt;");
        break;
      case '&':
        out_.Write("&amp;");
        break;
      case '>':
        out_.Write("&gt;");
        break;
      default:
        out_.Write("&quot;");
        break;
    }
    text.remove_prefix(special + 1);
  }
  out_.Write(text);
}
