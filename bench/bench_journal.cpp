// Lines per second into the plug-in's own journal file against spdlog's
// synchronous file logger, from 1 and 8 threads, both flushing every line and
// writing lines of the same format and length; and the cost of a set-up call
// that changes nothing.
#include <benchmark/benchmark.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>
#include <stdlib.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/ratioreporter.h"
#include "orvanedeviceapi/src/trovexinfo.h"
#include "orvanedeviceapi/src/trovexstate.h"
#include "ovcommon/src/journaller.h"

namespace {

namespace fs = std::filesystem;

// An ALERT line of the differentiator, the plug-in's most frequent one.
const std::string kMessage = "SnapshotDifferentiatorPrivate::processPacketSnapshot Invalid last";

std::string g_directory;
std::shared_ptr<spdlog::logger> g_spdlog;
std::atomic<long long> g_lines{0};

struct FileFigures {
  std::string path;
  long long lines = 0;
  long long headerBytes = 0;  // written before the timed lines
};
FileFigures g_journalFile;
FileFigures g_spdlogFile;

long long fileSize(const std::string& path) {
  std::error_code error;
  const auto size = fs::file_size(path, error);
  return error ? 0 : static_cast<long long>(size);
}

// The journal's thread id, "%04X" of the kernel's id, for spdlog's lines.
class HexThreadId : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
    char text[16];
    const int length = std::snprintf(text, sizeof text, "%04X", static_cast<unsigned>(msg.thread_id));
    dest.append(text, text + length);
  }
  std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<HexThreadId>(); }
};

void setUpJournal(const benchmark::State&) {
  const OvString directory(g_directory.c_str());
  txSetLogPath(&directory);
  g_journalFile.path = g_directory + "/quillet.log";
  g_journalFile.headerBytes = fileSize(g_journalFile.path);
  g_lines = 0;
}

void tearDownJournal(const benchmark::State&) {
  releaseJournal();
  g_journalFile.lines = g_lines;
}

void setUpSpdlog(const benchmark::State&) {
  g_spdlogFile.path = g_directory + "/spdlog.log";
  g_spdlog = spdlog::basic_logger_mt("bench", g_spdlogFile.path, true);
  auto formatter = std::make_unique<spdlog::pattern_formatter>();
  // Seconds since the epoch (ten digits today), milliseconds, thread id.
  formatter->add_flag<HexThreadId>('*').set_pattern("%E.%e <%*> [ALERT] %v");
  g_spdlog->set_formatter(std::move(formatter));
  g_spdlog->flush_on(spdlog::level::trace);
  g_spdlogFile.headerBytes = 0;
  g_lines = 0;
}

void tearDownSpdlog(const benchmark::State&) {
  g_spdlog->flush();
  g_spdlog.reset();
  spdlog::drop("bench");
  g_spdlogFile.lines = g_lines;
}

// Each line as the differentiator logs it: through a hold on the current journal.
void journal(benchmark::State& state) {
  for (auto _ : state) {
    const JournalHold hold;
    Journaller* journal = hold.journal();
    if (journal->isLogging(JournalLevel::Alert)) journal->log(JournalLevel::Alert, kMessage);
  }
  state.SetItemsProcessed(state.iterations());
  g_lines += state.iterations();
}

void spdlogFile(benchmark::State& state) {
  for (auto _ : state) g_spdlog->error(kMessage);
  state.SetItemsProcessed(state.iterations());
  g_lines += state.iterations();
}

// The smallest set-up call: the directory that the journal is already in,
// which moves nothing. It pays for the set-up lock and its fork gate.
void sameLogPath(benchmark::State& state) {
  const OvString directory(g_directory.c_str());
  for (auto _ : state) txSetLogPath(&directory);
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(sameLogPath)->Setup(setUpJournal)->Teardown(tearDownJournal)->UseRealTime();
BENCHMARK(journal)->Setup(setUpJournal)->Teardown(tearDownJournal)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(spdlogFile)
    ->Name("spdlog")
    ->Setup(setUpSpdlog)
    ->Teardown(tearDownSpdlog)
    ->Threads(1)
    ->Threads(8)
    ->UseRealTime();

void printBytesPerLine(const char* name, const FileFigures& figures) {
  if (figures.lines == 0) return;
  std::printf(
      "%-8s %.2f bytes per line\n", name,
      static_cast<double>(fileSize(figures.path) - figures.headerBytes) / static_cast<double>(figures.lines));
}

}  // namespace

int main(int argc, char** argv) {
  std::string pattern = (fs::temp_directory_path() / "bench-journal-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return 1;
  g_directory = pattern;

  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Above 1: the journal writes more lines per second than spdlog.
  for (const char* threads : {"threads:1", "threads:8"}) {
    reporter.printRatio(std::string("spdlog/real_time/") + threads,
                        std::string("journal/real_time/") + threads);
  }
  // Of the last run of each: the line lengths that the comparison assumes equal.
  printBytesPerLine("journal", g_journalFile);
  printBytesPerLine("spdlog", g_spdlogFile);
  benchmark::Shutdown();
  fs::remove_all(g_directory);
  return 0;
}
