#include "viewer/bulletin_tokens.h"

#include <cctype>
#include <charconv>

namespace {

constexpr char AtSign = '@';
constexpr char CarriageReturn = '\r';
constexpr char LineFeed = '\n';

constexpr std::string_view ClearScreenToken = "@CLS@";
constexpr std::string_view BoardNameToken = "@BOARDNAME@";
constexpr std::string_view ColoursLead = "@X";
constexpr std::size_t ColoursTokenLength = 4;  // @X and two hex digits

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

bool IsPlain(unsigned char byte) { return byte >= 32 && byte < 127 && byte != AtSign; }
bool IsControl(unsigned char byte) { return (byte < 32 || byte == 127) && byte != CarriageReturn && byte != LineFeed; }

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

TokenDecoder::TokenDecoder(std::optional<std::string_view> boardName, BulletinSink& sink)
    : boardName_(boardName), sink_(sink) {}

void TokenDecoder::Feed(std::string_view block) {
  std::size_t at = pendingSize_ > 0 ? ResumeToken(block) : 0;
  while (at < block.size()) at = DecodeAt(block, at);
}

void TokenDecoder::Finish() {
  if (pendingSize_ > 0) sink_.Text({pending_.data(), pendingSize_});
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
      sink_.Text(start.substr(0, start.size() - 1));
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
    std::size_t end = at + 1;
    while (end < block.size() && IsPlain(static_cast<unsigned char>(block[end]))) ++end;
    sink_.Text(block.substr(at, end - at));
    return end;
  }
  if (byte == AtSign) return DecodeAtSign(block, at);
  if (byte == CarriageReturn) {
    afterCr_ = true;
    sink_.EndLine();
  } else if (byte == LineFeed) {
    if (!afterCr) sink_.EndLine();
  } else if (byte >= 128) {
    sink_.Text(HighCharacters[byte - 128]);
  } else {
    std::size_t end = at + 1;
    while (end < block.size() && IsControl(static_cast<unsigned char>(block[end]))) ++end;
    return end;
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
  sink_.Text(rest.substr(0, 1));
  return at + 1;
}

// A whole token; the kinds differ in the byte after the @.
void TokenDecoder::ShowToken(std::string_view token) {
  switch (token[1]) {
    case 'C':
      sink_.ClearScreen();
      break;
    case 'B':
      sink_.Text(boardName_.value_or(token));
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
