#include "shared/closing.h"

#include <string>

#include "shared/channel_table.h"
#include "shared/output.h"

namespace {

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
    const Refused written = replacement.WriteOut();
    RemoveClosedChannel(channel, written == Refusal::None ? replacement.PutInPlace() : written);
    return;
  }
  if (channel.mode == SequentialOutput) Flush(channel);
  RemoveClosedChannel(channel, channel.ownHandle.Close());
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
  // The inputs first: a failure closing one must come while the old outputs
  // still stand.
  ForEachChannelFromTheLast([outcome](FileChannel& channel) {
    if (channel.mode != SequentialOutput) CloseChannel(channel, outcome);
  });
  ForEachChannelFromTheLast([outcome](FileChannel& channel) { CloseChannel(channel, outcome); });
}
