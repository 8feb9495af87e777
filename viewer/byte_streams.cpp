#include "viewer/byte_streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace {

[[noreturn]] void ThrowSystemError(const std::string& name) {
  throw std::system_error(errno, std::generic_category(), name);
}

bool IsStandardInput(const std::optional<std::string>& path) { return !path || *path == "-"; }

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

void OutputBuffer::WriteOut(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t put = write(fd_, bytes.data(), bytes.size());
    if (put < 0) {
      if (errno == EINTR) continue;
      ThrowSystemError(name_);
    }
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
}
