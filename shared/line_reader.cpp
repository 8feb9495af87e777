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

// The index of the first NUL or byte 26 of a block, or its size: up to there
// only CR and LF decide where lines end.
std::size_t PlainBytesEnd(std::string_view block) {
  std::size_t end = block.size();
  if (const void* nul = std::memchr(block.data(), NUL, end)) end = static_cast<const char*>(nul) - block.data();
  if (const void* last = std::memchr(block.data(), EndOfData, end)) end = static_cast<const char*>(last) - block.data();
  return end;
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
  channel.input.bulkEnd = PlainBytesEnd({channel.buffer.get(), answer.count});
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

// The next line of a channel that has a byte waiting; the channel moves past
// it and its line end.
std::string_view TakeLine(FileChannel& channel) {
  if (const std::optional<std::string_view> whole = TakeLineInOnePiece(channel)) return *whole;
  ViewCollector line(collectedLine);
  CollectLineOf(channel, line);
  return collectedLine;
}

// ---- Reading past lines a buffer at a time (ReadLineHolding) ---------------
//
// Between the next byte of a channel and its bulk end the buffer holds no NUL
// and no 26, so only CR and LF decide where its lines end, and a search for a
// mark over those bytes finds it wherever a line holds it. A CR ends a line
// unless it is data, which it is only right after a LF that is data; a LF is
// data unless it comes right after a CR that ends a line. So each line end is
// told from the bytes just before its CR. The line ends are looked for only
// where they matter: before and after a line to give, and within every
// LongestLineReadPast bytes read past, so that no line read past is longer.
// Where a line end cannot be told that way (a CR right after a LF that is
// data), or a line runs on past the bulk end or is longer, the bulk end is
// brought down to the line where the reading stopped, and the rest of the
// buffer is read line by line.

constexpr std::size_t NotFound = std::string_view::npos;

// The index of the last CR in [from, to), or NotFound.
std::size_t LastCR(std::string_view buffer, std::size_t from, std::size_t to) {
  const void* found = memrchr(buffer.data() + from, CR, to - from);
  return found == nullptr ? NotFound : static_cast<std::size_t>(static_cast<const char*>(found) - buffer.data());
}

// The index of the first CR in [from, to), or NotFound.
std::size_t FirstCR(std::string_view buffer, std::size_t from, std::size_t to) {
  const void* found = std::memchr(buffer.data() + from, CR, to - from);
  return found == nullptr ? NotFound : static_cast<std::size_t>(static_cast<const char*>(found) - buffer.data());
}

// Whether the CR at `at` ends the line that starts at `from`, the bytes
// between holding no NUL or 26. It is data after a LF that is data; the LF of
// a CR LF pair is data exactly when its CR is, so the pairs right before it are
// gone back over to the byte that tells.
bool EndsALine(std::string_view buffer, std::size_t from, std::size_t at) {
  while (at >= from + 2 && buffer[at - 1] == LF && buffer[at - 2] == CR) at -= 2;
  return at == from || buffer[at - 1] != LF;
}

// Where the next line starts after the line end whose CR is at `at`, a byte
// before the last of the buffer.
std::size_t AfterLineEnd(std::string_view buffer, std::size_t at) { return at + (buffer[at + 1] == LF ? 2 : 1); }

// The start of the last occurrence of the mark that lies whole in [from, to),
// or NotFound.
std::size_t LastOccurrence(std::string_view buffer, std::size_t from, std::size_t to, std::string_view mark) {
  for (std::size_t end = to; end > from;) {
    const void* found = memrchr(buffer.data() + from, mark[0], end - from);
    if (found == nullptr) break;
    const auto at = static_cast<std::size_t>(static_cast<const char*>(found) - buffer.data());
    if (at + mark.size() <= to && buffer.substr(at).starts_with(mark)) return at;
    end = at;
  }
  return NotFound;
}

// The lines read past in bulk from a line start `from` up to `to`: they end at
// `end`; `whole` when that is the start of the line that holds `to`.
struct LinesPassed {
  std::size_t end;
  bool whole;
};

LinesPassed LinesBefore(std::string_view buffer, std::size_t from, std::size_t to) {
  LinesPassed passed{from, true};
  std::size_t last = LastCR(buffer, from, to);
  if (last != NotFound && last + 1 == buffer.size()) {
    // The LF that may belong to this line end comes with the next block.
    passed.whole = false;
    last = LastCR(buffer, from, last);
  }
  if (last == NotFound) return passed;
  if (!EndsALine(buffer, from, last)) return {from, false};
  const std::size_t end = AfterLineEnd(buffer, last);
  // A line of LongestLineReadPast bytes has its CR right after them.
  for (std::size_t at = from; end - at > LongestLineReadPast + 1;) {
    const std::size_t cr = LastCR(buffer, at, at + LongestLineReadPast + 1);
    if (cr == NotFound || !EndsALine(buffer, at, cr)) return {at, false};
    at = AfterLineEnd(buffer, cr);
  }
  passed.end = end;
  return passed;
}

// The start of the line that holds `at`, among lines read past from `from`,
// when it can be told.
std::optional<std::size_t> LineStart(std::string_view buffer, std::size_t from, std::size_t at) {
  const std::size_t before = LastCR(buffer, from, at);
  if (before == NotFound) return from;
  if (!EndsALine(buffer, from, before)) return std::nullopt;
  return AfterLineEnd(buffer, before);
}

// The line that starts at `start` and whose first CR at or after `from`, and
// before `to`, ends it: when that CR is there, ends it, and is not the last byte
// of the buffer, which the LF of its line end may follow in the next block.
std::optional<std::string_view> LineEndingAfter(std::string_view buffer, std::size_t start, std::size_t from,
                                                std::size_t to) {
  const std::size_t end = FirstCR(buffer, from, to);
  if (end == NotFound || end + 1 == buffer.size() || !EndsALine(buffer, start, end)) return std::nullopt;
  return buffer.substr(start, end - start);
}

// Reads past lines in bulk from the channel's next byte. Gives the last line
// holding `kept` among those before the first line holding `mark`, or else
// that line; or none, with the bulk end brought down to where the reading
// stopped.
std::optional<std::string_view> TakeLineInBulk(FileChannel& channel, std::string_view mark, std::string_view kept) {
  InputState& input = channel.input;
  const std::string_view buffer(channel.buffer.get(), input.valid);
  const std::string_view plain = buffer.substr(0, input.bulkEnd);
  const std::size_t from = input.next;
  const std::size_t marked = plain.find(mark, from);
  const LinesPassed passed = LinesBefore(buffer, from, marked == NotFound ? plain.size() : marked);

  std::optional<std::string_view> line;
  if (const std::size_t keptAt = LastOccurrence(buffer, from, passed.end, kept); keptAt != NotFound) {
    const std::optional<std::size_t> start = LineStart(buffer, from, keptAt);
    if (start) line = LineEndingAfter(buffer, *start, keptAt + kept.size(), passed.end);
    if (!line) {
      input.bulkEnd = from;
      return std::nullopt;
    }
  } else if (marked != NotFound && passed.whole) {
    // The line that holds the mark starts where the lines read past end.
    line = LineEndingAfter(buffer, passed.end, marked + mark.size(), plain.size());
    if (line && line->size() > MaxTextLength) line.reset();
  }
  if (!line) {
    input.next = passed.end;
    input.bulkEnd = passed.end;
    return std::nullopt;
  }
  input.next = AfterLineEnd(buffer, static_cast<std::size_t>(line->data() + line->size() - buffer.data()));
  return line;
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
  return TakeLine(ChannelWithLineWaiting(number));
}

std::optional<std::string_view> ReadLineHolding(std::int16_t number, LineMark mark, LineMark kept, CallSite where) {
  NoteCallSite(where);
  FileChannel& channel = ReadableChannel(number, InputPastEndOfFile);
  while (DataWaiting(channel)) {
    if (channel.input.next < channel.input.bulkEnd) {
      if (const std::optional<std::string_view> line = TakeLineInBulk(channel, mark.bytes(), kept.bytes())) {
        return line;
      }
      continue;
    }
    const std::string_view line = TakeLine(channel);
    if (line.find(mark.bytes()) != std::string_view::npos || line.find(kept.bytes()) != std::string_view::npos) {
      return line;
    }
  }
  return std::nullopt;
}

bool AtEnd(std::int16_t number, CallSite where) {
  NoteCallSite(where);
  FileChannel& channel = ReadableChannel(number, BadFileMode);
  return !DataWaiting(channel);
}
