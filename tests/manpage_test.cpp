// The man pages in doc/: each renders without a warning, names the project's
// version, and the pages of the two tools have every section, list every
// error with the message the programs print, and show the programs' own usage
// text.
#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/library.h"
#include "tests/main_job.h"
#include "tests/program_runner.h"
#include "tests/viewer_runner.h"

namespace {

namespace fs = std::filesystem;

const std::vector<std::string> ToolPages = {"korvelrv.1", "korvelta.1"};

std::vector<std::string> AllPages() {
  std::vector<std::string> pages;
  for (const auto& entry : fs::directory_iterator(SourceDirectory / "doc")) {
    if (entry.path().extension() == ".1") pages.push_back(entry.path().filename());
  }
  std::sort(pages.begin(), pages.end());
  return pages;
}

fs::path PagePath(const std::string& page) { return SourceDirectory / "doc" / page; }

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

// The words of a request line such as `.TH KORVELRV 1 2026-12-24 "korvel 1.0.0"`,
// a quoted word taken whole.
std::vector<std::string> RequestWords(const std::string& line) {
  std::vector<std::string> words;
  std::size_t at = line.find(' ');
  while (at != std::string::npos && at < line.size()) {
    at = line.find_first_not_of(' ', at);
    if (at == std::string::npos) break;
    const bool quoted = line[at] == '"';
    const std::size_t end = quoted ? line.find('"', at + 1) : line.find(' ', at);
    words.push_back(line.substr(at + quoted, (end == std::string::npos ? line.size() : end) - at - quoted));
    at = end == std::string::npos ? end : end + quoted;
  }
  return words;
}

std::vector<std::string> SectionHeadings(const std::string& page) {
  std::vector<std::string> headings;
  for (const std::string& line : Lines(ReadFileBytes(PagePath(page)))) {
    if (!line.starts_with(".SH ")) continue;
    std::string heading;
    for (const std::string& word : RequestWords(line)) heading += (heading.empty() ? "" : " ") + word;
    headings.push_back(heading);
  }
  return headings;
}

// The page as a person reads it in an 80-column terminal, without bold,
// underline or hyphenation, its blanks and line breaks each made one blank.
std::string RenderedFlat(const ScratchDirectory& scratch, const std::string& page) {
  const ViewerResult text = RunInScratch(
      scratch, {"/usr/bin/env", "groff", "-man", "-rHY=0", "-Tascii", "-P-c", "-P-b", "-P-u", PagePath(page)});
  EXPECT_EQ(text.status, 0) << text.errors;
  return std::regex_replace(text.output, std::regex("\\s+"), " ");
}

// What the rendered page holds between one section heading and the next.
std::string RenderedSection(const std::string& flat, const std::string& heading, const std::string& next) {
  const std::size_t start = flat.find(" " + heading + " ");
  const std::size_t end = flat.find(" " + next + " ", start == std::string::npos ? 0 : start);
  if (start == std::string::npos || end == std::string::npos) return "no section " + heading + " before " + next;
  return flat.substr(start, end - start + 1);
}

TEST(ManPages, DocHoldsThePagesOfTheTools) {
  const std::vector<std::string> pages = AllPages();
  for (const std::string& page : ToolPages) {
    EXPECT_NE(std::find(pages.begin(), pages.end(), page), pages.end()) << page;
  }
}

TEST(ManPages, RenderWithoutAWarning) {
  const ScratchDirectory scratch;
  const bool haveMandoc = OnPath("mandoc");
  for (const std::string& page : AllPages()) {
    SCOPED_TRACE(page);
    const ViewerResult groff = RunInScratch(scratch, {"/usr/bin/env", "groff", "-man", "-ww", "-z", PagePath(page)});
    EXPECT_EQ(groff.status, 0);
    EXPECT_EQ(groff.errors, "");
    if (!haveMandoc) continue;
    const ViewerResult mandoc = RunInScratch(scratch, {"/usr/bin/env", "mandoc", "-T", "lint", "-W", "warning", PagePath(page)});
    EXPECT_EQ(mandoc.status, 0);
    EXPECT_EQ(mandoc.output + mandoc.errors, "");
  }
}

// The fourth word of the title line is "korvel VERSION" on every page.
TEST(ManPages, TitleLineShowsTheProjectsVersion) {
  for (const std::string& page : AllPages()) {
    SCOPED_TRACE(page);
    const std::vector<std::string> lines = Lines(ReadFileBytes(PagePath(page)));
    const auto title = std::find_if(lines.begin(), lines.end(), [](const auto& line) { return line.starts_with(".TH "); });
    ASSERT_NE(title, lines.end());
    const std::vector<std::string> words = RequestWords(*title);
    ASSERT_GE(words.size(), 4u) << *title;
    EXPECT_EQ(words[3], std::string("korvel ") + KORVEL_VERSION) << *title;
  }
}

TEST(ManPages, EveryPageHasNameSynopsisAndDescription) {
  for (const std::string& page : AllPages()) {
    SCOPED_TRACE(page);
    const std::vector<std::string> headings = SectionHeadings(page);
    ASSERT_GE(headings.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(headings.begin(), headings.begin() + 3),
              (std::vector<std::string>{"NAME", "SYNOPSIS", "DESCRIPTION"}));
  }
}

TEST(ManPages, ToolPagesHaveEverySectionInOrder) {
  for (const std::string& page : ToolPages) {
    SCOPED_TRACE(page);
    EXPECT_EQ(SectionHeadings(page), (std::vector<std::string>{"NAME", "SYNOPSIS", "DESCRIPTION", "ARGUMENTS",
                                                                "EXIT STATUS", "FILES AND NAMES", "EXAMPLES",
                                                                "SEE ALSO"}));
  }
}

// Every error either tool can end with, as the code and the message the
// library prints for it, and the form of the report.
TEST(ManPages, ToolPagesListEveryErrorWithItsMessage) {
  constexpr int Codes[] = {5,  6,  7,  13, 14, 24, 25, 27, 52, 53, 54, 55,
                           57, 61, 62, 63, 64, 67, 68, 70, 71, 72, 75, 76};
  const ScratchDirectory scratch;
  for (const auto& [page, module] : {std::pair{"korvelrv.1", "KORVELRV"}, std::pair{"korvelta.1", "KORVELTA"}}) {
    SCOPED_TRACE(page);
    const std::string statuses = RenderedSection(RenderedFlat(scratch, page), "EXIT STATUS", "FILES AND NAMES");
    for (const std::string status : {" 0 A normal end", "start the system cannot support", " 2 The usage text",
                                    " 255 A fault below the tools"}) {
      EXPECT_NE(statuses.find(status), std::string::npos) << status;
    }
    for (const int code : Codes) {
      const std::string entry = " " + std::to_string(code) + " " + std::string(ErrorMessage(static_cast<std::int16_t>(code))) + " -- ";
      EXPECT_NE(statuses.find(entry), std::string::npos) << "no entry \"" << entry << "\"";
    }
    EXPECT_NE(statuses.find(std::string("in module ") + module + " at address"), std::string::npos);
    EXPECT_NE(statuses.find("Hit any key to return to system"), std::string::npos);
  }
}

// Each line the program prints for --help, and its --version line, stand in
// its page as they are printed.
TEST(ManPages, ToolPagesShowTheProgramsUsageAndVersion) {
  const ScratchDirectory scratch;
  for (const std::string program : {"korvelrv", "korvelta"}) {
    SCOPED_TRACE(program);
    const std::string rendered = RenderedFlat(scratch, program + ".1");
    const ViewerResult help = RunInScratch(scratch, {ProgramPath(program), "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.errors, "");
    EXPECT_EQ(Lines(help.output).size(), 5u) << help.output;
    for (std::string line : Lines(help.output)) {
      line = std::regex_replace(line, std::regex("\\s+"), " ");
      if (line == " ") continue;
      EXPECT_NE(rendered.find(" " + line), std::string::npos) << "usage line \"" << line << "\"";
    }
    const ViewerResult version = RunInScratch(scratch, {ProgramPath(program), "--version"});
    EXPECT_EQ(version.output, program + " " + KORVEL_VERSION + "\n");
    EXPECT_EQ(version.errors, "");
    EXPECT_NE(rendered.find(" " + program + " " + KORVEL_VERSION + " "), std::string::npos);
  }
}

// README shows the synopsis of each tool as its page does, and README, the
// pages and the example service put the board in one directory.
TEST(ManPages, ReadmeAgreesWithThePagesOnSynopsesAndTheBoardsDirectory) {
  const ScratchDirectory scratch;
  const std::string readme = SourceFile("README.md");
  for (const std::string program : {"korvelrv", "korvelta"}) {
    SCOPED_TRACE(program);
    // In README the synopsis is the indented line under the program's heading.
    const std::string heading = "## " + program + "\n\n    ";
    const std::size_t start = readme.find(heading);
    ASSERT_NE(start, std::string::npos) << "no synopsis in README";
    const std::size_t from = start + heading.size();
    const std::string synopsis = std::regex_replace(readme.substr(from, readme.find('\n', from) - from), std::regex("\\s+"), " ");
    const std::string section = RenderedSection(RenderedFlat(scratch, program + ".1"), "SYNOPSIS", "DESCRIPTION");
    EXPECT_NE(section.find(" " + synopsis + " "), std::string::npos) << "README: " << synopsis << "\npage:" << section;
  }
  static const std::regex boardDirectory("/srv/([A-Za-z0-9_-]+)");
  std::map<std::string, std::string> directories;  // each directory named, and the first file naming it
  for (const std::string file :
       {"README.md", "doc/korvelrv.1", "doc/korvelta.1", "doc/korvelview.1", "doc/korvel-bulletin.service.in"}) {
    const std::string text = SourceFile(file);
    for (auto found = std::sregex_iterator(text.begin(), text.end(), boardDirectory); found != std::sregex_iterator();
         ++found) {
      directories.emplace((*found)[0].str(), file);
    }
  }
  EXPECT_EQ(directories.size(), 1u) << ::testing::PrintToString(directories);
}

TEST(ManPages, ToolPagesReferToEachOtherAndTheStandardTools) {
  for (const std::string& page : ToolPages) {
    SCOPED_TRACE(page);
    const std::string source = ReadFileBytes(PagePath(page));
    const std::string seeAlso = source.substr(source.find(".SH SEE ALSO"));
    for (const std::string other : {"korvelrv", "korvelta", "korvelview", "tac", "tail"}) {
      if (page == other + ".1") continue;
      EXPECT_NE(seeAlso.find(".BR " + other + " (1)"), std::string::npos) << other;
    }
  }
}

}  // namespace
