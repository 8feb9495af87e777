// The Debian package, built from the source tree as a release would build it:
// a Release build without the tests and `cpack -G DEB`. Its file name and
// fields, what it holds, the three programs unpacked from it on the sample
// log, and lintian's verdict when lintian is at hand.
//
// Each test runs in a process of its own, so the build lives in a directory of
// the test build (package-test/) that the processes take turns on: the first
// builds it, the others find it built and only pack it again.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/main_job.h"
#include "tests/program_runner.h"
#include "tests/viewer_runner.h"

namespace {

namespace fs = std::filesystem;

const std::string PackageName = "korvel";
const std::string Summary = "caller-log tools for the operator of a dial-up bulletin board";

// The one line a command prints, without its line end.
std::string LineOf(const ScratchDirectory& scratch, const std::vector<std::string>& command) {
  std::string line = RunInScratch(scratch, command).output;
  if (line.ends_with('\n')) line.pop_back();
  return line;
}

// The Debian name of the machine's architecture (amd64, arm64, ...).
std::string Architecture(const ScratchDirectory& scratch) {
  return LineOf(scratch, {"/usr/bin/dpkg", "--print-architecture"});
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

class Package : public ::testing::Test {
 protected:
  // Builds and packs the tree under the lock of the build directory, and keeps
  // a copy of the package for this process.
  static void SetUpTestSuite() {
    scratch_ = std::make_unique<ScratchDirectory>();
    const fs::path build = TestBuildDirectory() / "package-test";
    const std::string lock = TestBuildDirectory() / "package-test.lock";
    const int lockHandle = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(lockHandle, 0) << lock;
    ASSERT_EQ(flock(lockHandle, LOCK_EX), 0);
    const std::string jobs = LineOf(*scratch_, {"/usr/bin/env", "nproc"});
    const std::vector<std::vector<std::string>> steps = {
        {"/usr/bin/env", "cmake", "-S", SourceDirectory, "-B", build, "-DCMAKE_BUILD_TYPE=Release",
         "-DBUILD_TESTING=OFF"},
        {"/usr/bin/env", "cmake", "--build", build, "-j", jobs},
        {"/usr/bin/env", "-C", build, "cpack", "-G", "DEB"},
    };
    for (const auto& step : steps) {
      const ViewerResult result = RunInScratch(*scratch_, step, "/dev/null", StandardOutput::Captured, BuildTimeLimit);
      if (result.status != 0) {
        ADD_FAILURE() << step[1] << " " << step[2] << " failed:\n" << result.output << result.errors;
        break;
      }
    }
    file_ = PackageName + "_" + KORVEL_VERSION + "_" + Architecture(*scratch_) + ".deb";
    std::error_code copyError;
    fs::copy_file(build / file_, scratch_->PathOf(file_), copyError);
    close(lockHandle);
    ASSERT_FALSE(copyError) << "no package " << (build / file_) << ": " << copyError.message();
  }
  static void TearDownTestSuite() { scratch_.reset(); }

  void SetUp() override {
    if (!fs::exists(scratch_->PathOf(file_))) FAIL() << "the package was not built";
  }

  static std::string PackagePath() { return scratch_->PathOf(file_); }
  static const ScratchDirectory& Scratch() { return *scratch_; }

  // The package unpacked into a fresh root.
  static fs::path Unpack(const ScratchDirectory& into) {
    const fs::path root = fs::path(into.path()) / "root";
    const ViewerResult unpacked = RunInScratch(into, {"/usr/bin/dpkg", "-x", PackagePath(), root});
    EXPECT_EQ(unpacked.status, 0) << unpacked.errors;
    return root;
  }

 private:
  static inline std::unique_ptr<ScratchDirectory> scratch_;
  static inline std::string file_;  // the package's file name, as Debian names it
};

TEST_F(Package, FieldsNameTheProjectAndItsVersion) {
  const struct {
    const char* field;
    std::string value;
  } fields[] = {
      {"Package", PackageName},
      {"Version", KORVEL_VERSION},
      {"Architecture", Architecture(Scratch())},
      {"Section", "utils"},
      {"Priority", "optional"},
      {"Maintainer", "The korvel developers <developers@korvel.example.org>"},
  };
  for (const auto& [field, value] : fields) {
    SCOPED_TRACE(field);
    const ViewerResult shown = RunInScratch(Scratch(), {"/usr/bin/dpkg-deb", "--field", PackagePath(), field});
    EXPECT_EQ(shown.status, 0) << shown.errors;
    EXPECT_EQ(shown.output, value + "\n");
  }
  // The summary, then a longer description in lines of at most 80 columns.
  const std::vector<std::string> description =
      Lines(RunInScratch(Scratch(), {"/usr/bin/dpkg-deb", "--field", PackagePath(), "Description"}).output);
  ASSERT_GE(description.size(), 3u);
  EXPECT_EQ(description[0], Summary);
  for (std::size_t i = 1; i < description.size(); ++i) {
    EXPECT_TRUE(description[i].starts_with(" ") && description[i].size() <= 81) << description[i];
  }
}

TEST_F(Package, HoldsTheProgramsManPagesAndDocuments) {
  const ViewerResult listing = RunInScratch(Scratch(), {"/usr/bin/dpkg-deb", "--contents", PackagePath()});
  ASSERT_EQ(listing.status, 0) << listing.errors;
  // Each line: mode, owner/group, size, date, time, path.
  std::vector<std::pair<std::string, std::string>> entries;  // path, mode and owner
  for (const std::string& line : Lines(listing.output)) {
    std::istringstream fields(line);
    std::string mode, owner, size, date, time, path;
    fields >> mode >> owner >> size >> date >> time >> path;
    entries.emplace_back(path, mode + " " + owner);
  }
  const auto modeOf = [&entries](const std::string& path) -> std::string {
    const auto found = std::find_if(entries.begin(), entries.end(), [&path](const auto& e) { return e.first == path; });
    return found == entries.end() ? "missing" : found->second;
  };
  for (const std::string program : {"korvelrv", "korvelta", "korvelview"}) {
    SCOPED_TRACE(program);
    EXPECT_EQ(modeOf("./usr/bin/" + program), "-rwxr-xr-x root/root");
    EXPECT_EQ(modeOf("./usr/share/man/man1/" + program + ".1.gz"), "-rw-r--r-- root/root");
  }
  for (const std::string document :
       {"README.md", "CHANGELOG.md", "CALLERS.LOG", "copyright", "changelog.gz", "doc/korvelview.png",
        "doc/korvelview-150-liberation.png", "doc/design.md",
        "doc/differences.md", "examples/korvel-bulletin.service", "examples/korvel-bulletin.timer"}) {
    EXPECT_EQ(modeOf("./usr/share/doc/korvel/" + document), "-rw-r--r-- root/root") << document;
  }
  // Debian wants every man page compressed.
  for (const auto& [path, mode] : entries) {
    if (path.starts_with("./usr/share/man/") && !path.ends_with("/")) {
      EXPECT_TRUE(path.ends_with(".gz")) << path;
    }
  }
}

TEST_F(Package, UnpackedFilesAreTheSourcesOwn) {
  const ScratchDirectory scratch;
  const fs::path root = Unpack(scratch);
  const fs::path documents = root / "usr/share/doc/korvel";
  EXPECT_EQ(ReadFileBytes(documents / "README.md"), SourceFile("README.md"));
  EXPECT_EQ(ReadFileBytes(documents / "CALLERS.LOG"), SourceFile("examples/CALLERS.LOG"));
  EXPECT_EQ(ReadFileBytes(documents / "copyright"), SourceFile("LICENSE"));
  for (const std::string document : {"doc/korvelview.png", "doc/korvelview-150-liberation.png", "doc/differences.md"}) {
    EXPECT_TRUE(ReadFileBytes(documents / document) == SourceFile(document)) << document;
  }
  // The example service runs the programs where the package puts them.
  EXPECT_EQ(ReadFileBytes(documents / "examples/korvel-bulletin.service"),
            std::regex_replace(SourceFile("doc/korvel-bulletin.service.in"), std::regex("@KORVEL_BINDIR@"), "/usr/bin"));
  for (const std::string page : {"korvelrv.1", "korvelta.1"}) {
    SCOPED_TRACE(page);
    const ViewerResult unzipped =
        RunInScratch(scratch, {"/usr/bin/env", "gzip", "-dc", root / "usr/share/man/man1" / (page + ".gz")});
    EXPECT_EQ(unzipped.status, 0) << unzipped.errors;
    EXPECT_EQ(unzipped.output, SourceFile("doc/" + page));
  }
  // The Debian changelog names the release.
  const ViewerResult changelog =
      RunInScratch(scratch, {"/usr/bin/env", "gzip", "-dc", documents / "changelog.gz"});
  EXPECT_TRUE(changelog.output.starts_with(PackageName + " (" + KORVEL_VERSION + ") ")) << changelog.output;
}

TEST_F(Package, UnpackedProgramsWriteTheBulletinReadmeShows) {
  const ScratchDirectory scratch;
  const fs::path root = Unpack(scratch);
  const std::string bulletin = RunMainJob(root / "usr/bin", root / "usr/share/doc/korvel", scratch);
  EXPECT_EQ(bulletin, ReadmeBulletin());

  const ViewerResult page =
      RunInScratch(scratch, {root / "usr/bin/korvelview", "--html", scratch.PathOf("BULLETIN.TXT")});
  EXPECT_EQ(page.status, 0) << page.errors;
  for (const std::string shown : {"Last 10 Users", "ALICE ANNE BROWN", "06-13-94 20:15  20:22"}) {
    EXPECT_NE(page.output.find(shown), std::string::npos) << shown << " not in:\n" << page.output;
  }
}

TEST_F(Package, LintianFindsNoError) {
  if (!OnPath("lintian")) GTEST_SKIP() << "lintian is not installed (apt-get install lintian)";
  // lintian leaves a file of its own in its temporary directory: the scratch directory's.
  const ViewerResult verdict = RunInScratch(Scratch(),
                                            {"/usr/bin/env", "TMPDIR=" + Scratch().path(), "lintian", "--fail-on",
                                             "error", PackagePath()},
                                            "/dev/null", StandardOutput::Captured, BuildTimeLimit);
  EXPECT_EQ(verdict.status, 0) << verdict.output << verdict.errors;
  for (const std::string& line : Lines(verdict.output)) EXPECT_FALSE(line.starts_with("E: ")) << line;
}

}  // namespace
