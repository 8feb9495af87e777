// gen_caller_log: writes a made-up caller log of a multi-node board, oldest
// line first, for the benchmarks.
//
//   gen_caller_log --bytes N [--lf] [--no-logons] [--seed S] OUT
//
// The board has nine nodes. Callers from a fixed pool of regulars call at
// random gaps; a call logs on at a free node and logs off 1 to 60 minutes
// later, so calls on different nodes overlap and their lines interleave as
// they would in a real log. Now and then a call has no logoff line (the line
// was never written), the sysop logs on locally with an empty speed field, a
// caller downloads or uploads a file or pages the sysop, and the nightly
// event writes its note. Lines are written in time order; dates and times
// only move forward.
//
//   --bytes N     stop at the first line end at or past byte N (0: empty file)
//   --lf          end lines with LF alone instead of CR LF
//   --no-logons   leave every logon line out (the other lines stay as they
//                 were), so that a reader of the reversed log finds no call
//   --seed S      another seed gives another log; the same options always
//                 give the same bytes
#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <queue>
#include <string>
#include <string_view>
#include <vector>

namespace {

// splitmix64: small, fast and the same on every platform, unlike the
// distributions of <random>, whose results the library may choose.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}

  std::uint64_t Next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15u);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return z ^ (z >> 31);
  }
  // A number from 0 to bound - 1.
  std::uint64_t Below(std::uint64_t bound) { return Next() % bound; }
  // True once in `times` draws, on average.
  bool OneIn(std::uint64_t times) { return Below(times) == 0; }
  template <typename T, std::size_t Size>
  const T& Pick(const std::array<T, Size>& items) {
    return items[Below(Size)];
  }

 private:
  std::uint64_t state_;
};

constexpr std::array<std::string_view, 48> FirstNames = {
    "JOHN",   "MARY",   "JAMES", "LINDA",  "ROBERT", "SUSAN", "MICHAEL", "KAREN", "DAVID",  "NANCY",
    "WILLIAM", "LISA",  "RICHARD", "BETTY", "JOSEPH", "HELEN", "THOMAS", "SANDRA", "CHARLES", "DONNA",
    "DANIEL", "CAROL",  "PAUL",  "RUTH",   "MARK",   "SHARON", "DONALD", "LAURA", "GEORGE", "ANN",
    "KENNETH", "DEBRA", "STEVEN", "AMY",   "EDWARD", "ANGELA", "BRIAN",  "JOAN",  "RONALD", "EVELYN",
    "ANTHONY", "JUDY",  "KEVIN", "CHERYL", "JASON",  "KELLY", "JEFF",    "TINA"};
constexpr std::array<std::string_view, 48> LastNames = {
    "SMITH",   "JONES",  "BROWN",  "MILLER", "DAVIS",   "WILSON",  "MOORE",  "TAYLOR", "ANDERSON", "THOMAS",
    "JACKSON", "WHITE",  "HARRIS", "MARTIN", "THOMPSON", "GARCIA", "CLARK",  "LEWIS",  "ROBINSON", "WALKER",
    "YOUNG",   "ALLEN",  "KING",   "WRIGHT", "SCOTT",   "GREEN",   "BAKER",  "ADAMS",  "NELSON",   "HILL",
    "CAMPBELL", "MITCHELL", "ROBERTS", "CARTER", "PHILLIPS", "EVANS", "TURNER", "TORRES", "PARKER", "COLLINS",
    "EDWARDS", "STEWART", "MORRIS", "MURPHY", "COOK",   "ROGERS",  "MORGAN", "COOPER"};
// Middle initials, and the handles that some callers go by, one word each.
constexpr std::array<std::string_view, 8> Initials = {"A", "B", "C", "J", "K", "M", "R", "T"};
constexpr std::array<std::string_view, 16> Handles = {
    "GANDALF", "NIGHTHAWK", "ZEPHYR",  "BYTEMASTER", "MAVERICK", "PHOENIX", "WIZARD",  "RAVEN",
    "SHADOW",  "TERMINATOR", "COBALT", "DR BYTE",    "RED BARON", "LONE WOLF", "IRON MIKE", "CAPTAIN ZAP"};
// Connection speeds of the modems of the time, the common ones twice.
constexpr std::array<int, 20> Speeds = {300,   1200,  2400,  2400,  4800,  7200,  9600,  9600,  12000, 14400,
                                        14400, 16800, 19200, 21600, 24000, 26400, 28800, 28800, 31200, 33600};
constexpr std::array<std::string_view, 8> Extensions = {"ZIP", "ARJ", "LZH", "TXT", "GIF", "EXE", "DOC", "ZOO"};
constexpr std::array<std::string_view, 4> Protocols = {"ZMODEM", "YMODEM", "XMODEM", "KERMIT"};

constexpr int NodeCount = 9;
constexpr int PoolSize = 400;
constexpr std::int64_t NightlyEventHour = 4;
constexpr std::size_t FlushSize = 1 << 20;

struct Caller {
  std::string name;
  int speed = 0;
};

// A call in progress: when it logs off, on which node, who, and whether the
// logoff line gets written.
struct Call {
  std::int64_t logoffTime = 0;
  int node = 0;
  int caller = 0;
  bool writesLogoff = true;
  bool operator>(const Call& other) const { return logoffTime > other.logoffTime; }
};

struct Options {
  std::uint64_t bytes = 0;
  bool lineFeedOnly = false;
  bool noLogons = false;
  std::uint64_t seed = 1;
  std::string outputName;
};

std::string MakeName(Random& random) {
  if (random.OneIn(8)) return std::string(random.Pick(Handles));
  std::string name(random.Pick(FirstNames));
  switch (random.Below(6)) {
    case 0:  // first name alone
      break;
    case 1:
      name.append(" ").append(random.Pick(Initials)).append(" ").append(random.Pick(LastNames));
      break;
    default:
      name.append(" ").append(random.Pick(LastNames));
  }
  return name;
}

void AppendNumber(std::string& line, std::uint64_t value) {
  std::array<char, 24> digits{};
  const auto result = std::to_chars(digits.data(), digits.data() + digits.size(), value);
  line.append(digits.data(), result.ptr);
}

void AppendTwoDigits(std::string& line, unsigned value) {
  line.push_back(static_cast<char>('0' + value / 10 % 10));
  line.push_back(static_cast<char>('0' + value % 10));
}

// Seconds counted from midnight at the start of the board's first day.
class BoardClock {
 public:
  // "MM-DD-YY"
  void AppendDate(std::string& line, std::int64_t seconds) const {
    using namespace std::chrono;
    const year_month_day date{FirstDay + days{seconds / 86400}};
    AppendTwoDigits(line, static_cast<unsigned>(date.month()));
    line.push_back('-');
    AppendTwoDigits(line, static_cast<unsigned>(date.day()));
    line.push_back('-');
    AppendTwoDigits(line, static_cast<unsigned>(static_cast<int>(date.year()) % 100));
  }
  // "HH:MM:SS"
  static void AppendTime(std::string& line, std::int64_t seconds) {
    const auto ofDay = static_cast<unsigned>(seconds % 86400);
    AppendTwoDigits(line, ofDay / 3600);
    line.push_back(':');
    AppendTwoDigits(line, ofDay / 60 % 60);
    line.push_back(':');
    AppendTwoDigits(line, ofDay % 60);
  }

 private:
  static constexpr std::chrono::sys_days FirstDay =
      std::chrono::sys_days{std::chrono::year{1993} / std::chrono::month{9} / std::chrono::day{1}};
};

class LogWriter {
 public:
  LogWriter(const Options& options, std::FILE* file)
      : options_(options), file_(file), lineEnd_(options.lineFeedOnly ? "\n" : "\r\n") {
    buffer_.reserve(FlushSize + 512);
  }

  bool Full() const { return written_ >= options_.bytes; }

  void Write(std::string_view line) {
    buffer_.append(line).append(lineEnd_);
    written_ += line.size() + lineEnd_.size();
    if (buffer_.size() >= FlushSize) Flush();
  }

  // False when any write so far has failed.
  bool Flush() {
    failed_ = failed_ || std::fwrite(buffer_.data(), 1, buffer_.size(), file_) != buffer_.size();
    buffer_.clear();
    return !failed_;
  }

 private:
  const Options& options_;
  std::FILE* file_;
  std::string_view lineEnd_;
  std::string buffer_;
  std::uint64_t written_ = 0;  // bytes handed to Write, line ends included
  bool failed_ = false;
};

class Board {
 public:
  Board(const Options& options, LogWriter& log) : options_(options), log_(log), random_(options.seed) {
    callers_.resize(PoolSize);
    for (Caller& caller : callers_) {
      caller.name = MakeName(random_);
      caller.speed = random_.Pick(Speeds);
    }
  }

  void Run() {
    while (!log_.Full()) {
      // Callers come at gaps of 10 seconds to 15 minutes, more often on
      // short gaps.
      now_ += 10 + static_cast<std::int64_t>(random_.Below(random_.Below(890) + 1));
      const std::int64_t eventTime = (lastEventDay_ + 1) * 86400 + NightlyEventHour * 3600;
      if (eventTime <= now_) {
        LogOffCallsEndedBy(eventTime);
        WriteNightlyEvent(eventTime);
        ++lastEventDay_;
      }
      LogOffCallsEndedBy(now_);
      StartCall();
    }
  }

 private:
  void LogOffCallsEndedBy(std::int64_t time) {
    while (!calls_.empty() && calls_.top().logoffTime <= time && !log_.Full()) {
      const Call call = calls_.top();
      calls_.pop();
      nodeBusy_[static_cast<std::size_t>(call.node - 1)] = false;
      if (!call.writesLogoff) continue;
      line_.assign(callers_[static_cast<std::size_t>(call.caller)].name).append(" logged off at ");
      AppendStamp(call.logoffTime);
      log_.Write(line_);
    }
  }

  void WriteNightlyEvent(std::int64_t time) {
    if (log_.Full()) return;
    line_.assign("*** Nightly event MAINT ran ");
    AppendStamp(time);
    log_.Write(line_);
  }

  void StartCall() {
    if (log_.Full()) return;
    std::array<int, NodeCount> free{};
    int freeCount = 0;
    for (int node = 1; node <= NodeCount; ++node) {
      if (!nodeBusy_[static_cast<std::size_t>(node - 1)]) free[static_cast<std::size_t>(freeCount++)] = node;
    }
    if (freeCount == 0) return;  // every line busy: the caller tries later
    Call call;
    call.node = free[random_.Below(static_cast<std::uint64_t>(freeCount))];
    // The sysop's console is node 1.
    const bool local = random_.OneIn(60) && !nodeBusy_[0];
    if (local) call.node = 1;
    // Regulars call far more often than the rest of the pool; the sysop is
    // the first of the pool.
    call.caller = local ? 0 : static_cast<int>(random_.Below(random_.Below(PoolSize) + 1));
    call.logoffTime = now_ + 60 + static_cast<std::int64_t>(random_.Below(3540));
    call.writesLogoff = !random_.OneIn(40);
    nodeBusy_[static_cast<std::size_t>(call.node - 1)] = true;
    calls_.push(call);

    const Caller& caller = callers_[static_cast<std::size_t>(call.caller)];
    if (!options_.noLogons) {
      // The speed field stands right after the seconds; a logon at the
      // sysop's own keyboard has no speed.
      line_.assign(caller.name).append(" logged on at ");
      AppendStamp(now_);
      if (local) {
        line_.append(" Local Node ");
      } else {
        AppendNumber(line_.append(" "), static_cast<std::uint64_t>(caller.speed));
        line_.append(" baud Node ");
      }
      AppendNumber(line_, static_cast<std::uint64_t>(call.node));
      log_.Write(line_);
    }
    if (random_.OneIn(6) && !log_.Full()) WriteActivity(caller, call.node);
  }

  // One line about what the caller did during the call.
  void WriteActivity(const Caller& caller, int node) {
    switch (random_.Below(8)) {
      case 0:
        line_.assign(caller.name).append(" paged the sysop");
        AppendNode(node);
        break;
      case 1:
        line_.assign("    Sysop note: new user ").append(caller.name).append(" validated");
        break;
      case 2:
        line_.clear();  // an empty line, as some hosts write one between calls
        break;
      case 3:
        line_.assign(caller.name).append(" uploaded ");
        AppendFile();
        AppendNode(node);
        break;
      default:
        line_.assign(caller.name).append(" downloaded ");
        AppendFile();
        AppendNode(node);
    }
    log_.Write(line_);
  }

  void AppendNode(int node) {
    line_.append(" on Node ");
    AppendNumber(line_, static_cast<std::uint64_t>(node));
  }

  void AppendFile() {
    const std::uint64_t letters = 3 + random_.Below(6);
    for (std::uint64_t i = 0; i < letters; ++i) line_.push_back(static_cast<char>('A' + random_.Below(26)));
    line_.append(".").append(random_.Pick(Extensions)).append(" ");
    AppendNumber(line_, 1000 + random_.Below(900000));
    line_.append(" bytes ").append(random_.Pick(Protocols));
  }

  // "MM-DD-YY HH:MM:SS"
  void AppendStamp(std::int64_t seconds) {
    clock_.AppendDate(line_, seconds);
    line_.push_back(' ');
    BoardClock::AppendTime(line_, seconds);
  }

  const Options& options_;
  LogWriter& log_;
  Random random_;
  BoardClock clock_;
  std::vector<Caller> callers_;
  std::array<bool, NodeCount> nodeBusy_{};
  std::priority_queue<Call, std::vector<Call>, std::greater<>> calls_;
  std::int64_t now_ = 0;           // seconds since midnight of the first day
  std::int64_t lastEventDay_ = 0;  // day of the latest nightly event; the board opens after day 0's
  std::string line_;               // the line being built
};

bool ParseNumber(std::string_view text, std::uint64_t& value) {
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  return result.ec == std::errc() && result.ptr == text.data() + text.size() && !text.empty();
}

int Usage() {
  std::fputs("usage: gen_caller_log --bytes N [--lf] [--no-logons] [--seed S] OUT\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  bool haveBytes = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--lf") {
      options.lineFeedOnly = true;
    } else if (argument == "--no-logons") {
      options.noLogons = true;
    } else if ((argument == "--bytes" || argument == "--seed") && i + 1 < argc) {
      std::uint64_t& target = argument == "--bytes" ? options.bytes : options.seed;
      if (!ParseNumber(argv[++i], target)) return Usage();
      haveBytes = haveBytes || argument == "--bytes";
    } else if (!argument.starts_with("-") && options.outputName.empty()) {
      options.outputName = argument;
    } else {
      return Usage();
    }
  }
  if (!haveBytes || options.outputName.empty()) return Usage();

  std::FILE* file = std::fopen(options.outputName.c_str(), "wb");
  if (file == nullptr) {
    std::perror(options.outputName.c_str());
    return 1;
  }
  LogWriter log(options, file);
  Board(options, log).Run();
  const bool flushed = log.Flush();
  if (std::fclose(file) != 0 || !flushed) {
    std::perror(options.outputName.c_str());
    return 1;
  }
  return 0;
}
