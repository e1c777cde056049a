// Debugger output: texts reach the installed listener, or nowhere.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/debugoutput.h"

namespace {

struct Received {
  std::vector<std::string> texts;
};

// The context passed with the listener is taken to be a Received.
void collect(const char* text, void* context) { static_cast<Received*>(context)->texts.emplace_back(text); }

// Removes the listener at once and writes again from inside the listener.
void removeItself(const char* text, void* context) {
  collect(text, context);
  platform::setDebugListener(nullptr, nullptr);
  platform::outputDebugString("after removal");
}

class DebugOutput : public ::testing::Test {
 protected:
  // The listener's context points into this fixture, so it is removed before the fixture goes.
  void TearDown() override { platform::setDebugListener(nullptr, nullptr); }
  Received received;
};

TEST_F(DebugOutput, ListenerReceivesEachTextWithItsContext) {
  platform::setDebugListener(collect, &received);
  platform::outputDebugString("first line\n");
  // An empty text is still delivered as its own entry.
  platform::outputDebugString("");
  platform::outputDebugString("second");
  EXPECT_EQ(received.texts, (std::vector<std::string>{"first line\n", "", "second"}));
}

TEST_F(DebugOutput, WithoutListenerTextIsDiscarded) {
  platform::outputDebugString("nobody listens");
  platform::setDebugListener(collect, &received);
  platform::setDebugListener(nullptr, nullptr);
  platform::outputDebugString("removed");
  // A null text with no listener must not fail.
  platform::outputDebugString(nullptr);
  EXPECT_TRUE(received.texts.empty());
}

TEST_F(DebugOutput, ReplacedListenerGetsNothingMore) {
  Received other;
  platform::setDebugListener(collect, &received);
  platform::outputDebugString("a");
  // Setting a new listener replaces the previous one together with its context.
  platform::setDebugListener(collect, &other);
  platform::outputDebugString("b");
  EXPECT_EQ(received.texts, std::vector<std::string>{"a"});
  EXPECT_EQ(other.texts, std::vector<std::string>{"b"});
}

TEST_F(DebugOutput, ListenerMayRemoveItselfAndWrite) {
  platform::setDebugListener(removeItself, &received);
  platform::outputDebugString("once");
  platform::outputDebugString("never");
  EXPECT_EQ(received.texts, std::vector<std::string>{"once"});
}

TEST_F(DebugOutput, ManyThreadsWriteWholeTexts) {
  constexpr int kThreads = 8;
  constexpr int kTexts = 2000;
  // The test relies on outputDebugString calling the listener one text at a time; 8 * 2000 = 16000
  // entries show no push was lost.
  platform::setDebugListener(collect, &received);  // collect is not thread-safe itself
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      const std::string text = "thread " + std::to_string(t) + " writes a line\n";
      for (int i = 0; i < kTexts; ++i) platform::outputDebugString(text.c_str());
    });
  }
  for (std::thread& thread : threads) thread.join();
  ASSERT_EQ(received.texts.size(), static_cast<std::size_t>(kThreads) * kTexts);
  std::vector<int> perThread(kThreads, 0);
  for (const std::string& text : received.texts) {
    int thread = -1;
    // sscanf takes the thread number, and the exact comparison then shows the text was not mixed
    // with another's.
    ASSERT_EQ(std::sscanf(text.c_str(), "thread %d writes a line\n", &thread), 1) << text;
    ASSERT_EQ(text, "thread " + std::to_string(thread) + " writes a line\n");
    // at() throws on a thread number outside the range.
    ++perThread.at(thread);
  }
  EXPECT_EQ(perThread, std::vector<int>(kThreads, kTexts));
}

}  // namespace
