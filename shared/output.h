// Output: print statements and the buffer of an output channel.
//
// A print statement is SelectOutput (or nothing, for the Console), then
// WriteText, WriteInteger, TabToColumn and EndLine items, then
// EndPrintStatement. The column belongs to the channel: a statement that ends
// without a line end leaves it where it is.
//
//   destination                 bytes go                          shown
//   a disk file, a pipe, a      into the buffer, written when     at closing, or when the
//     device of the system        it is full                        buffer is full
//   a terminal by name, "-"     into the buffer                   at the end of each statement
//     on a terminal
//   a device word (SCRN:, ...)  a byte at a time                  at the end of each statement
//   the Console                 to standard output (console.h)    at once
//
// A device of the system is never sent byte 26 (the end-of-file mark): it is
// taken out of each buffer as the buffer is written. A file's column counts
// every byte of 32 or more, wrapping past 255; byte 13 sets it to 0; other
// control bytes leave it. An item that does not fit the rest of a line of
// limited width starts a new line first. A file written in place is cut at its
// first buffer write, so a failure leaves what was printed; a file opened for
// output and closed with nothing written is left empty.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "shared/channel_table.h"
#include "shared/errors.h"

void SelectOutput(std::int16_t number, CallSite where = CallSite::current());
void WriteText(std::string_view text, CallSite where = CallSite::current());
void WriteInteger(std::int16_t value, CallSite where = CallSite::current());
void TabToColumn(std::int16_t column, CallSite where = CallSite::current());
void EndLine(CallSite where = CallSite::current());
void EndPrintStatement(CallSite where = CallSite::current());
// The whole print statement that writes a text and ends the line on a channel.
void PrintLine(std::int16_t number, std::string_view text, CallSite where = CallSite::current());

// The print rendering of an integer: a sign character (blank or "-"), the
// digits, one trailing blank.
std::string IntegerRendering(std::int16_t value);

// Writes what waits in an output channel's buffer; a refused write gives the
// channel up.
void Flush(FileChannel& channel);
