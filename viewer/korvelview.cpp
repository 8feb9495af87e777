// korvelview: shows a last-callers bulletin the way the board shows it to its
// callers, in a terminal with colours or as a standalone web page.
//
//   korvelview [--board NAME] [--color=WHEN] [--html] [FILE]
//
// Reads FILE, or standard input when there is none or it is -, a block at a
// time, and writes as it reads. Colours go to the terminal output by the
// convention of ls and grep: by default only when standard output is a
// terminal and NO_COLOR is unset or empty. Exit status: 0 done, 1 an
// input that cannot be read or an output that cannot be written, 2 a bad
// command line; interrupted while writing colours, it resets them and ends
// by the signal; a reader of standard output that goes away ends it by
// SIGPIPE.
#include <unistd.h>

#include <algorithm>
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

constexpr std::string_view Description =
    "Shows a last-callers bulletin with its colours in the terminal, or writes it\n"
    "as a standalone web page. With no FILE, or when FILE is -, reads standard input.\n";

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

enum class OptionName { Board, Colour, Html, Help, Version };

// An option as the command line and the help know it.
struct OptionSpec {
  OptionName name;
  std::string_view longName;   // --board
  std::string_view shortName;  // -h; empty when there is none
  std::string_view value;      // the word of its value, NAME; empty when it takes none
  bool valueAfterEquals;       // only as --color=WHEN; else as --board NAME or --board=NAME
  bool inUsageLine;
  std::string_view help;       // lines after the option's column, each ended by LF
};

// The options: the parser and the help are both made from this table.
constexpr OptionSpec OptionTable[] = {
    {OptionName::Board, "--board", "", "NAME", false, true, "show NAME for @BOARDNAME@, and as the page's title\n"},
    {OptionName::Colour, "--color", "", "WHEN", true, true,
     "colours in the terminal output: auto (the default: only when\n"
     "standard output is a terminal and NO_COLOR is unset or\n"
     "empty), always, or never\n"},
    {OptionName::Html, "--html", "", "", false, true, "write an HTML page instead of terminal output\n"},
    {OptionName::Help, "--help", "-h", "", false, false, "show this help and exit\n"},
    {OptionName::Version, "--version", "", "", false, false, "show the version and exit\n"},
};

// Where the help of each option starts.
constexpr std::size_t HelpColumn = 18;

// How an option is written in the usage line and the help: --board NAME, --color=WHEN.
std::string OptionWithValue(const OptionSpec& option) {
  std::string written(option.longName);
  if (!option.value.empty()) {
    written += option.valueAfterEquals ? '=' : ' ';
    written += option.value;
  }
  return written;
}

std::string UsageText() {
  std::string text = "Usage: korvelview";
  for (const OptionSpec& option : OptionTable) {
    if (option.inUsageLine) text += " [" + OptionWithValue(option) + "]";
  }
  text += " [FILE]\n";
  text += Description;
  text += "\n";
  for (const OptionSpec& option : OptionTable) {
    std::string names = "  ";
    if (!option.shortName.empty()) names += std::string(option.shortName) + ", ";
    names += OptionWithValue(option);
    names.resize(std::max(names.size() + 2, HelpColumn), ' ');
    // The first line of the help beside the names, the others under it.
    for (std::string_view lines = option.help; !lines.empty();) {
      const std::size_t end = lines.find('\n') + 1;
      text += names;
      text += lines.substr(0, end);
      names.assign(HelpColumn, ' ');
      lines.remove_prefix(end);
    }
  }
  return text;
}

std::optional<ColourChoice> ColourChoiceOf(std::string_view word) {
  if (word == "auto") return ColourChoice::Auto;
  if (word == "always") return ColourChoice::Always;
  if (word == "never") return ColourChoice::Never;
  return std::nullopt;
}

// The option that `argument` names, with the value written after = in it.
struct NamedOption {
  const OptionSpec* option;
  std::optional<std::string_view> attachedValue;
};

std::optional<NamedOption> FindOption(std::string_view argument) {
  for (const OptionSpec& option : OptionTable) {
    if (argument == option.longName || (!option.shortName.empty() && argument == option.shortName)) {
      return NamedOption{&option, std::nullopt};
    }
    if (!option.value.empty() && argument.starts_with(option.longName) &&
        argument.substr(option.longName.size()).starts_with('=')) {
      return NamedOption{&option, argument.substr(option.longName.size() + 1)};
    }
  }
  return std::nullopt;
}

// Reads the command line into `options`; on a mistake returns what is wrong.
std::optional<std::string> ParseCommandLine(int argc, char** argv, Options& options) {
  bool optionsEnded = false;
  for (int index = 1; index < argc; ++index) {
    const std::string_view argument = argv[index];
    if (optionsEnded || argument == "-" || !argument.starts_with("-")) {
      if (options.file) return "more than one FILE";
      options.file = argument;
      continue;
    }
    if (argument == "--") {
      optionsEnded = true;
      continue;
    }
    const std::optional<NamedOption> named = FindOption(argument);
    if (!named) return "unknown option '" + std::string(argument) + "'";
    const OptionSpec& option = *named->option;
    std::optional<std::string_view> value = named->attachedValue;
    if (!option.value.empty() && !value && !option.valueAfterEquals && index + 1 < argc) value = argv[++index];
    switch (option.name) {
      case OptionName::Board:
        if (!value) return "option '--board' needs a NAME";
        options.boardName = std::string(*value);
        break;
      case OptionName::Colour: {
        const std::optional<ColourChoice> choice = value ? ColourChoiceOf(*value) : std::nullopt;
        if (!choice) return "option '--color' takes =auto, =always or =never";
        options.colours = *choice;
        break;
      }
      case OptionName::Html:
        options.html = true;
        break;
      case OptionName::Help:
        options.help = true;
        break;
      case OptionName::Version:
        options.version = true;
        break;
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
  // SIGPIPE keeps the action the caller gave it: by default a reader that
  // goes away ends the program quietly, as it ends cat; where the caller
  // ignores it, the failed write is reported like any other.
  Options options;
  if (const std::optional<std::string> mistake = ParseCommandLine(argc, argv, options)) {
    std::fprintf(stderr, "korvelview: %s\n%s", mistake->c_str(), UsageText().c_str());
    return BadCommandLine;
  }
  OutputBuffer out(STDOUT_FILENO, "standard output");
  const bool colours = !options.help && !options.version && ShowsColours(options);
  // Only colours leave a terminal in a state to be put right.
  if (colours) CatchInterruptions();
  try {
    if (options.help) {
      out.Write(UsageText());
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
