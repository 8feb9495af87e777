// The Console: the destination of a print statement when no channel is
// selected, and standard output itself.
//
//   standard output     width                              column
//   a terminal          its columns (at most 254), else 80 counted, back to 0 past the last column
//   redirected          80                                 counted, never wraps
//
// Byte 13 and byte 10 go out as CR LF and set the column to 0; a tab moves it
// to the next multiple of 8; bytes 11 and 12 set it to 0. Standard output that
// refused a write is never written again.
#pragma once

#include <cstdint>
#include <string_view>

constexpr std::uint8_t UnlimitedWidth = 255;
constexpr std::uint8_t ConsoleWidthWhenUnknown = 80;

// Prepares the Console for the run: redirection, width and column.
void StartConsole();
// Both standard input and standard output are the terminal, and the run is in
// its foreground: a person is watching.
bool ConsoleIsWatched();
// Writes bytes to standard output as they are: false for a write standard
// output refused and for every later one.
bool WriteStandardOutputBytes(std::string_view bytes);
// Prints bytes on the Console, keeping its column; "Device I/O error" when
// standard output refuses them.
void PutConsoleBytes(std::string_view bytes);
int ConsoleWidth();
int ConsoleColumn();
