// The page's own drawings of the characters that must fill or cross their
// character cell exactly, whatever font the browser has: the block elements
// (U+2580 to U+259F) and the box-drawing characters (U+2500 to U+257F), as
// terminals draw them themselves rather than from a font. Each is an SVG
// image of one cell, which the page uses as the mask of the cell's
// foreground colour; its edges are crisp, so that they fall on the device's
// pixels at any zoom.
#pragma once

#include <string>

// The page's character cell, in CSS pixels.
constexpr int CellWidth = 9;
constexpr int CellHeight = 19;

constexpr char32_t FirstDrawnCharacter = 0x2500;
constexpr char32_t LastDrawnCharacter = 0x259F;
constexpr char32_t FullBlock = 0x2588;  // the whole cell: the colour needs no mask

inline bool IsDrawn(char32_t codePoint) {
  return codePoint >= FirstDrawnCharacter && codePoint <= LastDrawnCharacter;
}

// The SVG image of `codePoint`'s cell (IsDrawn), CellWidth by CellHeight:
// opaque where the character shows its foreground, transparent elsewhere
// (partly opaque for the shades).
std::string CellDrawing(char32_t codePoint);
