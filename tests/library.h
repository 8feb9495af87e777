// The tool library as the tests use it: every unit's header, and operations
// that only the tests need, built on the library's own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "shared/byte_access.h"
#include "shared/channel_table.h"
#include "shared/closing.h"
#include "shared/command_tail.h"
#include "shared/console.h"
#include "shared/devices.h"
#include "shared/disk_names.h"
#include "shared/errors.h"
#include "shared/fatal_error.h"
#include "shared/front.h"
#include "shared/letters.h"
#include "shared/line_reader.h"
#include "shared/opening.h"
#include "shared/output.h"
#include "shared/run.h"
#include "shared/texts.h"

// The command tail prepared as SplitCommandTail reads it: leading blanks
// dropped, up to its first CR or NUL, small letters capitalised.
inline std::string ReadCommandTail() { return Capitals(TypedCommandTail()); }

// The next line of a channel as a text of the store.
inline Text ReadLine(std::int16_t number) { return Text(ReadLineView(number)); }

inline bool TextEquals(std::string_view a, std::string_view b) { return a == b; }

// A text of its own made of part of another: the bytes are copied out of the
// store first, since making the new text may move every text in it.
inline Text Substring(const Text& text, std::int16_t start, std::int16_t count) {
  return Text(std::string(SubstringView(text.view(), start, count)));
}

// The text with more bytes after it; "Illegal function call" past
// MaxTextLength, checked before any room is sought. The longer text needs
// room while the text so far is still held.
inline void Append(Text& text, std::string_view more) {
  if (more.empty()) return;
  if (text.size() + more.size() > MaxTextLength) Raise(IllegalFunctionCall);
  Text longer(std::string(text.view()) + std::string(more));
  text.swap(longer);
}
