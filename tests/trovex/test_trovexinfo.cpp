// Tests of the library functions of trovex64 with its objects linked in: the
// current-journal state table, logging set-up, version and location queries
// and the termination registry. Termination and unloading are tested on the
// loaded library (load/test_trovexload.cpp): they run once per load.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "orvanedeviceapi/src/trovex.h"
#include "orvanedeviceapi/src/trovexinfo.h"
#include "orvanedeviceapi/src/trovexstate.h"
#include "ovcommon/src/journaller.h"
#include "tests/trovex/journaltesting.h"
#include "tests/trovex/snapshottesting.h"

namespace {

using namespace journaltesting;

const char* const kHeaderStart = "Journaller::writeFileHeader Journaller logging to ";
const char* const kHeaderFor = " for Quillet 2022.1.0 / 124107 build 345 on ";

// Brings the library back to its state at load, (null, owned), with the
// journal-release handler registered.
void resetLibrary() {
  if (!journalOwned()) {
    if (currentJournal() == nullptr) {
      TempDir scratch;
      Journaller placeholder(OvString(scratch.file("placeholder.log").c_str()), true, JournalLevel::Alert);
      txSetLogger(&placeholder);
      txSetLogger(nullptr);
    } else {
      txSetLogger(nullptr);
    }
  }
  releaseJournal();
  registerTerminationHandler(releaseJournal, INT32_MAX);
}

class TrovexInfoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(currentJournal(), nullptr);
    ASSERT_TRUE(journalOwned());
  }
  void TearDown() override { resetLibrary(); }

  static void setLogPath(const std::string& directory) {
    const OvString text(directory.c_str());
    txSetLogPath(&text);
  }

  std::unique_ptr<Journaller> hostJournal(const std::string& name) {
    auto journal = std::make_unique<Journaller>(OvString(dir.file(name).c_str()), true, JournalLevel::Alert);
    journal->setDebugLevel(JournalLevel::Fatal, false);
    return journal;
  }

  // Checks that a new journal file holds the two lines of a new journal.
  static void expectNewJournalFile(const std::string& path) {
    const std::vector<std::string> lines = splitLines(readFile(path));
    ASSERT_EQ(lines.size(), 2u) << path;
    const auto announce = parseLine(lines[0]);
    const auto header = parseLine(lines[1]);
    ASSERT_TRUE(announce && header);
    EXPECT_EQ(announce->level, "[WRITE] ");
    EXPECT_EQ(announce->message, "Journaller::setDebugLevel Debugger output log level set to [FATAL] ");
    EXPECT_EQ(header->level, "[WRITE] ");
    const std::string start = kHeaderStart + path + kHeaderFor;
    ASSERT_EQ(header->message.rfind(start, 0), 0u) << header->message;
    EXPECT_TRUE(std::regex_match(header->message.substr(start.size()),
                                 std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3})")));
  }

  TempDir dir;
};

TEST_F(TrovexInfoTest, DefaultLogFileName) {
  const char* first = txDefaultLogFileName();
  EXPECT_STREQ(first, "quillet.log");
  EXPECT_EQ(txDefaultLogFileName(), first);
}

TEST_F(TrovexInfoTest, Version) {
  txVersion(nullptr);
  OvVersion version{};
  OvArray_construct(&version.extra, &g_ovStringDescriptor, 0, nullptr);
  for (int call = 0; call < 2; ++call) {
    txVersion(&version);
    EXPECT_EQ(version.major, 2022);
    EXPECT_EQ(version.minor, 1);
    EXPECT_EQ(version.revision, 0);
    EXPECT_EQ(version.build, 345);
    EXPECT_EQ(version.reposVersion, 124107);
    EXPECT_EQ(str(version.extra), "built on 2023-06-13");
  }
  OvArray_destruct(&version.extra);
}

TEST_F(TrovexInfoTest, DllPathOfTheModuleHoldingTheCode) {
  txDllPath(nullptr);
  OvString path("previous text");
  txDllPath(&path);
  // Linked into this test, the code lives in the program itself.
  EXPECT_EQ(str(path), fs::canonical("/proc/self/exe").string());
}

TEST_F(TrovexInfoTest, NewJournalStartsWithTheLevelAndHeaderLines) {
  const std::string logs = dir.file("logs");
  fs::create_directory(logs);
  DebugRecorder debugger;
  setLogPath(logs);

  Journaller* journal = currentJournal();
  ASSERT_NE(journal, nullptr);
  EXPECT_TRUE(journalOwned());
  EXPECT_EQ(journal->fileLevel, JournalLevel::Alert);
  EXPECT_EQ(journal->debugLevel, JournalLevel::Fatal);
  EXPECT_EQ(journal->flushLevel, JournalLevel::Alert);
  EXPECT_EQ(journal->header, "Quillet 2022.1.0 / 124107 build 345");
  expectNewJournalFile(logs + "/quillet.log");
  // WRITE lines reach the debugger as well.
  EXPECT_EQ(debugger.texts().size(), 2u);
  if (debugger.texts().size() == 2u) {
    EXPECT_EQ(debugger.texts()[0] + debugger.texts()[1], readFile(logs + "/quillet.log"));
  }
}

TEST_F(TrovexInfoTest, DirectoryIsRecordedWithSlashesAndOneTrailingSlash) {
  dir.enter();
  const std::string logs = dir.file("logs");
  fs::create_directory(logs);
  const std::string backslashed = withBackslashes(logs);
  const struct {
    const char* name;
    std::string directory;
    std::string file;
  } cases[] = {
      {"backslashes", backslashed, logs + "/quillet.log"},
      {"trailing slash", logs + "/", logs + "/quillet.log"},
      {"mixed with trailing backslash", logs + "\\", logs + "/quillet.log"},
      {"empty: the current directory", "", fs::current_path().string() + "/quillet.log"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    setLogPath(c.directory);
    ASSERT_NE(currentJournal(), nullptr);
    EXPECT_EQ(str(currentJournal()->filename()), c.file);
    expectNewJournalFile(c.file);
    resetLibrary();
  }
}

TEST_F(TrovexInfoTest, SecondLogPathMovesTheJournal) {
  const std::string first = dir.file("first");
  const std::string second = dir.file("second");
  fs::create_directory(first);
  fs::create_directory(second);
  setLogPath(first);
  Journaller* journal = currentJournal();
  const std::string original = readFile(first + "/quillet.log");

  setLogPath(first + "/");  // the same directory: nothing changes
  EXPECT_EQ(currentJournal(), journal);
  EXPECT_EQ(readFile(first + "/quillet.log"), original);

  setLogPath(second);
  EXPECT_EQ(currentJournal(), journal);
  EXPECT_FALSE(fs::exists(first + "/quillet.log"));
  const std::string moved = readFile(second + "/quillet.log");
  ASSERT_EQ(moved.substr(0, original.size()), original);
  const auto switching = parseLine(moved.substr(original.size()));
  ASSERT_TRUE(switching);
  EXPECT_EQ(switching->message, "Journaller::moveLogFile Switching to file " + second + "/quillet.log");
}

TEST_F(TrovexInfoTest, NullDirectoryDoesNothing) {
  txSetLogPath(nullptr);
  EXPECT_EQ(currentJournal(), nullptr);
}

// Every row of the current-journal state table but termination.
TEST_F(TrovexInfoTest, CurrentJournalStateTable) {
  enum class Start { NullOwned, Own, Host1, NullHost };
  enum class Event { SetLogPath, SetLoggerH2, SetLoggerCurrent, SetLoggerNull, Release };
  enum class Next { Null, Own, Host1, Host2 };
  const struct {
    const char* name;
    Start start;
    Event event;
    Next next;
    bool owned;
  } rows[] = {
      {"(null, true) txSetLogPath", Start::NullOwned, Event::SetLogPath, Next::Own, true},
      {"(own, true) txSetLogPath", Start::Own, Event::SetLogPath, Next::Own, true},
      {"(host, false) txSetLogPath", Start::Host1, Event::SetLogPath, Next::Host1, false},
      {"(null, false) txSetLogPath", Start::NullHost, Event::SetLogPath, Next::Null, false},
      {"(null, true) txSetLogger(H)", Start::NullOwned, Event::SetLoggerH2, Next::Host2, false},
      {"(own, true) txSetLogger(H)", Start::Own, Event::SetLoggerH2, Next::Host2, false},
      {"(host H1, false) txSetLogger(H2)", Start::Host1, Event::SetLoggerH2, Next::Host2, false},
      {"(null, false) txSetLogger(H2)", Start::NullHost, Event::SetLoggerH2, Next::Host2, false},
      {"(own, true) txSetLogger(current)", Start::Own, Event::SetLoggerCurrent, Next::Own, true},
      {"(host, false) txSetLogger(current)", Start::Host1, Event::SetLoggerCurrent, Next::Host1, false},
      {"(null, true) txSetLogger(null)", Start::NullOwned, Event::SetLoggerNull, Next::Null, true},
      {"(null, false) txSetLogger(null)", Start::NullHost, Event::SetLoggerNull, Next::Null, false},
      {"(own, true) txSetLogger(null)", Start::Own, Event::SetLoggerNull, Next::Own, true},
      {"(host, false) txSetLogger(null)", Start::Host1, Event::SetLoggerNull, Next::Null, true},
      {"(own, true) releaseJournal", Start::Own, Event::Release, Next::Null, true},
      {"(host, false) releaseJournal", Start::Host1, Event::Release, Next::Null, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir scratch;
    const std::string ownDir = scratch.file("own");
    const std::string nextDir = scratch.file("next");
    fs::create_directory(ownDir);
    fs::create_directory(nextDir);
    const std::string ownFile = ownDir + "/quillet.log";
    const std::string nextFile = nextDir + "/quillet.log";
    auto h1 = hostJournal("h1.log");
    auto h2 = hostJournal("h2.log");
    const std::string h2File = dir.file("h2.log");

    Journaller* own = nullptr;
    switch (row.start) {
      case Start::NullOwned:
        break;
      case Start::Own:
        setLogPath(ownDir);
        own = currentJournal();
        break;
      case Start::Host1:
        txSetLogger(h1.get());
        break;
      case Start::NullHost:
        txSetLogger(h1.get());
        releaseJournal();
        break;
    }
    const std::string h1Before = readFile(dir.file("h1.log"));
    const std::string ownBefore = own ? readFile(ownFile) : "";

    switch (row.event) {
      case Event::SetLogPath:
        setLogPath(nextDir);
        break;
      case Event::SetLoggerH2:
        txSetLogger(h2.get());
        break;
      case Event::SetLoggerCurrent:
        txSetLogger(currentJournal());
        break;
      case Event::SetLoggerNull:
        txSetLogger(nullptr);
        break;
      case Event::Release:
        releaseJournal();
        break;
    }

    EXPECT_EQ(journalOwned(), row.owned);
    switch (row.next) {
      case Next::Null:
        EXPECT_EQ(currentJournal(), nullptr);
        break;
      case Next::Own:
        ASSERT_NE(currentJournal(), nullptr);
        if (own != nullptr) {
          EXPECT_EQ(currentJournal(), own);
        }
        EXPECT_NE(currentJournal(), h1.get());
        EXPECT_NE(currentJournal(), h2.get());
        break;
      case Next::Host1:
        EXPECT_EQ(currentJournal(), h1.get());
        break;
      case Next::Host2:
        EXPECT_EQ(currentJournal(), h2.get());
        break;
    }

    // The own journal: made in the new directory, moved there, handed over,
    // deleted or left alone.
    const bool madeOrMoved = row.event == Event::SetLogPath && row.next == Next::Own;
    EXPECT_EQ(fs::exists(nextFile), madeOrMoved);
    if (madeOrMoved && own == nullptr) expectNewJournalFile(nextFile);
    if (own != nullptr) {
      const bool erased = madeOrMoved || row.next == Next::Host2;
      EXPECT_EQ(fs::exists(ownFile), !erased);
      if (!erased) {
        EXPECT_EQ(readFile(ownFile), ownBefore);
      }
      EXPECT_EQ(isOpenInProcess(ownFile), row.next == Next::Own && !madeOrMoved);
    }

    // H2 takes the own journal's content, then the announcement.
    const std::string h2Text = readFile(h2File);
    if (row.next == Next::Host2) {
      ASSERT_EQ(h2Text.substr(0, ownBefore.size()), ownBefore);
      const std::vector<std::string> added = splitLines(h2Text.substr(ownBefore.size()));
      ASSERT_EQ(added.size(), 1u);
      EXPECT_EQ(parseLine(added[0])->level, "[WRITE] ");
      EXPECT_EQ(parseLine(added[0])->message, "txSetLogger Quillet now logging to " + h2File);
    } else {
      EXPECT_EQ(h2Text, "");
    }

    // A host journal is never deleted: it still logs, and got no new line.
    EXPECT_EQ(readFile(dir.file("h1.log")), h1Before);
    h1->log(JournalLevel::Alert, "Host::still alive");
    resetLibrary();
  }
}

TEST_F(TrovexInfoTest, GivingUpTheHostJournalLetsTheNextLogPathMakeAnOwnOne) {
  auto host = hostJournal("host.log");
  txSetLogger(host.get());
  txSetLogger(nullptr);
  EXPECT_EQ(currentJournal(), nullptr);
  EXPECT_TRUE(journalOwned());
  setLogPath(dir.path().string());
  ASSERT_NE(currentJournal(), nullptr);
  expectNewJournalFile(dir.file("quillet.log"));
}

// Sixteen processors alert on every snapshot after their first (frame number 0
// each time) while the host moves the log directory three times and then hands
// over its own journal, which deletes the library's: no crash, and the host's
// file holds every ALERT line whole and once.
TEST_F(TrovexInfoTest, ProcessorsLogWhileTheLogDirectoryChangesAndTheHostTakesOver) {
  constexpr int kThreads = 16;
  constexpr int kPackets = 800;
  std::vector<std::string> directories;
  for (const char* name : {"zero", "one", "two", "three"}) {
    directories.push_back(dir.file(name));
    fs::create_directory(directories.back());
  }
  setLogPath(directories[0]);
  auto host = hostJournal("host.log");

  std::atomic<int> processed{0};
  std::vector<unsigned> ids(kThreads);
  std::vector<std::thread> workers;
  for (int k = 0; k < kThreads; ++k) {
    workers.emplace_back([&, k] {
      ids[k] = static_cast<unsigned>(gettid());
      Trovex* processor = Trovex_construct(16, 0, 100);
      for (int i = 0; i < kPackets; ++i) {
        snaptest::Packet packet;
        const OvSnapshot snapshot = snaptest::kelvraSnapshot(0);
        OvDataPacket_setKelvraSnapshot(packet.get(), &snapshot, 0);
        Trovex_processPacket(processor, packet.get());
        processed.fetch_add(1);
      }
      Trovex_destruct(processor);
    });
  }
  const auto waitFor = [&](int fifths) {
    while (processed.load() < kThreads * kPackets * fifths / 5) std::this_thread::yield();
  };
  for (int m = 1; m <= 3; ++m) {
    waitFor(m);
    setLogPath(directories[m]);
  }
  waitFor(4);
  txSetLogger(host.get());
  for (std::thread& worker : workers) worker.join();

  for (const std::string& directory : directories) EXPECT_FALSE(fs::exists(directory + "/quillet.log"));
  std::map<unsigned, int> alerts;
  int writes = 0;
  for (const std::string& line : splitLines(readFile(dir.file("host.log")))) {
    const auto parsed = parseLine(line);
    ASSERT_TRUE(parsed) << "torn line: " << line;
    if (parsed->level == "[WRITE] ") {
      ++writes;
      continue;
    }
    EXPECT_EQ(parsed->level, "[ALERT] ");
    EXPECT_EQ(parsed->message, "SnapshotDifferentiatorPrivate::processPacketSnapshot Invalid last");
    ++alerts[parsed->threadId];
  }
  // The two lines of the new journal, three moves and the host's announcement.
  EXPECT_EQ(writes, 6);
  for (int k = 0; k < kThreads; ++k) EXPECT_EQ(alerts[ids[k]], kPackets - 1) << "processor " << k;
}

// With a current directory that cannot be read, an empty directory keeps the
// journal where it is, with an ERROR line that names the failure; nothing is
// opened at the root.
TEST_F(TrovexInfoTest, EmptyDirectoryWithAnUnreadableCurrentDirectory) {
  const bool rootHadOne = fs::exists("/quillet.log");
  for (const bool deleted : {true, false}) {
    SCOPED_TRACE(deleted ? "deleted" : "longer than 1024 bytes");
    TempDir scratch;
    setLogPath(scratch.path().string());
    const std::string file = scratch.file("quillet.log");
    const std::string before = readFile(file);
    enterUnreadableDirectory(scratch.path(), deleted);
    setLogPath("");
    fs::current_path(scratch.path());
    ASSERT_NE(currentJournal(), nullptr);
    EXPECT_EQ(str(currentJournal()->filename()), file);
    EXPECT_EQ(fs::exists("/quillet.log"), rootHadOne);
    const std::string after = readFile(file);
    ASSERT_EQ(after.substr(0, before.size()), before);
    const std::vector<std::string> lines = splitLines(after.substr(before.size()));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(parseLine(lines[0])->level, "[ERROR] ");
    EXPECT_EQ(parseLine(lines[0])->message,
              std::string("Journaller::moveLogFile Could not switch to new log location quillet.log: ") +
                  (deleted ? "the current directory was removed"
                           : "the name of the current directory is too long"));
    resetLibrary();

    // The first call: a journal without a file, which the next call with a
    // readable current directory places there.
    enterUnreadableDirectory(scratch.path() / "again", deleted);
    setLogPath("");
    fs::current_path(scratch.path());
    ASSERT_NE(currentJournal(), nullptr);
    EXPECT_FALSE(currentJournal()->file->isOpen());
    EXPECT_EQ(fs::exists("/quillet.log"), rootHadOne);
    fs::remove(file);
    setLogPath("");
    EXPECT_EQ(str(currentJournal()->filename()), file);
    const std::vector<std::string> placed = splitLines(readFile(file));
    ASSERT_EQ(placed.size(), 1u);
    EXPECT_EQ(parseLine(placed[0])->message.rfind(kHeaderStart + file + kHeaderFor, 0), 0u);
    resetLibrary();
  }
}

// A relative log directory leads where it led when the journal was opened: a
// move after the host changed its current directory erases the journal's own
// file, not what another program keeps under that name in the new one.
TEST_F(TrovexInfoTest, RelativeLogDirectoryAndAChangedCurrentDirectory) {
  const fs::path first = dir.path() / "first";
  const fs::path second = dir.path() / "second";
  for (const auto& directory : {first / "logs", second / "logs", second / "next"})
    fs::create_directories(directory);
  const std::string other = (second / "logs" / "quillet.log").string();
  writeFile(other, "other\n");
  fs::current_path(first);
  setLogPath("logs");
  const std::string content = readFile((first / "logs" / "quillet.log").string());
  fs::current_path(second);
  setLogPath("next");
  fs::current_path(dir.path());

  EXPECT_FALSE(fs::exists(first / "logs" / "quillet.log"));
  EXPECT_EQ(readFile(other), "other\n");
  const std::string moved = readFile((second / "next" / "quillet.log").string());
  EXPECT_EQ(moved.substr(0, content.size()), content);
}

// Two host threads set different directories at once, from the first call
// on: the calls take turns, so one journal is made, it moves whole, and at the
// end its one file is in the directory set last.
TEST_F(TrovexInfoTest, TwoThreadsSettingDirectoriesAtOnce) {
  constexpr int kRounds = 1000;
  const std::string directories[] = {dir.file("left"), dir.file("right")};
  for (const std::string& directory : directories) fs::create_directory(directory);
  std::atomic<int> ready{0};
  std::vector<std::thread> setters;
  for (const std::string& directory : directories) {
    setters.emplace_back([&ready, directory] {
      ready.fetch_add(1);
      while (ready.load() < 2) {
      }
      for (int round = 0; round < kRounds; ++round) setLogPath(directory);
    });
  }
  for (std::thread& setter : setters) setter.join();

  ASSERT_NE(currentJournal(), nullptr);
  const std::string file = str(currentJournal()->filename());
  int files = 0;
  for (const std::string& directory : directories) {
    if (fs::exists(directory + "/quillet.log")) {
      ++files;
      EXPECT_EQ(directory + "/quillet.log", file);
    }
  }
  EXPECT_EQ(files, 1);
  const std::vector<std::string> lines = splitLines(readFile(file));
  ASSERT_GE(lines.size(), 2u);
  for (const std::string& line : lines) ASSERT_TRUE(parseLine(line)) << "torn line: " << line;
  EXPECT_EQ(parseLine(lines[0])->message,
            "Journaller::setDebugLevel Debugger output log level set to [FATAL] ");
  releaseJournal();
  EXPECT_EQ(openFilesUnder(dir.path()), 0);
}

// What happens in the host when one thread moves the log directory back and
// forth while another hands over the host's journal and gives it up again,
// and processors log all along. The set-up calls take turns: no journal is
// used after it was freed, the host's file is never erased, every line lands
// whole. Ends with the directory set once more, then terminate (or terminate
// amid the calls): nothing of the library's stays open, but for a journal
// that a call made after terminating.
struct SetUpRace {
  bool terminateAmid;
  std::string directories[2];
  std::string hostFile;
};

std::string raceSetUpCalls(const SetUpRace& race) {
  constexpr int kRounds = 150;
  constexpr int kProcessors = 4;
  auto host = std::make_unique<Journaller>(OvString(race.hostFile.c_str()), true, JournalLevel::Alert);
  host->setDebugLevel(JournalLevel::Fatal, false);
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int k = 0; k < kProcessors; ++k) {
    threads.emplace_back([&stop] {
      Trovex* processor = Trovex_construct(16, 0, 100);
      while (!stop.load()) {
        snaptest::Packet packet;
        const OvSnapshot snapshot = snaptest::kelvraSnapshot(0);
        OvDataPacket_setKelvraSnapshot(packet.get(), &snapshot, 0);
        Trovex_processPacket(processor, packet.get());
      }
      Trovex_destruct(processor);
    });
  }
  std::thread mover([&] {
    for (int round = 0; round < kRounds; ++round) {
      const OvString text(race.directories[round % 2].c_str());
      txSetLogPath(&text);
    }
  });
  std::thread handover([&] {
    for (int round = 0; round < kRounds; ++round) {
      txSetLogger(host.get());
      host->log(JournalLevel::Alert, "Host::line " + std::to_string(round));
      txSetLogger(nullptr);
      if (race.terminateAmid && round == kRounds / 2) txTerminate();
    }
  });
  mover.join();
  handover.join();
  stop.store(true);
  for (std::thread& thread : threads) thread.join();

  std::ostringstream failures;
  const OvString last(race.directories[0].c_str());
  txSetLogPath(&last);
  if (!fs::exists(race.directories[0] + "/quillet.log") || fs::exists(race.directories[1] + "/quillet.log")) {
    failures << "the journal file is not in the last directory alone\n";
  }
  txTerminate();
  const fs::path base = fs::path(race.hostFile).parent_path();
  // The host's journal is the host's: still open. After a terminate amid the
  // calls, the journal of the last call is never deleted by the library.
  const int expectedOpen = race.terminateAmid ? 2 : 1;
  if (openFilesUnder(base) != expectedOpen)
    failures << openFilesUnder(base) << " files open under the test directory\n";
  if (!fs::exists(race.hostFile)) failures << "the host's file was erased\n";
  int hostLines = 0;
  for (const std::string& line : splitLines(readFile(race.hostFile))) {
    const auto parsed = parseLine(line);
    if (!parsed) {
      failures << "torn line: " << line;
      break;
    }
    hostLines += parsed->message.rfind("Host::line ", 0) == 0;
  }
  if (hostLines != kRounds) failures << hostLines << " host lines of " << kRounds << "\n";
  host.reset();
  return failures.str();
}

TEST_F(TrovexInfoTest, SetUpCallsFromSeveralThreadsAtOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const bool terminateAmid : {false, true}) {
    SCOPED_TRACE(terminateAmid ? "terminate amid the calls" : "terminate last");
    TempDir scratch;
    SetUpRace race{terminateAmid, {scratch.file("one"), scratch.file("two")}, scratch.file("host.log")};
    for (const std::string& directory : race.directories) fs::create_directory(directory);
    // Terminating runs once per process: each race runs in a process of its own.
    EXPECT_EXIT(
        {
          const std::string failures = raceSetUpCalls(race);
          std::fputs(failures.c_str(), stderr);
          std::_Exit(failures.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

// Processes packets that each give one ALERT line (all but the first).
void processAlerting(Trovex* processor, int packets) {
  for (int i = 0; i < packets; ++i) {
    snaptest::Packet packet;
    const OvSnapshot snapshot = snaptest::kelvraSnapshot(0);
    OvDataPacket_setKelvraSnapshot(packet.get(), &snapshot, 0);
    Trovex_processPacket(processor, packet.get());
  }
}

// ALERT lines per thread id in a journal file; false when a line is torn.
bool countAlerts(const std::string& path, std::map<unsigned, int>& alerts) {
  for (const std::string& line : splitLines(readFile(path))) {
    const auto parsed = parseLine(line);
    if (!parsed) return false;
    if (parsed->level == "[ALERT] ") ++alerts[parsed->threadId];
  }
  return true;
}

// A forked child's life: its own journal directory, processing, and its
// lines found there. Its exit status says how far it got.
int forkedChild(const std::string& directory) {
  constexpr int kPackets = 20;
  alarm(10);  // a child that hangs fails instead
  if (mkdir(directory.c_str(), 0700) != 0) return 2;
  const OvString text(directory.c_str());
  txSetLogPath(&text);
  Trovex* processor = Trovex_construct(16, 0, 100);
  processAlerting(processor, kPackets);
  Trovex_destruct(processor);
  std::map<unsigned, int> alerts;
  if (!countAlerts(directory + "/quillet.log", alerts)) return 3;
  return alerts[static_cast<unsigned>(gettid())] == kPackets - 1 ? 0 : 4;
}

// A host forks while one of its threads moves the journal back and forth and
// two processors log: each child works with a journal of its own, and the
// parent's journal keeps every one of its lines, once, the child's moves
// notwithstanding (they start from the parent's file).
TEST_F(TrovexInfoTest, ForksWhileTheJournalMovesAndProcessorsLog) {
  if (!kForkWhileThreadsAllocate) GTEST_SKIP() << "the sanitizer's allocator does not survive such forks";
  constexpr int kForks = 20;
  constexpr int kProcessors = 2;
  const std::string sides[] = {dir.file("left"), dir.file("right")};
  for (const std::string& side : sides) fs::create_directory(side);
  setLogPath(sides[0]);

  std::atomic<bool> stop{false};
  std::thread mover([&] {
    for (int round = 1; !stop.load(); ++round) setLogPath(sides[round % 2]);
  });
  std::vector<unsigned> ids(kProcessors);
  std::vector<int> packets(kProcessors, 0);
  std::vector<std::thread> processors;
  for (int k = 0; k < kProcessors; ++k) {
    processors.emplace_back([&, k] {
      ids[k] = static_cast<unsigned>(gettid());
      Trovex* processor = Trovex_construct(16, 0, 100);
      while (!stop.load()) {
        processAlerting(processor, 1);
        ++packets[k];
        std::this_thread::sleep_for(std::chrono::microseconds(50));
      }
      Trovex_destruct(processor);
    });
  }
  for (int f = 0; f < kForks; ++f) {
    std::this_thread::sleep_for(std::chrono::microseconds(300 * (f % 7)));
    const std::string own = dir.file("child" + std::to_string(f));
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) std::_Exit(forkedChild(own));
    const int status = waitForChild(pid, 30);
    EXPECT_TRUE(exitedWithZero(status)) << "child " << f << ": status " << status;
  }
  stop.store(true);
  mover.join();
  for (std::thread& processor : processors) processor.join();

  ASSERT_NE(currentJournal(), nullptr);
  const std::string file = str(currentJournal()->filename());
  std::map<unsigned, int> alerts;
  ASSERT_TRUE(countAlerts(file, alerts)) << "torn line in " << file;
  for (int k = 0; k < kProcessors; ++k) {
    // Each processor's first packet gives no line.
    EXPECT_EQ(alerts[ids[k]], packets[k] - 1) << "processor " << k;
  }
}

// A forked child's first move or hand-over starts from the journal file it
// shares with its parent: it carries that file's content and leaves the file
// to the parent, which goes on logging into it.
TEST_F(TrovexInfoTest, ForkedChildLeavesItsParentsJournalFile) {
  const std::string parentDirectory = dir.file("parent");
  fs::create_directory(parentDirectory);
  setLogPath(parentDirectory);
  const std::string parentFile = parentDirectory + "/quillet.log";
  for (const bool handOver : {false, true}) {
    SCOPED_TRACE(handOver ? "hand-over" : "move");
    const std::string before = readFile(parentFile);
    const std::string own = dir.file(handOver ? "host.log" : "child");
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      alarm(10);
      std::string file = own;
      if (handOver) {
        Journaller host(OvString(own.c_str()), true, JournalLevel::Alert);
        txSetLogger(&host);
      } else {
        mkdir(own.c_str(), 0700);
        setLogPath(own);
        file = own + "/quillet.log";
      }
      std::_Exit(readFile(file).rfind(before, 0) == 0 ? 0 : 1);
    }
    EXPECT_TRUE(exitedWithZero(waitForChild(pid, 30)));
    ASSERT_TRUE(fs::exists(parentFile));
    const std::string after = readFile(parentFile);
    EXPECT_EQ(after.substr(0, before.size()), before);
    currentJournal()->log(JournalLevel::Alert, "Parent::still here");
    const std::vector<std::string> lines = splitLines(readFile(parentFile));
    ASSERT_FALSE(lines.empty());
    ASSERT_TRUE(parseLine(lines.back()));
    EXPECT_EQ(parseLine(lines.back())->message, "Parent::still here");
  }
}

TEST_F(TrovexInfoTest, PoolHandleIsOnlyRecorded) {
  int pool = 0;
  txSetThreadPoolInstance(&pool);
  txSetThreadPoolInstance(nullptr);
  EXPECT_EQ(pool, 0);
}

std::string g_order;
void handlerA() { g_order += 'A'; }
void handlerB() { g_order += 'B'; }
void handlerC() { g_order += 'C'; }
void handlerE() { g_order += 'E'; }
void handlerD() {
  g_order += 'D';
  registerTerminationHandler(handlerE, 0);
}

TEST_F(TrovexInfoTest, TerminationHandlersRunInAscendingPriority) {
  const struct {
    const char* name;
    std::vector<std::pair<TerminationHandler, int32_t>> registrations;
    std::string order;
  } cases[] = {
      {"equal priorities keep their order", {{handlerA, 5}, {handlerB, 1}, {handlerC, 5}}, "BAC"},
      {"registering again moves", {{handlerA, 5}, {handlerB, 1}, {handlerC, 5}, {handlerA, 0}}, "ABC"},
      {"extremes", {{handlerC, INT32_MAX}, {handlerB, INT32_MIN}, {handlerA, 0}}, "BAC"},
      // What a handler registers waits for the next run.
      {"registration while running", {{handlerD, 1}, {handlerA, 2}}, "DA"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    runTerminationHandlers();  // empties the registry
    g_order.clear();
    for (const auto& [handler, priority] : c.registrations) registerTerminationHandler(handler, priority);
    runTerminationHandlers();
    EXPECT_EQ(g_order, c.order);
    g_order.clear();
    runTerminationHandlers();
    EXPECT_EQ(g_order, c.order == "DA" ? "E" : "");
  }
  registerTerminationHandler(releaseJournal, INT32_MAX);
}

}  // namespace
