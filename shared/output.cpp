#include "shared/output.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "platform/platform.h"
#include "shared/console.h"
#include "shared/devices.h"

namespace {

constexpr char CR = 13;
constexpr char LF = 10;
constexpr char EndOfFileMark = 26;

// A write that the system carried out only in part: a full disk, a printer
// out of paper, or a device that failed.
std::int16_t ShortWriteError(const FileChannel& channel) {
  if (IsPrinter(channel.kind)) return OutOfPaper;
  return channel.characterDevice ? DeviceIOError : DiskFull;
}

// Byte 13 sets the column to 0; every byte of 32 or more moves it on by one,
// wrapping past 255; other control bytes leave it. The column is brought up to
// date only when it is needed (a tab, a flush): most lines are written and
// ended without anyone asking for it.
std::uint8_t UpToDateColumn(FileChannel& channel) {
  OutputState& output = channel.output;
  std::string_view bytes(channel.buffer.get() + output.counted, output.fill - output.counted);
  output.counted = output.fill;
  if (const void* cr = memrchr(bytes.data(), CR, bytes.size())) {
    bytes.remove_prefix(static_cast<std::size_t>(static_cast<const char*>(cr) - bytes.data()) + 1);
    output.column = 0;
  }
  std::uint8_t printable = 0;  // counted modulo 256, like the column itself
  for (const char c : bytes) printable = static_cast<std::uint8_t>(printable + (static_cast<unsigned char>(c) >= 32));
  output.column = static_cast<std::uint8_t>(output.column + printable);
  return output.column;
}

// Takes the end-of-file marks out of the bytes waiting: one search over the
// buffer, which seldom finds one.
void DropEndOfFileMarks(FileChannel& channel) {
  char* const bytes = channel.buffer.get();
  char* const end = bytes + channel.output.fill;
  char* const mark = static_cast<char*>(std::memchr(bytes, EndOfFileMark, channel.output.fill));
  if (mark == nullptr) return;
  channel.output.fill = static_cast<std::size_t>(std::remove(mark, end, EndOfFileMark) - bytes);
}

[[gnu::noinline]] void StoreBytesThroughFlushes(FileChannel& channel, std::string_view bytes) {
  OutputState& output = channel.output;
  while (!bytes.empty()) {
    // A full buffer is written when the next byte arrives.
    if (output.fill == channel.capacity) Flush(channel);
    const std::size_t taken = std::min(channel.capacity - output.fill, bytes.size());
    std::memcpy(channel.buffer.get() + output.fill, bytes.data(), taken);
    output.fill += taken;
    bytes.remove_prefix(taken);
  }
}

void StoreBytes(FileChannel& channel, std::string_view bytes) {
  OutputState& output = channel.output;
  if (bytes.size() < channel.capacity - output.fill) {  // room to spare: the common case
    std::memcpy(channel.buffer.get() + output.fill, bytes.data(), bytes.size());
    output.fill += bytes.size();
    return;
  }
  StoreBytesThroughFlushes(channel, bytes);
}

void PutFileBytes(FileChannel& channel, std::string_view bytes) {
  if (channel.mode == ByteAccess) Raise(BadFileMode);
  StoreBytes(channel, bytes);
}

void Put(std::string_view bytes) {
  if (FileChannel* selected = SelectedChannel()) {
    PutFileBytes(*selected, bytes);
  } else {
    PutConsoleBytes(bytes);
  }
}

int CurrentWidth() {
  const FileChannel* selected = SelectedChannel();
  return selected != nullptr ? selected->output.width : ConsoleWidth();
}

int CurrentColumn() {
  FileChannel* selected = SelectedChannel();
  return selected != nullptr ? UpToDateColumn(*selected) : ConsoleColumn();
}

// A file or device gets its own line end, which always leaves the column at 0;
// the Console starts a new line on byte 13.
void EndLineItem() {
  FileChannel* selected = SelectedChannel();
  if (selected == nullptr) {
    PutConsoleBytes("\r");
    return;
  }
  PutFileBytes(*selected, selected->output.lineEnd);
  selected->output.column = 0;
  selected->output.counted = selected->output.fill;
}

// Moves an item that does not fit on the current line to the next one.
[[gnu::noinline]] void FitCheckOnLimitedWidth(std::size_t length, int width) {
  const int column = CurrentColumn();
  const bool fits = length < 256 && column <= width && static_cast<std::size_t>(width - column) >= length;
  if (!fits && column > 0) EndLineItem();
}

void FitCheck(std::size_t length) {
  const int width = CurrentWidth();
  if (width != UnlimitedWidth) FitCheckOnLimitedWidth(length, width);
}

// A buffered channel, the usual destination, with room for `more` bytes and
// one to spare.
FileChannel* BufferedWithRoom(FileChannel* channel, std::size_t more) {
  if (channel == nullptr || !channel->output.buffered || more >= channel->capacity - channel->output.fill) {
    return nullptr;
  }
  return channel;
}

}  // namespace

void Flush(FileChannel& channel) {
  OutputState& output = channel.output;
  UpToDateColumn(channel);
  if (output.pendingTruncate) {
    output.pendingTruncate = false;
    const Refused refused = System().CutAtStart(channel.handle);
    if (refused != Refusal::None) GiveUpChannel(channel, TransferError(channel, refused), refused.words);
  }
  if (output.dropsEndOfFileMarks) DropEndOfFileMarks(channel);
  if (output.fill > 0) {
    const TransferAnswer answer = System().Write(channel.handle, channel.buffer.get(), output.fill);
    if (answer.refusal != Refusal::None) {
      GiveUpChannel(channel, TransferError(channel, answer.refusal), answer.refusal.words);
    }
    if (answer.count < output.fill) GiveUpChannel(channel, ShortWriteError(channel), answer.refusal.words);
  }
  output.fill = 0;
  output.counted = 0;
}

void SelectOutput(std::int16_t number, CallSite where) {
  NoteCallSite(where);
  FileChannel& channel = OpenChannelOrRaise(number);
  if (channel.mode == SequentialInput) Raise(BadFileMode);
  SelectChannel(&channel);
}

void WriteText(std::string_view text, CallSite where) {
  NoteCallSite(where);
  // Most text goes to a buffered file: its width is unlimited and its column
  // is counted when it is needed, so the text is only stored.
  FileChannel* selected = SelectedChannel();
  if (selected != nullptr && selected->output.buffered) {
    if (!text.empty()) StoreBytes(*selected, text);
    return;
  }
  FitCheck(text.size());
  if (!text.empty()) Put(text);
}

std::string IntegerRendering(std::int16_t value) {
  const int wide = value;
  char digits[8];
  char* end = std::to_chars(digits, digits + sizeof digits, wide < 0 ? -wide : wide).ptr;
  std::string rendering(1, wide < 0 ? '-' : ' ');
  rendering.append(digits, end);
  rendering += ' ';
  return rendering;
}

void WriteInteger(std::int16_t value, CallSite where) {
  NoteCallSite(where);
  const std::string rendering = IntegerRendering(value);
  FitCheck(rendering.size());
  Put(rendering);
}

void TabToColumn(std::int16_t column, CallSite where) {
  NoteCallSite(where);
  const int width = CurrentWidth();
  const int target = std::max(column - 1, 0) % width;
  int current = CurrentColumn();
  if (target < current) {
    EndLineItem();
    current = 0;
  }
  if (target > current) Put(std::string(static_cast<std::size_t>(target - current), ' '));
}

void EndLine(CallSite where) {
  NoteCallSite(where);
  // A buffered file with room, the usual case: its line end is CR LF.
  if (FileChannel* channel = BufferedWithRoom(SelectedChannel(), 2)) {
    OutputState& output = channel->output;
    channel->buffer[output.fill++] = CR;
    channel->buffer[output.fill++] = LF;
    output.column = 0;
    output.counted = output.fill;
    return;
  }
  EndLineItem();
}

void EndPrintStatement(CallSite where) {
  NoteCallSite(where);
  FileChannel* selected = SelectedChannel();
  if (selected != nullptr && selected->output.flushEachStatement) Flush(*selected);
  SelectChannel(nullptr);
}

void PrintLine(std::int16_t number, std::string_view text, CallSite where) {
  NoteCallSite(where);
  // A buffered file with room for the text and its line end, the usual case,
  // takes both in one piece.
  if (FileChannel* channel = BufferedWithRoom(FindChannel(number), text.size() + 2)) {
    OutputState& output = channel->output;
    char* at = channel->buffer.get() + output.fill;
    at[text.size()] = CR;
    at[text.size() + 1] = LF;
    output.fill += text.size() + 2;
    output.column = 0;
    output.counted = output.fill;
    std::memcpy(at, text.data(), text.size());
    return;
  }
  SelectOutput(number, where);
  WriteText(text, where);
  EndLine(where);
  EndPrintStatement(where);
}
