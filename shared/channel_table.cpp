/*
 * Keeps the open channels in a table that owns them, beside a plain pointer to the one selected
 * for printing. Lookups hand out borrowed pointers, good until RemoveChannel destroys the channel.
 * Refused transfers are turned into run-time error codes here.
 */
#include "shared/channel_table.h"

#include <array>

#include "shared/errors.h"

namespace {

// One place more than the highest number, so that a number is its own index; 0 is no valid number.
std::array<std::unique_ptr<FileChannel>, MaxChannelNumber + 1> channelTable;
FileChannel* selected = nullptr;

}  // namespace

bool IsChannelNumber(std::int16_t number) { return number >= 1 && number <= MaxChannelNumber; }

FileChannel* FindChannel(std::int16_t number) {
  if (!IsChannelNumber(number)) return nullptr;
  return channelTable[static_cast<std::size_t>(number)].get();
}

FileChannel& OpenChannelOrRaise(std::int16_t number) {
  FileChannel* channel = FindChannel(number);
  if (channel == nullptr) Raise(BadFileNameOrNumber);
  return *channel;
}

bool IsOpenOnAChannel(std::uint64_t device, std::uint64_t inode) {
  for (const auto& other : channelTable) {
    if (other && other->kind == ChannelKind::SystemName && other->device == device && other->inode == inode) {
      return true;
    }
  }
  return false;
}

void InstallChannel(std::unique_ptr<FileChannel> channel) {
  auto& place = channelTable[static_cast<std::size_t>(channel->number)];
  if (place) BugCheck("a channel installed over an open one");
  place = std::move(channel);
}

void RemoveChannel(std::int16_t number) {
  // Cleared before the reset, which destroys the channel and would leave this pointer dangling.
  if (selected == FindChannel(number)) selected = nullptr;
  channelTable[static_cast<std::size_t>(number)].reset();
}

FileChannel* SelectedChannel() { return selected; }
void SelectChannel(FileChannel* channel) { selected = channel; }

std::int16_t TransferError(const FileChannel& channel, Refusal refusal) {
  // A nonzero code wins whatever the channel is open on; 0 falls through.
  if (const std::int16_t code = MachineConditionError(refusal)) return code;
  if (channel.characterDevice) return DeviceIOError;
  return FileTransferError(refusal);
}

void RaiseTransferError(const FileChannel& channel, const Refused& refused) {
  RaiseRefused(TransferError(channel, refused), refused, channel.typedName);
}

void GiveUpChannel(FileChannel& channel, std::int16_t code, std::string_view words) {
  // Copied because RemoveChannel destroys the channel with its typedName; words must not point
  // into the channel either.
  const std::string name = channel.typedName;
  RemoveChannel(channel.number);
  RaiseAbout(code, name, words);
}
