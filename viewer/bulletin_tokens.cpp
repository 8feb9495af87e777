#include "viewer/bulletin_tokens.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstring>

#include "viewer/unicode_tables.h"

namespace {

constexpr char AtSign = '@';
constexpr char CarriageReturn = '\r';
constexpr char LineFeed = '\n';
constexpr char Tab = '\t';
constexpr char EndOfText = 26;
constexpr std::size_t TabWidth = 8;

constexpr std::string_view ClearScreenToken = "@CLS@";
constexpr std::string_view BoardNameToken = "@BOARDNAME@";
constexpr std::string_view ColoursLead = "@X";
constexpr std::size_t ColoursTokenLength = 4;  // @X and two hex digits

// The graphic characters of code page 437 for bytes 0 to 31 (0 is blank)
// and 127. TAB, LF, CR and 26 are never shown as theirs.
constexpr std::string_view LowCharacters[32] = {
    /* 0_ */ " ", "☺", "☻", "♥", "♦", "♣", "♠", "•", "◘", "○", "◙", "♂", "♀", "♪", "♫", "☼",
    /* 1_ */ "►", "◄", "↕", "‼", "¶", "§", "▬", "↨", "↑", "↓", "→", "←", "∟", "↔", "▲", "▼",
};
constexpr std::string_view DeleteCharacter = "⌂";

// Bytes 128 to 255 of code page 437.
constexpr std::string_view HighCharacters[128] = {
    /* 8_ */ "Ç", "ü", "é", "â", "ä", "à", "å", "ç", "ê", "ë", "è", "ï", "î", "ì", "Ä", "Å",
    /* 9_ */ "É", "æ", "Æ", "ô", "ö", "ò", "û", "ù", "ÿ", "Ö", "Ü", "¢", "£", "¥", "₧", "ƒ",
    /* A_ */ "á", "í", "ó", "ú", "ñ", "Ñ", "ª", "º", "¿", "⌐", "¬", "½", "¼", "¡", "«", "»",
    /* B_ */ "░", "▒", "▓", "│", "┤", "╡", "╢", "╖", "╕", "╣", "║", "╗", "╝", "╜", "╛", "┐",
    /* C_ */ "└", "┴", "┬", "├", "─", "┼", "╞", "╟", "╚", "╔", "╩", "╦", "╠", "═", "╬", "╧",
    /* D_ */ "╨", "╤", "╥", "╙", "╘", "╒", "╓", "╫", "╪", "┘", "┌", "█", "▄", "▌", "▐", "▀",
    /* E_ */ "α", "ß", "Γ", "π", "Σ", "σ", "µ", "τ", "Φ", "Θ", "Ω", "δ", "∞", "φ", "ε", "∩",
    /* F_ */ "≡", "±", "≥", "≤", "⌠", "⌡", "÷", "≈", "°", "∙", "·", "√", "ⁿ", "²", "■", "\u00A0",
};

constexpr std::string_view Blanks = "        ";  // as many as a tab gives at most
static_assert(Blanks.size() == TabWidth);

bool IsPlain(unsigned char byte) { return byte >= 32 && byte < 127 && byte != AtSign; }

// The end of the run of plain bytes from `at` on: the index of the first byte
// that is not plain, or the block's size. Most of a bulletin is such runs, so
// the search looks at eight bytes at a time.
std::size_t PlainRunEnd(std::string_view block, std::size_t at) {
  static_assert(std::endian::native == std::endian::little, "the first byte of a word is its lowest");
  constexpr std::uint64_t Ones = 0x0101010101010101u;
  constexpr std::uint64_t HighBits = 0x8080808080808080u;
  while (at + 8 <= block.size()) {
    std::uint64_t word;
    std::memcpy(&word, block.data() + at, 8);
    // The lowest high bit set in each marks the first byte below 32, above
    // 126, or an @ (bits above it may be set by a borrow or carry and mean
    // nothing).
    const std::uint64_t below32 = (word - 0x20 * Ones) & ~word;
    const std::uint64_t above126 = (word + Ones) | word;
    const std::uint64_t atSigns = ((word ^ (AtSign * Ones)) - Ones) & ~(word ^ (AtSign * Ones));
    const std::uint64_t notPlain = (below32 | above126 | atSigns) & HighBits;
    if (notPlain != 0) return at + static_cast<std::size_t>(std::countr_zero(notPlain)) / 8;
    at += 8;
  }
  while (at < block.size() && IsPlain(static_cast<unsigned char>(block[at]))) ++at;
  return at;
}

// How the bytes from an @ on stand to one token: they hold it whole, they
// are its start cut off by their end, or they are not it.
enum class Fit { None, Start, Whole };

Fit FitWord(std::string_view bytes, std::string_view token) {
  if (bytes.starts_with(token)) return Fit::Whole;
  return token.starts_with(bytes) ? Fit::Start : Fit::None;
}

Fit FitColours(std::string_view bytes) {
  if (!ColoursLead.starts_with(bytes.substr(0, ColoursLead.size()))) return Fit::None;
  for (std::size_t at = ColoursLead.size(); at < ColoursTokenLength; ++at) {
    if (at >= bytes.size()) return Fit::Start;
    if (!std::isxdigit(static_cast<unsigned char>(bytes[at]))) return Fit::None;
  }
  return Fit::Whole;
}

struct TokenFit {
  Fit fit;
  std::size_t length;  // of the whole token
};

// The token that `bytes`, which begin with an @, begin with.
TokenFit FitToken(std::string_view bytes) {
  const TokenFit candidates[] = {
      {FitWord(bytes, ClearScreenToken), ClearScreenToken.size()},
      {FitWord(bytes, BoardNameToken), BoardNameToken.size()},
      {FitColours(bytes), ColoursTokenLength},
  };
  TokenFit best{Fit::None, 0};
  for (const TokenFit& candidate : candidates) {
    if (candidate.fit == Fit::Whole) return candidate;
    if (candidate.fit == Fit::Start) best = candidate;
  }
  return best;
}

}  // namespace

std::string_view GraphicCharacter(unsigned char byte) {
  if (byte < 32) return LowCharacters[byte];
  return byte == 127 ? DeleteCharacter : HighCharacters[byte - 128];
}

TokenDecoder::TokenDecoder(std::optional<std::string_view> boardName, BulletinSink& sink)
    : boardName_(boardName), sink_(sink) {}

bool TokenDecoder::Feed(std::string_view block) {
  std::size_t at = pendingSize_ > 0 ? ResumeToken(block) : 0;
  while (at < block.size() && !ended_) at = DecodeAt(block, at);
  return !ended_;
}

void TokenDecoder::Finish() {
  // A token's start holds only bytes 32 to 126.
  if (pendingSize_ > 0) ShowRun({pending_.data(), pendingSize_});
  pendingSize_ = 0;
  sink_.Finish();
}

// Takes bytes of the block after the pending start of a token until the token
// is whole, turns out to be none, or the block ends; returns where the block
// goes on.
std::size_t TokenDecoder::ResumeToken(std::string_view block) {
  std::size_t taken = 0;
  while (taken < block.size()) {
    pending_[pendingSize_++] = block[taken++];
    const std::string_view start(pending_.data(), pendingSize_);
    const TokenFit token = FitToken(start);
    if (token.fit == Fit::Whole) {
      pendingSize_ = 0;
      ShowToken(start);
      return taken;
    }
    if (token.fit == Fit::None) {
      // No token begins after the @ within the bytes that were a token's
      // start, so they are text; the byte that broke the token is read again.
      pendingSize_ = 0;
      ShowRun(start.substr(0, start.size() - 1));
      return taken - 1;
    }
  }
  return taken;
}

// Decodes the run of bytes of one kind that starts at `at`; returns where the
// next one starts.
std::size_t TokenDecoder::DecodeAt(std::string_view block, std::size_t at) {
  const bool afterCr = afterCr_;
  afterCr_ = false;
  const auto byte = static_cast<unsigned char>(block[at]);
  if (IsPlain(byte)) {
    const std::size_t end = PlainRunEnd(block, at + 1);
    ShowRun(block.substr(at, end - at));
    return end;
  }
  switch (byte) {
    case AtSign:
      return DecodeAtSign(block, at);
    case CarriageReturn:
      afterCr_ = true;
      EndLine();
      break;
    case LineFeed:
      if (!afterCr) EndLine();
      break;
    case Tab:
      ShowTab();
      break;
    case EndOfText:
      ended_ = true;
      return block.size();
    default:
      ShowCharacter(GraphicCharacter(byte));
      break;
  }
  return at + 1;
}

std::size_t TokenDecoder::DecodeAtSign(std::string_view block, std::size_t at) {
  const std::string_view rest = block.substr(at, LongestToken);
  const TokenFit token = FitToken(rest);
  switch (token.fit) {
    case Fit::Whole:
      ShowToken(rest.substr(0, token.length));
      return at + token.length;
    case Fit::Start:
      rest.copy(pending_.data(), rest.size());
      pendingSize_ = rest.size();
      return block.size();
    case Fit::None:
      break;
  }
  ShowRun(rest.substr(0, 1));
  return at + 1;
}

// A whole token; the kinds differ in the byte after the @.
void TokenDecoder::ShowToken(std::string_view token) {
  switch (token[1]) {
    case 'C':
      sink_.ClearScreen();
      column_ = 0;  // the cursor is home
      break;
    case 'B':
      if (boardName_) {
        ShowUtf8(*boardName_);
      } else {
        ShowRun(token);
      }
      break;
    default: {
      // The two digits as one number: the background is its high half.
      int attribute = 0;
      std::from_chars(token.data() + ColoursLead.size(), token.data() + ColoursTokenLength, attribute, 16);
      sink_.SetColours({.background = attribute >> 4, .foreground = attribute & 15});
      break;
    }
  }
}

// Characters of one byte each.
void TokenDecoder::ShowRun(std::string_view characters) {
  while (!characters.empty()) {
    WrapFullLine();
    const std::size_t fits = std::min(characters.size(), ScreenWidth - column_);
    sink_.Text(characters.substr(0, fits), fits);
    column_ += fits;
    characters.remove_prefix(fits);
  }
}

void TokenDecoder::ShowCharacter(std::string_view utf8) {
  WrapFullLine();
  sink_.Text(utf8, 1);
  ++column_;
}

// The board's name, well-formed UTF-8: runs of characters of one column each
// go out as text, and every other character as a cluster with the combining
// marks after it.
void TokenDecoder::ShowUtf8(std::string_view text) {
  std::size_t runEnd = 0;      // bytes of the run of one-column characters at the start of `text`
  std::size_t runColumns = 0;  // its characters
  const auto showRun = [&] {
    if (runEnd > 0) sink_.Text(text.substr(0, runEnd), runColumns);
    column_ += runColumns;
    text.remove_prefix(runEnd);
    runEnd = runColumns = 0;
  };
  while (runEnd < text.size()) {
    const std::string_view rest = text.substr(runEnd);
    const Utf8Character first = FirstCharacter(rest);
    const std::size_t columns = ColumnsOf(first.codePoint);
    std::size_t length = first.length;  // with the marks that follow it
    while (length < rest.size()) {
      const Utf8Character next = FirstCharacter(rest.substr(length));
      if (ColumnsOf(next.codePoint) != 0) break;
      length += next.length;
    }
    if (columns == 1 && length == first.length) {
      if (column_ + runColumns == ScreenWidth) {
        showRun();
        EndLine();
      } else {
        runEnd += length;
        ++runColumns;
      }
      continue;
    }
    showRun();
    MakeRoomFor(columns);
    sink_.Cluster(text.substr(0, length), columns);
    column_ += columns;
    text.remove_prefix(length);
  }
  showRun();
}

// A tab moves to the next column that is a multiple of TabWidth; at the end
// of a full line, to the first such column of the next.
void TokenDecoder::ShowTab() {
  WrapFullLine();
  const std::size_t blanks = TabWidth - column_ % TabWidth;
  sink_.Text(Blanks.substr(0, blanks), blanks);
  column_ += blanks;
}

// Before a character: a full line goes on in the next.
void TokenDecoder::WrapFullLine() {
  if (column_ == ScreenWidth) EndLine();
}

// Before a character of `columns` columns: a line without room for it goes
// on in the next, as a terminal moves a wide character that would reach past
// its last column. A mark takes no room.
void TokenDecoder::MakeRoomFor(std::size_t columns) {
  if (columns > 0 && column_ + columns > ScreenWidth) EndLine();
}

void TokenDecoder::EndLine() {
  sink_.EndLine();
  column_ = 0;
}
