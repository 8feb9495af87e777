// The bulletin as the board's screen shows it: its display tokens decoded
// from its bytes as they stream in, and its characters laid out in lines of
// 80 columns, apart from how they are shown (renderers.h).
//
//   bytes                          given to the sink as
//   @CLS@                          ClearScreen
//   @BOARDNAME@                    Text: the board's name; as written when there is none
//   @X and two hex digits          SetColours: the first digit the background, the second the foreground
//   CR LF, LF, CR                  EndLine
//   TAB                            Text: blanks up to the next column that is a multiple of 8
//   26 (end of file)               the end of the text: nothing after it is shown
//   32 to 126                      Text as written, an @ that starts no token too
//   any other byte                 Text: its graphic character of code page 437, in UTF-8
//
// Every character of the bulletin takes one column; the board's name takes
// the columns a terminal gives it (ColumnsOf: East Asian wide characters two,
// combining marks none). Before a character that would reach past column 80,
// an EndLine wraps the line, as the caller's screen does; a line of exactly
// 80 columns and its line end make one line, not two, and a combining mark
// stays on the line of the character it belongs to. So the sink never sees a
// control byte of the input, and never has to wrap.
//
// A token may be cut by the end of a block: its start waits for the next one,
// and what the text ends in is shown as written.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

// The width of the caller's screen, in characters.
constexpr std::size_t ScreenWidth = 80;

// Colours of the PC text mode, 0 to 15: 0 black, 1 blue, 2 green, 3 cyan,
// 4 red, 5 magenta, 6 brown, 7 light grey, then the bright ones, 8 dark grey
// to 15 white.
struct TextColours {
  int background;
  int foreground;
  bool operator==(const TextColours&) const = default;
};

// The colours before the first colour token.
constexpr TextColours InitialColours{.background = 0, .foreground = 7};

class BulletinSink {
 public:
  virtual ~BulletinSink() = default;
  // Characters of one line, in UTF-8, without control characters, each of
  // them one column and none a combining mark: `columns` characters.
  virtual void Text(std::string_view utf8, std::size_t columns) = 0;
  // One character of the board's name that does not take one column by
  // itself, with the combining marks that follow it: a wide character (2), a
  // character with marks (1), or marks with no character before them (0).
  virtual void Cluster(std::string_view utf8, std::size_t columns) = 0;
  virtual void SetColours(TextColours colours) = 0;
  virtual void ClearScreen() = 0;
  virtual void EndLine() = 0;
  // The end of the text.
  virtual void Finish() = 0;
};

// The graphic character of code page 437, in UTF-8, that a byte other than
// 32 to 126 shows.
std::string_view GraphicCharacter(unsigned char byte);

class TokenDecoder {
 public:
  // boardName: what @BOARDNAME@ becomes, in UTF-8 without control characters
  // (CleanBoardName); none leaves the token as written.
  TokenDecoder(std::optional<std::string_view> boardName, BulletinSink& sink);

  // The next bytes of the input; false once the text has ended (a byte 26),
  // after which the rest of the input is not looked at.
  bool Feed(std::string_view block);
  // The end of the input: a token begun and not ended is shown as written.
  void Finish();

  static constexpr std::size_t LongestToken = 11;  // @BOARDNAME@

 private:
  std::size_t ResumeToken(std::string_view block);
  std::size_t DecodeAt(std::string_view block, std::size_t at);
  std::size_t DecodeAtSign(std::string_view block, std::size_t at);
  void ShowToken(std::string_view token);

  void ShowRun(std::string_view characters);
  void ShowCharacter(std::string_view utf8);
  void ShowUtf8(std::string_view text);
  void ShowTab();
  void WrapFullLine();
  void MakeRoomFor(std::size_t columns);
  void EndLine();

  std::optional<std::string_view> boardName_;
  BulletinSink& sink_;
  // The start of a token that the last block ended in: an @ and fewer than
  // LongestToken - 1 bytes after it, none of them an @.
  std::array<char, LongestToken> pending_{};
  std::size_t pendingSize_ = 0;
  bool afterCr_ = false;    // the last byte was a CR, so a LF now belongs to its line end
  std::size_t column_ = 0;  // columns taken in the current line, 0 to ScreenWidth
  bool ended_ = false;      // a byte 26 has ended the text
};
