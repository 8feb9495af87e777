// What korvelview takes from the Unicode Character Database, through the
// tables that viewer/make-unicode-tables writes (unicode_tables.inc): how many
// columns a character takes in a terminal, and how each box-drawing character
// is drawn. Nothing here depends on the locale of the run.
#pragma once

#include <cstddef>
#include <string_view>

// The columns a character takes, by the rules terminals follow (wcwidth):
// 0 for combining marks and format characters, 2 for East Asian wide and
// fullwidth characters, 1 for every other.
std::size_t ColumnsOf(char32_t codePoint);

struct Utf8Character {
  char32_t codePoint;
  std::size_t length;  // its bytes, 1 to 4
};

// The first character of `text`, which is well-formed UTF-8 and not empty.
Utf8Character FirstCharacter(std::string_view text);

// Box drawing, U+2500 to U+257F: lines from the middle of the cell to the
// middle of its edges (its arms), dashed lines, arcs and diagonals.
enum class BoxKind { Lines, Dashes, Arc, DiagonalRising, DiagonalFalling, DiagonalCross };
enum class BoxWeight { None, Light, Heavy, Double };

// The arms in the order of BoxShape::arms.
enum BoxArm { LeftArm, RightArm, UpArm, DownArm };

struct BoxShape {
  BoxKind kind;
  BoxWeight arms[4];  // by BoxArm; for dashes, the line's two arms
  int dashes;         // for Dashes: how many dashes the cell holds
};

constexpr char32_t FirstBoxDrawing = 0x2500;
constexpr char32_t LastBoxDrawing = 0x257F;

// `codePoint` is from FirstBoxDrawing to LastBoxDrawing.
const BoxShape& BoxShapeOf(char32_t codePoint);
