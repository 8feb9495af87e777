// `cmake --install` of the test build into a fresh prefix: what lands where,
// and the installed programs doing the main job on the installed sample log.
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/main_job.h"
#include "tests/program_runner.h"
#include "tests/viewer_runner.h"

namespace {

namespace fs = std::filesystem;

class Install : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    prefix_ = std::make_unique<ScratchDirectory>();
    const ViewerResult installed =
        RunInScratch(*prefix_, {"/usr/bin/env", "cmake", "--install", TestBuildDirectory(), "--prefix", prefix_->path()});
    ASSERT_EQ(installed.status, 0) << installed.output << installed.errors;
  }
  static void TearDownTestSuite() { prefix_.reset(); }

  static fs::path Prefix() { return prefix_->path(); }

 private:
  static inline std::unique_ptr<ScratchDirectory> prefix_;
};

// The mode bits a person would look at: read, write, run.
std::string ModeOf(const fs::path& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return "missing";
  const char* const bits = "rwxrwxrwx";
  std::string mode;
  for (int bit = 0; bit < 9; ++bit) mode += (info.st_mode & (0400 >> bit)) ? bits[bit] : '-';
  return mode;
}

TEST_F(Install, PutsEachFileInItsPlace) {
  const struct {
    std::string installed;  // under the prefix
    std::string source;     // the file it is a copy of; a program is run instead (its RPATH may change)
    std::string mode;
  } files[] = {
      {"bin/korvelrv", "", "rwxr-xr-x"},
      {"bin/korvelta", "", "rwxr-xr-x"},
      {"bin/korvelview", "", "rwxr-xr-x"},
      {"share/man/man1/korvelrv.1", SourceDirectory / "doc/korvelrv.1", "rw-r--r--"},
      {"share/man/man1/korvelta.1", SourceDirectory / "doc/korvelta.1", "rw-r--r--"},
      {"share/man/man1/korvelview.1", SourceDirectory / "doc/korvelview.1", "rw-r--r--"},
      {"share/doc/korvel/README.md", SourceDirectory / "README.md", "rw-r--r--"},
      {"share/doc/korvel/LICENSE", SourceDirectory / "LICENSE", "rw-r--r--"},
      {"share/doc/korvel/CHANGELOG.md", SourceDirectory / "CHANGELOG.md", "rw-r--r--"},
      {"share/doc/korvel/CALLERS.LOG", SourceDirectory / "examples/CALLERS.LOG", "rw-r--r--"},
  };
  for (const auto& file : files) {
    SCOPED_TRACE(file.installed);
    EXPECT_EQ(ModeOf(Prefix() / file.installed), file.mode);
    if (file.source.empty()) continue;
    EXPECT_TRUE(ReadFileBytes(Prefix() / file.installed) == ReadFileBytes(file.source)) << "differs from " << file.source;
  }
}

TEST_F(Install, InstalledProgramsWriteTheBulletinReadmeShows) {
  const ScratchDirectory scratch;
  const std::string bulletin = RunMainJob(Prefix() / "bin", Prefix() / "share/doc/korvel", scratch);
  EXPECT_EQ(bulletin, ReadmeBulletin());
}

TEST_F(Install, InstalledProgramsTellTheProjectsVersion) {
  const ScratchDirectory scratch;
  for (const std::string program : {"korvelrv", "korvelta"}) {
    SCOPED_TRACE(program);
    const ViewerResult version = RunInScratch(scratch, {Prefix() / "bin" / program, "--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.output, program + " " + KORVEL_VERSION + "\r\n");
  }
}

}  // namespace
