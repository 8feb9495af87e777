#include "viewer/byte_streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "viewer/interruption.h"

namespace {

[[noreturn]] void ThrowSystemError(const std::string& name) {
  throw std::system_error(errno, std::generic_category(), name);
}

bool IsStandardInput(const std::optional<std::string>& path) { return !path || *path == "-"; }

constexpr char Escape = '\x1b';

bool IsFinalByte(char byte) { return byte >= 0x40 && byte <= 0x7E; }
bool IsContinuationByte(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// The output holds whole UTF-8 characters and escape sequences (ESC [, the
// parameters, one final byte from @ to ~); `data` begins with a whole one.
// Returns how many bytes from `cut` on end the one that `cut` falls inside.
std::size_t RestOfCutPiece(std::string_view data, std::size_t cut) {
  const std::size_t escape = data.substr(0, cut).rfind(Escape);
  if (escape != std::string_view::npos) {
    std::size_t final = escape + 2;  // past ESC [
    while (final < data.size() && !IsFinalByte(data[final])) ++final;
    if (final >= cut) return std::min(final + 1, data.size()) - cut;
  }
  std::size_t end = cut;
  while (end < data.size() && IsContinuationByte(data[end])) ++end;
  return end - cut;
}

// Writes as much of `bytes` as the output takes, whatever it refuses.
void WriteRegardless(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t put = write(fd, bytes.data(), bytes.size());
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
}

}  // namespace

ByteInput::ByteInput(const std::optional<std::string>& path)
    : name_(IsStandardInput(path) ? "standard input" : *path),
      fd_(IsStandardInput(path) ? STDIN_FILENO : open(path->c_str(), O_RDONLY | O_CLOEXEC)),
      block_(new char[ReadBlockSize]) {
  if (fd_ < 0) ThrowSystemError(name_);
}

ByteInput::~ByteInput() {
  if (fd_ != STDIN_FILENO) close(fd_);
}

std::string_view ByteInput::Next() {
  for (;;) {
    const ssize_t got = read(fd_, block_.get(), ReadBlockSize);
    if (const int signal = InterruptingSignal()) throw Interrupted{signal};
    if (got >= 0) return {block_.get(), static_cast<std::size_t>(got)};
    if (errno != EINTR) ThrowSystemError(name_);
  }
}

OutputBuffer::OutputBuffer(int fd, std::string name)
    : fd_(fd), name_(std::move(name)), buffer_(new char[WriteBufferSize]) {}

void OutputBuffer::Write(std::string_view bytes) {
  if (bytes.size() > WriteBufferSize - filled_) {
    Flush();
    // Bytes that fill the buffer by themselves go out without a copy.
    if (bytes.size() >= WriteBufferSize) {
      WriteOut(bytes);
      return;
    }
  }
  if (!bytes.empty()) std::memcpy(buffer_.get() + filled_, bytes.data(), bytes.size());
  filled_ += bytes.size();
}

void OutputBuffer::Flush() {
  const std::size_t count = filled_;
  // Emptied first: after a failed write nothing is left to write again.
  filled_ = 0;
  WriteOut({buffer_.get(), count});
}

void OutputBuffer::WriteAfterInterruption(std::string_view bytes) {
  filled_ = 0;
  WriteRegardless(fd_, bytes);
}

void OutputBuffer::WriteOut(std::string_view bytes) {
  std::size_t written = 0;  // bytes at the start of `bytes` that the output has taken
  // Bytes written whole are done, even when a signal came while they went
  // out: the next read or write sees it, or after the last one the program.
  while (written < bytes.size()) {
    if (const int signal = InterruptingSignal()) {
      WriteRegardless(fd_, bytes.substr(written, RestOfCutPiece(bytes, written)));
      throw Interrupted{signal};
    }
    const ssize_t put = write(fd_, bytes.data() + written, bytes.size() - written);
    if (put >= 0) {
      written += static_cast<std::size_t>(put);
    } else if (errno != EINTR) {
      ThrowSystemError(name_);
    }
  }
}
