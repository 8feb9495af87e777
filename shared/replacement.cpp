#include "shared/replacement.h"

#include <utility>

#include "shared/errors.h"

Replacement::Replacement(Handle handle, std::string target, bool replacesOldFile)
    : state_(State::Made), handle_(handle), target_(std::move(target)), replacesOldFile_(replacesOldFile) {}

Replacement::Replacement(Replacement&& other) noexcept
    : state_(std::exchange(other.state_, State::Gone)),
      handle_(std::exchange(other.handle_, -1)),
      target_(std::move(other.target_)),
      replacesOldFile_(other.replacesOldFile_) {}

Replacement::~Replacement() {
  if (state_ == State::Made) Discard();
}

void Replacement::CheckMade(const char* call) const {
  if (state_ != State::Made) BugCheck(std::string("replacement: ") + call + " after it is gone");
}

Handle Replacement::handle() const {
  CheckMade("handle");
  return handle_;
}

Refused Replacement::PutInPlace() {
  CheckMade("PutInPlace");
  state_ = State::Gone;
  if (replacesOldFile_) {
    if (const Refused refused = System().WriteOut(handle_); refused != Refusal::None) {
      System().DiscardReplacement(handle_);
      return refused;
    }
  }
  return System().PutInPlace(handle_, target_);
}

void Replacement::Discard() {
  CheckMade("Discard");
  state_ = State::Gone;
  System().DiscardReplacement(handle_);
}

bool IsReplaceable(const EntryInfo& entry, const HandleInfo& opened) {
  return opened.regularFile && opened.links == 1 && !entry.systemLink;
}

std::optional<Replacement> MakeReplacement(const std::string& target, const EntryInfo* old, OwnedHandle& opened) {
  const OpenAnswer made = System().CreateReplacement(target);
  const bool full = made.refusal == Refusal::OutOfRoom || made.refusal == Refusal::DirectoryFull;
  if (made.refusal != Refusal::None && !full) return std::nullopt;
  if (old != nullptr) opened.Close();
  if (made.refusal != Refusal::None) RaiseRefused(CreateError(made.refusal), made.refusal);
  Replacement replacement(made.handle, target, old != nullptr);
  if (old != nullptr) {
    if (const Refused refused = System().TakeOverAttributes(made.handle, *old); refused != Refusal::None) {
      replacement.Discard();
      RaiseRefused(FileTransferError(refused), refused);
    }
  }
  return replacement;
}
