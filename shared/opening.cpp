#include "shared/opening.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "shared/devices.h"
#include "shared/disk_names.h"
#include "shared/owned_handle.h"
#include "shared/replacement.h"
#include "shared/spool.h"

namespace {

constexpr std::string_view StandardStreamName = "-";
constexpr int MaxLinksFollowed = 40;  // as many as the system follows in one name

// The error for a refused open of an existing file, by mode.
std::int16_t OpenError(OpenMode mode, Refusal refusal) {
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

OwnedHandle CreateOutput(const std::string& path) {
  const OpenAnswer answer = System().Open(path, FileAccess::CreateForWrite);
  if (answer.refusal != Refusal::None) RaiseRefused(CreateError(answer.refusal), answer.refusal);
  return OwnedHandle(answer.handle);
}

OwnedHandle OpenExisting(const std::string& path, OpenMode mode) {
  const OpenAnswer answer = System().Open(path, mode == SequentialOutput ? FileAccess::Write : FileAccess::Read);
  // An output that went meanwhile, or a link to a file not there yet, is made.
  if (mode == SequentialOutput && answer.refusal == Refusal::FileNotFound) return CreateOutput(path);
  if (answer.refusal != Refusal::None) RaiseRefused(OpenError(mode, answer.refusal), answer.refusal);
  return OwnedHandle(answer.handle);
}

// The path of a disk name on the system; for an output its last component may
// be missing.
std::string FindOnSystem(const DiskName& disk, OpenMode mode) {
  const NameLookup found = System().FindName(disk.components);
  switch (found.outcome) {
    case Lookup::Found: return found.path;
    case Lookup::LastMissing:
      if (mode == SequentialOutput) return found.path;
      Raise(FileNotFound);
    case Lookup::PathMissing: Raise(PathNotFound);
    case Lookup::Refused: RaiseRefused(OpenError(mode, found.refusal), found.refusal);
    case Lookup::Ambiguous: break;
  }
  RaiseAbout(BadFileName, {}, "several files match the name ignoring case");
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

// The parts of a path between its slashes.
std::vector<std::string> PartsOf(std::string_view path) {
  std::vector<std::string> parts;
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    if (slash != 0) parts.emplace_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return parts;
}

// The link met on the way: checked as an output would be, then its contents.
std::string ContentsOfLink(const std::string& path, const EntryInfo& entry, int& links) {
  if (++links > MaxLinksFollowed) RaiseAbout(PathNotFound, {}, "Too many levels of symbolic links");
  RefusePlanted(path, entry);
  const std::optional<std::string> contents = System().LinkContents(path);
  if (!contents) Raise(PathFileAccessError);
  return *contents;
}

// The directories of an absolute path walked a part at a time, as the system
// would, each symbolic link met checked like an output and followed by hand:
// the path of the last part in a directory reached without a link. A part
// that cannot be looked at is refused, for its links cannot be checked; the
// walk stops where an entry is missing (the opening tells why), or at a link
// the system keeps for an open file.
std::string WalkDirectories(const std::string& path, int& links) {
  std::vector<std::string> rest = PartsOf(DirectoryOf(path));
  std::reverse(rest.begin(), rest.end());  // the next part last
  std::string walked;
  while (!rest.empty()) {
    const std::string part = std::move(rest.back());
    rest.pop_back();
    if (part == ".") continue;
    if (part == "..") {
      walked = DirectoryOf(walked.empty() ? "/" : walked);
      if (walked == "/") walked.clear();
      continue;
    }
    const std::string next = walked + "/" + part;
    const EntryInfo entry = System().DescribeEntry(next);
    const bool missing = entry.refusal == Refusal::FileNotFound || entry.refusal == Refusal::PathNotFound;
    if (entry.refusal != Refusal::None && !missing) RaiseRefused(OpenError(SequentialOutput, entry.refusal), entry.refusal);
    if (entry.refusal != Refusal::None || !entry.symbolicLink || entry.systemLink) {
      walked = next;
      if (entry.refusal == Refusal::None && !entry.systemLink) continue;
      for (auto left = rest.rbegin(); left != rest.rend(); ++left) walked += "/" + *left;
      break;
    }
    const std::string contents = ContentsOfLink(next, entry, links);
    if (contents.starts_with('/')) walked.clear();
    std::vector<std::string> parts = PartsOf(contents);
    rest.insert(rest.end(), parts.rbegin(), parts.rend());
  }
  return walked + "/" + path.substr(path.rfind('/') + 1);
}

// Follows symbolic links from a path to the file they lead to, the links on
// the way to each checked as well: its path, with the entry found there in
// `entry` (FileNotFound: the link leads to a file not made yet, or there was
// no entry at all). A link the system keeps for an open file is where it
// stops: only the system can follow it.
std::string FollowLinks(std::string path, EntryInfo& entry) {
  for (int links = 0;;) {
    path = WalkDirectories(path, links);
    entry = System().DescribeEntry(path);
    if (entry.refusal != Refusal::None || !entry.symbolicLink || entry.systemLink) return path;
    const std::string contents = ContentsOfLink(path, entry, links);
    path = contents.starts_with('/') ? contents : DirectoryOf(path) + "/" + contents;
  }
}

// What the system says about a handle just opened, refusing a directory and,
// for an output, a file that another channel holds (the input under another
// name, a link or a hard link). A refused handle is closed on the way out.
HandleInfo DescribeOpened(OpenMode mode, const OwnedHandle& handle) {
  const HandleInfo info = System().Describe(handle.get());
  if (info.refusal != Refusal::None) RaiseRefused(OpenError(mode, info.refusal), info.refusal);
  if (info.directory) RaiseAbout(PathFileAccessError, {}, "Is a directory");
  // Only a file on a disk can be destroyed by writing it as output.
  if (mode == SequentialOutput && info.regularFile && IsOpenOnAChannel(info.device, info.inode)) {
    Raise(FileAlreadyOpen);
  }
  return info;
}

// How a handle came to the channel: opened by name, which takes turns with
// other runs and empties an existing output at the first write, or a standard
// stream, which is used where and as the caller put it.
enum class Opened { ByName, StandardStream };

void SetUpOpened(FileChannel& channel, OwnedHandle handle, const HandleInfo& info, Opened opened) {
  channel.device = info.device;
  channel.inode = info.inode;
  if (channel.mode == ByteAccess && NeedsSpool(handle.get(), info)) handle = SpoolCopy(channel, std::move(handle));
  // Runs of the tools take turns on a file written in place: it is written by
  // one run at a time, and nobody reads it meanwhile. The lock is taken after
  // the checks above, so that the output never waits for this run's own input.
  else if (info.regularFile && opened == Opened::ByName) {
    const LockKind kind = channel.mode == SequentialOutput ? LockKind::Exclusive : LockKind::Shared;
    if (const Refused locked = System().Lock(handle.get(), kind, LockWait); locked != Refusal::None) {
      RaiseAbout(OpenError(channel.mode, locked), {}, "locked by another run");
    }
  }
  channel.handle = handle.get();
  channel.ownHandle = std::move(handle);
  if (channel.mode == ByteAccess) return;
  // A terminal shows what each print statement printed when the statement
  // ends; any other device (/dev/null, a printer, a serial port) takes full
  // buffers like a disk file. Input from a device comes a byte at a time.
  OutputState& output = channel.output;
  if (info.characterDevice) {
    channel.characterDevice = true;
    output.flushEachStatement = info.terminal;
    output.dropsEndOfFileMarks = true;
    if (channel.mode == SequentialInput) channel.capacity = 1;
  }
  // Only a file on a disk can be cut; a device or a pipe simply takes what comes.
  output.pendingTruncate = channel.mode == SequentialOutput && info.regularFile && opened == Opened::ByName;
  output.buffered = channel.mode == SequentialOutput && !output.flushEachStatement;
}

// The output is written into a replacement of the target.
void SetUpReplacement(FileChannel& channel, Replacement replacement) {
  channel.handle = replacement.handle();
  channel.output.replacement.emplace(std::move(replacement));
  channel.output.buffered = true;
}

void OpenDiskInput(FileChannel& channel, const DiskName& disk) {
  OwnedHandle handle = OpenExisting(FindOnSystem(disk, channel.mode), channel.mode);
  const HandleInfo info = DescribeOpened(channel.mode, handle);
  SetUpOpened(channel, std::move(handle), info, Opened::ByName);
}

// An output that is a regular file with one name, or a new one, is written
// into a replacement (replacement.h); anything else in place.
void OpenDiskOutput(FileChannel& channel, const DiskName& disk) {
  const std::string path = FindOnSystem(disk, SequentialOutput);
  EntryInfo entry{};
  const std::string target = FollowLinks(path, entry);
  if (entry.refusal == Refusal::FileNotFound) {
    OwnedHandle none;
    if (std::optional<Replacement> replacement = MakeReplacement(target, nullptr, none)) {
      SetUpReplacement(channel, std::move(*replacement));
      return;
    }
    OwnedHandle handle = CreateOutput(path);
    const HandleInfo info = DescribeOpened(SequentialOutput, handle);
    SetUpOpened(channel, std::move(handle), info, Opened::ByName);
    return;
  }
  if (entry.refusal != Refusal::None) RaiseRefused(OpenError(SequentialOutput, entry.refusal), entry.refusal);
  if (entry.regularFile || entry.fifo) RefusePlanted(target, entry);
  // Opened first, so that a file the user may not write is refused as it
  // would be in place, and the same-file check sees the file itself.
  OwnedHandle handle = OpenExisting(target, SequentialOutput);
  const HandleInfo info = DescribeOpened(SequentialOutput, handle);
  if (IsReplaceable(entry, info)) {
    if (std::optional<Replacement> replacement = MakeReplacement(target, &entry, handle)) {
      SetUpReplacement(channel, std::move(*replacement));
      return;
    }
  }
  SetUpOpened(channel, std::move(handle), info, Opened::ByName);
}

// "-": standard input for an input, standard output for an output.
void OpenStandardStream(FileChannel& channel) {
  const bool output = channel.mode == SequentialOutput;
  OwnedHandle handle(output ? System().DuplicateStandardOutput() : System().DuplicateStandardInput());
  if (!handle.valid()) Raise(OpenError(channel.mode, Refusal::Other));
  const HandleInfo info = DescribeOpened(channel.mode, handle);
  SetUpOpened(channel, std::move(handle), info, Opened::StandardStream);
}

std::size_t DefaultCapacity(OpenMode mode) { return mode == ByteAccess ? ByteWindowSize : DiskBufferSize; }

}  // namespace

void OpenChannel(std::string_view name, std::int16_t number, std::int16_t recordLength, OpenMode mode,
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
    InstallChannel(std::move(channel));
  } catch (const RunTimeError&) {
    NoteFailureSubject(name);
    throw;
  }
}
