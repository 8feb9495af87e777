// Replacing a file in one step.
//
// An output that is a regular file with one name, or a new file, is never
// written in place: the run writes a replacement beside it, and only a run
// that ends as it should puts the replacement in the file's place, with one
// rename. A reader finds the old file or the new one, never part of one; a
// failed run leaves the old file and nothing beside it.
//
//   the output                                    written
//   a new file                                    into a replacement
//   a regular file with one name                  into a replacement that takes the old file's
//                                                 permission bits, its owner and group as far
//                                                 as the user may set them, and its extended
//                                                 attributes, its ACL among them
//   ... with an attribute the user or the file    in place: a new file would lose it
//     system cannot set (a label only root may
//     set)
//   a regular file with other hard links          in place: a rename would split it from its names
//   reached through a link the system keeps for   in place: it is the file the caller opened, and
//     an open file (/dev/stdout)                  the caller may be appending to it
//   anything but a regular file (a device, a      in place
//     FIFO, a terminal)
//   in a directory where the user may not make    in place, as far as the run gets
//     a file (a denial, a read-only disk), or
//     the system refuses one (/proc)
//   any other refusal of the replacement: no      the run's error ("Too many files", "Device I/O
//     free handle, an I/O error, a full disk or   error", "Disk full"): writing in place would
//     directory                                   lose the old file as well
//
// The states of a replacement and its calling sequence:
//
//   MakeReplacement ─┬─> nothing: the output is written in place
//                    └─> Made ──(written through the channel's buffer)──> WriteOut: the data
//                         │         written out to the disk when an old file is replaced (a crash
//                         │         of the machine right after the rename must not leave the
//                         │         output empty)
//                         │         ──> Written ──(the run's inputs closed)──> PutInPlace: one
//                         │             rename over the target ──> Gone: in the target's place,
//                         │             or on a refusal removed, the target as it was
//                         └──(Discard, or the record destroyed while Made or Written)──> Gone: removed
//
// Who removes what on each way out:
//   the run ends as it should    EndProgram (and korvelrv's record-length stop) closes the
//                                channels: WriteOut, and PutInPlace once the inputs are closed
//   a fatal report               the channels are closed as failed: their records go, and
//                                each replacement with them
//   a refused write or close     the channel is given up: its record goes, and the replacement
//   a refused write-out, rename  the replacement is gone already
//   a signal that ends the run   the platform's handler removes a hidden name; an unnamed file
//     or a fault trap            (O_TMPFILE) has no name to remove
//   SIGKILL, a crash             an unnamed file goes with the process; a hidden name stays,
//                                unlocked, and the next run that replaces the same output
//                                removes it (platform.h, CreateReplacement)
//
// The system calls are the platform's (CreateReplacement, TakeOverAttributes,
// WriteOut, PutInPlace, DiscardReplacement); every decision is made here. A
// call in the wrong state is a bug of the library (BugCheck), not a run-time
// error.
#pragma once

#include <optional>
#include <string>

#include "platform/platform.h"
#include "shared/owned_handle.h"

class Replacement {
 public:
  Replacement(Replacement&& other) noexcept;
  Replacement& operator=(Replacement&&) = delete;
  Replacement(const Replacement&) = delete;
  Replacement& operator=(const Replacement&) = delete;
  ~Replacement();  // discards it unless it is gone already

  // The handle to write the replacement through; only while it is Made.
  Handle handle() const;
  // After its last write: writes it out to the disk when it replaces an old
  // file; None, and it is Written, or the system's refusal, and it is gone.
  Refused WriteOut();
  // Renames it over its target; None, or the system's refusal. It is gone
  // either way.
  Refused PutInPlace();
  // Throws it away: the target stays as it was.
  void Discard();

 private:
  friend std::optional<Replacement> MakeReplacement(const std::string&, const EntryInfo*, OwnedHandle&);
  enum class State { Made, Written, Gone };
  Replacement(Handle handle, std::string target, bool replacesOldFile);
  void CheckState(State wanted, const char* call) const;

  State state_;
  Handle handle_;             // the replacement, open for writing
  std::string target_;        // the path of the file it is to replace
  bool replacesOldFile_;      // the target holds an earlier output, to be kept until the new one is on the disk
};

// Whether an output is written into a replacement: a regular file with one
// name, not reached through a link the system keeps for an open file. `entry`
// is the target's entry, `opened` what the system says of it opened.
bool IsReplaceable(const EntryInfo& entry, const HandleInfo& opened);

// Makes a replacement of the target; nothing when the output is to be written
// in place after all (the directory does not let the user make a file there,
// or the old file has an attribute that a new one could not get). `old` is
// the target's entry, with `opened` a handle on it that is closed once the
// replacement is made or has failed, and kept when the output is written in
// place; or null for a new file. Raises the error of any other refusal of the
// replacement or of the old file's attributes.
std::optional<Replacement> MakeReplacement(const std::string& target, const EntryInfo* old, OwnedHandle& opened);
