// Texts and the string operations on them.
//
// Every text of a run lives in one bounded TextStore. A text has value
// semantics: copying it copies its bytes. The store reuses the room of texts
// that are replaced or dropped, compacting itself before it gives up with "Out
// of string space". No text holds more than MaxTextLength bytes.
//
//   operation        empty text   empty pattern   start below 1, count below 0
//   FindText         0            1               -
//   SubstringView    empty        -               "Illegal function call"
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "shared/errors.h"

constexpr std::size_t MaxTextLength = 32767;

class TextStore;

class Text {
 public:
  Text() = default;
  // A copy of bytes that lie outside the store.
  explicit Text(std::string_view bytes);
  Text(const Text& other);
  Text(Text&& other) noexcept;
  Text& operator=(const Text& other);
  Text& operator=(Text&& other) noexcept;
  ~Text();

  // The bytes; valid until the next text is made, since making one may move
  // every text in the store.
  std::string_view view() const;
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  // Takes a copy of bytes from outside the store in place of its own; bytes
  // of its own length take over its room in the store.
  void Assign(std::string_view bytes);

  void swap(Text& other) noexcept;

 private:
  friend class TextStore;
  static constexpr std::size_t NoRoom = static_cast<std::size_t>(-1);
  std::size_t offset_ = NoRoom;  // where its bytes start in the store; NoRoom when empty
  std::size_t size_ = 0;
};

// The bounded store of a run's texts. Each text's bytes follow a small header
// that names the text owning them, so that compaction can move the bytes and
// tell their owner.
class TextStore {
 public:
  explicit TextStore(std::size_t capacity);
  ~TextStore();
  TextStore(const TextStore&) = delete;
  TextStore& operator=(const TextStore&) = delete;

  // Room for `length` bytes owned by `owner`; compacts first when the top is
  // reached, and raises "Out of string space" when even that leaves too little.
  std::size_t Allocate(Text* owner, std::size_t length);
  void Release(std::size_t offset);
  void ChangeOwner(std::size_t offset, Text* owner);
  char* Bytes(std::size_t offset) { return memory_.get() + offset; }
  std::size_t BytesInUse() const;

 private:
  [[gnu::noinline]] void Compact();  // rare: kept out of the hot allocation

  std::unique_ptr<char[]> memory_;  // taken at the first allocation
  std::size_t capacity_;
  std::size_t top_ = 0;  // first byte above the last block
};

// The store of the run. RunTextStoreCapacity lets a line of MaxTextLength bytes
// be read while the line before it is still held.
constexpr std::size_t RunTextStoreCapacity = 192 * 1024;
TextStore& Store();
// Makes another store the run's store, for as long as it lives (tests).
void UseTextStore(TextStore* store);

// The 1-based position of the first occurrence of the pattern, or 0. An empty
// text gives 0, an empty pattern (in a non-empty text) 1.
std::int16_t FindText(std::string_view text, std::string_view pattern);

// At most count bytes from position start; empty when start is past the end.
// "Illegal function call" for a count below 0 or a start below 1. The bytes
// are those of the text: a part that is kept is made a Text of its own.
inline std::string_view SubstringView(std::string_view text, std::int16_t start, std::int16_t count,
                                      CallSite where = CallSite::current()) {
  NoteCallSite(where);
  if (count < 0 || start < 1) Raise(IllegalFunctionCall);
  const auto from = static_cast<std::size_t>(start) - 1;
  if (from >= text.size()) return text.substr(text.size());
  return {text.data() + from, std::min(static_cast<std::size_t>(count), text.size() - from)};
}

