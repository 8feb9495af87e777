// Reading a text file line by line: the LineReader over a channel opened for
// SequentialInput. ReadLineView gives each line as bytes outside the text
// store, for a caller that takes the line apart at once or keeps it as a Text
// of its own. ReadLineHolding gives only the lines that matter to a caller
// that looks for a mark among many lines without it (the bulletin run), and
// reads past the others a buffer at a time instead of line by line.
//
//   byte          in a line
//   CR            ends it; a LF right after it belongs to the line end
//   LF            is data, and so is a CR right after a run of LFs
//   NUL           is dropped
//   26            ends the data, wherever it stands
//   end of file   ends the last line; the next read fails
//
//   channel                       ReadLineView / ReadLineHolding  AtEnd
//   not open, number out of range "Bad file name or number"       "Bad file name or number"
//   open for output               "Input past end of file"        "Bad file mode"
//   open for ByteAccess           "Bad file mode"                 "Bad file mode"
//   no data left                  "Input past end of file" / none true
//   a line past MaxTextLength     "Illegal function call"         -
//                                 (also one read past)
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "shared/errors.h"

// The next line of a SequentialInput channel without its line end, valid
// until the next line is read or the channel is closed.
std::string_view ReadLineView(std::int16_t number, CallSite where = CallSite::current());

// What ReadLineHolding looks for: some bytes, none of which ends or changes a
// line (CR, LF, NUL, 26), as the compiler checks.
class LineMark {
 public:
  consteval LineMark(std::string_view bytes) : bytes_(bytes) {
    if (bytes.empty() || bytes.find_first_of(std::string_view("\r\n\0\x1a", 4)) != std::string_view::npos) {
      throw "a line mark is one byte or more, none of them CR, LF, NUL or 26";
    }
  }
  template <std::size_t Size>
  consteval LineMark(const char (&bytes)[Size]) : LineMark(std::string_view(bytes, Size - 1)) {}
  std::string_view bytes() const { return bytes_; }

 private:
  std::string_view bytes_;
};

// The longest line holding the kept mark that ReadLineHolding may read past.
constexpr std::size_t LongestLineReadPast = 4096;

// The next line of a SequentialInput channel that matters to a caller for
// whom a line holding `kept` is a value that the next such line replaces
// whole: a line that holds `mark`, or one that holds `kept` and not `mark`.
// Every line holding `mark` is given. A line holding `kept` may be read past
// when another one holding `kept` follows it before the next line holding
// `mark`, and it is no longer than LongestLineReadPast; the last one before a
// line holding `mark` is always given, before that line. Lines holding neither
// are read past. Reading past a line fails as reading it would. None when the
// data ends first. The line is valid as one of ReadLineView.
std::optional<std::string_view> ReadLineHolding(std::int16_t number, LineMark mark, LineMark kept,
                                                CallSite where = CallSite::current());
// True when no byte of data is left on the channel.
bool AtEnd(std::int16_t number, CallSite where = CallSite::current());
