#include "shared/texts.h"

#include <cstring>
#include <utility>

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

void Text::Assign(std::string_view bytes) {
  if (bytes.size() == size_ && size_ > 0) {
    std::memcpy(Store().Bytes(offset_), bytes.data(), size_);
    return;
  }
  *this = Text(bytes);
}

// ---- String operations ----------------------------------------------------

std::int16_t FindText(std::string_view text, std::string_view pattern) {
  if (text.empty()) return 0;
  const std::size_t at = text.find(pattern);
  return at == std::string_view::npos ? 0 : static_cast<std::int16_t>(at + 1);
}
