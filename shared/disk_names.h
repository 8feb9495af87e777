// Disk names: how a name that is not a device word becomes a FullPath and a
// path on the file system.
//
//   name                      becomes
//   "C:..." or no drive       a disk name, made into a FullPath "C:\DIR\FILE"
//   any other drive letter    refused: "Device unavailable"
//   "\..." or "/..."          from the root; else from the working directory
//   ".", empty components     nothing
//   ".."                      the component before it; above the root "Bad file name"
//
// Drive C is the whole file system, its root "/". The FullPath is in capitals
// (the same for every spelling of a name); the components keep the case they
// were typed in. Refused with "Bad file name": bytes below 32, the wildcards *
// and ?, " < > |, a colon past the drive, a component longer than
// MaxNameComponent, a FullPath longer than MaxFullPath. A working directory
// that is gone is "Device unavailable".
//
// On the file system a disk name is found component by component
// (Platform::FindName): the entry of exactly that name first, else the one
// entry that matches it ignoring case; several that match it ignoring case are
// "Bad file name". A file that is created gets the name as it was typed.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// The longest path and file name that the system takes; a FullPath "C:\..."
// holds the path with its drive, so two characters more.
constexpr std::size_t MaxSystemPath = 4095;
constexpr std::size_t MaxFullPath = MaxSystemPath + 2;
constexpr std::size_t MaxNameComponent = 255;

struct DiskName {
  std::string fullPath;                 // "C:\DIR\FILE", in capitals
  std::vector<std::string> components;  // below the root, as typed
};

DiskName ReadDiskName(std::string_view name);
