// korvelview's decoder and its three renderers on arbitrary bytes.
//
// The first input byte holds in its low three bits how many block lengths
// follow (none: blocks of one byte) and in its top bit whether a board name
// follows; each block length byte gives a block of 1 + that byte; a board
// name is a length byte (0 to 63, the byte modulo 64) and that many bytes. The
// rest is the bulletin. It goes through the decoder into each renderer (the
// terminal with colours, plain text, the page) once whole and once cut into
// blocks of the given lengths, over again, as the program feeds it (until the
// decoder says the text has ended). Rules checked:
// - each output is the same whether the bulletin came whole or cut;
// - the plain text is what ReferenceText reads from the whole bulletin a
//   byte at a time, by the rules of the program's manual;
// - the cleaned board name is well-formed UTF-8 without control characters,
//   and a name that was so already is kept as it is;
// - the page is well-formed UTF-8; its body holds only the renderer's own
//   tags (a screen, a run, an empty line, a cluster, a drawn cell), the four
//   entities and text without a raw < & > "; every run is as wide as the
//   columns it holds and crosses no line end; every block element and
//   box-drawing character is in a drawn cell of its own class, and every
//   cluster as wide as its character; its title is the cleaned name;
// - the terminal output is well-formed UTF-8 whose only control bytes are
//   LF and the ESC of the renderer's own sequences (colours, clear, home,
//   reset), and it ends with the reset (and the line end of a last line that
//   has none); the plain text has no control byte but LF, no line wider than
//   80 columns, and ends with a line end;
// - the three outputs show the same characters: without the tags, entities,
//   sequences and line ends, the page's text and the terminal's are the plain
//   text.
//
// Each output goes into a memory file of its own, made at the first input.
#include <iconv.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "viewer/board_name.h"
#include "viewer/bulletin_tokens.h"
#include "viewer/byte_streams.h"
#include "viewer/cell_drawings.h"
#include "viewer/renderers.h"
#include "viewer/unicode_tables.h"

namespace {

constexpr unsigned char EndOfText = 26;
constexpr std::size_t Width = 80;
constexpr std::size_t TabStop = 8;

// ---- The reference ---------------------------------------------------------

// Code page 437 from an independent source: glibc's iconv for 128 to 255,
// and the graphic characters that text-mode viewers show for the control
// bytes (0 is blank).
struct CodePage {
  std::string characters[256];
  CodePage() {
    const char* const low[32] = {" ", "☺", "☻", "♥", "♦", "♣", "♠", "•", "◘", "○", "◙", "♂", "♀", "♪", "♫", "☼",
                                 "►", "◄", "↕", "‼", "¶", "§", "▬", "↨", "↑", "↓", "→", "←", "∟", "↔", "▲", "▼"};
    for (int byte = 0; byte < 32; ++byte) characters[byte] = low[byte];
    for (int byte = 32; byte < 127; ++byte) characters[byte] = std::string(1, static_cast<char>(byte));
    characters[127] = "⌂";
    iconv_t convert = iconv_open("UTF-8", "CP437");
    if (convert == reinterpret_cast<iconv_t>(-1)) {
      std::perror("fuzz_viewer: iconv_open CP437");
      std::abort();
    }
    for (int byte = 128; byte < 256; ++byte) {
      char in = static_cast<char>(byte);
      char out[8];
      char* inAt = &in;
      char* outAt = out;
      std::size_t inLeft = 1;
      std::size_t outLeft = sizeof out;
      if (iconv(convert, &inAt, &inLeft, &outAt, &outLeft) == static_cast<std::size_t>(-1)) {
        std::perror("fuzz_viewer: iconv");
        std::abort();
      }
      characters[byte].assign(out, outAt);
    }
    iconv_close(convert);
  }
};

const CodePage& Cp437() {
  static const CodePage page;
  return page;
}

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

// The plain text of a bulletin, read whole and a byte at a time: tokens
// matched where they stand whole, every character of the bulletin one
// column and those of the name as many as ColumnsOf says, a line end before
// a character that would reach past column 80, a tab to the next multiple
// of 8, a clear a line end unless the line is empty, nothing from byte 26
// on, and a line end after a last line that has none.
class ReferenceText {
 public:
  ReferenceText(std::string_view bulletin, const std::optional<std::string>& board) {
    const std::string_view text = bulletin.substr(0, bulletin.find(static_cast<char>(EndOfText)));
    std::size_t at = 0;
    while (at < text.size()) {
      const std::string_view rest = text.substr(at);
      const char c = text[at];
      if (rest.starts_with("@CLS@")) {
        if (!lineEmpty_) NewLine();
        column_ = 0;
        at += 5;
      } else if (rest.starts_with("@BOARDNAME@")) {
        ShowUtf8(board ? std::string_view(*board) : rest.substr(0, 11));
        at += 11;
      } else if (rest.size() >= 4 && rest.starts_with("@X") && IsHex(rest[2]) && IsHex(rest[3])) {
        at += 4;
      } else if (c == '\r') {
        NewLine();
        at += rest.starts_with("\r\n") ? 2 : 1;
      } else if (c == '\n') {
        NewLine();
        ++at;
      } else if (c == '\t') {
        Put(" ");
        while (column_ % TabStop != 0) Put(" ");
        ++at;
      } else {
        Put(Cp437().characters[static_cast<unsigned char>(c)]);
        ++at;
      }
    }
    if (!lineEmpty_) NewLine();
  }
  const std::string& text() const { return text_; }

 private:
  void NewLine() {
    text_ += '\n';
    column_ = 0;
    lineEmpty_ = true;
  }
  void Put(std::string_view character) {
    if (column_ == Width) NewLine();
    text_ += character;
    ++column_;
    lineEmpty_ = false;
  }
  // A character of the name and the marks after it, in the columns a
  // terminal gives it; a mark never starts a line of its own.
  void ShowUtf8(std::string_view text) {
    for (std::size_t start = 0; start < text.size();) {
      const std::size_t columns = ColumnsOf(FirstCharacter(text.substr(start)).codePoint);
      std::size_t end = start + FirstCharacter(text.substr(start)).length;
      while (end < text.size() && ColumnsOf(FirstCharacter(text.substr(end)).codePoint) == 0) {
        end += FirstCharacter(text.substr(end)).length;
      }
      if (columns > 0 && column_ + columns > Width) NewLine();
      text_ += text.substr(start, end - start);
      column_ += columns;
      lineEmpty_ = false;
      start = end;
    }
  }

  std::string text_;
  std::size_t column_ = 0;
  bool lineEmpty_ = true;
};

// ---- Checks of the outputs ---------------------------------------------------

// Well-formed UTF-8 by the table of well-formed byte sequences.
bool IsWellFormedUtf8(std::string_view bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    const auto lead = static_cast<unsigned char>(bytes[at]);
    std::size_t length = 1;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0x80) {
      if (lead >= 0xC2 && lead <= 0xDF) length = 2;
      else if (lead >= 0xE0 && lead <= 0xEF) length = 3;
      else if (lead >= 0xF0 && lead <= 0xF4) length = 4;
      else return false;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    }
    if (at + length > bytes.size()) return false;
    for (std::size_t next = 1; next < length; ++next) {
      const auto byte = static_cast<unsigned char>(bytes[at + next]);
      if (byte < (next == 1 ? low : 0x80) || byte > (next == 1 ? high : 0xBF)) return false;
    }
    at += length;
  }
  return true;
}

// A C0 control other than LF, DEL, or a C1 control (U+0080 to U+009F, in
// UTF-8 C2 80 to C2 9F) in well-formed UTF-8.
bool HasControlBesidesLineEnd(std::string_view utf8, bool escapeAllowed) {
  for (std::size_t at = 0; at < utf8.size(); ++at) {
    const auto byte = static_cast<unsigned char>(utf8[at]);
    if (byte == '\n' || (escapeAllowed && byte == 0x1B)) continue;
    if (byte < 32 || byte == 127) return true;
    if (byte == 0xC2 && at + 1 < utf8.size() && static_cast<unsigned char>(utf8[at + 1]) < 0xA0) return true;
  }
  return false;
}

std::string WithoutLineEnds(std::string_view text) {
  std::string kept;
  for (const char c : text) {
    if (c != '\n') kept += c;
  }
  return kept;
}

bool IsSgrColour(int code, int base, int brightBase) {
  return (code >= base && code <= base + 7) || (code >= brightBase && code <= brightBase + 7);
}

// The terminal's characters without its sequences; breaks a rule for a
// sequence that is not one of the renderer's own.
std::string TerminalCharacters(std::string_view output, std::string_view input) {
  std::string characters;
  for (std::size_t at = 0; at < output.size(); ++at) {
    if (output[at] != '\x1b') {
      characters += output[at];
      continue;
    }
    Require(output.substr(at, 2) == "\x1b[", "an escape starts a control sequence", input);
    const std::size_t final = output.find_first_not_of("0123456789;", at + 2);
    Require(final != std::string_view::npos, "every sequence is whole", input);
    const std::string_view parameters = output.substr(at + 2, final - at - 2);
    const char kind = output[final];
    if (kind == 'm' && parameters != "0") {
      const std::size_t semicolon = parameters.find(';');
      Require(semicolon != std::string_view::npos && semicolon > 0 && semicolon + 1 < parameters.size(),
              "a colour sequence has a foreground and a background", input);
      const int foreground = std::atoi(std::string(parameters.substr(0, semicolon)).c_str());
      const int background = std::atoi(std::string(parameters.substr(semicolon + 1)).c_str());
      Require(IsSgrColour(foreground, 30, 90) && IsSgrColour(background, 40, 100),
              "colour sequences have 16-colour codes", input);
    } else {
      Require((kind == 'm' && parameters == "0") || (kind == 'J' && parameters == "2") || (kind == 'H' && parameters.empty()),
              "the only other sequences are reset, clear and home", input);
    }
    at = final;
  }
  return characters;
}

// The page's text, its tags dropped and its entities read; breaks a rule for
// markup that is not the renderer's own.
std::string PageCharacters(std::string_view page, const std::string& title, std::string_view input) {
  Require(page.starts_with("<!DOCTYPE html>\n"), "the page starts with its doctype", input);
  const std::size_t titleStart = page.find("<title>") + 7;
  const std::size_t titleEnd = page.find('<', titleStart);
  Require(page.substr(titleEnd).starts_with("</title>"), "the title holds no markup", input);
  const std::size_t bodyStart = page.find("<body>\n");
  const std::string_view end = "</body>\n</html>\n";
  Require(bodyStart != std::string_view::npos && page.ends_with(end), "the page has its body and ends", input);
  const std::string_view body = page.substr(bodyStart + 7, page.size() - end.size() - bodyStart - 7);

  const auto decode = [&](std::string_view text, bool inBody) {
    std::string characters;
    bool inRun = false;
    std::size_t runWidth = 0;    // the open run's columns, as its class says
    std::size_t runColumns = 0;  // the columns of what the open run holds
    struct OpenCluster {
      std::size_t start;    // where its characters start in `characters`
      std::size_t columns;  // as its class says
    };
    std::optional<OpenCluster> cluster;
    for (std::size_t at = 0; at < text.size();) {
      const std::string_view rest = text.substr(at);
      if (rest[0] == '&') {
        std::size_t taken = 0;
        for (const auto& [entity, character] : {std::pair{"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}, {"&quot;", '"'}}) {
          if (rest.starts_with(entity)) {
            characters += character;
            taken = std::string_view(entity).size();
          }
        }
        Require(taken > 0, "every & starts one of the four entities", input);
        if (inRun && !cluster) ++runColumns;
        at += taken;
      } else if (rest[0] == '<') {
        Require(inBody, "the title has no tags", input);
        std::size_t taken = 0;
        if (rest.starts_with("<div class=\"screen\">") || rest.starts_with("</div>\n")) {
          Require(!inRun, "a screen opens and closes outside a run", input);
          taken = rest[1] == '/' ? 7 : 20;
        } else if (rest.starts_with("</span>")) {
          Require(inRun && !cluster, "a run closes once, after its clusters", input);
          Require(runColumns == runWidth, "a run is as wide as its columns", input);
          inRun = false;
          taken = 7;
        } else if (rest.starts_with("<span class=\"w0\"></span>")) {
          Require(!inRun, "an empty line is a run of its own", input);
          taken = 25;
        } else if (rest.size() >= 19 && rest.starts_with("<span class=\"b") && IsHex(rest[14]) &&
                   rest.substr(15, 2) == " f" && IsHex(rest[17]) && rest.substr(18, 2) == " w") {
          Require(!inRun, "runs do not nest", input);
          const std::size_t close = rest.find("\">");
          Require(close != std::string_view::npos, "a run's tag is whole", input);
          runWidth = static_cast<std::size_t>(std::atoi(std::string(rest.substr(20, close - 20)).c_str()));
          Require(runWidth >= 1 && runWidth <= Width, "a run is 1 to 80 columns", input);
          inRun = true;
          runColumns = 0;
          taken = close + 2;
        } else if (rest.starts_with("<b class=\"c") && rest.size() > 13 && rest.substr(12, 2) == "\">") {
          // A cluster: one character that is not of one column, with its marks.
          Require(inRun && !cluster, "a cluster is in a run, and alone", input);
          cluster = {characters.size(), static_cast<std::size_t>(rest[11] - '0')};
          runColumns += cluster->columns;
          taken = 14;
        } else if (rest.starts_with("</b>")) {
          Require(cluster && characters.size() > cluster->start, "a cluster holds characters, and closes once", input);
          Require(cluster->columns == ColumnsOf(FirstCharacter(std::string_view(characters).substr(cluster->start)).codePoint),
                  "a cluster is as wide as its character", input);
          cluster.reset();
          taken = 4;
        } else if (rest.starts_with("<i class=\"u")) {
          // A drawn cell: one block element or box-drawing character, of its class.
          Require(inRun, "a drawn cell is in a run", input);
          const std::size_t close = rest.find("\">");
          Require(close != std::string_view::npos && rest.size() >= close + 9, "a drawn cell is whole", input);
          const std::string_view drawn = rest.substr(close + 2, 3);
          Require(rest.substr(close + 5, 4) == "</i>", "a drawn cell holds one character", input);
          char name[8];
          std::snprintf(name, sizeof name, "%x", static_cast<unsigned>(FirstCharacter(drawn).codePoint));
          Require(rest.substr(11, close - 11) == name && IsDrawn(FirstCharacter(drawn).codePoint),
                  "a drawn cell's class is its character", input);
          if (!cluster) ++runColumns;
          characters += drawn;
          taken = close + 9;
        }
        Require(taken > 0, "every < starts one of the renderer's tags", input);
        at += taken;
      } else {
        Require(rest[0] != '>' && rest[0] != '"', "every > and \" is escaped", input);
        Require(!(rest[0] == '\n' && inRun), "no run crosses a line end", input);
        const Utf8Character character = FirstCharacter(rest);
        Require(!inBody || !IsDrawn(character.codePoint), "every drawn character is in its cell", input);
        Require(!inBody || rest[0] == '\n' || inRun, "text is in a run", input);
        if (inRun && !cluster) ++runColumns;
        characters += rest.substr(0, character.length);
        at += character.length;
      }
    }
    Require(!inRun, "every run is closed", input);
    return characters;
  };
  Require(decode(page.substr(titleStart, titleEnd - titleStart), false) == title, "the title is the cleaned name",
          input);
  return decode(body, true);
}

// ---- Running the renderers ---------------------------------------------------

// A file in memory for one output, emptied before each use.
class MemoryFile {
 public:
  explicit MemoryFile(const char* name) : fd_(memfd_create(name, 0)) {
    if (fd_ < 0) {
      std::perror("fuzz_viewer: memfd_create");
      std::abort();
    }
  }
  int Empty() const {
    if (ftruncate(fd_, 0) != 0 || lseek(fd_, 0, SEEK_SET) != 0) std::abort();
    return fd_;
  }
  std::string Bytes() const {
    struct stat status {};
    if (fstat(fd_, &status) != 0) std::abort();
    std::string bytes(static_cast<std::size_t>(status.st_size), '\0');
    if (pread(fd_, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) std::abort();
    return bytes;
  }

 private:
  int fd_;
};

enum class Kind { Terminal, Plain, Page };

std::string Render(Kind kind, std::string_view bulletin, const std::vector<std::size_t>& blocks,
                   const std::optional<std::string>& board, const std::string& title) {
  static const MemoryFile files[] = {MemoryFile("terminal"), MemoryFile("plain"), MemoryFile("page")};
  const MemoryFile& file = files[static_cast<int>(kind)];
  OutputBuffer out(file.Empty(), "output");
  TerminalRenderer terminal(out);
  PlainTextRenderer plain(out);
  std::optional<PageRenderer> page;
  if (kind == Kind::Page) page.emplace(out, title);
  BulletinSink& sink = kind == Kind::Terminal ? static_cast<BulletinSink&>(terminal)
                       : kind == Kind::Plain  ? static_cast<BulletinSink&>(plain)
                                              : *page;
  std::optional<std::string_view> shownName;
  if (board) shownName = *board;
  TokenDecoder decoder(shownName, sink);
  std::size_t next = 0;  // the next block length to use
  for (std::size_t at = 0; at < bulletin.size();) {
    const std::size_t length = blocks.empty() ? bulletin.size() : blocks[next++ % blocks.size()];
    const std::string_view block = bulletin.substr(at, length);
    at += block.size();
    if (!decoder.Feed(block)) break;
  }
  decoder.Finish();
  out.Flush();
  return file.Bytes();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::size_t at = 1;
  std::vector<std::size_t> blocks;
  for (std::size_t count = data[0] & 7u; count > 0 && at < size; --count) blocks.push_back(1 + data[at++]);
  if (blocks.empty()) blocks.push_back(1);
  std::optional<std::string> board;
  if ((data[0] & 0x80u) != 0 && at < size) {
    const std::size_t length = data[at++] % 64u;
    const std::string_view raw = input.substr(at, length);
    at += raw.size();
    board = CleanBoardName(raw);
    Require(IsWellFormedUtf8(*board) && !HasControlBesidesLineEnd(*board, false) && board->find('\n') == std::string::npos,
            "the cleaned name is well-formed UTF-8 without control characters", input);
    if (IsWellFormedUtf8(raw) && !HasControlBesidesLineEnd(raw, false) && raw.find('\n') == std::string_view::npos) {
      Require(*board == raw, "a name fit to show already is kept", input);
    }
  }
  const std::string_view bulletin = input.substr(at);
  const std::string title = board ? *board : "Bulletin";

  std::string whole[3];
  for (const Kind kind : {Kind::Terminal, Kind::Plain, Kind::Page}) {
    whole[static_cast<int>(kind)] = Render(kind, bulletin, {}, board, title);
    Require(Render(kind, bulletin, blocks, board, title) == whole[static_cast<int>(kind)],
            "the output does not depend on where the blocks are cut", input);
  }
  const std::string& terminal = whole[0];
  const std::string& plain = whole[1];
  const std::string& page = whole[2];

  Require(plain == ReferenceText(bulletin, board).text(), "the plain text is the reference's", input);
  Require(IsWellFormedUtf8(plain) && !HasControlBesidesLineEnd(plain, false), "the plain text is clean UTF-8", input);
  std::size_t column = 0;  // columns of the plain text's current line
  for (std::size_t at = 0; at < plain.size();) {
    const Utf8Character character = FirstCharacter(std::string_view(plain).substr(at));
    column = character.codePoint == '\n' ? 0 : column + ColumnsOf(character.codePoint);
    Require(column <= Width, "no line is wider than 80 columns", input);
    at += character.length;
  }
  Require(plain.empty() || plain.ends_with('\n'), "the plain text ends with a line end", input);

  Require(IsWellFormedUtf8(terminal) && !HasControlBesidesLineEnd(terminal, true),
          "the terminal output is UTF-8 with no control byte but LF and its own escapes", input);
  Require(terminal.ends_with("\x1b[0m") || terminal.ends_with("\x1b[0m\n"),
          "the terminal output ends with the reset, and the line end of a last line", input);
  Require(WithoutLineEnds(TerminalCharacters(terminal, input)) == WithoutLineEnds(plain),
          "the terminal shows the plain text's characters", input);

  Require(IsWellFormedUtf8(page) && !HasControlBesidesLineEnd(page, false), "the page is clean UTF-8", input);
  Require(WithoutLineEnds(PageCharacters(page, title, input)) == WithoutLineEnds(plain),
          "the page shows the plain text's characters", input);
  return 0;
}
