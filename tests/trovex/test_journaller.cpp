// Tests of the journal: line format, level gates, flushing, concurrent
// threads, the journal file, and moving and adopting journal files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <thread>

#include "ovcommon/src/journaller.h"
#include "ovtypes/ovtime.h"
#include "tests/trovex/journaltesting.h"

namespace {

using namespace journaltesting;

// Exercises the journal end to end: each test builds a Journaller over a file in a fresh temporary
// directory, logs through it, then reads back the file and the texts a DebugRecorder caught. Every
// check goes through parseLine and splitLines, so all of them rest on one line layout: seconds
// stamp, hexadecimal thread id, bracketed level, message. A journal is mostly reset before its
// file is read, so whatever it still holds reaches the disk first. Later groups drive JournalFile
// directly, then the moving and adopting of files, alone, across threads and across forked
// processes.
unsigned selfId() { return static_cast<unsigned>(gettid()); }

// "<%04X> " of the calling thread, computed apart from the journal.
std::string idText() {
  // The %04X field pads to at least four hex digits and widens for larger ids, so an id of 0x1F4A3
  // gives "<1F4A3> "; 24 bytes hold any 32-bit id with its brackets, blank and terminator.
  char text[24];
  std::snprintf(text, sizeof text, "<%04X> ", selfId());
  return text;
}

// The format test compares this with seconds times 1000 plus milliseconds taken from a parsed
// line, so both must count from the same origin.
int64_t nowMs() {
  OvTimeStamp now{0};
  OvTimeStamp_now(&now);
  return now.msTime;
}

// Matches a date and time to the millisecond, as "YYYY-MM-DD hh:mm:ss.mmm"; the header test
// expects the header line to end in exactly this text.
const std::regex kTimeText(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3})");

// Each test gets its own TempDir, so the journal files of one test never meet those of another;
// JournalSwitchTest builds on this fixture.
class JournalTest : public ::testing::Test {
 protected:
  // The file level is the lowest level that reaches the file. Purge defaults to true; tests that
  // must keep text already in the file pass false.
  std::unique_ptr<Journaller> open(const std::string& name, int32_t level, bool purge = true) {
    return std::make_unique<Journaller>(OvString(name.c_str()), purge, level);
  }

  TempDir dir;
};

// Each of the six levels has an eight-character text that ends in a blank. The values -1 and 6,
// just outside the range, give an empty string rather than failing.
TEST(JournalLevelTest, TextsOfTheSixLevels) {
  const struct {
    int32_t level;
    const char* text;
  } cases[] = {{JournalLevel::Trace, "[TRACE] "},
               {JournalLevel::Debug, "[DEBUG] "},
               {JournalLevel::Alert, "[ALERT] "},
               {JournalLevel::Error, "[ERROR] "},
               {JournalLevel::Fatal, "[FATAL] "},
               {JournalLevel::Write, "[WRITE] "},
               {-1, ""},
               {6, ""}};
  for (const auto& c : cases) EXPECT_STREQ(JournalLevel::text(c.level), c.text) << c.level;
}

TEST_F(JournalTest, LineCarriesTimeStampThreadIdLevelAndMessage) {
  const std::string path = dir.file("format.log");
  auto journal = open(path, JournalLevel::Alert);
  EXPECT_EQ(readFile(path), "");  // construction writes nothing

  // before and after bracket the call, so the line's stamp in milliseconds must fall between them;
  // a stamp of 12.345 counts as 12345.
  const int64_t before = nowMs();
  journal->log(JournalLevel::Alert, "SnapshotDifferentiatorPrivate::processPacketSnapshot Invalid last");
  const int64_t after = nowMs();

  // splitLines keeps each line's new line, which is why the rebuilt line below is compared with a
  // trailing "\n".
  const std::vector<std::string> lines = splitLines(readFile(path));
  ASSERT_EQ(lines.size(), 1u);
  const auto parsed = parseLine(lines[0]);
  ASSERT_TRUE(parsed) << lines[0];
  EXPECT_EQ(parsed->threadId, selfId());
  EXPECT_EQ(parsed->level, "[ALERT] ");
  EXPECT_EQ(parsed->message, "SnapshotDifferentiatorPrivate::processPacketSnapshot Invalid last");
  const int64_t stamp = parsed->seconds * 1000 + parsed->milliseconds;
  EXPECT_LE(before, stamp);
  EXPECT_LE(stamp, after);

  // Rebuilds the whole prefix from the parsed numbers: seconds right-aligned in ten columns, a
  // dot, three-digit milliseconds, then the padded thread id. Any change of widths or separators
  // fails the comparison.
  char prefix[64];
  std::snprintf(prefix, sizeof prefix, "%10lld.%03d <%04X> ", parsed->seconds, parsed->milliseconds,
                selfId());
  EXPECT_EQ(lines[0], std::string(prefix) + "[ALERT] " + parsed->message + "\n");
}

// A line reaches the file when its level is at least the file level, and reaches the debugger when
// it is at least the debug level. For "own FATAL", 4 >= 2 for the file and 4 >= 4 for the
// debugger, so both are true; for "own DEBUG", 1 is below both.
TEST_F(JournalTest, LevelGatesForFileDebuggerAndFlush) {
  const struct {
    const char* name;
    int32_t fileLevel;
    int32_t debugLevel;
    int32_t level;
    bool toFile;
    bool toDebugger;
  } cases[] = {
      // The plug-in's own journal: file ALERT, debugger FATAL.
      {"own DEBUG", 2, 4, 1, false, false},
      {"own ALERT", 2, 4, 2, true, false},
      {"own ERROR", 2, 4, 3, true, false},
      {"own FATAL", 2, 4, 4, true, true},
      {"own WRITE", 2, 4, 5, true, true},
      {"debugger only at its level", 4, 1, 1, false, true},
      {"file below the flush level", 0, 6, 1, true, false},
      {"both below the flush level", 0, 0, 0, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file(std::string(c.name) + ".log");
    auto journal = open(path, c.fileLevel);
    // Passing false keeps setDebugLevel from logging its own announcement, which would otherwise
    // add a line to the outputs being counted.
    journal->setDebugLevel(c.debugLevel, false);
    DebugRecorder debugger;

    journal->log(c.level, "Test::gate text");
    // Read before the journal is reset, so this shows what is on disk as soon as log returns; the
    // read after the reset shows the final state.
    const std::string onDisk = readFile(path);
    // threader->lines is expected to hold an entry whenever the line goes anywhere, to the file or
    // to the debugger, and to stay empty when both gates refuse it.
    const bool madeEntry = !journal->threader->lines.empty();
    journal.reset();
    const std::string written = readFile(path);

    // The file ends up non-empty exactly when the file gate passed.
    EXPECT_EQ(!written.empty(), c.toFile);
    // Every file line is in the file at once, in its own write: a flush
    // finds nothing waiting.
    EXPECT_EQ(!onDisk.empty(), c.toFile);
    EXPECT_EQ(madeEntry, c.toFile || c.toDebugger);
    const std::vector<std::string> texts = debugger.texts();
    ASSERT_EQ(texts.size(), c.toDebugger ? 1u : 0u);
    if (c.toDebugger) {
      ASSERT_TRUE(parseLine(texts[0])) << texts[0];
      if (c.toFile) {
        // When a line goes both ways, the debugger receives byte for byte the text written to the
        // file.
        EXPECT_EQ(texts[0], written);
      }
    }
  }
}

// With its file taken away, the journal sends lines meant for the file to the debugger instead. At
// debug level ALERT, an ALERT line passes both gates and arrives twice: once as the file's copy
// and once as the debugger's own. At 6 only the file's copy arrives.
TEST_F(JournalTest, JournalWithoutFileSendsFileLinesToDebugger) {
  const struct {
    int32_t debugLevel;
    std::size_t copies;
  } cases[] = {{JournalLevel::Alert, 2}, {6, 1}};
  for (const auto& c : cases) {
    auto journal = open(dir.file("unused.log"), JournalLevel::Alert);
    journal->setDebugLevel(c.debugLevel, false);
    // Resetting the shared pointer leaves the journal with no file at all. This differs from
    // FileThatCannotBeOpenedDropsLines, where a file that failed to open makes file lines vanish.
    journal->file.reset();
    DebugRecorder debugger;
    journal->log(JournalLevel::Alert, "Test::nofile text");
    const std::vector<std::string> texts = debugger.texts();
    ASSERT_EQ(texts.size(), c.copies);
    for (const std::string& text : texts) EXPECT_EQ(parseLine(text)->message, "Test::nofile text");
  }
}

// A tag that ends in a new line or a carriage return emits what has been built
// so far; the message and the journal's new line always leave together, in
// one write, whatever the message. "~" stands for the time stamp with its blank.
TEST_F(JournalTest, PiecesEmitWhereTheyEnd) {
  const struct {
    const char* name;
    std::string tag;
    std::string message;
    std::vector<std::string> pieces;
  } cases[] = {
      {"plain", "", "m", {"~@[ALERT] m\n"}},
      {"empty message", "", "", {"~@[ALERT] \n"}},
      {"message ends in new line", "", "a\n", {"~@[ALERT] a\n\n"}},
      {"message ends in carriage return", "", "a\r", {"~@[ALERT] a\r\n"}},
      {"new lines inside", "", "a\nb\nc", {"~@[ALERT] a\nb\nc\n"}},
      {"tag", "T: ", "m", {"~@T: [ALERT] m\n"}},
      {"tag ends in new line", "T\n", "m", {"~@T\n", "[ALERT] m\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file("pieces.log");
    auto journal = open(path, JournalLevel::Alert);
    // The tag is set before logging, so it sits between the thread id and the level in every line
    // this journal writes.
    journal->tag = c.tag;
    journal->setDebugLevel(JournalLevel::Alert, false);
    DebugRecorder debugger;
    journal->log(JournalLevel::Alert, c.message);
    const std::vector<std::string> texts = debugger.texts();
    // The number of debugger texts equals the number of pieces: a tag of "T\n" splits one log call
    // into two emissions, while new lines inside the message never do.
    ASSERT_EQ(texts.size(), c.pieces.size());
    // The stamp is 15 characters: ten for the seconds, a dot, three for the milliseconds and a
    // blank, as "%10lld.%03d " produces.
    ASSERT_GE(texts[0].size(), 15u);
    const std::string stamp = texts[0].substr(0, 15);
    EXPECT_TRUE(std::regex_match(stamp, std::regex(R"( *\d+\.\d{3} )"))) << stamp;
    std::string all;
    for (std::size_t i = 0; i < texts.size(); ++i) {
      std::string expected = c.pieces[i];
      // A piece that starts with "~@" has those two characters replaced by the captured stamp and
      // this thread's id text. For a thread 0x1A2B, "~@[ALERT] m\n" becomes stamp + "<1A2B>
      // [ALERT] m\n".
      if (expected[0] == '~') expected = stamp + idText() + expected.substr(2);
      EXPECT_EQ(texts[i], expected);
      all += texts[i];
    }
    journal.reset();
    EXPECT_EQ(readFile(path), all);  // the same pieces reach the file
  }
}

TEST_F(JournalTest, LocalTimeTextIsFollowedByTheThreadId) {
  auto journal = open(dir.file("local.log"), JournalLevel::Alert);
  // With local time on, the seconds stamp gives way to a date and time to the millisecond, still
  // followed directly by the thread id text.
  journal->useLocalTime = true;
  DebugRecorder debugger;
  journal->setDebugLevel(JournalLevel::Alert, false);
  journal->log(JournalLevel::Alert, "Test::local m");
  const std::vector<std::string> texts = debugger.texts();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_TRUE(std::regex_match(texts[0], std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3})" + idText() +
                                                    R"(\[ALERT\] Test::local m\n)")))
      << texts[0];
}

// The announcement is a WRITE line, so it passes the same gates as any line of level 5. In
// "debugger only", the file level of 6 is above 5, while the debug level of 5 is met; in "WRITE
// below both", 6 refuses it on both sides.
TEST_F(JournalTest, SetDebugLevelAnnouncesTheNewLevel) {
  const struct {
    const char* name;
    int32_t fileLevel;
    int32_t newLevel;
    bool announce;
    bool toFile;
    bool toDebugger;
  } cases[] = {
      {"plug-in set-up", 2, 4, true, true, true},
      {"announce false", 2, 4, false, false, false},
      {"WRITE below both", 6, 6, true, false, false},
      {"debugger only", 6, 5, true, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file("announce.log");
    auto journal = open(path, c.fileLevel);
    DebugRecorder debugger;
    journal->setDebugLevel(c.newLevel, c.announce);
    // The new level is stored even when announce is false or the announcement reaches nowhere.
    EXPECT_EQ(journal->debugLevel, c.newLevel);
    journal.reset();
    const std::string expected = std::string("Journaller::setDebugLevel Debugger output log level set to ") +
                                 JournalLevel::text(c.newLevel);
    const std::string written = readFile(path);
    EXPECT_EQ(!written.empty(), c.toFile);
    if (c.toFile) {
      // The announcement is logged at WRITE, whatever level it announces.
      EXPECT_EQ(parseLine(written)->level, "[WRITE] ");
      EXPECT_EQ(parseLine(written)->message, expected);
    }
    const std::vector<std::string> texts = debugger.texts();
    ASSERT_EQ(texts.size(), c.toDebugger ? 1u : 0u);
    if (c.toDebugger) {
      EXPECT_EQ(parseLine(texts[0])->message, expected);
    }
  }
}

TEST_F(JournalTest, EightThreadsLoggingAtOnceKeepEveryLineWhole) {
  constexpr int kThreads = 8;
  constexpr int kLines = 1500;
  const std::string path = dir.file("threads.log");
  auto journal = open(path, JournalLevel::Alert);
  // With the debugger at FATAL, every fifth line of each worker is FATAL and goes both ways, while
  // the rest go to the file alone.
  journal->setDebugLevel(JournalLevel::Fatal, false);
  DebugRecorder debugger;

  // ready forms a spin barrier: no worker logs before all eight have recorded their ids, so their
  // lines truly overlap.
  std::atomic<int> ready{0};
  std::vector<unsigned> ids(kThreads);
  std::vector<std::thread> workers;
  for (int k = 0; k < kThreads; ++k) {
    workers.emplace_back([&, k] {
      // Each worker records its own thread id, so the reader can match every line's id with the
      // worker named in its message.
      ids[k] = selfId();
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      for (int i = 0; i < kLines; ++i) {
        // Lengths vary so that lines straddle the stream's buffer boundaries.
        const std::string message = "Worker::run " + std::to_string(k) + " " + std::to_string(i) + " " +
                                    std::string((i * 37) % 300, 'x');
        journal->log(i % 5 == 0 ? JournalLevel::Fatal : JournalLevel::Alert, message);
      }
    });
  }
  for (std::thread& worker : workers) worker.join();
  journal.reset();

  // next[k] is the index of the line expected next from worker k. Reading the file in order checks
  // that each worker's 1500 lines appear once each and in the order logged, whatever lines of
  // other workers sit between them.
  std::vector<int> next(kThreads, 0);
  int fatal = 0;
  for (const std::string& line : splitLines(readFile(path))) {
    const auto parsed = parseLine(line);
    ASSERT_TRUE(parsed) << line;
    int k = -1;
    int i = -1;
    int filler = 0;
    // %n stores where the filler starts, just after the blank that follows i, so the rest of the
    // message can be compared with the expected run of x.
    ASSERT_EQ(std::sscanf(parsed->message.c_str(), "Worker::run %d %d %n", &k, &i, &filler), 2) << line;
    ASSERT_TRUE(k >= 0 && k < kThreads);
    EXPECT_EQ(parsed->threadId, ids[k]);
    EXPECT_EQ(i, next[k]) << "lines of worker " << k << " lost or out of order";
    EXPECT_EQ(parsed->message.substr(filler), std::string((i * 37) % 300, 'x'));
    EXPECT_EQ(parsed->level, i % 5 == 0 ? "[FATAL] " : "[ALERT] ");
    fatal += i % 5 == 0;
    next[k] = i + 1;
  }
  for (int k = 0; k < kThreads; ++k) EXPECT_EQ(next[k], kLines) << "worker " << k;
  const std::vector<std::string> texts = debugger.texts();
  // Each worker logs 300 FATAL lines (i = 0, 5, ..., 1495), 2400 in all. The debugger must have
  // caught exactly as many texts as FATAL lines were found in the file.
  EXPECT_EQ(static_cast<int>(texts.size()), fatal);
  for (const std::string& text : texts) EXPECT_EQ(parseLine(text)->level, "[FATAL] ");
}

// The message of line i of worker k: its place, then a filler whose length
// varies, some lines longer than the stream library's buffer.
std::string workerMessage(int k, int i) {
  const std::size_t filler = i % 50 == 0 ? 5000 : static_cast<std::size_t>((i * 37) % 300);
  return "Worker::run " + std::to_string(k) + " " + std::to_string(i) + " " + std::string(filler, 'x');
}

// Checks that text holds no NUL byte and only whole journal lines; returns the
// messages of the lines.
std::vector<std::string> expectWholeLines(const std::string& text, const char* where) {
  // A NUL byte would show a stretch of zero bytes in the file, so any NUL counts as a failure.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\0'), 0) << where;
  std::vector<std::string> messages;
  for (const std::string& line : splitLines(text)) {
    const auto parsed = parseLine(line);
    EXPECT_TRUE(parsed) << where << ": torn line: " << line.substr(0, 120);
    // Parsing stops at the first torn line, so only the messages before it are returned, and a
    // caller's count check then fails as well.
    if (!parsed) break;
    messages.push_back(parsed->message);
  }
  return messages;
}

// A rotation that copies the file and truncates it while threads log: the
// next lines start at the file's new end, with no gap of zero bytes, and a
// move afterwards carries what the file holds, gap-free.
TEST_F(JournalTest, RotationByCopyAndTruncationWhileThreadsLog) {
  constexpr int kThreads = 4;
  constexpr int kLines = 3000;
  const std::string path = dir.file("rotated.log");
  auto journal = open(path, JournalLevel::Alert);
  journal->setDebugLevel(JournalLevel::Fatal, false);

  constexpr int kLinesPerRotation = 500;
  std::atomic<int> finished{0};
  std::atomic<int> rotations{0};
  std::vector<std::thread> workers;
  for (int k = 0; k < kThreads; ++k) {
    workers.emplace_back([&, k] {
      for (int i = 0; i < kLines; ++i) {
        // Rotations are sure to fall among the lines.
        while (rotations.load() < i / kLinesPerRotation) std::this_thread::yield();
        journal->log(JournalLevel::Alert, workerMessage(k, i));
      }
      finished.fetch_add(1);
    });
  }
  // The copy is what a rotating program would save; the step under test is the truncation to zero
  // bytes, after which the journal's next line must start at the file's new end.
  const auto rotate = [&] {
    const std::string copy = readFile(path);
    ASSERT_EQ(truncate(path.c_str(), 0), 0);
    rotations.fetch_add(1);
  };
  // The main thread rotates about once a millisecond until every worker has finished.
  while (finished.load() < kThreads) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    rotate();
  }
  for (std::thread& worker : workers) worker.join();
  journal->log(JournalLevel::Alert, "Test::after the rotations");
  // After the truncations, the file holds only what came after the last one. It must contain whole
  // lines only, and its last line must be the one just logged.
  const std::vector<std::string> kept = expectWholeLines(readFile(path), "rotated file");
  ASSERT_FALSE(kept.empty());
  EXPECT_EQ(kept.back(), "Test::after the rotations");

  rotate();
  journal->log(JournalLevel::Alert, "Test::after the last truncation");
  const std::string moved = dir.file("moved.log");
  // The move takes the file's content across. The switching line comes between the carried line
  // and the new one, because it is written into the old file before the copy, as
  // MoveCarriesTheContentOver also shows.
  journal->moveLogFile(OvString(moved.c_str()), true, true);
  journal->log(JournalLevel::Alert, "Test::in the new file");
  EXPECT_EQ(str(journal->filename()), moved);
  const std::vector<std::string> carried = expectWholeLines(readFile(moved), "moved file");
  // Exactly three lines: nothing from before the last truncation survives into the new file.
  ASSERT_EQ(carried.size(), 3u);
  EXPECT_EQ(carried[0], "Test::after the last truncation");
  EXPECT_EQ(carried[1], "Journaller::moveLogFile Switching to file " + moved);
  EXPECT_EQ(carried[2], "Test::in the new file");
}

// Write calls the calling thread has made so far.
long long writeCalls() {
  // Linux gives per-thread I/O counters in /proc/thread-self/io as "key: value" pairs, and syscw
  // counts write system calls. The function returns -1 when the file or the key is absent.
  std::ifstream in("/proc/thread-self/io");
  std::string key;
  long long value = 0;
  while (in >> key >> value) {
    if (key == "syscw:") return value;
  }
  return -1;
}

// A line reaches the file in one write, however long: split in two, another
// program's line could land between its parts.
TEST_F(JournalTest, EachLineIsOneWriteWhateverItsLength) {
  const std::string path = dir.file("long.log");
  auto journal = open(path, JournalLevel::Alert);
  journal->setDebugLevel(JournalLevel::Fatal, false);
  // The test is skipped where the count cannot be read, since nothing else here can see how many
  // writes a line took.
  if (writeCalls() < 0) GTEST_SKIP() << "no write count in /proc";
  for (const std::size_t length : {std::size_t{10}, std::size_t{5000}, std::size_t{70000}}) {
    SCOPED_TRACE(length);
    const std::string message = "Test::long " + std::string(length, 'l');
    const long long before = writeCalls();
    journal->log(JournalLevel::Alert, message);
    // Exactly one write call is expected for each of the three lengths, including 70000
    // characters.
    EXPECT_EQ(writeCalls() - before, 1);
    // Compared by its end: the line parser's pattern does not take such lengths.
    const std::vector<std::string> lines = splitLines(readFile(path));
    ASSERT_FALSE(lines.empty());
    const std::string& last = lines.back();
    ASSERT_GT(last.size(), message.size() + 1);
    EXPECT_EQ(last.substr(last.size() - message.size() - 1), message + "\n");
    // The prefix is checked by putting a short message in place of the long one, so the stamp, id
    // and level still go through the parser.
    EXPECT_TRUE(parseLine(last.substr(0, last.size() - message.size() - 1) + "Test::\n"));
  }
}

// Two programs started in one directory open one journal file, both before
// either logs, and log from four threads each: every line lands whole, once.
TEST_F(JournalTest, TwoProcessesLoggingIntoOneFileKeepEveryLine) {
  constexpr int kProcesses = 2;
  constexpr int kThreads = 4;
  constexpr int kLines = 5000;
  const std::string path = dir.file("shared.log");
  // ready carries one byte from each child once its journal is open. go is never written: each
  // child waits for end of file on it, which comes only when every write end has been closed.
  int ready[2];
  int go[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(go), 0);
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Bounds a child that hangs: SIGALRM's default action ends it after 120 seconds, and the
      // parent's wait then reports the failure.
      alarm(120);
      close(ready[0]);
      // Each child closes its own copy of go's write end; otherwise its read would never see end
      // of file.
      close(go[1]);
      auto journal = open(path, JournalLevel::Alert);
      journal->setDebugLevel(JournalLevel::Fatal, false);
      char signal = 'r';
      if (write(ready[1], &signal, 1) != 1) _exit(2);
      if (read(go[0], &signal, 1) != 0) _exit(3);  // the end of the pipe: go
      std::vector<std::thread> workers;
      for (int k = 0; k < kThreads; ++k) {
        workers.emplace_back([&, k] {
          for (int i = 0; i < kLines; ++i)
            journal->log(JournalLevel::Alert, workerMessage(p * kThreads + k, i));
        });
      }
      for (std::thread& worker : workers) worker.join();
      journal.reset();
      // _exit runs no atexit handlers and flushes no stdio buffers inherited through fork. The
      // journal was reset just before, so its file is released first.
      _exit(0);
    }
    children.push_back(pid);
  }
  // With the parent's write end of ready closed, a read returns 0 instead of blocking once every
  // child has exited without writing.
  close(ready[1]);
  close(go[0]);
  // Both children have opened the file before either starts logging, which is the situation under
  // test.
  for (int p = 0; p < kProcesses; ++p) {
    char signal = 0;
    EXPECT_EQ(read(ready[0], &signal, 1), 1);
  }
  close(ready[0]);
  // Closing go's write end here releases both children at once.
  close(go[1]);
  for (const pid_t child : children) EXPECT_TRUE(exitedWithZero(waitForChild(child, 150)));

  // Workers are numbered p * 4 + k across the two processes, eight in all. The 2 × 4 × 5000 =
  // 40000 lines must each appear once, and each worker's lines in order.
  std::vector<int> next(kProcesses * kThreads, 0);
  int whole = 0;
  for (const std::string& message : expectWholeLines(readFile(path), "shared file")) {
    int k = -1;
    int i = -1;
    ASSERT_EQ(std::sscanf(message.c_str(), "Worker::run %d %d ", &k, &i), 2) << message.substr(0, 120);
    ASSERT_TRUE(k >= 0 && k < kProcesses * kThreads);
    EXPECT_EQ(i, next[k]) << "lines of worker " << k << " lost or out of order";
    EXPECT_EQ(message, workerMessage(k, i));
    next[k] = i + 1;
    ++whole;
  }
  EXPECT_EQ(whole, kProcesses * kThreads * kLines);
}

// Half the threads log empty messages: each line still leaves in one write,
// so none is torn by another thread's.
TEST_F(JournalTest, EmptyMessagesFromManyThreadsKeepEveryLineWhole) {
  constexpr int kThreads = 8;
  constexpr int kLines = 2000;
  const std::string path = dir.file("empty.log");
  auto journal = open(path, JournalLevel::Alert);
  journal->setDebugLevel(JournalLevel::Fatal, false);

  std::atomic<int> ready{0};
  std::vector<std::thread> workers;
  for (int k = 0; k < kThreads; ++k) {
    workers.emplace_back([&, k] {
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      // Even workers log empty messages and odd ones a short one, so 4 × 2000 = 8000 lines of each
      // kind are expected.
      const std::string message = k % 2 == 0 ? "" : "Worker::run " + std::to_string(k);
      for (int i = 0; i < kLines; ++i) journal->log(JournalLevel::Alert, message);
    });
  }
  for (std::thread& worker : workers) worker.join();
  journal.reset();

  int empty = 0;
  int full = 0;
  for (const std::string& line : splitLines(readFile(path))) {
    const auto parsed = parseLine(line);
    ASSERT_TRUE(parsed) << "torn line: " << line;
    EXPECT_EQ(parsed->level, "[ALERT] ");
    if (parsed->message.empty()) {
      ++empty;
    } else {
      EXPECT_EQ(parsed->message.rfind("Worker::run ", 0), 0u) << line;
      ++full;
    }
  }
  EXPECT_EQ(empty, kThreads / 2 * kLines);
  EXPECT_EQ(full, kThreads / 2 * kLines);
}

// A full disk loses the lines written meanwhile and may cut one short; every
// line written once there is room again starts on a line of its own.
TEST_F(JournalTest, LinesAfterAFullDiskStartOnLinesOfTheirOwn) {
  SmallFileSystem small(dir.file("small"));
  if (!small.usable()) GTEST_SKIP() << SmallFileSystem::unusable();
  // The journal file lies inside the small file system when one is mounted, and in the temporary
  // directory otherwise.
  const std::string path = small.mounted() ? small.file("full.log") : dir.file("full.log");
  // Earlier lines that end 50 bytes before the room runs out.
  std::string earlier;
  // Whole lines of 14 + 60 + 1 = 75 bytes fill up to kRoom - 150 or just past it. A last line of
  // e's then brings the total to exactly kRoom - 50, since size + (kRoom - 50 - size - 1) + 1 =
  // kRoom - 50.
  while (earlier.size() < SmallFileSystem::kRoom - 150)
    earlier += "Earlier::line " + std::string(60, 'e') + "\n";
  earlier += std::string(SmallFileSystem::kRoom - 50 - earlier.size() - 1, 'e') + "\n";
  writeFile(path, earlier);
  // purge false keeps the earlier text, and the journal appends after it.
  auto journal = open(path, JournalLevel::Alert, false);

  small.fill();
  // Five lines are logged while the disk is full: the first takes the last 50 bytes and is cut,
  // and the other four are lost.
  for (int i = 0; i < 5; ++i) journal->log(JournalLevel::Alert, "Test::while full " + std::string(60, 'x'));
  small.makeRoom();
  for (int i = 0; i < 3; ++i) journal->log(JournalLevel::Alert, "Test::after " + std::to_string(i));
  journal.reset();

  const std::string text = readFile(path);
  ASSERT_EQ(text.substr(0, earlier.size()), earlier);
  const std::vector<std::string> lines = splitLines(text.substr(earlier.size()));
  ASSERT_EQ(lines.size(), 4u) << text.substr(earlier.size());
  // The first line written while full, cut where the room ended.
  EXPECT_EQ(lines[0].size(), 51u) << lines[0];
  EXPECT_EQ(lines[0].back(), '\n');
  // Each of the three lines written after room returns must parse on its own, not glued to the cut
  // one.
  for (int i = 0; i < 3; ++i) {
    const auto parsed = parseLine(lines[1 + i]);
    ASSERT_TRUE(parsed) << "glued line: " << lines[1 + i];
    EXPECT_EQ(parsed->message, "Test::after " + std::to_string(i));
  }
}

// The cut line is mended by what the file ends in, not by where this journal
// last wrote: another program's whole line after the cut one needs no new
// line in front of the next, and its own text stays in place.
TEST_F(JournalTest, CutLineRepairLooksAtTheFilesRealEnd) {
  SmallFileSystem small(dir.file("small"));
  if (!small.usable()) GTEST_SKIP() << SmallFileSystem::unusable();
  const std::string path = small.mounted() ? small.file("full.log") : dir.file("full.log");
  // kRoom - 51 e's and a new line leave 50 bytes of room, as in the previous test.
  const std::string earlier = std::string(SmallFileSystem::kRoom - 51, 'e') + "\n";
  writeFile(path, earlier);
  auto journal = open(path, JournalLevel::Alert, false);

  small.fill();
  journal->log(JournalLevel::Alert, "Test::while full " + std::string(60, 'x'));
  small.makeRoom();
  const std::string other = "Other::whole line\n";
  // Another program appends a whole line right after the 50 cut bytes, so the file ends in a new
  // line again.
  const int appending = ::open(path.c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(appending, 0);
  ASSERT_EQ(::write(appending, other.data(), other.size()), static_cast<ssize_t>(other.size()));
  ::close(appending);
  journal->log(JournalLevel::Alert, "Test::after");
  journal.reset();

  const std::string text = readFile(path);
  ASSERT_EQ(text.substr(0, earlier.size()), earlier);
  const std::vector<std::string> lines = splitLines(text.substr(earlier.size()));
  ASSERT_EQ(lines.size(), 2u) << text.substr(earlier.size());
  // The cut bytes and the other line form one split line of 50 + 18 = 68 bytes. The journal's next
  // line follows with no empty line put in front of it.
  EXPECT_EQ(lines[0].size(), 50u + other.size()) << lines[0];
  EXPECT_EQ(lines[0].substr(50), other);
  const auto parsed = parseLine(lines[1]);
  ASSERT_TRUE(parsed) << lines[1];
  EXPECT_EQ(parsed->message, "Test::after");
}

TEST(DeleteJournalTest, DeletesAndForgets) {
  // Both a null address and an address holding null are accepted, and neither has anything to
  // delete.
  deleteJournal(nullptr);
  Journaller* none = nullptr;
  deleteJournal(&none);
  EXPECT_EQ(none, nullptr);

  TempDir dir;
  Journaller* journal = new Journaller(OvString(dir.file("d.log").c_str()), true, JournalLevel::Alert);
  journal->log(JournalLevel::Alert, "Test::delete m");
  // Deleting leaves the logged line in the file and sets the caller's pointer to null.
  deleteJournal(&journal);
  EXPECT_EQ(journal, nullptr);
  EXPECT_EQ(splitLines(readFile(dir.file("d.log"))).size(), 1u);
}

TEST(OvStringInsertionTest, InsertsUpToTheFirstZero) {
  const OvString empty;
  const OvString text("a/b c");
  OvString withZero;
  // Assigning five bytes keeps the embedded zero inside the string; stream insertion stops at that
  // zero and prints "ab".
  ASSERT_EQ(OvString_assign(&withZero, 5, "ab\0cd"), 0);
  const struct {
    const char* name;
    const OvString* text;
    const char* expected;
  } cases[] = {{"empty", &empty, ""}, {"text", &text, "a/b c"}, {"inner zero", &withZero, "ab"}};
  for (const auto& c : cases) {
    std::ostringstream stream;
    stream << "[" << *c.text << "]";
    EXPECT_EQ(stream.str(), std::string("[") + c.expected + "]") << c.name;
  }
}

// ---------------------------------------------------------------- JournalFile

TEST_F(JournalTest, BareNamesAreCompletedWithTheCurrentDirectory) {
  // The test enters the temporary directory so that bare names resolve inside it.
  dir.enter();
  std::filesystem::create_directory(dir.path() / "sub");
  const std::string cwd = std::filesystem::current_path().string();
  const struct {
    const char* name;
    std::string stored;
  } cases[] = {
      {"bare.log", cwd + "/bare.log"},
      {"sub/slash.log", "sub/slash.log"},
      {"colon:name.log", "colon:name.log"},
      {"back\\slash.log", "back\\slash.log"},
  };
  // A name with no slash, colon or backslash is stored with the current directory and a slash in
  // front of it. A name containing any of those three characters is kept as given, and each file
  // is opened and created.
  for (const auto& c : cases) {
    JournalFile file(OvString(c.name), false);
    EXPECT_EQ(str(file.fileName), c.stored);
    EXPECT_EQ(str(file.filename()), c.stored);
    EXPECT_TRUE(file.isOpen()) << c.name;
    EXPECT_TRUE(std::filesystem::exists(c.stored)) << c.name;
    EXPECT_EQ(file.marker, 1);
  }
}

TEST_F(JournalTest, OpeningAppendsAndPurgingEmpties) {
  const std::string path = dir.file("existing.log");
  for (const bool purge : {false, true}) {
    // The file is reset to one line before each pass, so the two passes do not affect each other.
    writeFile(path, "before\n");
    {
      JournalFile file(OvString(path.c_str()), purge);
      // The inner scope closes the file before it is read.
      file.write("after\n");
    }
    EXPECT_EQ(readFile(path), purge ? "after\n" : "before\nafter\n");
  }
}

TEST_F(JournalTest, FileThatCannotBeOpenedDropsLines) {
  const std::string path = dir.file("missing/dir/x.log");
  auto journal = open(path, JournalLevel::Alert);
  // Opening fails because the directory is missing, yet the journal still exists and accepts
  // calls.
  EXPECT_FALSE(journal->file->isOpen());
  journal->setDebugLevel(JournalLevel::Fatal, false);
  DebugRecorder debugger;
  // The ALERT line passes the file gate, but the file never opened, and it is below the FATAL
  // debugger gate, so it appears nowhere. Only the FATAL line reaches the debugger, and no file is
  // created.
  journal->log(JournalLevel::Alert, "Test::closed dropped");
  journal->log(JournalLevel::Fatal, "Test::closed debugger");
  EXPECT_FALSE(std::filesystem::exists(path));
  ASSERT_EQ(debugger.texts().size(), 1u);
  EXPECT_EQ(parseLine(debugger.texts()[0])->message, "Test::closed debugger");
}

// ------------------------------------------------------------- file switching

class JournalSwitchTest : public JournalTest {
 protected:
  // A journal of the plug-in's kind with two lines in its file.
  std::unique_ptr<Journaller> withLines(const std::string& path) {
    // With file level ALERT and debug level FATAL, both lines (ALERT and ERROR) go to the file and
    // none to the debugger.
    auto journal = open(path, JournalLevel::Alert);
    journal->setDebugLevel(JournalLevel::Fatal, false);
    journal->log(JournalLevel::Alert, "Test::first line");
    journal->log(JournalLevel::Error, "Test::second line");
    return journal;
  }
};

TEST_F(JournalSwitchTest, FilenameAndSetFile) {
  const std::string a = dir.file("a.log");
  const std::string b = dir.file("b.log");
  auto journal = withLines(a);
  EXPECT_EQ(str(journal->filename()), a);
  // TRACE is below the ALERT gate, so a keeps its two lines.
  journal->log(JournalLevel::Trace, "Test::gated out");

  // setFile takes the JournalFile made with new, and the old file is released; its two lines are
  // on disk straight afterwards.
  journal->setFile(new JournalFile(OvString(b.c_str()), true));
  EXPECT_EQ(str(journal->filename()), b);
  EXPECT_EQ(splitLines(readFile(a)).size(), 2u);  // released: flushed and closed
  journal->log(JournalLevel::Alert, "Test::third line");
  EXPECT_EQ(parseLine(readFile(b))->message, "Test::third line");

  journal->setFile(journal->file.get());  // its own file: kept, not deleted twice
  EXPECT_EQ(str(journal->filename()), b);
  journal->log(JournalLevel::Alert, "Test::fourth line");
  // b holds the third and fourth lines.
  EXPECT_EQ(splitLines(readFile(b)).size(), 2u);

  // Without a file, filename() gives an empty name.
  journal->file.reset();
  EXPECT_EQ(str(journal->filename()), "");
}

TEST_F(JournalSwitchTest, MoveToTheSameFileDoesNothing) {
  dir.enter();
  const std::string a = dir.file("a.log");
  const std::string backslashed = withBackslashes(a);
  const struct {
    const char* name;
    std::string journalName;
    std::string newName;
  } cases[] = {
      {"slashes read for backslashes", a, backslashed},
      {"same name", a, a},
      // A bare name is not the stored name, but names the same file: moving
      // would truncate it and then erase it.
      {"bare name of the same file", "a.log", "a.log"},
      {"doubled separator", a, dir.path().string() + "//a.log"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every spelling names the file a. The move must leave it in place, add no switching line and
    // not truncate it, so a ends with its two lines plus the one logged afterwards.
    auto journal = withLines(c.journalName);
    const std::string before = readFile(a);
    journal->moveLogFile(OvString(c.newName.c_str()), true, true);
    journal->log(JournalLevel::Alert, "Test::after move");
    journal.reset();
    const std::vector<std::string> lines = splitLines(readFile(a));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(readFile(a).substr(0, before.size()), before);
    EXPECT_EQ(parseLine(lines[2])->message, "Test::after move");
    // The backslashed spelling is read as slashes and never creates a file under that literal
    // name.
    EXPECT_FALSE(std::filesystem::exists(backslashed));
  }
}

TEST_F(JournalSwitchTest, MoveToALocationThatCannotBeOpenedKeepsTheFile) {
  const std::string a = dir.file("a.log");
  const std::string bad = dir.file("missing/x.log");
  auto journal = withLines(a);
  // The target directory does not exist, so the journal keeps a and logs an ERROR line there.
  journal->moveLogFile(OvString(bad.c_str()), true, true);
  EXPECT_EQ(str(journal->filename()), a);
  journal->log(JournalLevel::Alert, "Test::still here");
  journal.reset();
  const std::vector<std::string> lines = splitLines(readFile(a));
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(parseLine(lines[2])->level, "[ERROR] ");
  EXPECT_EQ(parseLine(lines[2])->message,
            "Journaller::moveLogFile Could not switch to new log location " + bad);
  EXPECT_EQ(parseLine(lines[3])->message, "Test::still here");
}

// With a current directory that cannot be read, a move to a bare name keeps
// the journal where it is and says why; nothing is opened at the root.
TEST_F(JournalSwitchTest, MoveToABareNameWithAnUnreadableCurrentDirectory) {
  // Records whether a file of that name was already at the root, so the later check fails only if
  // this test made one.
  const bool rootHadOne = std::filesystem::exists("/quillet.log");
  for (const bool deleted : {true, false}) {
    SCOPED_TRACE(deleted ? "deleted" : "longer than 1024 bytes");
    TempDir scratch;
    const std::string a = scratch.file("a.log");
    auto journal = withLines(a);
    const std::string before = readFile(a);
    // Leaves the process in a current directory whose name cannot be obtained: removed in one
    // pass, longer than 1024 bytes in the other.
    enterUnreadableDirectory(scratch.path(), deleted);
    journal->moveLogFile(OvString("quillet.log"), true, true);
    journal->log(JournalLevel::Alert, "Test::still here");
    // Returns to a readable directory before anything else uses relative paths.
    std::filesystem::current_path(scratch.path());
    EXPECT_EQ(str(journal->filename()), a);
    journal.reset();

    EXPECT_EQ(std::filesystem::exists("/quillet.log"), rootHadOne);
    const std::string after = readFile(a);
    ASSERT_EQ(after.substr(0, before.size()), before);
    const std::vector<std::string> lines = splitLines(after.substr(before.size()));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(parseLine(lines[0])->level, "[ERROR] ");
    EXPECT_EQ(parseLine(lines[0])->message,
              std::string("Journaller::moveLogFile Could not switch to new log location quillet.log: ") +
                  (deleted ? "the current directory was removed"
                           : "the name of the current directory is too long"));
    EXPECT_EQ(parseLine(lines[1])->message, "Test::still here");
  }
}

// A move into a file system without room for the whole journal does not
// switch: the journal stays in its old file, which keeps everything, the new
// file is removed (or cut back to what it held before), and an ERROR line
// says so.
TEST_F(JournalSwitchTest, MoveWithoutRoomForTheContentKeepsTheOldFile) {
  const struct {
    const char* name;
    int lines;
    bool purge;
    std::string existing;  // text of the new file before the move
    bool fill;
    bool needsTmpfs;  // the old file too large for a file size limit
  } cases[] = {
      {"a new file in a file system smaller than the journal", 2000, true, "", false, true},
      {"appended to an existing file that cannot grow", 30, false, std::string(1999, 'e') + "\n", true,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir scratch;
    SmallFileSystem small(scratch.file("small"));
    if (!small.usable()) GTEST_SKIP() << SmallFileSystem::unusable();
    // The first case needs a real small file system to refuse the copy. Without a mount, that case
    // is reported and skipped while the next one still runs.
    if (c.needsTmpfs && !small.mounted()) {
      std::printf("skipped \"%s\": needs a tmpfs, which only root can mount\n", c.name);
      continue;
    }
    const std::string a = scratch.file("a.log");
    auto journal = open(a, JournalLevel::Alert);
    journal->setDebugLevel(JournalLevel::Fatal, false);
    for (int i = 0; i < c.lines; ++i) {
      journal->log(JournalLevel::Alert, "Test::line " + std::to_string(i) + " " + std::string(50, 'x'));
    }
    const std::string b = small.mounted() ? small.file("quillet.log") : scratch.file("quillet.log");
    if (!c.existing.empty()) writeFile(b, c.existing);
    const std::string before = readFile(a);

    // Filling first leaves the second case's existing 2000-byte file no room to grow by even a
    // line.
    if (c.fill) small.fill();
    // The first case purges into a new file, which must then be removed. The second appends to the
    // existing file, which must be cut back to its 2000 bytes.
    journal->moveLogFile(OvString(b.c_str()), c.purge, true);
    EXPECT_EQ(str(journal->filename()), a);
    journal->log(JournalLevel::Alert, "Test::after the move");
    small.makeRoom();
    journal.reset();

    if (c.existing.empty()) {
      EXPECT_FALSE(std::filesystem::exists(b));
    } else {
      EXPECT_EQ(readFile(b), c.existing);
    }
    const std::string after = readFile(a);
    ASSERT_EQ(after.substr(0, before.size()), before);
    const std::vector<std::string> lines = splitLines(after.substr(before.size()));
    // Three new lines appear in the old file: the switching line written before the copy, the
    // ERROR line saying the copy fell short, and the line logged afterwards.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(parseLine(lines[0])->message, "Journaller::moveLogFile Switching to file " + b);
    EXPECT_EQ(parseLine(lines[1])->level, "[ERROR] ");
    EXPECT_EQ(parseLine(lines[1])->message, "Journaller::moveLogFile Could not switch to new log location " +
                                                b + ": the journal could not be copied there in full");
    EXPECT_EQ(parseLine(lines[2])->message, "Test::after the move");
  }
}

// A move erases the journal's own old file and nothing else: a relative name
// leads where it led when the file was opened, and a file that another
// program put at the old name since (log rotation) stays.
TEST_F(JournalSwitchTest, MoveErasesTheJournalsOwnFileOnly) {
  enum class Kind { RelativeThenElsewhere, RelativeThenAbsoluteOfTheSameSpelling, Rotated };
  const struct {
    const char* name;
    Kind kind;
    bool otherFileThere;  // another program's file at the new current directory's logs/quillet.log
  } cases[] = {
      {"relative, then a move from another current directory", Kind::RelativeThenElsewhere, true},
      {"relative, then the absolute name of that spelling elsewhere",
       Kind::RelativeThenAbsoluteOfTheSameSpelling, false},
      {"relative, then the absolute name of that spelling, a file there",
       Kind::RelativeThenAbsoluteOfTheSameSpelling, true},
      {"renamed away and replaced by another file", Kind::Rotated, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir scratch;
    // first and second act as two current directories. second holds both logs and next, so a
    // relative name can lead to different files depending on which directory is current.
    const std::filesystem::path first = scratch.path() / "first";
    const std::filesystem::path second = scratch.path() / "second";
    for (const auto& directory : {first / "logs", second / "logs", second / "next"}) {
      std::filesystem::create_directories(directory);
    }
    const std::string oldFile = (first / "logs" / "quillet.log").string();
    const std::string otherFile = (second / "logs" / "quillet.log").string();
    if (c.otherFileThere) writeFile(otherFile, "other\n");

    std::filesystem::current_path(first);
    // The journal opens logs/quillet.log relative to first, except in the rotation case, which
    // uses the absolute name.
    auto journal = withLines(c.kind == Kind::Rotated ? oldFile : "logs/quillet.log");
    const std::string content = readFile(oldFile);
    std::string newFile;
    switch (c.kind) {
      case Kind::RelativeThenElsewhere:
        std::filesystem::current_path(second);
        newFile = (second / "next" / "quillet.log").string();
        // next/quillet.log now resolves under second, yet the file to erase is still the one under
        // first.
        journal->moveLogFile(OvString("next/quillet.log"), true, true);
        break;
      case Kind::RelativeThenAbsoluteOfTheSameSpelling:
        std::filesystem::current_path(second);
        // The absolute target, second/logs/quillet.log, is spelt logs/quillet.log relative to the
        // new current directory, the same spelling the journal opened with. The erase must still
        // go to the file under first.
        newFile = otherFile;
        journal->moveLogFile(OvString(newFile.c_str()), true, true);
        break;
      case Kind::Rotated:
        // A rotation: the journal's file is renamed to .1 and a new file takes the old name. The
        // move must erase neither of them.
        std::filesystem::rename(oldFile, oldFile + ".1");
        writeFile(oldFile, "rotated\n");
        newFile = (second / "next" / "quillet.log").string();
        journal->moveLogFile(OvString(newFile.c_str()), true, true);
        break;
    }
    std::filesystem::current_path(scratch.path());
    journal.reset();

    const std::string moved = readFile(newFile);
    EXPECT_EQ(moved.substr(0, content.size()), content);
    // The new file holds the carried content plus the switching line, one line more.
    EXPECT_EQ(splitLines(moved).size(), splitLines(content).size() + 1);
    if (c.kind == Kind::Rotated) {
      EXPECT_EQ(readFile(oldFile), "rotated\n");
      // The renamed file kept receiving lines: it holds the content plus the switching line, which
      // was written there before the copy.
      EXPECT_EQ(readFile(oldFile + ".1"), content + splitLines(moved).back());
    } else {
      EXPECT_FALSE(std::filesystem::exists(oldFile));
    }
    if (c.otherFileThere && newFile != otherFile) {
      EXPECT_EQ(readFile(otherFile), "other\n");
    }
  }
}

TEST_F(JournalSwitchTest, MoveCarriesTheContentOver) {
  const struct {
    const char* name;
    bool purge;
    bool eraseOld;
    std::string existing;  // text of the new file before the move
  } cases[] = {
      {"purge, erase", true, true, ""},
      {"purge over an existing file", true, true, "existing\n"},
      {"keep the old file", true, false, ""},
      {"append to an existing file", false, true, "existing\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string a = dir.file("a.log");
    const std::string b = dir.file("b.log");
    std::filesystem::remove(b);
    if (!c.existing.empty()) writeFile(b, c.existing);
    auto journal = withLines(a);
    // The header goes into a as a WRITE line and becomes part of the carried content; the move
    // must not write another one.
    journal->writeFileHeader("Header");
    const std::string old = readFile(a);

    journal->moveLogFile(OvString(b.c_str()), c.purge, c.eraseOld);
    EXPECT_EQ(str(journal->filename()), b);
    journal->log(JournalLevel::Alert, "Test::in the new file");
    journal.reset();

    const std::string moved = readFile(b);
    // With purge, the existing text is dropped; without it, the carried content follows that text.
    const std::string kept = c.purge ? "" : c.existing;
    ASSERT_GT(moved.size(), kept.size() + old.size());
    EXPECT_EQ(moved.substr(0, kept.size() + old.size()), kept + old);
    const std::vector<std::string> tail = splitLines(moved.substr(kept.size() + old.size()));
    ASSERT_EQ(tail.size(), 2u);  // the switching line, then the new line; no header
    EXPECT_EQ(parseLine(tail[0])->level, "[WRITE] ");
    EXPECT_EQ(parseLine(tail[0])->message, "Journaller::moveLogFile Switching to file " + b);
    EXPECT_EQ(parseLine(tail[1])->message, "Test::in the new file");
    EXPECT_EQ(std::filesystem::exists(a), !c.eraseOld);
    if (!c.eraseOld) {
      // A kept old file ends with the switching line, which shows that the line is written before
      // the copy.
      EXPECT_EQ(readFile(a), old + tail[0]);
    }
  }
}

TEST_F(JournalSwitchTest, MoveWithoutContentWritesTheHeaderAgain) {
  const std::string b = dir.file("b.log");
  // A file that holds nothing: WRITE lines reach the debugger only.
  {
    const std::string a = dir.file("empty.log");
    // File level 6 gates out every line, WRITE included, so the file stays empty. Debug level
    // WRITE sends WRITE lines to the debugger.
    auto journal = open(a, 6);
    journal->setDebugLevel(JournalLevel::Write, false);
    journal->writeFileHeader("Header");
    DebugRecorder debugger;
    journal->moveLogFile(OvString(b.c_str()), true, true);
    const std::vector<std::string> texts = debugger.texts();
    // With nothing to carry, the move announces itself and writes the header again, and both
    // appear on the debugger.
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(parseLine(texts[0])->message, "Journaller::moveLogFile Switching to file " + b);
    EXPECT_EQ(parseLine(texts[1])->message.rfind(
                  "Journaller::writeFileHeader Journaller logging to " + b + " for Header on ", 0),
              0u);
    // The empty old file is still erased.
    EXPECT_FALSE(std::filesystem::exists(a));
  }
  // A file that never opened: nothing is logged into it, nothing erased.
  {
    const std::string a = dir.file("missing/x.log");
    auto journal = open(a, JournalLevel::Alert);
    journal->writeFileHeader("Header");
    // The switching line goes to the old file that never opened and is lost, so the new file holds
    // only the header written again.
    journal->moveLogFile(OvString(b.c_str()), true, true);
    journal.reset();
    const std::vector<std::string> lines = splitLines(readFile(b));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(parseLine(lines[0])->message.rfind(
                  "Journaller::writeFileHeader Journaller logging to " + b + " for Header on ", 0),
              0u);
  }
}

TEST_F(JournalSwitchTest, MoveAndAdoptionCarryContentLargerThanOnePiece) {
  // A fixed seed makes the 3 MiB + 12345 = 3158073 bytes the same on every run. Random bytes
  // include zeros and new lines, so only a byte-exact copy passes.
  std::mt19937 random(7);
  std::string content(3 * 1024 * 1024 + 12345, '\0');
  for (char& c : content) c = static_cast<char>(random());
  const std::string a = dir.file("a.log");
  for (const bool adopt : {false, true}) {
    SCOPED_TRACE(adopt ? "adoption" : "move");
    const std::string b = dir.file(adopt ? "host.log" : "b.log");
    writeFile(a, content);
    // File level 6 logs nothing, so the expected files hold exactly the content, with no switching
    // line or header.
    auto journal = open(a, 6, false);
    if (adopt) {
      writeFile(b, "host\n");
      auto host = open(b, 6, false);
      // Adoption appends the content to the host's file, and the two journals then share one
      // JournalFile.
      journal->adoptFile(host.get(), true);
      EXPECT_EQ(journal->file, host->file);
      journal.reset();
      host.reset();
      EXPECT_EQ(readFile(b), "host\n" + content);
    } else {
      journal->moveLogFile(OvString(b.c_str()), true, true);
      journal.reset();
      EXPECT_EQ(readFile(b), content);
    }
    EXPECT_FALSE(std::filesystem::exists(a));
  }
}

// A journal of 2^31 bytes or more moves whole: nothing is cut at 32 bits.
TEST_F(JournalSwitchTest, MoveOfAJournalBeyondTwoGibibytes) {
  const std::string a = dir.file("big.log");
  const std::string b = dir.file("moved.log");
  // The tail line goes at 2^31 + 4093 = 2147487741.
  const off_t hole = (off_t{1} << 31) + 4096 - 3;  // crosses 2^31 mid-piece
  // The copy is written out in full: it needs real disk space.
  if (std::filesystem::space(std::filesystem::path(a).parent_path()).available < (uintmax_t{6} << 30)) {
    GTEST_SKIP() << "less than 6 GiB free for the copy of a 2 GiB journal";
  }
  {
    // Writing at two offsets leaves a sparse file: five bytes at the start, five past 2^31, and
    // nothing written in between.
    const int fd = ::open(a.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, "head\n", 5, 0), 5);
    ASSERT_EQ(::pwrite(fd, "tail\n", 5, hole), 5);
    ::close(fd);
  }
  auto journal = open(a, JournalLevel::Alert, false);
  journal->moveLogFile(OvString(b.c_str()), true, true);
  journal.reset();

  EXPECT_FALSE(std::filesystem::exists(a));
  const std::string switching = "Journaller::moveLogFile Switching to file " + b + "\n";
  std::ifstream in(b, std::ios::binary);
  in.seekg(0, std::ios::end);
  const auto size = static_cast<off_t>(in.tellg());
  // The moved file must reach past the tail line, since the switching line is appended after it.
  ASSERT_GT(size, hole + 5);
  std::string head(5, '\0');
  in.seekg(0);
  in.read(head.data(), 5);
  EXPECT_EQ(head, "head\n");
  // Reads from the tail offset to the end, which should be "tail\n" followed by the switching
  // line.
  std::string tail(static_cast<std::size_t>(size - hole), '\0');
  in.seekg(hole);
  in.read(tail.data(), static_cast<std::streamsize>(tail.size()));
  EXPECT_EQ(tail.substr(0, 5), "tail\n");
  EXPECT_EQ(tail.substr(tail.size() - switching.size()), switching);
}

TEST_F(JournalSwitchTest, AdoptionHandsTheContentToTheOtherFile) {
  for (const bool eraseOld : {true, false}) {
    SCOPED_TRACE(eraseOld ? "erase" : "keep");
    const std::string a = dir.file("own.log");
    const std::string h = dir.file("host.log");
    auto host = open(h, JournalLevel::Alert);
    host->log(JournalLevel::Alert, "Host::line one");
    auto own = withLines(a);
    const std::string ownText = readFile(a);
    const std::string hostText = readFile(h);

    own->adoptFile(host.get(), eraseOld);
    EXPECT_EQ(own->file, host->file);
    // A count of two means the shared file is held by the two journals' pointers and by nothing
    // else.
    EXPECT_EQ(host->file.use_count(), 2);
    EXPECT_EQ(readFile(h), hostText + ownText);  // no line logged, no header
    EXPECT_EQ(std::filesystem::exists(a), !eraseOld);

    own->log(JournalLevel::Alert, "Own::after");
    own.reset();
    host->log(JournalLevel::Alert, "Host::after");
    host.reset();
    const std::vector<std::string> lines = splitLines(readFile(h));
    // Five lines in all: the host's first line, the two carried from own, then one from each
    // journal. Own's reset leaves the shared file working for host.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(parseLine(lines[3])->message, "Own::after");
    EXPECT_EQ(parseLine(lines[4])->message, "Host::after");
  }
}

TEST_F(JournalSwitchTest, AdoptionWithoutAnotherFileChangesNothing) {
  const std::string a = dir.file("own.log");
  const std::string h = dir.file("host.log");
  const struct {
    const char* name;
    std::string hostName;  // empty: no host journal
    bool hostHasFile;
  } cases[] = {
      {"same stored name", a, true},
      {"same file by another spelling", dir.path().string() + "//own.log", true},
      {"no other journal", "", true},
      {"other journal without a file", h, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto own = withLines(a);
    const std::string before = readFile(a);
    std::unique_ptr<Journaller> host;
    if (!c.hostName.empty()) {
      host = open(c.hostName, JournalLevel::Alert, false);
      // A host journal whose file pointer is null has nothing to hand over.
      if (!c.hostHasFile) host->file.reset();
    }
    const JournalFile* ownFile = own->file.get();
    // In the case with no other journal, host.get() is null.
    own->adoptFile(host.get(), true);
    // In every case, own keeps its own JournalFile object and a is left untouched.
    EXPECT_EQ(own->file.get(), ownFile);
    EXPECT_EQ(readFile(a), before);
  }
}

// Two journals adopting each other's file at once from two threads: the one
// that comes first takes the other's file, and the second then finds the file
// shared and does nothing. Bounded: a deadlock ends the run.
TEST_F(JournalSwitchTest, TwoJournalsAdoptingEachOtherAtOnce) {
  constexpr int kRounds = 200;
  for (int round = 0; round < kRounds; ++round) {
    const std::string a = dir.file("a.log");
    const std::string b = dir.file("b.log");
    auto first = withLines(a);
    auto second = withLines(b);
    const std::string textA = readFile(a);
    const std::string textB = readFile(b);

    std::atomic<int> ready{0};
    std::atomic<int> done{0};
    // A busy-wait barrier releases both adoptions as nearly at once as possible.
    const auto adopt = [&](Journaller* journal, Journaller* other) {
      ready.fetch_add(1);
      while (ready.load() < 2) {
      }
      journal->adoptFile(other, true);
      done.fetch_add(1);
    };
    std::thread one(adopt, first.get(), second.get());
    std::thread two(adopt, second.get(), first.get());
    // The main thread polls against a deadline instead of joining, because a deadlock would block
    // join forever; abort ends the whole run with a message.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (done.load() < 2 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (done.load() < 2) {
      std::fprintf(stderr, "round %d: the two adoptions deadlocked\n", round);
      std::abort();
    }
    one.join();
    two.join();

    ASSERT_EQ(first->file, second->file) << "round " << round;
    const bool keptA = std::filesystem::exists(a);
    // Exactly one of the two files survives: the one whose file was taken over.
    ASSERT_NE(keptA, std::filesystem::exists(b)) << "round " << round;
    first.reset();
    second.reset();
    // The surviving file holds its own text first, then the text of the journal that adopted it.
    // If first adopts second's file, b remains and holds textB + textA.
    ASSERT_EQ(readFile(keptA ? a : b), keptA ? textA + textB : textB + textA) << "round " << round;
    // The file is removed so the next round starts with neither file.
    std::filesystem::remove(keptA ? a : b);
  }
}

// Sixteen threads log while the journal moves three times and then hands its
// content to another journal's file: every line lands there whole and once, in
// each thread's order, and the old files are gone.
TEST_F(JournalSwitchTest, SwitchingWhileSixteenThreadsLog) {
  constexpr int kThreads = 16;
  constexpr int kLines = 1200;
  const std::string host = dir.file("host.log");
  std::vector<std::string> moves;
  for (const char* name : {"one", "two", "three"}) {
    std::filesystem::create_directory(dir.file(name));
    moves.push_back(dir.file(name) + "/quillet.log");
  }
  auto journal = open(dir.file("start.log"), JournalLevel::Alert);
  journal->setDebugLevel(JournalLevel::Fatal, false);
  auto other = open(host, JournalLevel::Alert);
  other->setDebugLevel(JournalLevel::Fatal, false);

  std::atomic<int> logged{0};
  std::vector<std::thread> workers;
  for (int k = 0; k < kThreads; ++k) {
    workers.emplace_back([&, k] {
      for (int i = 0; i < kLines; ++i) {
        journal->log(JournalLevel::Alert, "Worker::run " + std::to_string(k) + " " + std::to_string(i) + " " +
                                              std::string((i * 37 + k) % 200, 'x'));
        logged.fetch_add(1);
      }
    });
  }
  // Each switch once a further fifth of the lines is out.
  const auto waitFor = [&](int fifths) {
    while (logged.load() < kThreads * kLines * fifths / 5) std::this_thread::yield();
  };
  for (std::size_t m = 0; m < moves.size(); ++m) {
    // Moves happen once 3840, 7680 and 11520 of the 19200 lines are out, and the adoption once
    // 15360 are.
    waitFor(static_cast<int>(m) + 1);
    journal->moveLogFile(OvString(moves[m].c_str()), true, true);
  }
  waitFor(4);
  // After the adoption, host.log receives everything, and other logs nothing of its own.
  journal->adoptFile(other.get(), true);
  for (std::thread& worker : workers) worker.join();
  journal.reset();
  other.reset();

  EXPECT_FALSE(std::filesystem::exists(dir.file("start.log")));
  for (const std::string& moved : moves) EXPECT_FALSE(std::filesystem::exists(moved)) << moved;
  std::vector<int> next(kThreads, 0);
  std::vector<std::string> switches;
  for (const std::string& line : splitLines(readFile(host))) {
    const auto parsed = parseLine(line);
    ASSERT_TRUE(parsed) << "torn line: " << line;
    // The WRITE lines are the three switching lines, since the workers log at ALERT only.
    if (parsed->level == "[WRITE] ") {
      switches.push_back(parsed->message);
      continue;
    }
    int k = -1;
    int i = -1;
    int filler = 0;
    ASSERT_EQ(std::sscanf(parsed->message.c_str(), "Worker::run %d %d %n", &k, &i, &filler), 2) << line;
    ASSERT_TRUE(k >= 0 && k < kThreads) << line;
    // A line out of place would throw off every later comparison for that worker, so the test
    // stops at the first one.
    ASSERT_EQ(i, next[k]) << "line of worker " << k << " lost, repeated or out of order";
    EXPECT_EQ(parsed->message.substr(filler), std::string((i * 37 + k) % 200, 'x'));
    next[k] = i + 1;
  }
  for (int k = 0; k < kThreads; ++k) EXPECT_EQ(next[k], kLines) << "worker " << k;
  std::vector<std::string> expected;
  for (const std::string& moved : moves)
    expected.push_back("Journaller::moveLogFile Switching to file " + moved);
  // The switching lines appear once each, in the order of the moves; the adoption logs none.
  EXPECT_EQ(switches, expected);
}

TEST_F(JournalSwitchTest, HeaderLine) {
  // Built with an explicit length so that the zero and "cd" stay in the string.
  std::string withZero("Ab\0cd", 5);
  const struct {
    const char* name;
    std::string header;
    int32_t fileLevel;
    std::string expectedStart;  // after "... logging to <name>"
  } cases[] = {
      {"with header", "Quillet 2022.1.0 / 124107 build 345", 2,
       " for Quillet 2022.1.0 / 124107 build 345 on "},
      {"empty header", "", 2, " on "},
      {"header with a zero", withZero, 2, " for Ab on "},
      {"not logging", "Stored", 6, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file("header.log");
    auto journal = open(path, c.fileLevel);
    journal->writeFileHeader(c.header);
    // header keeps the text whole, zero included, even when nothing is written.
    EXPECT_EQ(journal->header, c.header);
    journal.reset();
    const std::string written = readFile(path);
    if (c.expectedStart.empty()) {
      EXPECT_EQ(written, "");
      continue;
    }
    const auto parsed = parseLine(written);
    ASSERT_TRUE(parsed) << written;
    EXPECT_EQ(parsed->level, "[WRITE] ");
    const std::string start = "Journaller::writeFileHeader Journaller logging to " + path + c.expectedStart;
    // The message must begin with the name and header part; after " on " only the date and time
    // may follow.
    ASSERT_EQ(parsed->message.rfind(start, 0), 0u) << parsed->message;
    EXPECT_TRUE(std::regex_match(parsed->message.substr(start.size()), kTimeText)) << parsed->message;
  }
}

}  // namespace
