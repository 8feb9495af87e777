#include "tests/library_test.h"

#include "tests/library.h"

void LibraryTest::SetUp() {
  home_ = std::filesystem::current_path();
  std::filesystem::current_path(dir_.path());
}

void LibraryTest::TearDown() {
  // A failed close gives its channel up, so the closing comes to an end.
  for (int attempt = 0; attempt <= MaxChannelNumber; ++attempt) {
    try {
      CloseAllChannels();
      break;
    } catch (const RunTimeError&) {
    }
  }
  std::filesystem::current_path(home_);
}
