#include "viewer/unicode_tables.h"

#include <algorithm>
#include <iterator>

namespace {

struct CodePointRange {
  char32_t first;
  char32_t last;
};

#include "viewer/unicode_tables.inc"

// Whether `codePoint` lies in one of `ranges`, which are sorted and apart.
template <std::size_t Count>
bool InRanges(const CodePointRange (&ranges)[Count], char32_t codePoint) {
  const auto after = std::upper_bound(std::begin(ranges), std::end(ranges), codePoint,
                                      [](char32_t point, const CodePointRange& range) { return point < range.first; });
  return after != std::begin(ranges) && codePoint <= std::prev(after)->last;
}

}  // namespace

std::size_t ColumnsOf(char32_t codePoint) {
  // Most of what a board shows is ASCII and the code page's characters.
  if (codePoint < 0x0300) return 1;
  if (InRanges(ZeroWidthRanges, codePoint)) return 0;
  return InRanges(WideRanges, codePoint) ? 2 : 1;
}

Utf8Character FirstCharacter(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text[0]);
  const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  char32_t codePoint = length == 1 ? lead : lead & (0x7F >> length);
  for (std::size_t at = 1; at < length; ++at) codePoint = codePoint << 6 | (static_cast<unsigned char>(text[at]) & 0x3F);
  return {codePoint, length};
}

const BoxShape& BoxShapeOf(char32_t codePoint) { return BoxShapes[codePoint - FirstBoxDrawing]; }
