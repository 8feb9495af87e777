// Reading a text file line by line: the LineReader over a channel opened for
// SequentialInput. ReadLineView gives each line as bytes outside the text
// store, for a caller that takes the line apart at once (the bulletin run),
// or keeps it as a Text of its own.
//
//   byte          in a line
//   CR            ends it; a LF right after it belongs to the line end
//   LF            is data, and so is a CR right after a run of LFs
//   NUL           is dropped
//   26            ends the data, wherever it stands
//   end of file   ends the last line; the next read fails
//
//   channel                       ReadLineView             AtEnd
//   not open, number out of range "Bad file name or number"  "Bad file name or number"
//   open for output               "Input past end of file"   "Bad file mode"
//   open for ByteAccess           "Bad file mode"            "Bad file mode"
//   no data left                  "Input past end of file"   true
//   a line past MaxTextLength     "Illegal function call"    -
#pragma once

#include <cstdint>
#include <string_view>

#include "shared/errors.h"

// The next line of a SequentialInput channel without its line end, valid
// until the next line is read or the channel is closed.
std::string_view ReadLineView(std::int16_t number, CallSite where = CallSite::current());
// True when no byte of data is left on the channel.
bool AtEnd(std::int16_t number, CallSite where = CallSite::current());
