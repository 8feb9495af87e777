// The channel table: the FileChannel open on each channel number, 1 to 255.
//
//   part of a channel     set by                         changed by
//   number, mode, kind,   OpenChannel (opening.h,        nobody: fixed while it is open
//     names, identity       devices.h)
//   handle, buffer        OpenChannel                    nobody; closed and freed with the channel
//   input                 OpenChannel                    the line reader (line_reader.h), reading
//                                                        by position (byte_access.h)
//   output                OpenChannel                    print statements and the buffer
//                                                        (output.h), closing (closing.h)
//
// A channel that leaves the table (RemoveChannel) takes its handle with it:
// a file is closed, a replacement that was not put in place is thrown away.
// A refused transfer or close gives the channel up first (GiveUpChannel), so
// that the closing at the end of the run never meets it again.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "shared/console.h"
#include "shared/owned_handle.h"
#include "shared/replacement.h"

enum OpenMode : std::int16_t {
  SequentialInput = 1,
  SequentialOutput = 2,
  ByteAccess = 32,
};

// What a channel was opened on: a name the system opens (a disk file, or a
// device of the system reached by a plain name), or one of the device words
// (devices.h), with their fixed codes.
enum class ChannelKind : std::int8_t {
  SystemName = 0,
  Keyboard = -1,      // KYBD:
  Screen = -2,        // SCRN:
  ConsoleDevice = -3, // CONS:
  Serial1 = -4,       // COM1:
  Serial2 = -5,       // COM2:
  Printer1 = -6,      // LPT1:
  Printer2 = -7,      // LPT2:
  Printer3 = -8,      // LPT3:
  Pipe = -9,          // PIPE:
};

constexpr std::int16_t DefaultRecordLength = -1;
constexpr int MaxChannelNumber = 255;
constexpr std::size_t ByteWindowSize = 256 * 1024;
constexpr std::size_t DiskBufferSize = 256 * 1024;

// A channel's buffer starts on a page boundary: the system copies a block of a
// file into such a buffer several times faster than into one that does not.
constexpr std::size_t BufferAlignment = 4096;
struct AlignedBufferDelete {
  void operator()(char* bytes) const { ::operator delete[](bytes, std::align_val_t{BufferAlignment}); }
};
using ChannelBuffer = std::unique_ptr<char[], AlignedBufferDelete>;

// The reading state of an input channel.
struct InputState {
  std::size_t next = 0;          // SequentialInput: index of the next byte of the buffer to hand out
  std::size_t valid = 0;         // bytes the last read placed in the buffer
  std::size_t bulkEnd = 0;       // SequentialInput: lines before it may be read past in bulk
  bool moreInput = true;         // the end of the data has not been met
  std::int64_t windowStart = 0;  // ByteAccess: file offset of buffer[0]
};

// The writing state of an output channel.
struct OutputState {
  std::size_t fill = 0;          // bytes waiting in the buffer
  std::size_t counted = 0;       // of those, the bytes already counted in column
  std::uint8_t width = UnlimitedWidth;
  std::uint8_t column = 0;       // print column, 0-based, after the bytes counted so far
  bool buffered = false;         // items are stored a statement at a time, without a fit check
  bool flushEachStatement = false;  // a terminal or device word: what a statement prints shows at its end
  bool dropsEndOfFileMarks = false; // a device of the system, which is never sent byte 26
  bool pendingTruncate = false;  // written in place: the old contents go at the first buffer write
  std::string_view lineEnd = "\r\n";  // what EndLine writes
  std::optional<Replacement> replacement;  // written into a replacement, put in the target's place at closing
};

// One file open on a numbered channel.
struct FileChannel {
  std::int16_t number = 0;
  OpenMode mode = SequentialInput;
  ChannelKind kind = ChannelKind::SystemName;
  bool characterDevice = false;  // the handle is a character device
  std::string fullPath;          // the FullPath it was opened with; disk names only
  std::string typedName;         // the name as it was typed, for the line on standard error
  std::uint64_t device = 0;      // identity of the open file on the system
  std::uint64_t inode = 0;
  // What reads and writes go to: `ownHandle`, or the replacement's handle.
  Handle handle = -1;
  OwnedHandle ownHandle;         // empty for an output into a replacement
  std::size_t capacity = 0;      // bytes the buffer holds
  ChannelBuffer buffer;
  InputState input;
  OutputState output;
};

bool IsChannelNumber(std::int16_t number);
// The open channel of that number, or null.
FileChannel* FindChannel(std::int16_t number);
// The open channel of that number; "Bad file name or number" when none is.
FileChannel& OpenChannelOrRaise(std::int16_t number);
// The open channel that another holds the same file as: the same device and
// inode, opened by a name.
bool IsOpenOnAChannel(std::uint64_t device, std::uint64_t inode);
// Puts an opened channel in the table under its number.
void InstallChannel(std::unique_ptr<FileChannel> channel);
// Takes a channel out of the table: its handle is closed, a replacement that
// is not in place thrown away.
void RemoveChannel(std::int16_t number);
// Calls `each` for every open channel, the highest number first.
template <typename Each>
void ForEachChannelFromTheLast(Each each);

// The channel of the print statement under way; null: the Console.
FileChannel* SelectedChannel();
void SelectChannel(FileChannel* channel);

// The run-time error of a refused read, write or close on a channel.
std::int16_t TransferError(const FileChannel& channel, Refusal refusal);
// Raises it about the channel's file, with the system's words for the refusal.
[[noreturn]] void RaiseTransferError(const FileChannel& channel, const Refused& refused);
// A refused transfer or close: the channel is given up (removed, its handle
// closed or its replacement thrown away), then the error raised about its file
// with the system's words.
[[noreturn]] void GiveUpChannel(FileChannel& channel, std::int16_t code, std::string_view words = {});

template <typename Each>
void ForEachChannelFromTheLast(Each each) {
  for (int number = MaxChannelNumber; number >= 1; --number) {
    if (FileChannel* channel = FindChannel(static_cast<std::int16_t>(number))) each(*channel);
  }
}
