// The ways korvelview shows a bulletin: in a terminal with colour sequences,
// as plain text, or as a standalone web page. All write as the tokens arrive,
// the lines as the decoder has wrapped them.
#pragma once

#include <optional>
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

  void Text(std::string_view utf8) override;
  void SetColours(TextColours colours) override;
  void ClearScreen() override;
  void EndLine() override;
  // Resets the terminal's colours.
  void Finish() override;

  // Sets the terminal's colours back to its own.
  static constexpr std::string_view ColourReset = "\x1b[0m";

 private:
  void ShowColours();

  OutputBuffer& out_;
  TextColours colours_ = InitialColours;  // as the bulletin last set them
  std::optional<TextColours> shown_;      // as the terminal was last told; none before the first sequence
};

// Writes the text alone, for a terminal without colours, a pipe or a file:
// no sequence of any kind, LF at each line end, and for a clear screen a line
// end when the line has something in it, so that the next screen starts a
// line of its own.
class PlainTextRenderer final : public BulletinSink {
 public:
  explicit PlainTextRenderer(OutputBuffer& out);

  void Text(std::string_view utf8) override;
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
// The runs are boxes as tall as the line and the character cells whole
// pixels (9 by 19), so that blocks and box-drawing characters join across
// rows and along them.
class PageRenderer final : public BulletinSink {
 public:
  // Writes the page's head, with `title` as its title.
  PageRenderer(OutputBuffer& out, std::string_view title);

  void Text(std::string_view utf8) override;
  void SetColours(TextColours colours) override;
  void ClearScreen() override;
  void EndLine() override;
  // Ends the page.
  void Finish() override;

 private:
  void CloseRun();
  void WriteEscaped(std::string_view text);

  OutputBuffer& out_;
  TextColours colours_ = InitialColours;  // as the bulletin last set them
  std::optional<TextColours> run_;        // the colours of the open <span>; none when no span is open
  bool screenEmpty_ = true;               // nothing written into the current screen's <div> yet
};
