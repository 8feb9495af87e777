// The ways korvelview shows a bulletin: in a terminal with colour sequences,
// as plain text, or as a standalone web page. All write as the tokens arrive,
// the lines as the decoder has wrapped them.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "viewer/bulletin_tokens.h"
#include "viewer/byte_streams.h"

// Writes for a terminal: SGR colour sequences (30-37 and 90-97 foreground,
// 40-47 and 100-107 background), a clear screen with the cursor homed, LF at
// each line end. A colour sequence is written only before something that
// shows it, and only when the colours changed.
class TerminalRenderer final : public BulletinSink {
 public:
  explicit TerminalRenderer(OutputBuffer& out);

  void Text(std::string_view utf8, std::size_t columns) override;
  void Cluster(std::string_view utf8, std::size_t columns) override;
  void SetColours(TextColours colours) override;
  void ClearScreen() override;
  void EndLine() override;
  // Resets the terminal's colours, and ends a last line that has no line
  // end, so that what the terminal shows next starts a line of its own.
  void Finish() override;

  // Sets the terminal's colours back to its own.
  static constexpr std::string_view ColourReset = "\x1b[0m";

 private:
  void ShowColours();

  OutputBuffer& out_;
  TextColours colours_ = InitialColours;  // as the bulletin last set them
  std::optional<TextColours> shown_;      // as the terminal was last told; none before the first sequence
  bool lineEmpty_ = true;                 // the cursor is at the start of a line
};

// Writes the text alone, for a terminal without colours, a pipe or a file:
// no sequence of any kind, LF at each line end, and for a clear screen a line
// end when the line has something in it, so that the next screen starts a
// line of its own. The text ends with a line end.
class PlainTextRenderer final : public BulletinSink {
 public:
  explicit PlainTextRenderer(OutputBuffer& out);

  void Text(std::string_view utf8, std::size_t columns) override;
  void Cluster(std::string_view utf8, std::size_t columns) override;
  void SetColours(TextColours colours) override;
  void ClearScreen() override;
  void EndLine() override;
  void Finish() override;

 private:
  OutputBuffer& out_;
  bool lineEmpty_ = true;  // nothing written since the last line end
};

// Writes one HTML page: each screen a <div class="screen">, every one but
// the last hidden by the page's style (so a clear screen needs nothing taken
// back), and each run of one colour pair within a line a <span>, on black.
// Every box is on the grid of character cells, whatever the font: a run is
// as wide as its columns (a class wN for N columns) and as high as the line,
// a cluster of the board's name (a wide character, a character with its
// marks) is a <b> as wide as its columns, and each block element and
// box-drawing character is an <i> of one cell that the page draws itself
// (cell_drawings.h), its character kept in it for copying; an empty line is
// an empty run (class w0). A run waits in the renderer until it ends, which
// is at the latest the end of its line.
class PageRenderer final : public BulletinSink {
 public:
  // Writes the page's head, with `title` as its title.
  PageRenderer(OutputBuffer& out, std::string_view title);

  void Text(std::string_view utf8, std::size_t columns) override;
  void Cluster(std::string_view utf8, std::size_t columns) override;
  void SetColours(TextColours colours) override;
  void ClearScreen() override;
  void EndLine() override;
  // Ends the page.
  void Finish() override;

 private:
  void OpenRun();
  void CloseRun();

  OutputBuffer& out_;
  TextColours colours_ = InitialColours;  // as the bulletin last set them
  std::optional<TextColours> run_;        // the colours of the open run; none when no run is open
  std::string runContent_;                // the open run's markup, written when it closes
  std::size_t runColumns_ = 0;            // the columns of the open run
  bool screenEmpty_ = true;               // nothing written into the current screen's <div> yet
  bool lineShown_ = false;                // a run has been opened in the current line
};
