#include "viewer/board_name.h"

#include <cstddef>

namespace {

constexpr std::string_view ReplacementCharacter = "\xEF\xBF\xBD";  // U+FFFD

// The bytes at the start of `bytes` that make one character, or the
// malformed start of one.
struct Utf8Piece {
  std::size_t length;  // at least 1
  bool wellFormed;
};

// By the table of well-formed UTF-8 byte sequences: a lead byte gives the
// number of continuation bytes and the range of the first of them, which
// keeps out overlong forms, surrogates and code points past U+10FFFF.
Utf8Piece NextPiece(std::string_view bytes) {
  const auto lead = static_cast<unsigned char>(bytes[0]);
  if (lead < 0x80) return {1, true};
  std::size_t continuations = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    continuations = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    continuations = 2;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    continuations = 3;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {1, false};
  }
  for (std::size_t at = 1; at <= continuations; ++at) {
    if (at == bytes.size()) return {at, false};
    const auto byte = static_cast<unsigned char>(bytes[at]);
    if (byte < low || byte > high) return {at, false};
    low = 0x80;
    high = 0xBF;
  }
  return {continuations + 1, true};
}

bool IsControl(std::string_view character) {
  const auto lead = static_cast<unsigned char>(character[0]);
  if (character.size() == 1) return lead < 32 || lead == 127;
  return lead == 0xC2 && static_cast<unsigned char>(character[1]) < 0xA0;
}

}  // namespace

std::string CleanBoardName(std::string_view name) {
  std::string clean;
  while (!name.empty()) {
    const Utf8Piece piece = NextPiece(name);
    const std::string_view bytes = name.substr(0, piece.length);
    if (!piece.wellFormed) {
      clean += ReplacementCharacter;
    } else if (!IsControl(bytes)) {
      clean += bytes;
    }
    name.remove_prefix(piece.length);
  }
  return clean;
}
