// A handle of the system that closes itself: on every way out of the code
// that holds it, an error raised included, the handle is closed, unless it
// was handed on (Release) or closed already (Close, which tells what the
// system said).
#pragma once

#include <utility>

#include "platform/platform.h"

class OwnedHandle {
 public:
  OwnedHandle() = default;
  explicit OwnedHandle(Handle handle) : handle_(handle) {}
  OwnedHandle(OwnedHandle&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}
  OwnedHandle& operator=(OwnedHandle&& other) noexcept {
    if (this != &other) {
      Reset();
      handle_ = std::exchange(other.handle_, -1);
    }
    return *this;
  }
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  ~OwnedHandle() { Reset(); }

  Handle get() const { return handle_; }
  bool valid() const { return handle_ >= 0; }
  // Hands the handle on: it is no longer closed here.
  Handle Release() { return std::exchange(handle_, -1); }
  // Closes it now; the system's answer. The handle is gone either way.
  Refused Close() { return System().Close(Release()); }

 private:
  void Reset() {
    if (handle_ >= 0) System().Close(std::exchange(handle_, -1));
  }
  Handle handle_ = -1;
};
