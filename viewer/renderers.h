// The two ways korvelview shows a bulletin: in a terminal with colour
// sequences, or as a standalone web page. Both write as the tokens arrive.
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

 private:
  void ShowColours();

  OutputBuffer& out_;
  TextColours colours_ = InitialColours;  // as the bulletin last set them
  std::optional<TextColours> shown_;      // as the terminal was last told; none before the first sequence
};

// Writes one HTML page: each screen a <div class="screen">, every one but
// the last hidden by the page's style (so a clear screen needs nothing taken
// back), and each run of one colour pair a <span>, in a monospace font of
// fixed size on black, 80 columns wide.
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
