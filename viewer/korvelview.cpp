// korvelview: shows a last-callers bulletin the way the board shows it to its
// callers, in a terminal with colours or as a standalone web page.
//
//   korvelview [--board NAME] [--html] [FILE]
//
// Reads FILE, or standard input when there is none or it is -, a block at a
// time, and writes as it reads. Exit status: 0 done, 1 an input that cannot
// be read or an output that cannot be written, 2 a bad command line.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "shared/version.h"
#include "viewer/bulletin_tokens.h"
#include "viewer/byte_streams.h"
#include "viewer/renderers.h"

namespace {

constexpr int Done = 0;
constexpr int Failed = 1;
constexpr int BadCommandLine = 2;

constexpr std::string_view UsageText =
    "Usage: korvelview [--board NAME] [--html] [FILE]\n"
    "Shows a last-callers bulletin with its colours in the terminal, or writes it\n"
    "as a standalone web page. With no FILE, or when FILE is -, reads standard input.\n"
    "\n"
    "  --board NAME  show NAME for @BOARDNAME@, and as the page's title\n"
    "  --html        write an HTML page instead of terminal output\n"
    "  --help        show this help and exit\n"
    "  --version     show the version and exit\n";

// The page's title when no board name is given.
constexpr std::string_view UntitledPage = "Bulletin";

struct Options {
  std::optional<std::string> boardName;
  bool html = false;
  bool help = false;
  bool version = false;
  std::optional<std::string> file;  // none: standard input
};

// Reads the command line into `options`; on a mistake returns what is wrong.
std::optional<std::string> ParseCommandLine(int argc, char** argv, Options& options) {
  constexpr std::string_view BoardEquals = "--board=";
  bool optionsEnded = false;
  for (int index = 1; index < argc; ++index) {
    const std::string_view argument = argv[index];
    if (optionsEnded || argument == "-" || !argument.starts_with("-")) {
      if (options.file) return "more than one FILE";
      options.file = argument;
    } else if (argument == "--") {
      optionsEnded = true;
    } else if (argument == "--html") {
      options.html = true;
    } else if (argument == "--help") {
      options.help = true;
    } else if (argument == "--version") {
      options.version = true;
    } else if (argument == "--board") {
      if (index + 1 == argc) return "option '--board' needs a NAME";
      options.boardName = argv[++index];
    } else if (argument.starts_with(BoardEquals)) {
      options.boardName = argument.substr(BoardEquals.size());
    } else {
      return "unknown option '" + std::string(argument) + "'";
    }
  }
  return std::nullopt;
}

// Decodes the whole input into the renderer.
void Render(ByteInput& input, const Options& options, BulletinSink& renderer) {
  std::optional<std::string_view> boardName;
  if (options.boardName) boardName = *options.boardName;
  TokenDecoder decoder(boardName, renderer);
  for (std::string_view block = input.Next(); !block.empty(); block = input.Next()) decoder.Feed(block);
  decoder.Finish();
}

void ShowBulletin(const Options& options, OutputBuffer& out) {
  // Opened before anything is written, so that a missing file leaves no output.
  ByteInput input(options.file);
  if (options.html) {
    PageRenderer page(out, options.boardName ? std::string_view(*options.boardName) : UntitledPage);
    Render(input, options, page);
  } else {
    TerminalRenderer terminal(out);
    Render(input, options, terminal);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // A reader that goes away then fails the next write, which is reported
  // like any other write error instead of ending the program unseen.
  signal(SIGPIPE, SIG_IGN);

  Options options;
  if (const std::optional<std::string> mistake = ParseCommandLine(argc, argv, options)) {
    std::fprintf(stderr, "korvelview: %s\n%.*s", mistake->c_str(), static_cast<int>(UsageText.size()),
                 UsageText.data());
    return BadCommandLine;
  }
  OutputBuffer out(STDOUT_FILENO, "standard output");
  try {
    if (options.help) {
      out.Write(UsageText);
    } else if (options.version) {
      out.Write("korvelview ");
      out.Write(ProjectVersion);
      out.Write("\n");
    } else {
      ShowBulletin(options, out);
    }
    out.Flush();
  } catch (const std::system_error& error) {
    std::fprintf(stderr, "korvelview: %s\n", error.what());
    return Failed;
  }
  return Done;
}
