/*
 * Turns a typed name into a list of components below the root and a full path in capitals built
 * from that list. The drive is settled first; then the list starts out empty or as the working
 * directory, and each finished component is applied to it, so "." and ".." are gone before the
 * path is put together. Whether the file exists is not asked here.
 */
#include "shared/disk_names.h"

#include "platform/platform.h"
#include "shared/errors.h"
#include "shared/letters.h"

namespace {

constexpr char CurrentDrive = 'C';  // the one drive: the whole file system, its root "/"

bool IsRefusedNameCharacter(unsigned char c) {
  static constexpr std::string_view refused = "\"<>|:*?";
  return c < 32 || refused.find(static_cast<char>(c)) != std::string_view::npos;
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// The list works as a stack: from a working directory of /home/work, "..\Log.txt" pops "work" and
// pushes "Log.txt", which ends as "C:\HOME\LOG.TXT".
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

}  // namespace

DiskName ReadDiskName(std::string_view name) {
  char drive = CurrentDrive;
  if (name.size() >= 2 && name[1] == ':') {
    drive = Capital(name[0]);
    // The drive's colon has to go before the loop below, which refuses a colon anywhere.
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
      // A moved-from string has no specified content, so it is emptied before it is used again.
      component.clear();
      continue;
    }
    component += c;
  }
  // The last component has no separator after it to trigger this in the loop. After a trailing
  // separator it is empty and adds nothing.
  AddComponent(disk.components, std::move(component));

  disk.fullPath = std::string(1, CurrentDrive) + ":";
  for (const std::string& part : disk.components) {
    disk.fullPath += '\\';
    disk.fullPath += Capitals(part);
  }
  if (disk.components.empty()) disk.fullPath += "\\";
  if (disk.fullPath.size() > MaxFullPath) Raise(BadFileName);
  return disk;
}
