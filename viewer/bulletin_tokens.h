// The display tokens of a bulletin, decoded from its bytes as they stream in,
// apart from how they are shown (renderers.h).
//
//   bytes                          given to the sink as
//   @CLS@                          ClearScreen
//   @BOARDNAME@                    Text: the board's name; as written when there is none
//   @X and two hex digits          SetColours: the first digit the background, the second the foreground
//   CR LF, LF, CR                  EndLine
//   other bytes below 32, and 127  nothing
//   32 to 126                      Text as written, an @ that starts no token too
//   128 to 255                     Text: the character of code page 437, in UTF-8
//
// A token may be cut by the end of a block: its start waits for the next one,
// and what the input ends in is shown as written.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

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
  virtual void Text(std::string_view utf8) = 0;
  virtual void SetColours(TextColours colours) = 0;
  virtual void ClearScreen() = 0;
  virtual void EndLine() = 0;
  // The end of the input.
  virtual void Finish() = 0;
};

class TokenDecoder {
 public:
  // boardName: what @BOARDNAME@ becomes; none leaves it as written.
  TokenDecoder(std::optional<std::string_view> boardName, BulletinSink& sink);

  // The next bytes of the input.
  void Feed(std::string_view block);
  // The end of the input: a token begun and not ended is shown as written.
  void Finish();

  static constexpr std::size_t LongestToken = 11;  // @BOARDNAME@

 private:
  std::size_t ResumeToken(std::string_view block);
  std::size_t DecodeAt(std::string_view block, std::size_t at);
  std::size_t DecodeAtSign(std::string_view block, std::size_t at);
  void ShowToken(std::string_view token);

  std::optional<std::string_view> boardName_;
  BulletinSink& sink_;
  // The start of a token that the last block ended in: an @ and fewer than
  // LongestToken - 1 bytes after it, none of them an @.
  std::array<char, LongestToken> pending_{};
  std::size_t pendingSize_ = 0;
  bool afterCr_ = false;  // the last byte was a CR, so a LF now belongs to its line end
};
