// korvelview: shows a last-callers bulletin the way the board shows it to its
// callers, in a terminal with colours or as a standalone web page.
//
//   korvelview [--board NAME] [--color=WHEN] [--html] [FILE]
//
// Reads FILE, or standard input when there is none or it is -, a block at a
// time, and writes as it reads. Colours go to the terminal output by the
// convention of ls and grep: by default only when standard output is a
// terminal and NO_COLOR is not set (or empty). Exit status: 0 done, 1 an
// input that cannot be read or an output that cannot be written, 2 a bad
// command line; interrupted while writing colours, it resets them and ends
// by the signal.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "shared/version.h"
#include "viewer/board_name.h"
#include "viewer/bulletin_tokens.h"
#include "viewer/byte_streams.h"
#include "viewer/interruption.h"
#include "viewer/renderers.h"

namespace {

constexpr int Done = 0;
constexpr int Failed = 1;
constexpr int BadCommandLine = 2;

constexpr std::string_view UsageText =
    "Usage: korvelview [--board NAME] [--color=WHEN] [--html] [FILE]\n"
    "Shows a last-callers bulletin with its colours in the terminal, or writes it\n"
    "as a standalone web page. With no FILE, or when FILE is -, reads standard input.\n"
    "\n"
    "  --board NAME    show NAME for @BOARDNAME@, and as the page's title\n"
    "  --color=WHEN    colours in the terminal output: auto (the default: only when\n"
    "                  standard output is a terminal and NO_COLOR is not set),\n"
    "                  always, or never\n"
    "  --html          write an HTML page instead of terminal output\n"
    "  --help          show this help and exit\n"
    "  --version       show the version and exit\n";

// The page's title when no board name is given.
constexpr std::string_view UntitledPage = "Bulletin";

enum class ColourChoice { Auto, Always, Never };

struct Options {
  std::optional<std::string> boardName;  // as given; CleanBoardName makes it fit to show
  ColourChoice colours = ColourChoice::Auto;
  bool html = false;
  bool help = false;
  bool version = false;
  std::optional<std::string> file;  // none: standard input
};

std::optional<ColourChoice> ColourChoiceOf(std::string_view word) {
  if (word == "auto") return ColourChoice::Auto;
  if (word == "always") return ColourChoice::Always;
  if (word == "never") return ColourChoice::Never;
  return std::nullopt;
}

// Reads the command line into `options`; on a mistake returns what is wrong.
std::optional<std::string> ParseCommandLine(int argc, char** argv, Options& options) {
  constexpr std::string_view BoardEquals = "--board=";
  constexpr std::string_view ColourEquals = "--color=";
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
    } else if (argument == "--color" || argument.starts_with(ColourEquals)) {
      const std::optional<ColourChoice> choice = ColourChoiceOf(argument.substr(argument.find('=') + 1));
      if (!choice) return "option '--color' takes =auto, =always or =never";
      options.colours = *choice;
    } else {
      return "unknown option '" + std::string(argument) + "'";
    }
  }
  return std::nullopt;
}

// Whether the terminal output has colours: NO_COLOR counts only when set
// and not empty, and never against --color=always.
bool ShowsColours(const Options& options) {
  if (options.html || options.colours == ColourChoice::Never) return false;
  if (options.colours == ColourChoice::Always) return true;
  const char* noColour = std::getenv("NO_COLOR");
  return isatty(STDOUT_FILENO) == 1 && (noColour == nullptr || *noColour == '\0');
}

// Decodes the input, up to its end or a byte 26, into the renderer.
void Render(ByteInput& input, const std::optional<std::string>& boardName, BulletinSink& renderer) {
  std::optional<std::string_view> shownName;
  if (boardName) shownName = *boardName;
  TokenDecoder decoder(shownName, renderer);
  for (std::string_view block = input.Next(); !block.empty(); block = input.Next()) {
    if (!decoder.Feed(block)) break;
  }
  decoder.Finish();
}

void ShowBulletin(const Options& options, bool colours, OutputBuffer& out) {
  // Opened before anything is written, so that a missing file leaves no output.
  ByteInput input(options.file);
  std::optional<std::string> boardName;
  if (options.boardName) boardName = CleanBoardName(*options.boardName);
  if (options.html) {
    PageRenderer page(out, boardName ? std::string_view(*boardName) : UntitledPage);
    Render(input, boardName, page);
  } else if (colours) {
    TerminalRenderer terminal(out);
    Render(input, boardName, terminal);
  } else {
    PlainTextRenderer text(out);
    Render(input, boardName, text);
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
  const bool colours = !options.help && !options.version && ShowsColours(options);
  // Only colours leave a terminal in a state to be put right.
  if (colours) CatchInterruptions();
  try {
    if (options.help) {
      out.Write(UsageText);
    } else if (options.version) {
      out.Write("korvelview ");
      out.Write(ProjectVersion);
      out.Write("\n");
    } else {
      ShowBulletin(options, colours, out);
    }
    out.Flush();
  } catch (const Interrupted& interruption) {
    out.WriteAfterInterruption(TerminalRenderer::ColourReset);
    EndBySignal(interruption.signal);
  } catch (const std::system_error& error) {
    std::fprintf(stderr, "korvelview: %s\n", error.what());
    return Failed;
  }
  // A signal that came after the last write: the output is whole and reset.
  if (const int signal = InterruptingSignal()) EndBySignal(signal);
  return Done;
}
