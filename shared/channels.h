// Channels and text output.
//
// Files are opened by name on numbered channels and written through print
// statements: SelectOutput (or nothing, for the Console), then WriteText,
// WriteInteger, TabToColumn and EndLine items, then EndPrintStatement.
//
//   name                      target
//   "C:..." or no drive       a disk name, made into a FullPath "C:\DIR\FILE"
//   other drive letter        refused: "Device unavailable"
//
// A disk name is any name Linux can open, found without regard to case (the
// entry of exactly that name first, else the one that matches it ignoring
// case); a file that is created gets the name as it was typed. Refused with
// "Bad file name": bytes below 32, the wildcards * and ?, " < > |, a colon
// past the drive, ".." above the root, a path or a component longer than the
// system takes.
//
//   mode              existing file                missing file
//   SequentialInput   read from its first byte     "File not found"
//   SequentialOutput  replaced whole at closing    created at closing
//   ByteAccess        read at given positions      "File not found"
//
// The name "-" is standard input for SequentialInput and ByteAccess, standard
// output for SequentialOutput.
//
// An output that is a regular file with one name, or a new one, is written into
// a replacement that takes the file's place in one rename when the channel is
// closed; after a failed run it is thrown away, so a reader finds the old file
// or the new one, never part of one. Other outputs are written in place, as
// far as the run gets: a device, a FIFO, standard output, a file with other
// hard links, a file in a directory the user may not create files in. An input
// that cannot be read by position (a pipe, a FIFO, a file of the system) is
// copied into a spool file for ByteAccess.
//
// Output goes through a fixed buffer that is written when it is full and at
// closing; a file opened for output and closed with nothing written is left
// empty. Nothing is ever appended beyond what the program printed.
#pragma once

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "shared/fatal_error.h"

enum OpenMode : std::int16_t {
  SequentialInput = 1,
  SequentialOutput = 2,
  ByteAccess = 32,
};

constexpr std::int16_t DefaultRecordLength = -1;
constexpr std::uint8_t UnlimitedWidth = 255;
constexpr std::uint8_t ConsoleWidthWhenUnknown = 80;
constexpr int MaxChannelNumber = 255;
// The longest path and file name that the system takes; a FullPath "C:\..."
// holds the path with its drive, so two characters more.
constexpr std::size_t MaxSystemPath = 4095;
constexpr std::size_t MaxFullPath = MaxSystemPath + 2;
constexpr std::size_t MaxNameComponent = 255;
// Longest a run waits for another run to let go of a file it reads or writes.
constexpr std::chrono::milliseconds LockWait = std::chrono::seconds(30);

// A channel's buffer starts on a page boundary: the system copies a block of a
// file into such a buffer several times faster than into one that does not.
constexpr std::size_t BufferAlignment = 4096;
struct AlignedBufferDelete {
  void operator()(char* bytes) const { ::operator delete[](bytes, std::align_val_t{BufferAlignment}); }
};
using ChannelBuffer = std::unique_ptr<char[], AlignedBufferDelete>;

// One file open on a numbered channel.
struct FileChannel {
  std::int16_t number = 0;
  std::int16_t mode = 0;
  std::int8_t kind = 0;          // 0: a name the system opens; below 0: a device word (devices.h)
  Handle handle = -1;
  std::uint8_t width = UnlimitedWidth;
  std::uint8_t column = 0;       // print column, 0-based, after the bytes counted so far
  std::size_t counted = 0;       // output: buffer bytes already counted in column; those up to fill are not yet
  bool characterDevice = false;  // the handle turned out to be a character device
  bool buffered = false;         // output that goes through the buffer a block at a time (not a device)
  bool flushEachStatement = false;  // a terminal or device word: what a statement prints shows at its end
  bool pendingTruncate = false;  // output in place whose old contents go at the first buffer write
  bool replacing = false;        // output into a replacement of `target`, put in its place at closing
  bool replacesOldFile = false;  // replacing: the target holds an earlier output, written out first
  bool moreInput = true;         // input: the end of the data has not been met
  std::size_t capacity = 0;      // bytes the buffer holds
  std::size_t fill = 0;          // output: bytes waiting; input: index of the next byte to hand out
  std::size_t valid = 0;         // input: bytes the last read placed in the buffer
  std::int64_t windowStart = 0;  // ByteAccess: file offset of buffer[0]
  ChannelBuffer buffer;
  std::string_view lineEnd = "\r\n";  // what EndLine writes
  std::string fullPath;          // the FullPath it was opened with; disk names only
  std::string typedName;         // the name as it was typed, for the line on standard error
  std::string target;            // replacing: the path of the file the output replaces
  std::uint64_t device = 0;      // identity of the open file on the system
  std::uint64_t inode = 0;
};

// Opens a name on a channel in a mode; record length DefaultRecordLength gives
// the default buffer.
void OpenChannel(std::string_view name, std::int16_t number, std::int16_t recordLength, std::int16_t mode,
                 CallSite where = CallSite::current());

// Closes each listed channel that is open, writing out its buffer; an empty
// list closes every channel.
void CloseChannels(std::initializer_list<std::int16_t> numbers, CallSite where = CallSite::current());
// After a failed run the outputs that replace a file are thrown away, and the
// old files stay; outputs in place keep what was printed.
enum class RunOutcome { Succeeded, Failed };
void CloseAllChannels(RunOutcome outcome = RunOutcome::Succeeded);

// The open channel of that number, or null.
FileChannel* FindChannel(std::int16_t number);

// Prepares the Console for the run: redirection, width and column.
void StartConsole();
// Both standard input and standard output are the terminal, and the run is in
// its foreground: a person is watching.
bool ConsoleIsWatched();
// Writes bytes to standard output as they are. Standard output that refused a
// write is never written again: false for that write and every later one.
bool WriteStandardOutputBytes(std::string_view bytes);

// The run-time error of a refused read, write or close on a channel.
std::int16_t TransferError(const FileChannel& channel, Refusal refusal);
// Raises it about the channel's file, with the system's words for the refusal.
[[noreturn]] void RaiseTransferError(const FileChannel& channel, Refusal refusal);

// Ends the run: closes every channel, puts back what the start replaced and
// ends the process with the status. Does not return.
[[noreturn]] void EndProgram(int status = 0, CallSite where = CallSite::current());

// Print statements.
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

// Reading by position, for a channel open for ByteAccess. Positions count from
// 1. The bytes come from a fixed window that is read backwards a block at a
// time.
std::int64_t FileLength(std::int16_t number, CallSite where = CallSite::current());
// The byte at a position; 0 past the end; "Bad record number" at 0 or below.
char ReadByteAt(std::int16_t number, std::int64_t position, CallSite where = CallSite::current());
// The bytes at positions first to first + count - 1, all within the file; count
// is at most ByteWindowSize. Valid until the next read of the channel.
std::string_view ReadBytesAt(std::int16_t number, std::int64_t first, std::size_t count,
                             CallSite where = CallSite::current());

constexpr std::size_t ByteWindowSize = 256 * 1024;
constexpr std::size_t DiskBufferSize = 256 * 1024;
