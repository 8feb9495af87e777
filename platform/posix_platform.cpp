// The platform of the run: the POSIX one, unless a test installed another,
// and the ways the rest of the program reaches it.
#include "platform/posix_platform.h"

#include <cstdlib>

namespace {

posix::PosixPlatform posixPlatform;
Platform* installed = &posixPlatform;

}  // namespace

Platform& System() { return *installed; }
Platform& PosixSystem() { return posixPlatform; }
void InstallPlatform(Platform& platform) { installed = &platform; }
void ExitProcess(int status) {
  System().Exit(status);
  std::abort();  // no platform's Exit comes back
}
void KeepArguments(int argc, char** argv) { posixPlatform.SetArguments(argc, argv); }
