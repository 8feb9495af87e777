#include "shared/channels.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <iterator>
#include <vector>

#include "shared/command_tail.h"
#include "shared/devices.h"

namespace {

constexpr char CR = 13;
constexpr char LF = 10;
constexpr char EndOfFileMark = 26;
constexpr char CurrentDrive = 'C';  // the one drive: the whole file system, its root "/"

struct ConsoleState {
  bool inputRedirected = true;
  bool outputRedirected = true;
  int width = ConsoleWidthWhenUnknown;
  int column = 0;  // 0-based
  bool outputLost = false;  // standard output refused a write: it is not written again
};

ConsoleState console;
std::array<std::unique_ptr<FileChannel>, MaxChannelNumber + 1> channelTable;
FileChannel* selected = nullptr;  // the FileChannel of the print statement under way; null: the Console

bool IsChannelNumber(std::int16_t number) { return number >= 1 && number <= MaxChannelNumber; }

FileChannel& OpenChannelOrRaise(std::int16_t number) {
  FileChannel* channel = FindChannel(number);
  if (channel == nullptr) Raise(BadFileNameOrNumber);
  return *channel;
}

// Removes a channel from the table after its handle is closed or lost.
void RemoveChannel(std::int16_t number) {
  if (selected == channelTable[number].get()) selected = nullptr;
  channelTable[number].reset();
}

// A refused transfer or close: the channel is given up first, so that the
// closing at the end of the run always comes to an end.
[[noreturn]] void GiveUpChannel(FileChannel& channel, std::int16_t code) {
  const std::string reason(System().LastRefusalReason());
  const std::string name = channel.typedName;
  const Handle handle = channel.handle;
  const bool replacing = channel.replacing;
  RemoveChannel(channel.number);
  if (replacing) {
    System().DiscardReplacement(handle);
  } else {
    System().Close(handle);
  }
  RaiseAbout(code, name, reason);
}

// A write that the system carried out only in part: a full disk, a printer
// out of paper, or a device that failed.
std::int16_t ShortWriteError(const FileChannel& channel) {
  if (IsPrinter(channel.kind)) return OutOfPaper;
  return channel.characterDevice ? DeviceIOError : DiskFull;
}

// ---- Reading a name -------------------------------------------------------

struct DiskName {
  std::string fullPath;                 // "C:\DIR\FILE", in capitals: the same for every spelling of a name
  std::vector<std::string> components;  // below the root, as typed
};

bool IsRefusedNameCharacter(unsigned char c) {
  static constexpr std::string_view refused = "\"<>|:*?";
  return c < 32 || refused.find(static_cast<char>(c)) != std::string_view::npos;
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

void AddComponent(std::vector<std::string>& components, std::string component) {
  if (component.empty() || component == ".") return;
  if (component == "..") {
    if (components.empty()) Raise(BadFileName);
    components.pop_back();
    return;
  }
  if (component.size() > MaxNameComponent) Raise(BadFileName);
  components.push_back(std::move(component));
}

DiskName ReadDiskName(std::string_view name) {
  char drive = CurrentDrive;
  if (name.size() >= 2 && name[1] == ':') {
    drive = Capital(name[0]);
    name.remove_prefix(2);
  }
  if (drive != CurrentDrive) RaiseAbout(DeviceUnavailable, {}, "no such drive: the file system is drive C:");

  DiskName disk;
  if (name.empty() || !IsSeparator(name.front())) {
    // A name is never resolved from anywhere but the directory the user meant.
    auto current = System().CurrentDirectory();
    if (!current) RaiseAbout(DeviceUnavailable, {}, "the working directory is gone");
    disk.components = std::move(*current);
  }
  std::string component;
  for (char c : name) {
    if (IsRefusedNameCharacter(static_cast<unsigned char>(c))) Raise(BadFileName);
    if (IsSeparator(c)) {
      AddComponent(disk.components, std::move(component));
      component.clear();
      continue;
    }
    component += c;
  }
  AddComponent(disk.components, std::move(component));

  disk.fullPath = std::string(1, CurrentDrive) + ":";
  for (const std::string& part : disk.components) {
    disk.fullPath += '\\';
    std::transform(part.begin(), part.end(), std::back_inserter(disk.fullPath), Capital);
  }
  if (disk.components.empty()) disk.fullPath += "\\";
  if (disk.fullPath.size() > MaxFullPath) Raise(BadFileName);
  return disk;
}

// ---- Opening --------------------------------------------------------------

constexpr std::string_view StandardStreamName = "-";
constexpr int MaxLinksFollowed = 40;  // as many as the system follows in one name

// Raises the error of a refusal the system just answered, with its words.
[[noreturn]] void RaiseRefused(std::int16_t code) {
  const std::string reason(System().LastRefusalReason());
  RaiseAbout(code, {}, reason);
}

// The error for a refused open of an existing file, by mode.
std::int16_t OpenError(std::int16_t mode, Refusal refusal) {
  if (const std::int16_t code = MachineConditionError(refusal)) return code;
  switch (refusal) {
    case Refusal::PathNotFound: return PathNotFound;
    case Refusal::SharingViolation: return PermissionDenied;
    case Refusal::AccessDenied: return PathFileAccessError;
    case Refusal::FileNotFound: return FileNotFound;
    default:
      if (mode == SequentialOutput) return TooManyFiles;
      if (mode == ByteAccess) return PathFileAccessError;
      return FileNotFound;
  }
}

// The error for a refused creation of a missing output file.
std::int16_t CreateError(Refusal refusal) {
  if (const std::int16_t code = MachineConditionError(refusal)) return code;
  if (refusal == Refusal::AccessDenied || refusal == Refusal::SharingViolation) return PathFileAccessError;
  return TooManyFiles;
}

Handle CreateOutput(const std::string& path) {
  const OpenAnswer answer = System().Open(path, FileAccess::CreateForWrite);
  if (answer.refusal != Refusal::None) RaiseRefused(CreateError(answer.refusal));
  return answer.handle;
}

Handle OpenExisting(const std::string& path, std::int16_t mode) {
  const OpenAnswer answer = System().Open(path, mode == SequentialOutput ? FileAccess::Write : FileAccess::Read);
  // An output that went meanwhile, or a link to a file not there yet, is made.
  if (mode == SequentialOutput && answer.refusal == Refusal::FileNotFound) return CreateOutput(path);
  if (answer.refusal != Refusal::None) RaiseRefused(OpenError(mode, answer.refusal));
  return answer.handle;
}

// The path of a disk name on the system; for an output its last component may
// be missing.
std::string FindOnSystem(const DiskName& disk, std::int16_t mode) {
  const NameLookup found = System().FindName(disk.components);
  switch (found.outcome) {
    case Lookup::Found: return found.path;
    case Lookup::LastMissing:
      if (mode == SequentialOutput) return found.path;
      Raise(FileNotFound);
    case Lookup::PathMissing: Raise(PathNotFound);
    case Lookup::Refused: RaiseRefused(OpenError(mode, found.refusal));
    case Lookup::Ambiguous: break;
  }
  RaiseAbout(BadFileName, {}, "several files match the name ignoring case");
}

std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == 0 || slash == std::string::npos ? std::string("/") : path.substr(0, slash);
}

// In a directory that everyone may write to and only owners may clean up
// (sticky, like /tmp), an output or a link on the way to it must be the
// user's or the directory's owner's: anyone else may have put it there to
// receive what the run writes. The system guards a shell's "> file" the same way.
void RefusePlanted(const std::string& path, const EntryInfo& entry) {
  const EntryInfo directory = System().DescribeEntry(DirectoryOf(path) + "/.");
  if (directory.refusal != Refusal::None) return;
  const bool shared = (directory.permissions & StickyBit) != 0 && (directory.permissions & OthersMayWrite) != 0;
  if (shared && entry.owner != System().EffectiveUser() && entry.owner != directory.owner) {
    RaiseAbout(PermissionDenied, {}, "another user's file in a shared directory");
  }
}

// Follows symbolic links from a path to the file they lead to: its path, with
// the entry found there in `entry` (FileNotFound: the link leads to a file not
// made yet, or there was no entry at all). A link the system keeps for an open
// file is where it stops: only the system can follow it.
std::string FollowLinks(std::string path, EntryInfo& entry) {
  for (int links = 0;; ++links) {
    entry = System().DescribeEntry(path);
    if (entry.refusal != Refusal::None || !entry.symbolicLink || entry.systemLink) return path;
    if (links == MaxLinksFollowed) RaiseAbout(PathNotFound, {}, "Too many levels of symbolic links");
    RefusePlanted(path, entry);
    const std::optional<std::string> contents = System().LinkContents(path);
    if (!contents) RaiseRefused(PathFileAccessError);
    path = contents->starts_with('/') ? *contents : DirectoryOf(path) + "/" + *contents;
  }
}

// The same file open on another channel, whatever name it was opened by.
bool IsOpenElsewhere(const HandleInfo& info) {
  for (const auto& other : channelTable) {
    if (other && other->kind == 0 && other->device == info.device && other->inode == info.inode) return true;
  }
  return false;
}

// A file of the system (under /proc, say) that gives its length as 0 but
// holds data: it cannot be read by position.
bool HasDataBeyondItsLength(Handle handle) {
  const LengthAnswer length = System().Length(handle);
  if (length.refusal != Refusal::None || length.length != 0) return false;
  char first;
  return System().ReadAt(handle, 0, &first, 1).count > 0;
}

// What the system says about a handle just opened, refusing a directory and,
// for an output, a file that another channel holds (the input under another
// name, a link or a hard link). A refused handle is closed first.
HandleInfo DescribeOpened(const FileChannel& channel, Handle handle) {
  const HandleInfo info = System().Describe(handle);
  if (info.refusal != Refusal::None) {
    const std::string reason(System().LastRefusalReason());
    System().Close(handle);
    RaiseAbout(OpenError(channel.mode, info.refusal), {}, reason);
  }
  if (info.directory) {
    System().Close(handle);
    RaiseAbout(PathFileAccessError, {}, "Is a directory");
  }
  // Only a file on a disk can be destroyed by writing it as output.
  if (channel.mode == SequentialOutput && info.regularFile && IsOpenElsewhere(info)) {
    System().Close(handle);
    Raise(FileAlreadyOpen);
  }
  return info;
}

// Copies an input that cannot be read by position (a pipe, a FIFO, a file of
// the system) into a spool file, through the channel's buffer, and gives the
// spool file's handle, to be read in its place. The source is closed.
Handle SpoolCopy(FileChannel& channel, Handle source) {
  const OpenAnswer spool = System().CreateSpoolFile();
  const auto fail = [&](std::int16_t code, std::string_view subject) {
    const std::string reason(System().LastRefusalReason());
    System().Close(source);
    if (spool.refusal == Refusal::None) System().Close(spool.handle);
    RaiseAbout(code, subject, reason);
  };
  if (spool.refusal != Refusal::None) fail(CreateError(spool.refusal), System().SpoolDirectory());
  for (;;) {
    const TransferAnswer got = System().Read(source, channel.buffer.get(), channel.capacity);
    if (got.refusal != Refusal::None) {
      const std::int16_t code = MachineConditionError(got.refusal);
      fail(code != 0 ? code : std::int16_t{BadFileMode}, channel.typedName);
    }
    if (got.count == 0) break;
    const TransferAnswer put = System().Write(spool.handle, channel.buffer.get(), got.count);
    if (put.refusal != Refusal::None) fail(TransferError(channel, put.refusal), System().SpoolDirectory());
    if (put.count < got.count) fail(DiskFull, System().SpoolDirectory());
  }
  System().Close(source);
  return spool.handle;
}

// How a handle came to the channel: opened by name, which takes turns with
// other runs and empties an existing output at the first write, or a standard
// stream, which is used where and as the caller put it.
enum class Opened { ByName, StandardStream };

void SetUpOpened(FileChannel& channel, Handle handle, const HandleInfo& info, Opened opened) {
  channel.device = info.device;
  channel.inode = info.inode;
  if (channel.mode == ByteAccess && (!info.regularFile || HasDataBeyondItsLength(handle))) {
    channel.handle = SpoolCopy(channel, handle);
    return;
  }
  // Runs of the tools take turns on a file written in place: it is written by
  // one run at a time, and nobody reads it meanwhile. The lock is taken after
  // the checks above, so that the output never waits for this run's own input.
  if (info.regularFile && opened == Opened::ByName) {
    const LockKind kind = channel.mode == SequentialOutput ? LockKind::Exclusive : LockKind::Shared;
    if (const Refusal locked = System().Lock(handle, kind, LockWait); locked != Refusal::None) {
      System().Close(handle);
      RaiseAbout(OpenError(channel.mode, locked), {}, "locked by another run");
    }
  }
  channel.handle = handle;
  // A terminal shows what each print statement printed when the statement
  // ends; any other device (/dev/null, a printer, a serial port) takes full
  // buffers like a disk file. Input from a device comes a byte at a time.
  if (info.characterDevice) {
    channel.characterDevice = true;
    channel.flushEachStatement = info.terminal;
    if (channel.mode == SequentialInput) channel.capacity = 1;
  }
  // Only a file on a disk can be cut; a device or a pipe simply takes what comes.
  channel.pendingTruncate = channel.mode == SequentialOutput && info.regularFile && opened == Opened::ByName;
  channel.buffered = channel.mode == SequentialOutput && !channel.characterDevice;
}

// Sets the channel up to write into a replacement of the target; false when
// the directory does not let the user make a file there (its permissions, a
// file system of the system such as /proc), so that the output is written in
// place. A full disk is no reason to write in place: that would lose the old
// file as well. `old` is the target's entry, with `opened` a handle on it,
// closed once the replacement is made or has failed; or null for a new file.
bool SetUpReplacement(FileChannel& channel, const std::string& target, const EntryInfo* old, Handle opened) {
  const OpenAnswer made = System().CreateReplacement(target);
  const bool full = made.refusal == Refusal::OutOfRoom || made.refusal == Refusal::DirectoryFull;
  if (made.refusal != Refusal::None && !full) return false;
  const std::string reason(System().LastRefusalReason());
  if (old != nullptr) System().Close(opened);
  if (made.refusal != Refusal::None) RaiseAbout(CreateError(made.refusal), {}, reason);
  if (old != nullptr) {
    if (const Refusal refusal = System().TakeOverAttributes(made.handle, *old); refusal != Refusal::None) {
      const std::string why(System().LastRefusalReason());
      System().DiscardReplacement(made.handle);
      RaiseAbout(TransferError(channel, refusal), {}, why);
    }
  }
  channel.handle = made.handle;
  channel.replacing = true;
  channel.replacesOldFile = old != nullptr;
  channel.target = target;
  channel.buffered = true;
  return true;
}

void OpenDiskInput(FileChannel& channel, const DiskName& disk) {
  const Handle handle = OpenExisting(FindOnSystem(disk, channel.mode), channel.mode);
  SetUpOpened(channel, handle, DescribeOpened(channel, handle), Opened::ByName);
}

// An output that is a regular file with one name, or a new one, is written
// into a replacement; anything else in place, also a file reached through a
// link the system keeps for an open file (/dev/stdout): that is the file the
// caller opened, and the caller may be appending to it.
void OpenDiskOutput(FileChannel& channel, const DiskName& disk) {
  const std::string path = FindOnSystem(disk, SequentialOutput);
  EntryInfo entry{};
  const std::string target = FollowLinks(path, entry);
  if (entry.refusal == Refusal::FileNotFound) {
    if (SetUpReplacement(channel, target, nullptr, -1)) return;
    const Handle handle = CreateOutput(path);
    SetUpOpened(channel, handle, DescribeOpened(channel, handle), Opened::ByName);
    return;
  }
  if (entry.refusal != Refusal::None) RaiseRefused(OpenError(SequentialOutput, entry.refusal));
  if (entry.regularFile || entry.fifo) RefusePlanted(target, entry);
  // Opened first, so that a file the user may not write is refused as it
  // would be in place, and the same-file check sees the file itself.
  const Handle handle = OpenExisting(target, SequentialOutput);
  const HandleInfo info = DescribeOpened(channel, handle);
  if (info.regularFile && info.links == 1 && !entry.systemLink && SetUpReplacement(channel, target, &entry, handle)) {
    return;
  }
  SetUpOpened(channel, handle, info, Opened::ByName);
}

// "-": standard input for an input, standard output for an output.
void OpenStandardStream(FileChannel& channel) {
  const bool output = channel.mode == SequentialOutput;
  const Handle handle = output ? System().DuplicateStandardOutput() : System().DuplicateStandardInput();
  if (handle < 0) Raise(OpenError(channel.mode, Refusal::Other));
  SetUpOpened(channel, handle, DescribeOpened(channel, handle), Opened::StandardStream);
}

std::size_t DefaultCapacity(std::int16_t mode) { return mode == ByteAccess ? ByteWindowSize : DiskBufferSize; }

// ---- Writing --------------------------------------------------------------

// Byte 13 sets the column to 0; every byte of 32 or more moves it on by one,
// wrapping past 255; other control bytes leave it. The column is brought up to
// date only when it is needed (a tab, a flush): most lines are written and
// ended without anyone asking for it.
std::uint8_t UpToDateColumn(FileChannel& channel) {
  std::string_view bytes(channel.buffer.get() + channel.counted, channel.fill - channel.counted);
  channel.counted = channel.fill;
  if (const void* cr = memrchr(bytes.data(), CR, bytes.size())) {
    bytes.remove_prefix(static_cast<std::size_t>(static_cast<const char*>(cr) - bytes.data()) + 1);
    channel.column = 0;
  }
  std::uint8_t printable = 0;  // counted modulo 256, like the column itself
  for (const char c : bytes) printable = static_cast<std::uint8_t>(printable + (static_cast<unsigned char>(c) >= 32));
  channel.column = static_cast<std::uint8_t>(channel.column + printable);
  return channel.column;
}

void Flush(FileChannel& channel) {
  UpToDateColumn(channel);
  if (channel.pendingTruncate) {
    channel.pendingTruncate = false;
    const Refusal refusal = System().CutAtStart(channel.handle);
    if (refusal != Refusal::None) GiveUpChannel(channel, TransferError(channel, refusal));
  }
  if (channel.fill == 0) return;
  const TransferAnswer answer = System().Write(channel.handle, channel.buffer.get(), channel.fill);
  if (answer.refusal != Refusal::None) GiveUpChannel(channel, TransferError(channel, answer.refusal));
  if (answer.count < channel.fill) GiveUpChannel(channel, ShortWriteError(channel));
  channel.fill = 0;
  channel.counted = 0;
}

[[gnu::noinline]] void StoreBytesThroughFlushes(FileChannel& channel, std::string_view bytes) {
  while (!bytes.empty()) {
    // A full buffer is written when the next byte arrives.
    if (channel.fill == channel.capacity) Flush(channel);
    const std::size_t taken = std::min(channel.capacity - channel.fill, bytes.size());
    std::memcpy(channel.buffer.get() + channel.fill, bytes.data(), taken);
    channel.fill += taken;
    bytes.remove_prefix(taken);
  }
}

void StoreBytes(FileChannel& channel, std::string_view bytes) {
  if (bytes.size() < channel.capacity - channel.fill) {  // room to spare: the common case
    std::memcpy(channel.buffer.get() + channel.fill, bytes.data(), bytes.size());
    channel.fill += bytes.size();
    return;
  }
  StoreBytesThroughFlushes(channel, bytes);
}

// A device of the system is never sent the end-of-file mark.
[[gnu::noinline]] void PutDeviceBytes(FileChannel& channel, std::string_view bytes) {
  if (std::memchr(bytes.data(), EndOfFileMark, bytes.size()) == nullptr) {
    StoreBytes(channel, bytes);
    return;
  }
  std::string kept(bytes);
  kept.erase(std::remove(kept.begin(), kept.end(), EndOfFileMark), kept.end());
  StoreBytes(channel, kept);
}

void PutFileBytes(FileChannel& channel, std::string_view bytes) {
  if (channel.mode == ByteAccess) Raise(BadFileMode);
  if (channel.characterDevice && channel.kind == 0) {
    PutDeviceBytes(channel, bytes);
  } else {
    StoreBytes(channel, bytes);
  }
}

void PutConsoleBytes(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + 2);
  for (const char c : bytes) {
    if (c == CR || c == LF) {
      out += "\r\n";
      console.column = 0;
      continue;
    }
    out += c;
    if (c == '\t') {
      console.column = (console.column / 8 + 1) * 8;
    } else if (c == 11 || c == 12) {
      console.column = 0;
    } else {
      ++console.column;
    }
    // At a terminal the cursor moves to the next row after the last column.
    if (!console.outputRedirected && console.column >= console.width) console.column = 0;
  }
  if (!WriteStandardOutputBytes(out)) Raise(DeviceIOError);
}

void Put(std::string_view bytes) {
  if (selected != nullptr) {
    PutFileBytes(*selected, bytes);
  } else {
    PutConsoleBytes(bytes);
  }
}

int CurrentWidth() { return selected != nullptr ? selected->width : console.width; }
int CurrentColumn() { return selected != nullptr ? UpToDateColumn(*selected) : console.column; }

// A file or device gets its own line end, which always leaves the column at 0;
// the Console starts a new line on byte 13.
void EndLineItem() {
  if (selected == nullptr) {
    PutConsoleBytes("\r");
    return;
  }
  FileChannel& channel = *selected;
  PutFileBytes(channel, channel.lineEnd);
  channel.column = 0;
  channel.counted = channel.fill;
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

// Removes a channel whose handle the system has closed, and raises the error
// of the refusal when the close was refused.
void RemoveClosedChannel(FileChannel& channel, Refusal refusal) {
  if (refusal == Refusal::None) {
    RemoveChannel(channel.number);
    return;
  }
  const std::string reason(System().LastRefusalReason());
  const std::string name = channel.typedName;
  const std::int16_t code = TransferError(channel, refusal);
  RemoveChannel(channel.number);
  RaiseAbout(code, name, reason);
}

// A replacement takes its target's place only when the run ended as it
// should; after a failure it is thrown away and the target stays as it was.
void CloseReplacement(FileChannel& channel, RunOutcome outcome) {
  const Handle handle = channel.handle;
  if (outcome == RunOutcome::Failed) {
    RemoveChannel(channel.number);
    System().DiscardReplacement(handle);
    return;
  }
  Flush(channel);
  // The old file goes only once the new one is on the disk: a crash of the
  // machine right after the rename must not leave the output empty.
  if (channel.replacesOldFile) {
    if (const Refusal refusal = System().WriteOut(handle); refusal != Refusal::None) {
      GiveUpChannel(channel, TransferError(channel, refusal));
    }
  }
  RemoveClosedChannel(channel, System().PutInPlace(handle, channel.target));
}

void CloseChannel(FileChannel& channel, RunOutcome outcome) {
  if (channel.replacing) {
    CloseReplacement(channel, outcome);
    return;
  }
  if (channel.mode == SequentialOutput) Flush(channel);
  RemoveClosedChannel(channel, System().Close(channel.handle));
}

}  // namespace

std::int16_t TransferError(const FileChannel& channel, Refusal refusal) {
  if (const std::int16_t code = MachineConditionError(refusal)) return code;
  if (channel.characterDevice) return DeviceIOError;
  return refusal == Refusal::SharingViolation ? PermissionDenied : PathFileAccessError;
}

void RaiseTransferError(const FileChannel& channel, Refusal refusal) {
  RaiseAbout(TransferError(channel, refusal), channel.typedName, System().LastRefusalReason());
}

FileChannel* FindChannel(std::int16_t number) {
  if (!IsChannelNumber(number)) return nullptr;
  return channelTable[number].get();
}

void OpenChannel(std::string_view name, std::int16_t number, std::int16_t recordLength, std::int16_t mode,
                 CallSite where) {
  NoteCallSite(where);
  if (name.empty()) Raise(BadFileNameOrNumber);
  try {
    const bool standardStream = name == StandardStreamName;
    const DeviceWord* device = standardStream ? nullptr : FindDeviceWord(name);
    const DiskName disk = device != nullptr || standardStream ? DiskName{} : ReadDiskName(name);
    if (!IsChannelNumber(number)) Raise(BadFileNameOrNumber);
    if (FindChannel(number) != nullptr) Raise(FileAlreadyOpen);
    if (recordLength <= 0 && recordLength != DefaultRecordLength) Raise(IllegalFunctionCall);

    auto channel = std::make_unique<FileChannel>();
    channel->number = number;
    channel->mode = mode;
    channel->typedName = name;
    channel->fullPath = disk.fullPath;
    channel->capacity = recordLength > 0 ? static_cast<std::size_t>(recordLength) : DefaultCapacity(mode);
    // The memory comes first, so that a run short of it holds no handle it cannot use.
    channel->buffer.reset(static_cast<char*>(::operator new[](channel->capacity, std::align_val_t{BufferAlignment})));
    if (standardStream) {
      OpenStandardStream(*channel);
    } else if (device != nullptr) {
      OpenDevice(*channel, *device, name);
    } else if (mode == SequentialOutput) {
      OpenDiskOutput(*channel, disk);
    } else {
      OpenDiskInput(*channel, disk);
    }
    channelTable[number] = std::move(channel);
  } catch (const RunTimeError&) {
    NoteFailureSubject(name);
    throw;
  }
}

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
  selected = nullptr;
  for (int number = MaxChannelNumber; number >= 1; --number) {
    if (channelTable[number]) CloseChannel(*channelTable[number], outcome);
  }
}

void StartConsole() {
  console.inputRedirected = !System().StandardInputIsTerminal();
  console.outputRedirected = !System().StandardOutputIsTerminal();
  console.width = ConsoleWidthWhenUnknown;
  if (!console.outputRedirected) {
    const int columns = System().TerminalColumns();
    // A terminal's width stays below the one that means "unlimited".
    if (columns > 0) console.width = std::min(columns, UnlimitedWidth - 1);
  }
  console.column = 0;
  console.outputLost = false;
}

bool ConsoleIsWatched() {
  return !console.inputRedirected && !console.outputRedirected && System().InTerminalForeground();
}

bool WriteStandardOutputBytes(std::string_view bytes) {
  if (console.outputLost) return false;
  console.outputLost = !System().WriteStandardOutput(bytes);
  return !console.outputLost;
}

void EndProgram(int status, CallSite where) {
  NoteCallSite(where);
  CloseAllChannels();
  System().RestoreRun();
  ExitProcess(status);
}

void SelectOutput(std::int16_t number, CallSite where) {
  NoteCallSite(where);
  FileChannel& channel = OpenChannelOrRaise(number);
  if (channel.mode == SequentialInput) Raise(BadFileMode);
  selected = &channel;
}

void WriteText(std::string_view text, CallSite where) {
  NoteCallSite(where);
  // Most text goes to a buffered file: its width is unlimited and its column
  // is counted when it is needed, so the text is only stored.
  if (selected != nullptr && selected->buffered) {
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
  if (selected != nullptr && selected->buffered && selected->capacity - selected->fill > 2) {
    FileChannel& channel = *selected;
    channel.buffer[channel.fill++] = CR;
    channel.buffer[channel.fill++] = LF;
    channel.column = 0;
    channel.counted = channel.fill;
    return;
  }
  EndLineItem();
}

void EndPrintStatement(CallSite where) {
  NoteCallSite(where);
  if (selected != nullptr && selected->flushEachStatement) Flush(*selected);
  selected = nullptr;
}

void PrintLine(std::int16_t number, std::string_view text, CallSite where) {
  NoteCallSite(where);
  // A buffered file with room for the text and its line end, the usual case,
  // takes both in one piece.
  FileChannel* channel = FindChannel(number);
  if (channel != nullptr && channel->buffered && text.size() + 2 < channel->capacity - channel->fill) {
    char* at = channel->buffer.get() + channel->fill;
    at[text.size()] = CR;
    at[text.size() + 1] = LF;
    channel->fill += text.size() + 2;
    channel->column = 0;
    channel->counted = channel->fill;
    std::memcpy(at, text.data(), text.size());
    return;
  }
  SelectOutput(number, where);
  WriteText(text, where);
  EndLine(where);
  EndPrintStatement(where);
}

// ---- Reading by position --------------------------------------------------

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
  const bool backward = channel.valid == 0 || first < channel.windowStart;
  const std::int64_t start = backward ? std::max<std::int64_t>(0, end - capacity) : first;
  const TransferAnswer answer = System().ReadAt(channel.handle, start, channel.buffer.get(), channel.capacity);
  if (answer.refusal != Refusal::None) RaiseTransferError(channel, answer.refusal);
  channel.windowStart = start;
  channel.valid = answer.count;
}

bool WindowHolds(const FileChannel& channel, std::int64_t offset, std::size_t count) {
  return offset >= channel.windowStart &&
         offset + static_cast<std::int64_t>(count) <= channel.windowStart + static_cast<std::int64_t>(channel.valid);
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
  return channel.buffer[static_cast<std::size_t>(offset - channel.windowStart)];
}

std::string_view ReadBytesAt(std::int16_t number, std::int64_t first, std::size_t count, CallSite where) {
  NoteCallSite(where);
  FileChannel& channel = ByteAccessChannel(number);
  if (first <= 0) Raise(BadRecordNumber);
  const std::int64_t offset = first - 1;
  if (!WindowHolds(channel, offset, count)) FillWindowFor(channel, offset, offset + static_cast<std::int64_t>(count));
  if (!WindowHolds(channel, offset, count)) Raise(BadRecordNumber);  // the file is shorter than asked
  return {channel.buffer.get() + (offset - channel.windowStart), count};
}
