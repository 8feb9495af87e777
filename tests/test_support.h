// What the tests of the built programs share: the exit statuses (the error
// codes are the library's own ErrorCode), small caller logs, the key prompt,
// reading a whole file, running as nobody, small disks in a private mount
// namespace, and waiting until a process sits blocked in a system call.
#pragma once

#include <grp.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>

#include "shared/fatal_error.h"
#include "tests/program_runner.h"

// ---- Exit statuses ---------------------------------------------------------------

// A failed run exits with its error's code (ErrorCode); these are the others.
constexpr int Fine = 0;
constexpr int RecordLengthStop = 1;  // korvelrv's stop at a line too long
constexpr int MissingWords = 2;      // the usage text, for words that are missing
constexpr int ProcessorFault = 255;  // a fault of the processor below the tools (a divide trap)

// The status of a set-up script (a mount namespace, say) when the machine
// refused to set up the condition, as opposed to the program's own status.
constexpr int SetupFailed = 200;

// ---- What the programs read and print ------------------------------------------

// Two calls, each a logon line and a logoff line, as the board writes them.
constexpr std::string_view SmallLog =
    "JOHN SMITH logged on at 06-14-94 21:07:45 2400 baud Node 2\r\n"
    "JOHN SMITH logged off at 06-14-94 21:32:10\r\n"
    "MARY JONES logged on at 06-14-94 21:40:05 9600 baud Node 1\r\n"
    "MARY JONES logged off at 06-14-94 22:01:30\r\n";

// SmallLog newest line first, as korvelrv leaves it and korvelta reads it.
constexpr std::string_view SmallLogReversed =
    "MARY JONES logged off at 06-14-94 22:01:30\r\n"
    "MARY JONES logged on at 06-14-94 21:40:05 9600 baud Node 1\r\n"
    "JOHN SMITH logged off at 06-14-94 21:32:10\r\n"
    "JOHN SMITH logged on at 06-14-94 21:07:45 2400 baud Node 2\r\n";

// What a run with a person at the terminal prints after its report, before
// it waits for a key.
constexpr std::string_view KeyPrompt = "\r\nHit any key to return to system";

// All the bytes of a file; empty when it cannot be read.
inline std::string ReadFileBytes(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

// ---- Running as nobody ----------------------------------------------------------

constexpr uid_t Nobody = 65534;
constexpr gid_t NoGroup = 65534;
// A group that nobody is made a member of for a run: "users".
constexpr gid_t UsersGroup = 100;

// For RunSettings::inChild of a run by root: from here on the run is
// nobody's, in the group nogroup and a member of "users" besides.
inline bool DropToNobody() {
  const gid_t groups[] = {UsersGroup};
  return setgroups(1, groups) == 0 && setgid(NoGroup) == 0 && setuid(Nobody) == 0;
}

// ---- Small disks ------------------------------------------------------------------

// A disk that a little output fills: a tmpfs of SmallDiskSize, mounted on the
// directory DISK of the working directory by MountSmallDisk in a private
// mount namespace (unshare -m), which only root may make.
constexpr std::string_view SmallDiskSize = "16k";
constexpr std::size_t SmallDiskBytes = 16 * 1024;
inline const std::string MountSmallDisk = "mount -t tmpfs -o size=" + std::string(SmallDiskSize) + " tmpfs DISK";

// Whether the machine lets the tests mount a small disk and, with
// `readOnly`, make it read-only too.
inline bool SmallDisksWork(bool readOnly = false) {
  const auto probe = [](const std::string& script) {
    ScratchDirectory dir;
    std::filesystem::create_directory(dir.PathOf("DISK"));
    return RunCommandIn(dir.path(), {"unshare", "-m", "/bin/sh", "-c", script}).status == 0;
  };
  static const bool mounts = probe(MountSmallDisk);
  static const bool remounts = mounts && probe(MountSmallDisk + " && mount -o remount,ro DISK 2>/dev/null");
  return readOnly ? remounts : mounts;
}

#define SKIP_WITHOUT_SMALL_DISKS_(readOnly)                                                              \
  if (geteuid() != 0) GTEST_SKIP() << "only root may mount a tmpfs in a private mount namespace";        \
  if (!SmallDisksWork(readOnly))                                                                         \
  GTEST_SKIP() << "this machine does not let the tests mount a tmpfs in a private mount namespace "     \
                  "(unshare -m and mount -t tmpfs" << ((readOnly) ? ", then remount it read-only" : "") \
               << ", as root)"
#define SKIP_WITHOUT_SMALL_DISKS() SKIP_WITHOUT_SMALL_DISKS_(false)
#define SKIP_WITHOUT_READ_ONLY_SMALL_DISKS() SKIP_WITHOUT_SMALL_DISKS_(true)

// ---- Waiting for a process to block ------------------------------------------------

// A system call as /proc/PID/syscall shows the one a process sits in: its
// number, then its arguments in hex, the first a descriptor for the calls
// here.
struct SystemCall {
  long number;
  int descriptor = -1;          // the call is on this descriptor; -1: on any
  bool otherDescriptor = false;  // ... on any descriptor but that one
};

inline bool IsInCall(std::string_view shown, const SystemCall& call) {
  const std::string number = std::to_string(call.number) + " ";
  if (!shown.starts_with(number)) return false;
  if (call.descriptor < 0) return true;
  std::ostringstream first;
  first << "0x" << std::hex << call.descriptor << ' ';
  return shown.substr(number.size()).starts_with(first.str()) != call.otherDescriptor;
}

// Waits until the process sits blocked in the call: the same call, with the
// same arguments, seen twice some time apart. `meanwhile`, when given, runs
// between the looks (to read what the process writes, say); false from it
// ends the wait. False when the call is not seen within `limit`.
inline bool WaitUntilBlockedIn(pid_t pid, const SystemCall& call, const std::function<bool()>& meanwhile = {},
                               std::chrono::seconds limit = std::chrono::seconds(10)) {
  const std::string syscall = "/proc/" + std::to_string(pid) + "/syscall";
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (meanwhile && !meanwhile()) return false;
    const std::string first = ReadFileBytes(syscall);
    if (IsInCall(first, call)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (ReadFileBytes(syscall) == first) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}
