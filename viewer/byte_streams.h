// Reading the input and writing standard output through buffers of fixed
// size, so that memory does not grow with the input. A refusal of the system
// (a missing or unreadable file, a full disk, a reader that has gone) is
// thrown as a std::system_error whose what() is "NAME: the system's message".
// Once a signal has been noted (interruption.h), the next read or write
// throws Interrupted instead; a write that the signal cut short is first
// taken on to the end of the escape sequence or character it was cut in.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// The input is read in blocks of this size; a token may straddle two blocks.
constexpr std::size_t ReadBlockSize = 64 * 1024;

// Standard output goes out in writes of at most this size.
constexpr std::size_t WriteBufferSize = 64 * 1024;

class ByteInput {
 public:
  // Opens the file at `path`; none or "-" is standard input.
  explicit ByteInput(const std::optional<std::string>& path);
  ~ByteInput();
  ByteInput(const ByteInput&) = delete;
  ByteInput& operator=(const ByteInput&) = delete;

  // The next bytes, at most ReadBlockSize of them; empty only at the end of
  // the input. Valid until the next call.
  std::string_view Next();

 private:
  std::string name_;  // as messages name the input
  int fd_;
  std::unique_ptr<char[]> block_;
};

class OutputBuffer {
 public:
  OutputBuffer(int fd, std::string name);

  // `bytes` is whole characters and escape sequences, never a part of one.
  void Write(std::string_view bytes);
  // Writes out what the buffer holds.
  void Flush();
  // The last bytes after an interruption: what the buffer holds is dropped
  // and `bytes` written at once, as far as the output takes them.
  void WriteAfterInterruption(std::string_view bytes);

 private:
  void WriteOut(std::string_view bytes);

  int fd_;
  std::string name_;  // as messages name the output
  std::unique_ptr<char[]> buffer_;
  std::size_t filled_ = 0;  // bytes at the start of buffer_ not yet written out
};
