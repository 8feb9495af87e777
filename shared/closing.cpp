#include "shared/closing.h"

#include <string>
#include <utility>
#include <vector>

#include "shared/channel_table.h"
#include "shared/output.h"

namespace {

// An output closed while an input was still open: its replacement written
// out and waiting to be put in place, and the name it was opened with.
struct WaitingOutput {
  Replacement replacement;
  std::string typedName;
};
std::vector<WaitingOutput> waitingOutputs;

bool AnInputIsOpen() {
  bool open = false;
  ForEachChannelFromTheLast([&open](const FileChannel& channel) { open |= channel.mode != SequentialOutput; });
  return open;
}

// Puts the waiting outputs in place, once no input is open any more.
void PutWaitingOutputsInPlace() {
  if (waitingOutputs.empty() || AnInputIsOpen()) return;
  while (!waitingOutputs.empty()) {
    WaitingOutput waiting = std::move(waitingOutputs.back());
    waitingOutputs.pop_back();
    if (const Refused refused = waiting.replacement.PutInPlace(); refused != Refusal::None) {
      RaiseAbout(FileTransferError(refused), waiting.typedName, refused.words);
    }
  }
}

// Removes a channel whose handle the system has closed, and raises the error
// of the refusal when the close was refused.
void RemoveClosedChannel(FileChannel& channel, const Refused& refused) {
  if (refused == Refusal::None) {
    RemoveChannel(channel.number);
    return;
  }
  GiveUpChannel(channel, TransferError(channel, refused), refused.words);
}

void CloseChannel(FileChannel& channel, RunOutcome outcome) {
  if (channel.output.replacement) {
    // After a failure the replacement goes with the channel.
    if (outcome == RunOutcome::Failed) {
      RemoveChannel(channel.number);
      return;
    }
    Flush(channel);
    Replacement& replacement = *channel.output.replacement;
    if (const Refused refused = replacement.WriteOut(); refused != Refusal::None) {
      RemoveClosedChannel(channel, refused);
    }
    waitingOutputs.push_back({std::move(replacement), channel.typedName});
    RemoveChannel(channel.number);
    PutWaitingOutputsInPlace();
    return;
  }
  if (channel.mode == SequentialOutput) Flush(channel);
  RemoveClosedChannel(channel, channel.ownHandle.Close());
  PutWaitingOutputsInPlace();
}

}  // namespace

void CloseChannels(std::initializer_list<std::int16_t> numbers, CallSite where) {
  NoteCallSite(where);
  if (numbers.size() == 0) {
    CloseAllChannels();
    return;
  }
  for (const std::int16_t number : numbers) {
    if (FileChannel* channel = FindChannel(number)) CloseChannel(*channel, RunOutcome::Succeeded);
  }
}

void CloseAllChannels(RunOutcome outcome) {
  SelectChannel(nullptr);
  if (outcome == RunOutcome::Failed) waitingOutputs.clear();
  ForEachChannelFromTheLast([outcome](FileChannel& channel) { CloseChannel(channel, outcome); });
}
