#include "shared/spool.h"

#include "shared/errors.h"

namespace {

// A file of the system (under /proc, say) that gives its length as 0 but
// holds data: it cannot be read by position.
bool HasDataBeyondItsLength(Handle handle) {
  const LengthAnswer length = System().Length(handle);
  if (length.refusal != Refusal::None || length.length != 0) return false;
  char first;
  return System().ReadAt(handle, 0, &first, 1).count > 0;
}

}  // namespace

bool NeedsSpool(Handle handle, const HandleInfo& info) { return !info.regularFile || HasDataBeyondItsLength(handle); }

OwnedHandle SpoolCopy(FileChannel& channel, OwnedHandle source) {
  const OpenAnswer made = System().CreateSpoolFile();
  if (made.refusal != Refusal::None) {
    // A temporary directory that is missing or not a directory is a missing
    // directory like any other.
    const bool missing = made.refusal == Refusal::FileNotFound || made.refusal == Refusal::PathNotFound;
    RaiseRefused(missing ? std::int16_t{PathNotFound} : CreateError(made.refusal), made.refusal, System().SpoolDirectory());
  }
  OwnedHandle spool(made.handle);
  for (;;) {
    const TransferAnswer got = System().Read(source.get(), channel.buffer.get(), channel.capacity);
    if (got.refusal != Refusal::None) {
      const std::int16_t code = MachineConditionError(got.refusal);
      RaiseRefused(code != 0 ? code : std::int16_t{BadFileMode}, got.refusal, channel.typedName);
    }
    if (got.count == 0) break;
    const TransferAnswer put = System().Write(spool.get(), channel.buffer.get(), got.count);
    if (put.refusal != Refusal::None) {
      RaiseRefused(TransferError(channel, put.refusal), put.refusal, System().SpoolDirectory());
    }
    if (put.count < got.count) RaiseRefused(DiskFull, put.refusal, System().SpoolDirectory());
  }
  return spool;
}
