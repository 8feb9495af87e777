// The POSIX platform on a real pipe: a call that a signal interrupts is taken
// up again. The signal's handler is installed without SA_RESTART, so the
// system call itself returns EINTR; Read and Write must go on waiting and
// move the bytes, not refuse.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform.h"

namespace {

using Clock = std::chrono::steady_clock;

// Longest a test waits for a thread to block or for its signal to arrive.
constexpr auto Patience = std::chrono::seconds(10);

volatile sig_atomic_t interruptions = 0;

void CountInterruption(int) { interruptions = interruptions + 1; }

// While it lives, SIGUSR1 runs CountInterruption and interrupts the system
// call it arrives in.
class InterruptingSignal {
 public:
  InterruptingSignal() {
    struct sigaction action {};
    action.sa_handler = CountInterruption;
    action.sa_flags = 0;  // no SA_RESTART
    sigemptyset(&action.sa_mask);
    sigaction(SIGUSR1, &action, &old_);
  }
  ~InterruptingSignal() { sigaction(SIGUSR1, &old_, nullptr); }
  InterruptingSignal(const InterruptingSignal&) = delete;
  InterruptingSignal& operator=(const InterruptingSignal&) = delete;

 private:
  struct sigaction old_ {};
};

// Whether thread `tid` of this process sleeps in system call `number`.
bool BlockedIn(pid_t tid, long number) {
  const std::string task = "/proc/self/task/" + std::to_string(tid);
  long current = -1;
  std::ifstream(task + "/syscall") >> current;  // "running" reads as no number
  if (current != number) return false;
  std::string stat;
  std::getline(std::ifstream(task + "/stat"), stat);
  const std::size_t nameEnd = stat.rfind(')');
  return nameEnd != std::string::npos && stat.compare(nameEnd, 3, ") S") == 0;
}

template <typename Condition>
bool WaitFor(Condition condition) {
  const auto deadline = Clock::now() + Patience;
  while (!condition()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// A thread running one platform call; its thread id is known once it runs.
class CallInThread {
 public:
  template <typename Call>
  explicit CallInThread(Call call)
      : thread_([this, call] {
          tid_ = gettid();
          answer_ = call();
        }) {}
  ~CallInThread() {
    if (thread_.joinable()) thread_.join();
  }
  CallInThread(const CallInThread&) = delete;
  CallInThread& operator=(const CallInThread&) = delete;

  // Waits until the call sleeps in system call `number`.
  bool WaitUntilBlockedIn(long number) {
    return WaitFor([this, number] { return tid_ != 0 && BlockedIn(tid_, number); });
  }
  // Sends the signal to the thread and waits until its handler has run.
  bool Interrupt() {
    const int before = interruptions;
    pthread_kill(thread_.native_handle(), SIGUSR1);
    return WaitFor([before] { return interruptions > before; });
  }
  TransferAnswer Answer() {
    thread_.join();
    return answer_;
  }

 private:
  std::atomic<pid_t> tid_{0};
  TransferAnswer answer_{0, Refusal::Other};
  std::thread thread_;
};

class Pipe {
 public:
  Pipe() {
    if (pipe2(ends_, O_CLOEXEC) != 0) ends_[0] = ends_[1] = -1;
  }
  ~Pipe() {
    close(ends_[0]);
    close(ends_[1]);
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;

  int reading() const { return ends_[0]; }
  int writing() const { return ends_[1]; }

  // Writes until the pipe takes no more; the count of bytes it holds.
  std::size_t Fill() const {
    const int flags = fcntl(writing(), F_GETFL);
    fcntl(writing(), F_SETFL, flags | O_NONBLOCK);
    std::size_t held = 0;
    const std::vector<char> block(4096, 'f');
    for (std::size_t size : {block.size(), std::size_t{1}}) {
      for (ssize_t put; (put = write(writing(), block.data(), size)) > 0;) held += static_cast<std::size_t>(put);
    }
    fcntl(writing(), F_SETFL, flags);
    return held;
  }

  // Reads `count` bytes, waiting for them.
  std::string ReadExactly(std::size_t count) const {
    std::string bytes;
    char chunk[65536];
    while (bytes.size() < count) {
      const ssize_t got = read(reading(), chunk, std::min(sizeof chunk, count - bytes.size()));
      if (got <= 0) break;
      bytes.append(chunk, static_cast<std::size_t>(got));
    }
    return bytes;
  }

  // Reads what the pipe holds now, without waiting.
  std::string ReadWhatIsThere() const {
    const int flags = fcntl(reading(), F_GETFL);
    fcntl(reading(), F_SETFL, flags | O_NONBLOCK);
    std::string bytes;
    char chunk[4096];
    for (ssize_t got; (got = read(reading(), chunk, sizeof chunk)) > 0;) bytes.append(chunk, static_cast<std::size_t>(got));
    fcntl(reading(), F_SETFL, flags);
    return bytes;
  }

 private:
  int ends_[2];
};

TEST(InterruptedCall, AReadIsTakenUpAgain) {
  Pipe pipe;
  ASSERT_GE(pipe.reading(), 0);
  InterruptingSignal signal;
  char buffer[16] = {};
  CallInThread reader([&] { return PosixSystem().Read(pipe.reading(), buffer, sizeof buffer); });

  EXPECT_TRUE(reader.WaitUntilBlockedIn(SYS_read)) << "the read did not block on the empty pipe";
  EXPECT_TRUE(reader.Interrupt()) << "the signal did not arrive";
  EXPECT_TRUE(reader.WaitUntilBlockedIn(SYS_read)) << "the read was not taken up again";
  ASSERT_EQ(write(pipe.writing(), "data", 4), 4);

  const TransferAnswer answer = reader.Answer();
  EXPECT_EQ(answer.refusal, Refusal::None);
  EXPECT_EQ(answer.count, 4u);
  EXPECT_EQ(std::string(buffer, 4), "data");
}

TEST(InterruptedCall, AWriteIsTakenUpAgain) {
  Pipe pipe;
  ASSERT_GE(pipe.reading(), 0);
  const std::size_t held = pipe.Fill();
  ASSERT_GT(held, 0u);
  InterruptingSignal signal;
  CallInThread writer([&] { return PosixSystem().Write(pipe.writing(), "tail", 4); });

  EXPECT_TRUE(writer.WaitUntilBlockedIn(SYS_write)) << "the write did not block on the full pipe";
  EXPECT_TRUE(writer.Interrupt()) << "the signal did not arrive";
  EXPECT_TRUE(writer.WaitUntilBlockedIn(SYS_write)) << "the write was not taken up again";
  // Room for the write; once it has returned, its bytes are in the pipe.
  EXPECT_EQ(pipe.ReadExactly(held), std::string(held, 'f'));

  const TransferAnswer answer = writer.Answer();
  EXPECT_EQ(answer.refusal, Refusal::None);
  EXPECT_EQ(answer.count, 4u);
  EXPECT_EQ(pipe.ReadWhatIsThere(), "tail");
}

}  // namespace
