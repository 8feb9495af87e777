// Spool files: a file without a name in the temporary directory ($TMPDIR,
// else /tmp), or one whose hidden name goes as soon as it is made where the
// file system has no unnamed files.
#include "platform/posix_platform.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace posix {

OpenAnswer PosixPlatform::CreateSpoolFile() {
  const std::string directory = SpoolDirectory();
  const Handle handle = open(directory.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
  if (handle >= 0) return {handle, Refusal::None};
  if (!LacksUnnamedFiles(errno)) return {-1, RefusalOf(errno)};
  // A hidden name that goes as soon as it is made.
  for (int attempt = 0; attempt < 100; ++attempt) {
    char path[PATH_MAX];
    MakeHiddenName(directory + "/spool", path);
    const Handle named = open(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0600);
    if (named >= 0) {
      unlink(path);
      return {named, Refusal::None};
    }
    if (errno != EEXIST && errno != EINTR) return {-1, RefusalOf(errno)};
  }
  return {-1, RefusalOf(EEXIST)};
}

std::string PosixPlatform::SpoolDirectory() {
  const char* directory = std::getenv("TMPDIR");
  return directory != nullptr && directory[0] != '\0' ? directory : "/tmp";
}

}  // namespace posix
