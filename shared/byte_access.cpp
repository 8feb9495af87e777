#include "shared/byte_access.h"

#include <algorithm>

#include "platform/platform.h"
#include "shared/channel_table.h"

namespace {

FileChannel& ByteAccessChannel(std::int16_t number) {
  FileChannel& channel = OpenChannelOrRaise(number);
  if (channel.mode != ByteAccess) Raise(BadFileMode);
  return channel;
}

// Reads the window around file offsets [first, end): reaching back from end as
// far as it holds when the bytes lie before the window (or nothing has been
// read yet), so that a backward scan finds its next bytes already there, and
// forward from first when they lie after it.
void FillWindowFor(FileChannel& channel, std::int64_t first, std::int64_t end) {
  const auto capacity = static_cast<std::int64_t>(channel.capacity);
  const bool backward = channel.input.valid == 0 || first < channel.input.windowStart;
  const std::int64_t start = backward ? std::max<std::int64_t>(0, end - capacity) : first;
  const TransferAnswer answer = System().ReadAt(channel.handle, start, channel.buffer.get(), channel.capacity);
  if (answer.refusal != Refusal::None) RaiseTransferError(channel, answer.refusal);
  channel.input.windowStart = start;
  channel.input.valid = answer.count;
}

bool WindowHolds(const FileChannel& channel, std::int64_t offset, std::size_t count) {
  return offset >= channel.input.windowStart &&
         offset + static_cast<std::int64_t>(count) <= channel.input.windowStart + static_cast<std::int64_t>(channel.input.valid);
}

}  // namespace

std::int64_t FileLength(std::int16_t number, CallSite where) {
  NoteCallSite(where);
  const FileChannel& channel = OpenChannelOrRaise(number);
  const LengthAnswer answer = System().Length(channel.handle);
  if (answer.refusal != Refusal::None) RaiseTransferError(channel, answer.refusal);
  return answer.length;
}

char ReadByteAt(std::int16_t number, std::int64_t position, CallSite where) {
  NoteCallSite(where);
  FileChannel& channel = ByteAccessChannel(number);
  if (position <= 0) Raise(BadRecordNumber);
  const std::int64_t offset = position - 1;
  if (!WindowHolds(channel, offset, 1)) FillWindowFor(channel, offset, offset + 1);
  if (!WindowHolds(channel, offset, 1)) return 0;  // past the end of the file
  return channel.buffer[static_cast<std::size_t>(offset - channel.input.windowStart)];
}

std::string_view ReadBytesAt(std::int16_t number, std::int64_t first, std::size_t count, CallSite where) {
  NoteCallSite(where);
  FileChannel& channel = ByteAccessChannel(number);
  if (first <= 0) Raise(BadRecordNumber);
  const std::int64_t offset = first - 1;
  if (!WindowHolds(channel, offset, count)) FillWindowFor(channel, offset, offset + static_cast<std::int64_t>(count));
  if (!WindowHolds(channel, offset, count)) {
    RaiseAbout(BadRecordNumber, channel.typedName, "the file became shorter while it was read");
  }
  return {channel.buffer.get() + (offset - channel.input.windowStart), count};
}
