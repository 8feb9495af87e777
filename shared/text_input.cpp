#include "shared/text_input.h"

#include <bit>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "shared/channels.h"

// ---- The store ------------------------------------------------------------

namespace {

// The header before each block of text bytes.
struct BlockHeader {
  Text* owner;          // null once the text has let the block go
  std::size_t length;   // bytes of text that follow the header
};

constexpr std::size_t HeaderSize = sizeof(BlockHeader);
constexpr std::size_t BlockAlignment = alignof(BlockHeader);

std::size_t BlockSize(std::size_t length) {
  return (HeaderSize + length + BlockAlignment - 1) / BlockAlignment * BlockAlignment;
}

BlockHeader ReadHeader(const char* at) {
  BlockHeader header;
  std::memcpy(&header, at, HeaderSize);
  return header;
}

void WriteHeader(char* at, const BlockHeader& header) { std::memcpy(at, &header, HeaderSize); }

TextStore runStore(RunTextStoreCapacity);
TextStore* currentStore = &runStore;

}  // namespace

TextStore::TextStore(std::size_t capacity) : capacity_(capacity) {}

TextStore::~TextStore() {
  if (currentStore == this) currentStore = &runStore;
}

std::size_t TextStore::Allocate(Text* owner, std::size_t length) {
  // The memory is taken at the first text, within the run: a run short of it
  // then ends with "Out of memory" like any other failure.
  if (memory_ == nullptr) [[unlikely]] memory_ = std::make_unique_for_overwrite<char[]>(capacity_);
  const std::size_t size = BlockSize(length);
  if (capacity_ - top_ < size) Compact();
  if (capacity_ - top_ < size) Raise(OutOfStringSpace);
  WriteHeader(memory_.get() + top_, {owner, length});
  const std::size_t bytes = top_ + HeaderSize;
  top_ += size;
  return bytes;
}

void TextStore::Release(std::size_t offset) {
  char* header = memory_.get() + offset - HeaderSize;
  const BlockHeader block = ReadHeader(header);
  // A block at the top is given back at once; others wait for a compaction.
  if (offset - HeaderSize + BlockSize(block.length) == top_) {
    top_ = offset - HeaderSize;
  } else {
    WriteHeader(header, {nullptr, block.length});
  }
}

void TextStore::ChangeOwner(std::size_t offset, Text* owner) {
  char* header = memory_.get() + offset - HeaderSize;
  WriteHeader(header, {owner, ReadHeader(header).length});
}

std::size_t TextStore::BytesInUse() const {
  std::size_t used = 0;
  for (std::size_t at = 0; at < top_;) {
    const BlockHeader block = ReadHeader(memory_.get() + at);
    if (block.owner != nullptr) used += block.length;
    at += BlockSize(block.length);
  }
  return used;
}

// Slides every block still owned down over the room of dropped ones.
void TextStore::Compact() {
  std::size_t kept = 0;  // end of the blocks already slid down
  for (std::size_t at = 0; at < top_;) {
    const BlockHeader block = ReadHeader(memory_.get() + at);
    const std::size_t size = BlockSize(block.length);
    if (block.owner != nullptr) {
      if (kept != at) std::memmove(memory_.get() + kept, memory_.get() + at, size);
      block.owner->offset_ = kept + HeaderSize;
      kept += size;
    }
    at += size;
  }
  top_ = kept;
}

TextStore& Store() { return *currentStore; }
void UseTextStore(TextStore* store) { currentStore = store != nullptr ? store : &runStore; }

// ---- Texts ----------------------------------------------------------------

Text::Text(std::string_view bytes) {
  if (bytes.size() > MaxTextLength) Raise(IllegalFunctionCall);
  if (bytes.empty()) return;
  offset_ = Store().Allocate(this, bytes.size());
  size_ = bytes.size();
  std::memcpy(Store().Bytes(offset_), bytes.data(), size_);
}

Text::Text(const Text& other) {
  if (other.empty()) return;
  offset_ = Store().Allocate(this, other.size_);
  size_ = other.size_;
  // The allocation may have moved the other text: find its bytes afterwards.
  std::memcpy(Store().Bytes(offset_), Store().Bytes(other.offset_), size_);
}

Text::Text(Text&& other) noexcept : offset_(other.offset_), size_(other.size_) {
  other.offset_ = NoRoom;
  other.size_ = 0;
  if (offset_ != NoRoom) Store().ChangeOwner(offset_, this);
}

Text& Text::operator=(const Text& other) {
  if (this != &other) {
    Text copy(other);
    swap(copy);
  }
  return *this;
}

Text& Text::operator=(Text&& other) noexcept {
  if (this == &other) return *this;
  if (offset_ != NoRoom) Store().Release(offset_);
  offset_ = std::exchange(other.offset_, NoRoom);
  size_ = std::exchange(other.size_, 0);
  if (offset_ != NoRoom) Store().ChangeOwner(offset_, this);
  return *this;
}

Text::~Text() {
  if (offset_ != NoRoom) Store().Release(offset_);
}

void Text::swap(Text& other) noexcept {
  std::swap(offset_, other.offset_);
  std::swap(size_, other.size_);
  if (offset_ != NoRoom) Store().ChangeOwner(offset_, this);
  if (other.offset_ != NoRoom) Store().ChangeOwner(other.offset_, &other);
}

std::string_view Text::view() const {
  if (offset_ == NoRoom) return {};
  return {Store().Bytes(offset_), size_};
}

Text Text::PartOf(const Text& source, std::size_t from, std::size_t length) {
  Text part;
  if (length == 0) return part;
  part.offset_ = Store().Allocate(&part, length);
  part.size_ = length;
  // The allocation may have moved the source: find its bytes afterwards.
  std::memcpy(Store().Bytes(part.offset_), Store().Bytes(source.offset_) + from, length);
  return part;
}

void Text::Assign(std::string_view bytes) {
  if (bytes.size() == size_ && size_ > 0) {
    std::memcpy(Store().Bytes(offset_), bytes.data(), size_);
    return;
  }
  *this = Text(bytes);
}

void Text::Append(std::string_view more) {
  if (more.empty()) return;
  // The length is checked before any room is sought.
  if (size_ + more.size() > MaxTextLength) Raise(IllegalFunctionCall);
  // The longer copy needs room while the text so far is still held.
  Text longer;
  longer.offset_ = Store().Allocate(&longer, size_ + more.size());
  longer.size_ = size_ + more.size();
  if (size_ > 0) std::memcpy(Store().Bytes(longer.offset_), Store().Bytes(offset_), size_);
  std::memcpy(Store().Bytes(longer.offset_) + size_, more.data(), more.size());
  swap(longer);
}

// ---- String operations ----------------------------------------------------

std::int16_t FindText(std::string_view text, std::string_view pattern) {
  if (text.empty()) return 0;
  const std::size_t at = text.find(pattern);
  return at == std::string_view::npos ? 0 : static_cast<std::int16_t>(at + 1);
}

Text Substring(const Text& text, std::int16_t start, std::int16_t count, CallSite where) {
  const std::string_view whole = text.view();
  const std::string_view part = SubstringView(whole, start, count, where);
  return Text::PartOf(text, static_cast<std::size_t>(part.data() - whole.data()), part.size());
}

bool TextEquals(std::string_view a, std::string_view b) { return a == b; }

// ---- The line reader ------------------------------------------------------

namespace {

constexpr char CR = 13;
constexpr char LF = 10;
constexpr char NUL = 0;
constexpr char EndOfData = 26;
constexpr int NoByte = -1;
constexpr std::size_t WorkAreaSize = 255;  // a line is collected this many bytes at a time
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
    channel.moreInput = false;
    return false;
  }
  channel.valid = answer.count;
  channel.fill = 0;
  return true;
}

// Makes sure a byte waits in the buffer, reading the next block when every
// byte of the last one has been handed out; false when the data has ended.
bool ByteWaiting(FileChannel& channel) {
  if (!channel.moreInput) return false;
  return channel.fill < channel.valid || ReadNextBlock(channel);
}

// The next byte, or NoByte. A byte 26 ends the data and stays next.
int TakeByte(FileChannel& channel) {
  if (!ByteWaiting(channel)) return NoByte;
  const char c = channel.buffer[channel.fill++];
  if (c == EndOfData) {
    --channel.fill;
    channel.moreInput = false;
    return NoByte;
  }
  return static_cast<unsigned char>(c);
}

void PutBack(FileChannel& channel) { --channel.fill; }

// Whether a byte of data is next, as TakeByte and PutBack would tell.
bool DataWaiting(FileChannel& channel) {
  if (!ByteWaiting(channel)) return false;
  if (channel.buffer[channel.fill] != EndOfData) return true;
  channel.moreInput = false;
  return false;
}

// After a line-ending CR: the byte just taken that is not its LF is put back,
// unless the data had ended.
void PutBackUnlessEnded(FileChannel& channel) {
  if (channel.moreInput) PutBack(channel);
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

// Collects the bytes of a line in a fixed work area and appends the area to
// the line each time it is full.
class LineCollector {
 public:
  void Store(std::string_view bytes) {
    while (!bytes.empty()) {
      const std::size_t taken = std::min(WorkAreaSize - used_, bytes.size());
      std::memcpy(area_ + used_, bytes.data(), taken);
      used_ += taken;
      bytes.remove_prefix(taken);
      if (used_ == WorkAreaSize) Empty();
    }
  }
  void Store(char c) { Store(std::string_view(&c, 1)); }
  Text Finish() {
    Empty();
    return std::move(line_);
  }

 private:
  void Empty() {
    line_.Append(std::string_view(area_, used_));
    used_ = 0;
  }
  Text line_;
  char area_[WorkAreaSize];
  std::size_t used_ = 0;  // bytes waiting in the area
};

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
// the buffer, ends with a CR that is not the buffer's last byte, and is
// shorter than the work area, as most lines are: the channel moves past it and
// its line end.
std::optional<std::string_view> TakeLineInOnePiece(FileChannel& channel) {
  const std::string_view ahead(channel.buffer.get() + channel.fill, channel.valid - channel.fill);
  const std::size_t length = FirstSpecialByte(ahead);
  if (length >= WorkAreaSize || length + 1 >= ahead.size() || ahead[length] != CR) return std::nullopt;
  channel.fill += length + 1;
  if (ahead[length + 1] == LF) ++channel.fill;
  return ahead.substr(0, length);
}

// Hands every byte of the next line to the collector and moves the channel
// past its line end.
template <typename Collector>
void CollectLine(FileChannel& channel, Collector& line) {
  while (ByteWaiting(channel)) {
    // Hand over the plain bytes before the next one that needs a decision.
    const std::string_view waiting(channel.buffer.get() + channel.fill, channel.valid - channel.fill);
    const std::size_t plain = FirstSpecialByte(waiting);
    line.Store(waiting.substr(0, plain));
    channel.fill += plain;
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
template <typename Collector>
[[gnu::noinline]] void CollectLineOf(FileChannel& channel, Collector& line) {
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

Text ReadLine(std::int16_t number, CallSite where) {
  NoteCallSite(where);
  FileChannel& channel = ChannelWithLineWaiting(number);
  if (const std::optional<std::string_view> whole = TakeLineInOnePiece(channel)) return Text(*whole);
  LineCollector line;
  CollectLineOf(channel, line);
  return line.Finish();
}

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
