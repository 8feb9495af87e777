#include "viewer/cell_drawings.h"

#include <algorithm>
#include <charconv>
#include <string_view>

#include "viewer/unicode_tables.h"

namespace {

// The lines of box drawing, in CSS pixels of the cell. A light line is one
// pixel, a heavy one three, a double one two lines of one pixel with three
// between; all are centred in the cell, whose middle is at 4.5 across and
// 9.5 down.
struct Band {
  double from;
  double to;
};

constexpr double MiddleX = CellWidth / 2.0;
constexpr double MiddleY = CellHeight / 2.0;

// Across a vertical line, and down a horizontal one.
Band VerticalBand(BoxWeight weight) { return weight == BoxWeight::Heavy ? Band{3, 6} : Band{4, 5}; }
Band HorizontalBand(BoxWeight weight) { return weight == BoxWeight::Heavy ? Band{8, 11} : Band{9, 10}; }
constexpr Band LeftOfDouble{2, 3};
constexpr Band RightOfDouble{6, 7};
constexpr Band TopOfDouble{7, 8};
constexpr Band BottomOfDouble{11, 12};

bool Present(BoxWeight weight) { return weight != BoxWeight::None; }
bool Single(BoxWeight weight) { return weight == BoxWeight::Light || weight == BoxWeight::Heavy; }
bool Double(BoxWeight weight) { return weight == BoxWeight::Double; }

void AppendNumber(std::string& path, double number) {
  char digits[24];
  path.append(digits, std::to_chars(digits, digits + sizeof digits, number).ptr);
}

// A rectangle as a closed subpath.
void AddRectangle(std::string& path, double x0, double y0, double x1, double y1) {
  path += 'M';
  AppendNumber(path, x0);
  path += ' ';
  AppendNumber(path, y0);
  path += 'H';
  AppendNumber(path, x1);
  path += 'V';
  AppendNumber(path, y1);
  path += 'H';
  AppendNumber(path, x0);
  path += 'z';
}

void AddHorizontal(std::string& path, double x0, double x1, Band band) {
  if (x1 > x0) AddRectangle(path, x0, band.from, x1, band.to);
}

void AddVertical(std::string& path, double y0, double y1, Band band) {
  if (y1 > y0) AddRectangle(path, band.from, y0, band.to, y1);
}

// The widest extent of the single lines among two arms across the other axis.
Band SinglesAcross(BoxWeight a, BoxWeight b, Band (*bandOf)(BoxWeight)) {
  Band extent{1e9, -1e9};
  for (const BoxWeight weight : {a, b}) {
    if (!Single(weight)) continue;
    extent.from = std::min(extent.from, bandOf(weight).from);
    extent.to = std::max(extent.to, bandOf(weight).to);
  }
  return extent;
}

// Where a single (light or heavy) arm stops short of the middle, along its
// own axis: `near` and `far` are the lines of a double pair across it, the
// nearer one and the other, and `across` the single lines across it.
//  - with the opposite arm present, at the middle: the two make one line;
//  - across a double pair that goes on both ways, at the nearer line of it;
//  - across a double pair that turns here, at its far line: the corner;
//  - else at the far edge of the single lines across, or of its own middle.
double SingleArmEnd(bool opposite, BoxWeight acrossA, BoxWeight acrossB, double middle, double near, double far,
                    Band across, double ownEnd, bool towardsHigher) {
  if (opposite) return middle + (towardsHigher ? 0.5 : -0.5);
  if (Double(acrossA) || Double(acrossB)) return Double(acrossA) && Double(acrossB) ? near : far;
  if (!Present(acrossA) && !Present(acrossB)) return ownEnd;
  return towardsHigher ? across.to : across.from;
}

// The box-drawing lines of one cell: each arm from the cell's edge to where
// it meets the others.
std::string BoxLines(const BoxShape& shape) {
  const BoxWeight left = shape.arms[LeftArm];
  const BoxWeight right = shape.arms[RightArm];
  const BoxWeight up = shape.arms[UpArm];
  const BoxWeight down = shape.arms[DownArm];
  const Band verticals = SinglesAcross(up, down, VerticalBand);
  const Band horizontals = SinglesAcross(left, right, HorizontalBand);
  std::string path;

  // Single arms.
  if (Single(left)) {
    const double end = SingleArmEnd(Present(right), up, down, MiddleX, LeftOfDouble.to, RightOfDouble.to, verticals,
                                    VerticalBand(left).to, true);
    AddHorizontal(path, 0, end, HorizontalBand(left));
  }
  if (Single(right)) {
    const double start = SingleArmEnd(Present(left), up, down, MiddleX, RightOfDouble.from, LeftOfDouble.from,
                                      verticals, VerticalBand(right).from, false);
    AddHorizontal(path, start, CellWidth, HorizontalBand(right));
  }
  if (Single(up)) {
    const double end = SingleArmEnd(Present(down), left, right, MiddleY, TopOfDouble.to, BottomOfDouble.to,
                                    horizontals, HorizontalBand(up).to, true);
    AddVertical(path, 0, end, VerticalBand(up));
  }
  if (Single(down)) {
    const double start = SingleArmEnd(Present(up), left, right, MiddleY, BottomOfDouble.from, TopOfDouble.from,
                                      horizontals, HorizontalBand(down).from, false);
    AddVertical(path, start, CellHeight, VerticalBand(down));
  }

  // Double arms: each of the two lines on its own. A line on the side of a
  // double arm across stops at that arm's nearer line; on the side of a
  // single arm, at the single line; on a side with no arm it goes on to the
  // opposite arm, or turns the corner to the far line of a double arm on the
  // other side.
  const auto doubleEnd = [](BoxWeight sideArm, BoxWeight otherSideArm, bool opposite, double nearLine,
                            double singleEdge, double farLine, double middle) {
    if (Double(sideArm)) return nearLine;
    if (Single(sideArm)) return opposite ? middle : singleEdge;
    if (opposite) return middle;
    if (Double(otherSideArm)) return farLine;
    return Single(otherSideArm) ? singleEdge : middle;
  };
  if (Double(left)) {
    AddHorizontal(path, 0, doubleEnd(up, down, Present(right), LeftOfDouble.to, verticals.to, RightOfDouble.to, 5),
                  TopOfDouble);
    AddHorizontal(path, 0, doubleEnd(down, up, Present(right), LeftOfDouble.to, verticals.to, RightOfDouble.to, 5),
                  BottomOfDouble);
  }
  if (Double(right)) {
    AddHorizontal(path,
                  doubleEnd(up, down, Present(left), RightOfDouble.from, verticals.from, LeftOfDouble.from, 4),
                  CellWidth, TopOfDouble);
    AddHorizontal(path,
                  doubleEnd(down, up, Present(left), RightOfDouble.from, verticals.from, LeftOfDouble.from, 4),
                  CellWidth, BottomOfDouble);
  }
  if (Double(up)) {
    AddVertical(path, 0,
                doubleEnd(left, right, Present(down), TopOfDouble.to, horizontals.to, BottomOfDouble.to, 10),
                LeftOfDouble);
    AddVertical(path, 0,
                doubleEnd(right, left, Present(down), TopOfDouble.to, horizontals.to, BottomOfDouble.to, 10),
                RightOfDouble);
  }
  if (Double(down)) {
    AddVertical(path,
                doubleEnd(left, right, Present(up), BottomOfDouble.from, horizontals.from, TopOfDouble.from, 9),
                CellHeight, LeftOfDouble);
    AddVertical(path,
                doubleEnd(right, left, Present(up), BottomOfDouble.from, horizontals.from, TopOfDouble.from, 9),
                CellHeight, RightOfDouble);
  }
  return path;
}

// Dashes along the cell, each about two thirds of its share of the cell.
std::string BoxDashes(const BoxShape& shape) {
  std::string path;
  const bool horizontal = Present(shape.arms[LeftArm]);
  const double length = horizontal ? CellWidth : CellHeight;
  const double period = length / shape.dashes;
  for (int dash = 0; dash < shape.dashes; ++dash) {
    const double from = dash * period;
    const double to = from + period * 2 / 3;
    if (horizontal) {
      AddHorizontal(path, from, to, HorizontalBand(shape.arms[LeftArm]));
    } else {
      AddVertical(path, from, to, VerticalBand(shape.arms[UpArm]));
    }
  }
  return path;
}

// The stroked shapes: the arcs (a quarter circle between two light arms) and
// the diagonals, one pixel wide.
std::string_view BoxStroke(char32_t codePoint, const BoxShape& shape) {
  switch (shape.kind) {
    case BoxKind::DiagonalRising:
      return "M9 0L0 19";
    case BoxKind::DiagonalFalling:
      return "M0 0L9 19";
    case BoxKind::DiagonalCross:
      return "M9 0L0 19M0 0L9 19";
    default:
      break;
  }
  switch (codePoint) {
    case 0x256D:  // down and right
      return "M4.5 19V13.5A4 4 0 0 1 8.5 9.5H9";
    case 0x256E:  // down and left
      return "M4.5 19V13.5A4 4 0 0 0 0.5 9.5H0";
    case 0x256F:  // up and left
      return "M4.5 0V5.5A4 4 0 0 1 0.5 9.5H0";
    default:  // up and right
      return "M4.5 0V5.5A4 4 0 0 0 8.5 9.5H9";
  }
}

// The block elements: parts of the cell by eighths, halves and quadrants.
std::string Blocks(char32_t codePoint) {
  constexpr double W = CellWidth;
  constexpr double H = CellHeight;
  std::string path;
  const auto quadrants = [&](bool upperLeft, bool upperRight, bool lowerLeft, bool lowerRight) {
    if (upperLeft) AddRectangle(path, 0, 0, MiddleX, MiddleY);
    if (upperRight) AddRectangle(path, MiddleX, 0, W, MiddleY);
    if (lowerLeft) AddRectangle(path, 0, MiddleY, MiddleX, H);
    if (lowerRight) AddRectangle(path, MiddleX, MiddleY, W, H);
  };
  if (codePoint == 0x2580) {
    AddRectangle(path, 0, 0, W, MiddleY);
  } else if (codePoint <= 0x2588) {  // lower eighths, up to the full block
    AddRectangle(path, 0, H - H * static_cast<double>(codePoint - 0x2580) / 8, W, H);
  } else if (codePoint <= 0x258F) {  // left eighths, from seven down to one
    AddRectangle(path, 0, 0, W * static_cast<double>(0x2590 - codePoint) / 8, H);
  } else if (codePoint == 0x2590) {
    AddRectangle(path, MiddleX, 0, W, H);
  } else if (codePoint <= 0x2593) {  // the shades: the whole cell, partly opaque
    AddRectangle(path, 0, 0, W, H);
  } else if (codePoint == 0x2594) {
    AddRectangle(path, 0, 0, W, H / 8);
  } else if (codePoint == 0x2595) {
    AddRectangle(path, W * 7 / 8, 0, W, H);
  } else {
    // U+2596 to U+259F: which of the four quadrants each fills.
    constexpr bool Filled[10][4] = {
        {false, false, true, false}, {false, false, false, true}, {true, false, false, false},
        {true, false, true, true},   {true, false, false, true},  {true, true, true, false},
        {true, true, false, true},   {false, true, false, false}, {false, true, true, false},
        {false, true, true, true},
    };
    const bool* filled = Filled[codePoint - 0x2596];
    quadrants(filled[0], filled[1], filled[2], filled[3]);
  }
  return path;
}

}  // namespace

std::string CellDrawing(char32_t codePoint) {
  std::string svg =
      "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 9 19' preserveAspectRatio='none' "
      "shape-rendering='crispEdges'><path ";
  if (codePoint > LastBoxDrawing) {
    // The shades let a quarter, a half and three quarters of the colour through.
    if (codePoint == 0x2591) svg += "fill-opacity='.25' ";
    if (codePoint == 0x2592) svg += "fill-opacity='.5' ";
    if (codePoint == 0x2593) svg += "fill-opacity='.75' ";
    svg += "d='";
    svg += Blocks(codePoint);
  } else {
    const BoxShape& shape = BoxShapeOf(codePoint);
    switch (shape.kind) {
      case BoxKind::Lines:
        svg += "d='";
        svg += BoxLines(shape);
        break;
      case BoxKind::Dashes:
        svg += "d='";
        svg += BoxDashes(shape);
        break;
      default:
        svg += "fill='none' stroke='black' d='";
        svg += BoxStroke(codePoint, shape);
        break;
    }
  }
  svg += "'/></svg>";
  return svg;
}
