// An exFAT file system for a test: an image file in the test's own directory,
// formatted by mkfs.exfat (Debian's exfatprogs), attached to a free loop
// device (losetup -f --show) and mounted through FUSE (mount.exfat-fuse, from
// exfat-fuse) on a directory beside it. exFAT has no unnamed files
// (O_TMPFILE), no hard links, no owners or permission bits, and finds names
// without regard to case.
//
// The kernel keeps no memory of names (entry and attribute timeouts 0): it
// would remember a name in one case after the file system had replaced the
// file under another, and then the test and the runs would see the old file.
//
// The loop device is let go as soon as the file system is mounted
// (losetup -d on a device in use detaches it when its last user closes it),
// so that unmounting alone frees it; the destructor unmounts, on every way out
// of the test. Where the machine cannot do this (not root, no loop devices,
// no FUSE, a tool missing) the image is not ready and says why.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/program_runner.h"

class ExfatImage {
 public:
  ExfatImage(const std::string& directory, std::uintmax_t bytes) {
    if (geteuid() != 0) {
      whyNot_ = "attaching a loop device and mounting need root";
      return;
    }
    if (access("/dev/fuse", R_OK | W_OK) != 0) {
      whyNot_ = "this machine has no FUSE (/dev/fuse)";
      return;
    }
    if (access("/dev/loop-control", R_OK | W_OK) != 0) {
      whyNot_ = "this machine has no loop devices (/dev/loop-control)";
      return;
    }
    const std::string mkfs = Tool("mkfs.exfat");
    const std::string mount = Tool("mount.exfat-fuse");
    const std::string losetup = Tool("losetup");
    if (mkfs.empty() || mount.empty() || losetup.empty()) {
      whyNot_ = "mkfs.exfat, mount.exfat-fuse or losetup is missing (Debian: exfatprogs exfat-fuse mount)";
      return;
    }
    const std::string image = directory + "/exfat.img";
    mountPoint_ = directory + "/EXFAT";
    std::filesystem::create_directory(mountPoint_);
    { std::ofstream{image}; }
    std::filesystem::resize_file(image, bytes);
    if (!Succeeds({mkfs, image})) {
      whyNot_ = "mkfs.exfat refused the image";
      return;
    }
    const ProgramResult attached = RunCommandIn(directory, {losetup, "-f", "--show", image});
    if (attached.status != 0 || attached.output.empty()) {
      whyNot_ = "no loop device is free (losetup -f --show)";
      return;
    }
    loopDevice_ = attached.output.substr(0, attached.output.find('\n'));
    if (!Succeeds({mount, "-o", "entry_timeout=0,negative_timeout=0,attr_timeout=0", loopDevice_, mountPoint_})) {
      whyNot_ = "mount.exfat-fuse could not mount " + loopDevice_;
      Succeeds({losetup, "-d", loopDevice_});
      return;
    }
    mounted_ = true;
    Succeeds({losetup, "-d", loopDevice_});
  }

  ~ExfatImage() {
    if (mounted_ && !Succeeds({"umount", mountPoint_})) Succeeds({"umount", "-l", mountPoint_});
  }
  ExfatImage(const ExfatImage&) = delete;
  ExfatImage& operator=(const ExfatImage&) = delete;

  bool Ready() const { return mounted_; }
  const std::string& WhyNot() const { return whyNot_; }
  const std::string& MountPoint() const { return mountPoint_; }

 private:
  // The path of a system tool, looked for where Debian puts them; empty when missing.
  static std::string Tool(std::string_view name) {
    for (const std::string_view directory : {"/usr/sbin/", "/sbin/", "/usr/bin/", "/bin/"}) {
      const std::string path = std::string(directory) + std::string(name);
      if (access(path.c_str(), X_OK) == 0) return path;
    }
    return {};
  }

  static bool Succeeds(const std::vector<std::string>& command) { return RunCommandIn("/", command).status == 0; }

  std::string mountPoint_;
  std::string loopDevice_;
  std::string whyNot_;
  bool mounted_ = false;
};

#define SKIP_UNLESS_READY(image) \
  if (!(image).Ready()) GTEST_SKIP() << "no exFAT file system for the test: " << (image).WhyNot()
