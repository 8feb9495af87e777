#include "shared/line_reader.h"

#include <bit>
#include <cstring>
#include <optional>
#include <string>

#include "platform/platform.h"
#include "shared/channel_table.h"
#include "shared/texts.h"

namespace {

constexpr char CR = 13;
constexpr char LF = 10;
constexpr char NUL = 0;
constexpr char EndOfData = 26;
constexpr int NoByte = -1;
// The longest line handed over in one piece from the buffer; a longer one is
// collected, so that the search for its end stops early on a block without one.
constexpr std::size_t LongestLineInOnePiece = 254;
constexpr std::string_view LineTooLong = "line longer than 32767 bytes";

FileChannel& ReadableChannel(std::int16_t number, std::int16_t outputError) {
  FileChannel* channel = FindChannel(number);
  if (channel == nullptr) Raise(BadFileNameOrNumber);
  if (channel->mode == SequentialOutput) Raise(outputError);
  if (channel->mode != SequentialInput) Raise(BadFileMode);
  return *channel;
}

// Fills the buffer with the next block of the file, one system read; false at
// the end of the file.
[[gnu::noinline]] bool ReadNextBlock(FileChannel& channel) {
  const TransferAnswer answer = System().Read(channel.handle, channel.buffer.get(), channel.capacity);
  if (answer.refusal != Refusal::None) RaiseTransferError(channel, answer.refusal);
  if (answer.count == 0) {
    channel.input.moreInput = false;
    return false;
  }
  channel.input.valid = answer.count;
  channel.input.next = 0;
  return true;
}

// Makes sure a byte waits in the buffer, reading the next block when every
// byte of the last one has been handed out; false when the data has ended.
bool ByteWaiting(FileChannel& channel) {
  if (!channel.input.moreInput) return false;
  return channel.input.next < channel.input.valid || ReadNextBlock(channel);
}

// The next byte, or NoByte. A byte 26 ends the data and stays next.
int TakeByte(FileChannel& channel) {
  if (!ByteWaiting(channel)) return NoByte;
  const char c = channel.buffer[channel.input.next++];
  if (c == EndOfData) {
    --channel.input.next;
    channel.input.moreInput = false;
    return NoByte;
  }
  return static_cast<unsigned char>(c);
}

void PutBack(FileChannel& channel) { --channel.input.next; }

// Whether a byte of data is next, as TakeByte and PutBack would tell.
bool DataWaiting(FileChannel& channel) {
  if (!ByteWaiting(channel)) return false;
  if (channel.buffer[channel.input.next] != EndOfData) return true;
  channel.input.moreInput = false;
  return false;
}

// After a line-ending CR: the byte just taken that is not its LF is put back,
// unless the data had ended.
void PutBackUnlessEnded(FileChannel& channel) {
  if (channel.input.moreInput) PutBack(channel);
}

bool NeedsDecision(char c) { return c == CR || c == LF || c == NUL || c == EndOfData; }

// The index of the first byte that needs a decision (CR, LF, NUL, 26), or the
// size when there is none. All four are control bytes, which ordinary text
// hardly holds, so the search looks eight bytes at a time for a byte below 32
// and only then at the byte itself.
std::size_t FirstSpecialByte(std::string_view bytes) {
  constexpr std::uint64_t Ones = 0x0101010101010101u;
  constexpr std::uint64_t HighBits = 0x8080808080808080u;
  constexpr std::uint64_t Blanks = 0x20 * Ones;
  std::size_t at = 0;
  while (at + 8 <= bytes.size()) {
    std::uint64_t word;
    std::memcpy(&word, bytes.data() + at, 8);
    // The lowest high bit set here marks the first byte below 32 (bits above
    // it may be set by a borrow and mean nothing).
    const std::uint64_t below32 = (word - Blanks) & ~word & HighBits;
    if (below32 == 0) {
      at += 8;
      continue;
    }
    at += static_cast<std::size_t>(std::countr_zero(below32)) / 8;
    if (NeedsDecision(bytes[at])) return at;
    ++at;  // a tab or another harmless control byte
  }
  for (; at < bytes.size(); ++at) {
    if (NeedsDecision(bytes[at])) return at;
  }
  return at;
}

// Collects the bytes of a line outside the store, for ReadLineView; a line
// grows no longer than a text may be.
class ViewCollector {
 public:
  explicit ViewCollector(std::string& line) : line_(line) { line_.clear(); }
  void Store(std::string_view bytes) {
    if (line_.size() + bytes.size() > MaxTextLength) RaiseAbout(IllegalFunctionCall, {}, LineTooLong);
    line_.append(bytes);
  }
  void Store(char c) { Store(std::string_view(&c, 1)); }

 private:
  std::string& line_;
};

// The line of ReadLineView that did not lie whole in a channel's buffer.
std::string collectedLine;

// The next line of a channel that has a byte waiting, when it lies whole in
// the buffer, ends with a CR that is not the buffer's last byte, and is no
// longer than LongestLineInOnePiece, as most lines are: the channel moves past
// it and its line end.
std::optional<std::string_view> TakeLineInOnePiece(FileChannel& channel) {
  const std::string_view ahead(channel.buffer.get() + channel.input.next, channel.input.valid - channel.input.next);
  const std::size_t length = FirstSpecialByte(ahead);
  if (length > LongestLineInOnePiece || length + 1 >= ahead.size() || ahead[length] != CR) return std::nullopt;
  channel.input.next += length + 1;
  if (ahead[length + 1] == LF) ++channel.input.next;
  return ahead.substr(0, length);
}

// Hands every byte of the next line to the collector and moves the channel
// past its line end.
void CollectLine(FileChannel& channel, ViewCollector& line) {
  while (ByteWaiting(channel)) {
    // Hand over the plain bytes before the next one that needs a decision.
    const std::string_view waiting(channel.buffer.get() + channel.input.next, channel.input.valid - channel.input.next);
    const std::size_t plain = FirstSpecialByte(waiting);
    line.Store(waiting.substr(0, plain));
    channel.input.next += plain;
    if (plain == waiting.size()) continue;

    const int c = TakeByte(channel);
    if (c == NoByte) break;
    if (c == NUL) continue;
    if (c == CR) {
      if (TakeByte(channel) != LF) PutBackUnlessEnded(channel);
      break;
    }
    // A LF is data, with the LFs that follow it and one CR after them.
    line.Store(LF);
    int next = TakeByte(channel);
    while (next == LF) {
      line.Store(LF);
      next = TakeByte(channel);
    }
    if (next == CR) {
      line.Store(CR);
    } else if (next != NoByte) {
      PutBack(channel);
    }
  }
}

// Collects a line; a failure names the file it was read from.
[[gnu::noinline]] void CollectLineOf(FileChannel& channel, ViewCollector& line) {
  try {
    CollectLine(channel, line);
  } catch (const RunTimeError&) {
    NoteFailureSubject(channel.typedName);
    throw;
  }
}

// The channel of a line to read, with a byte of it waiting.
FileChannel& ChannelWithLineWaiting(std::int16_t number) {
  if (number < 1 || number > MaxChannelNumber) Raise(BadFileNameOrNumber);
  FileChannel& channel = ReadableChannel(number, InputPastEndOfFile);
  if (!DataWaiting(channel)) Raise(InputPastEndOfFile);
  return channel;
}

}  // namespace

std::string_view ReadLineView(std::int16_t number, CallSite where) {
  NoteCallSite(where);
  FileChannel& channel = ChannelWithLineWaiting(number);
  if (const std::optional<std::string_view> whole = TakeLineInOnePiece(channel)) return *whole;
  ViewCollector line(collectedLine);
  CollectLineOf(channel, line);
  return collectedLine;
}

bool AtEnd(std::int16_t number, CallSite where) {
  NoteCallSite(where);
  FileChannel& channel = ReadableChannel(number, BadFileMode);
  return !DataWaiting(channel);
}
