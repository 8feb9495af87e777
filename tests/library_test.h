// A fixture for in-process tests of the library: a fresh scratch directory is
// the current directory (of drive C) for the test, and every channel is closed
// at its end, also one whose last write fails, so that none outlives it.
#pragma once

#include <filesystem>

#include <gtest/gtest.h>

#include "tests/program_runner.h"

class LibraryTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  ScratchDirectory dir_;

 private:
  std::filesystem::path home_;
};
