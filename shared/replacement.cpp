/*
 * Carries an output from a separate replacement file to its target's name. MakeReplacement yields
 * it in state Made, WriteOut moves it to Written, and PutInPlace or Discard ends it as Gone; a
 * call in the wrong state goes to BugCheck. A replacement destroyed before it is Gone is
 * discarded.
 */
#include "shared/replacement.h"

#include <utility>

#include "shared/errors.h"

Replacement::Replacement(Handle handle, std::string target, bool replacesOldFile)
    : state_(State::Made), handle_(handle), target_(std::move(target)), replacesOldFile_(replacesOldFile) {}

// The source becomes Gone, so its destructor discards nothing and the handle has one owner.
Replacement::Replacement(Replacement&& other) noexcept
    : state_(std::exchange(other.state_, State::Gone)),
      handle_(std::exchange(other.handle_, -1)),
      target_(std::move(other.target_)),
      replacesOldFile_(other.replacesOldFile_) {}

Replacement::~Replacement() {
  if (state_ != State::Gone) Discard();
}

void Replacement::CheckState(State wanted, const char* call) const {
  if (state_ != wanted) BugCheck(std::string("replacement: ") + call + " in the wrong state");
}

Handle Replacement::handle() const {
  CheckState(State::Made, "handle");
  return handle_;
}

Refused Replacement::WriteOut() {
  CheckState(State::Made, "WriteOut");
  state_ = State::Written;
  // A new file skips the system call and still becomes Written, which PutInPlace requires.
  if (!replacesOldFile_) return Refusal::None;
  const Refused refused = System().WriteOut(handle_);
  if (refused != Refusal::None) Discard();
  return refused;
}

Refused Replacement::PutInPlace() {
  CheckState(State::Written, "PutInPlace");
  // Gone is set before the call, so even after a refusal the destructor does not discard.
  state_ = State::Gone;
  return System().PutInPlace(handle_, target_);
}

void Replacement::Discard() {
  if (state_ == State::Gone) BugCheck("replacement: Discard after it is gone");
  state_ = State::Gone;
  System().DiscardReplacement(handle_);
}

bool IsReplaceable(const EntryInfo& entry, const HandleInfo& opened) {
  // With two hard links, replacing one name would leave the other on the old contents, so links ==
  // 2 gives false.
  return opened.regularFile && opened.links == 1 && !entry.systemLink;
}

namespace {

// A refusal of the replacement that leaves the output to be written in place:
// the user may not make a file in the directory, the disk is read-only, or
// the system makes the directory's entries itself (/proc).
bool DirectoryTakesNoFile(Refusal refusal) {
  return refusal == Refusal::AccessDenied || refusal == Refusal::WriteProtected || refusal == Refusal::FileNotFound;
}

}  // namespace

// An empty result leaves `opened` open for writing in place; with an old file, success or a raised
// error closes it.
std::optional<Replacement> MakeReplacement(const std::string& target, const EntryInfo* old, OwnedHandle& opened) {
  const OpenAnswer made = System().CreateReplacement(target);
  if (made.refusal != Refusal::None) {
    if (DirectoryTakesNoFile(made.refusal)) return std::nullopt;
    if (old != nullptr) opened.Close();
    RaiseRefused(CreateError(made.refusal), made.refusal);
  }
  Replacement replacement(made.handle, target, old != nullptr);
  if (old == nullptr) return replacement;
  // Both handles must still be open here, as attributes pass from the old file to the new.
  const Refused refused = System().TakeOverAttributes(made.handle, opened.get(), *old);
  // An attribute that only the old file itself can keep: written in place.
  if (refused == Refusal::AccessDenied) {
    replacement.Discard();
    return std::nullopt;
  }
  opened.Close();
  if (refused != Refusal::None) {
    replacement.Discard();
    RaiseRefused(FileTransferError(refused), refused);
  }
  return replacement;
}
