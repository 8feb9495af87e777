// The system's error numbers as refusals: each number's kind of refusal in one
// table, and the system's own words for it, which a refusal carries to the
// caller; a disk that took no more is told from a refusal.
#include "platform/posix_platform.h"

#include <cerrno>
#include <cstring>

namespace posix {

namespace {

// How each error number of the system is taken; numbers missing here are
// Refusal::Other.
struct ErrnoRow {
  int number;
  Refusal refusal;
};

constexpr ErrnoRow ErrnoTable[] = {
    {ENOENT, Refusal::FileNotFound},
    {ENOTDIR, Refusal::PathNotFound},
    {ELOOP, Refusal::PathNotFound},
    {ETXTBSY, Refusal::SharingViolation},
    {EBUSY, Refusal::SharingViolation},
    {EAGAIN, Refusal::SharingViolation},
    {EACCES, Refusal::AccessDenied},
    {EPERM, Refusal::AccessDenied},
    {EISDIR, Refusal::AccessDenied},
    {EMFILE, Refusal::Other},
    {ENFILE, Refusal::Other},
    {EROFS, Refusal::WriteProtected},
    {ENOSPC, Refusal::OutOfRoom},
    {EDQUOT, Refusal::OutOfRoom},
    {EIO, Refusal::DeviceFailed},
    {EPIPE, Refusal::DeviceFailed},  // the reader of a pipe has gone
    {ENXIO, Refusal::NoSuchDevice},
    {ENODEV, Refusal::NoSuchDevice},
    {ENOMEDIUM, Refusal::NoMedium},
    {EMEDIUMTYPE, Refusal::WrongMedium},
    {ETIMEDOUT, Refusal::NotAnswering},
};

}  // namespace

// The system's own words for an error number: a constant text of the C
// library, so that a refusal can carry them as long as the run lasts.
std::string_view WordsOf(int number) {
  const char* words = strerrordesc_np(number);
  return words != nullptr ? words : "";
}

Refused RefusalOf(int number) {
  for (const ErrnoRow& row : ErrnoTable) {
    if (row.number == number) return {row.refusal, WordsOf(number)};
  }
  return {Refusal::Other, WordsOf(number)};
}

// A write that the disk could not take whole is a short write, not a refusal:
// the caller knows whether a disk or a device fell short.
bool IsOutOfRoom(int number) { return number == ENOSPC || number == EDQUOT; }

}  // namespace posix
