// The layers of the code, as its #include lines show them:
//
//   platform/   the system's door         includes platform/ only
//   shared/     the tool library           includes platform/ and shared/, its units without a circle
//   reverser/   korvelrv's main flow       includes platform/, shared/ and reverser/
//   bulletin/   korvelta's main flow       includes platform/, shared/ and bulletin/
//   viewer/     korvelview                 includes platform/, shared/ and viewer/
//
// A unit of the library is a header and its source file of one name. Every
// include against the layers fails the test, with its file, line and text.
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

const std::filesystem::path SourceRoot = std::filesystem::path(__FILE__).parent_path().parent_path();

struct Include {
  std::string file;     // relative to the source root, "shared/opening.cpp"
  int line;
  std::string text;     // the whole line
  std::string target;   // what it names, "shared/devices.h"
};

std::string FolderOf(const std::string& path) { return path.substr(0, path.find('/')); }

// The unit a file of the library belongs to: "shared/opening" for
// shared/opening.h and shared/opening.cpp.
std::string UnitOf(const std::string& path) { return path.substr(0, path.rfind('.')); }

// The quoted #include lines of every source file in the folders.
std::vector<Include> IncludesOf(const std::vector<std::string>& folders) {
  std::vector<Include> includes;
  for (const std::string& folder : folders) {
    for (const auto& entry : std::filesystem::directory_iterator(SourceRoot / folder)) {
      const std::string extension = entry.path().extension();
      if (extension != ".h" && extension != ".cpp" && extension != ".in") continue;
      const std::string file = folder + "/" + entry.path().filename().string();
      std::ifstream in(entry.path());
      std::string text;
      for (int line = 1; std::getline(in, text); ++line) {
        const std::size_t start = text.find_first_not_of(" \t");
        if (start == std::string::npos || text.compare(start, 8, "#include") != 0) continue;
        const std::size_t open = text.find('"', start);
        if (open == std::string::npos) continue;  // a header of the system
        const std::size_t close = text.find('"', open + 1);
        includes.push_back({file, line, text, text.substr(open + 1, close - open - 1)});
      }
    }
  }
  return includes;
}

// The folders each folder may include from.
const std::map<std::string, std::set<std::string>> Allowed = {
    {"platform", {"platform"}},
    {"shared", {"platform", "shared"}},
    {"reverser", {"platform", "shared", "reverser"}},
    {"bulletin", {"platform", "shared", "bulletin"}},
    {"viewer", {"platform", "shared", "viewer"}},
};

std::string Shown(const Include& include) { return include.file + ":" + std::to_string(include.line) + ": " + include.text; }

// The offending lines of includes against the folders' layers.
std::vector<std::string> IncludesAcrossLayers(const std::vector<Include>& includes) {
  std::vector<std::string> offending;
  for (const Include& include : includes) {
    const std::set<std::string>& allowed = Allowed.at(FolderOf(include.file));
    if (allowed.count(FolderOf(include.target)) == 0) offending.push_back(Shown(include));
  }
  return offending;
}

// The offending lines of includes that close a circle among the units of the
// library, each with the circle it closes.
std::vector<std::string> IncludesInCircles(const std::vector<Include>& includes) {
  std::map<std::string, std::set<std::string>> uses;  // unit -> the units it includes
  for (const Include& include : includes) {
    if (FolderOf(include.file) != "shared" || FolderOf(include.target) != "shared") continue;
    const std::string from = UnitOf(include.file);
    const std::string to = UnitOf(include.target);
    if (from != to) uses[from].insert(to);
  }
  // The way from one unit to another through the includes, or nothing.
  const auto wayFrom = [&uses](const std::string& from, const std::string& to) {
    std::map<std::string, std::string> cameFrom{{from, ""}};
    std::vector<std::string> next{from};
    while (!next.empty()) {
      const std::string unit = next.back();
      next.pop_back();
      if (unit == to) {
        std::string way = to;
        for (std::string at = cameFrom[to]; !at.empty(); at = cameFrom[at]) way = at + " -> " + way;
        return way;
      }
      for (const std::string& used : uses[unit]) {
        if (cameFrom.emplace(used, unit).second) next.push_back(used);
      }
    }
    return std::string();
  };
  std::vector<std::string> offending;
  for (const Include& include : includes) {
    if (FolderOf(include.file) != "shared" || FolderOf(include.target) != "shared") continue;
    const std::string from = UnitOf(include.file);
    const std::string to = UnitOf(include.target);
    if (from == to) continue;
    if (const std::string back = wayFrom(to, from); !back.empty()) {
      offending.push_back(Shown(include) + "  (circle: " + from + " -> " + back + ")");
    }
  }
  return offending;
}

std::string Listed(const std::vector<std::string>& lines) {
  std::string listed;
  for (const std::string& line : lines) listed += "  " + line + "\n";
  return listed;
}

TEST(Layers, NoIncludeAgainstTheLayers) {
  const std::vector<Include> includes = IncludesOf({"platform", "shared", "reverser", "bulletin", "viewer"});
  ASSERT_GT(includes.size(), 50u) << "the sources were not found under " << SourceRoot;
  const std::vector<std::string> offending = IncludesAcrossLayers(includes);
  EXPECT_TRUE(offending.empty()) << "includes against the layers:\n" << Listed(offending);
}

TEST(Layers, NoCircleAmongTheLibrarysUnits) {
  const std::vector<std::string> offending = IncludesInCircles(IncludesOf({"shared"}));
  EXPECT_TRUE(offending.empty()) << "includes in a circle of the library's units:\n" << Listed(offending);
}

// The checks themselves, on includes made up for them.
TEST(Layers, TheChecksCatchWhatTheyAreFor) {
  const std::vector<Include> made = {
      {"platform/platform.h", 3, "#include \"shared/errors.h\"", "shared/errors.h"},
      {"shared/output.cpp", 4, "#include \"reverser/reverse_file.h\"", "reverser/reverse_file.h"},
      {"shared/a.cpp", 5, "#include \"shared/b.h\"", "shared/b.h"},
      {"shared/b.h", 6, "#include \"shared/a.h\"", "shared/a.h"},
      {"shared/c.cpp", 7, "#include \"shared/c.h\"", "shared/c.h"},
  };
  EXPECT_EQ(IncludesAcrossLayers(made),
            (std::vector<std::string>{"platform/platform.h:3: #include \"shared/errors.h\"",
                                      "shared/output.cpp:4: #include \"reverser/reverse_file.h\""}));
  EXPECT_EQ(IncludesInCircles(made),
            (std::vector<std::string>{"shared/a.cpp:5: #include \"shared/b.h\"  (circle: shared/a -> shared/b -> shared/a)",
                                      "shared/b.h:6: #include \"shared/a.h\"  (circle: shared/b -> shared/a -> shared/b)"}));
}

}  // namespace
