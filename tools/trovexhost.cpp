// A host for the trovex64 plug-in, standing in for the kit's device interface
// layer: it loads the library, sets up its journal, feeds one stream of raw
// body-sensor records through a processor and prints the frame number,
// acceleration and rate of turn of every sample as CSV.
#include <dlfcn.h>
#include <fcntl.h>
#include <getopt.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <new>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "orvanedeviceapi/src/trovex.h"
#include "orvanedeviceapi/src/trovexinfo.h"
#include "ovtypes/ovdatapacket.h"
#include "ovtypes/ovtime.h"
#include "tools/sensorsimulation.h"

namespace {

struct Options {
  std::string library;
  std::string logDirectory = ".";
  double rate = 100.0;
  int wrapBits = 16;
  std::string records, saveRecords;
  long samples = 500;
  std::array<double, 3> turn{0.5, -0.3, 1.2};
  std::array<double, 3> force{0.4, 0.2, 9.81};
  long drop = 0;
  bool field = false;
};

// A number as it reads back: the shortest text of the same value.
std::string numberText(double value) {
  char text[32];
  const auto end = std::to_chars(text, text + sizeof text, value).ptr;
  return std::string(text, end);
}

std::string vectorText(const std::array<double, 3>& v) {
  return numberText(v[0]) + "," + numberText(v[1]) + "," + numberText(v[2]);
}

// The usage, with the values in effect: the options before --help (a caller's
// defaults) set the defaults that it shows.
std::string usage(const Options& o) {
  std::ostringstream text;
  text << "usage: trovexhost [options]\n"
       << "  --library PATH        the plug-in (default: "
       << (o.library.empty() ? TROVEXHOST_LIBRARY_NAME " from this program's directory" : o.library) << ")\n"
       << "  --log-dir DIR         directory of the plug-in's journal (default: "
       << (o.logDirectory == "." ? "the current directory" : o.logDirectory) << ")\n"
       << "  --rate HZ             sample rate of the stream (default " << numberText(o.rate) << ")\n"
       << "  --wrap-bits N         wrap of the velocity counters, 16 for 32-bit counters (default "
       << o.wrapBits << ")\n"
       << "  --records FILE        feed the records of FILE: one per line, the fine sample time\n"
       << "                        (1/10000 s) and the record's bytes in hex; '#' starts a comment\n"
       << "  --save-records FILE   also write the fed records to FILE in that form\n"
       << "Without --records, a simulated sensor turning at a constant rate under a constant\n"
       << "specific force sends the records:\n"
       << "  --samples N           number of samples (default " << o.samples << ")\n"
       << "  --turn X,Y,Z          rate of turn in the sensor frame, rad/s (default " << vectorText(o.turn)
       << ")\n"
       << "  --force X,Y,Z         specific force in the sensor frame, m/s^2 (default " << vectorText(o.force)
       << ")\n"
       << "  --drop N              lose every N-th record on the way (default " << o.drop
       << (o.drop == 0 ? ": none" : "") << ")\n"
       << "  --field               send 31-byte records with the magnetic field"
       << (o.field ? " (the default)" : "") << "\n"
       << "  --no-field            send 25-byte records without it" << (o.field ? "" : " (the default)")
       << "\n"
       << "A later option overrides an earlier one; the defaults shown are the values that\n"
       << "the options before --help leave.\n";
  return text.str();
}

// One raw record as the device sends it, with the fine sample time of its packet.
struct Record {
  uint32_t fine;
  std::vector<uint8_t> bytes;
};

[[noreturn]] void fail(const std::string& message) {
  std::cerr << "trovexhost: " << message << "\n";
  std::exit(2);
}

// ": " and the system's text of error, or nothing when it gave none.
std::string reason(int error) { return error != 0 ? std::string(": ") + std::strerror(error) : ""; }

double parseNumber(const std::string& text, const char* what) {
  char* end = nullptr;
  errno = 0;
  const double value = std::strtod(text.c_str(), &end);
  // strtod also reads "nan" and "inf", which no option takes.
  if (text.empty() || *end != '\0' || errno != 0 || !std::isfinite(value)) {
    fail(std::string("bad ") + what + ": " + text);
  }
  return value;
}

long parseCount(const std::string& text, const char* what) {
  const double value = parseNumber(text, what);
  if (value < 0 || value != std::floor(value) || value > 1e9) fail(std::string("bad ") + what + ": " + text);
  return static_cast<long>(value);
}

std::array<double, 3> parseVector(const std::string& text, const char* what) {
  std::array<double, 3> v{};
  std::stringstream in(text);
  std::string part;
  for (double& component : v) {
    if (!std::getline(in, part, ',')) fail(std::string("bad ") + what + ": " + text);
    component = parseNumber(part, what);
  }
  if (std::getline(in, part)) fail(std::string("bad ") + what + ": " + text);
  return v;
}

// The directory of this program, with a trailing '/'.
std::string programDirectory() {
  char path[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return "";
  const std::string text(path, static_cast<std::size_t>(length));
  return text.substr(0, text.rfind('/') + 1);
}

[[noreturn]] void printUsageAndExit(const Options& o) {
  errno = 0;
  std::cout << usage(o) << std::flush;
  if (!std::cout) fail("cannot write standard output" + reason(errno));
  std::exit(0);
}

// The options, each with what it does to the options read so far. A known
// option reaches getopt_long with its place in this list, counted from 1.
using Value = const std::string&;
struct HostOption {
  const char* name;
  bool takesValue;
  void (*apply)(Options& o, Value value);
};
const HostOption kHostOptions[] = {
    {"help", false, [](Options& o, Value) { printUsageAndExit(o); }},
    {"library", true, [](Options& o, Value v) { o.library = v; }},
    {"log-dir", true, [](Options& o, Value v) { o.logDirectory = v; }},
    {"rate", true, [](Options& o, Value v) { o.rate = parseNumber(v, "rate"); }},
    {"wrap-bits", true,
     [](Options& o, Value v) { o.wrapBits = static_cast<int>(parseCount(v, "wrap bits")); }},
    {"records", true, [](Options& o, Value v) { o.records = v; }},
    {"save-records", true, [](Options& o, Value v) { o.saveRecords = v; }},
    {"samples", true, [](Options& o, Value v) { o.samples = parseCount(v, "number of samples"); }},
    {"turn", true, [](Options& o, Value v) { o.turn = parseVector(v, "rate of turn"); }},
    {"force", true, [](Options& o, Value v) { o.force = parseVector(v, "force"); }},
    {"drop", true, [](Options& o, Value v) { o.drop = parseCount(v, "drop interval"); }},
    {"field", false, [](Options& o, Value) { o.field = true; }},
    {"no-field", false, [](Options& o, Value) { o.field = false; }},
};
constexpr int kOptionCount = sizeof kHostOptions / sizeof kHostOptions[0];

// The full name of the option at place id: an abbreviation is named in full.
std::string longName(int id) { return std::string("--") + kHostOptions[id - 1].name; }

// Every later option overrides an earlier one, so that a caller can put its
// defaults first and the user's choices after them.
Options parseOptions(int argc, char** argv) {
  std::vector<option> table;
  for (const HostOption& h : kHostOptions) {
    const int id = static_cast<int>(table.size()) + 1;
    table.push_back({h.name, h.takesValue ? required_argument : no_argument, nullptr, id});
  }
  table.push_back({nullptr, 0, nullptr, 0});

  Options o;
  opterr = 0;  // the messages below name the option and show the usage
  // '+': stop at the first operand, refused below; ':': a missing value is
  // told apart from an unknown option.
  for (int c; (c = getopt_long(argc, argv, "+:h", table.data(), nullptr)) != -1;) {
    const std::string given = argv[optind - 1];
    const bool isLong = given.compare(0, 2, "--") == 0;
    // On a refusal getopt_long leaves a known option's place in optopt, 0 for
    // an unknown or ambiguous long one and the letter for a short one.
    if (c == ':') fail("missing value of " + longName(optopt) + "\n" + usage(o));
    if (c == '?' && isLong && optopt >= 1 && optopt <= kOptionCount) {
      fail("option " + longName(optopt) + " takes no value\n" + usage(o));
    }
    if (c == '?') {
      const std::string name = isLong ? given.substr(0, given.find('=')) : std::string("-") + char(optopt);
      int matches = 0;
      for (int id = 1; isLong && id <= kOptionCount; ++id) matches += longName(id).rfind(name, 0) == 0;
      fail((matches > 1 ? "ambiguous option " : "unknown option ") + name + "\n" + usage(o));
    }
    kHostOptions[c == 'h' ? 0 : c - 1].apply(o, optarg != nullptr ? optarg : "");
  }
  if (optind < argc) fail(std::string("unexpected argument ") + argv[optind] + "\n" + usage(o));
  if (o.wrapBits > 255) fail("bad wrap bits");
  // The plug-in makes no journal where it cannot, and says nothing.
  std::error_code error;
  const auto logDirectory = std::filesystem::status(o.logDirectory, error);
  if (error) fail("cannot write the journal in " + o.logDirectory + ": " + error.message());
  if (!std::filesystem::is_directory(logDirectory)) {
    fail("cannot write the journal in " + o.logDirectory + ": " + std::strerror(ENOTDIR));
  }
  // The plug-in installed beside this program, and no other: the build tree
  // has a link to its plug-in at the same place.
  if (o.library.empty()) {
    const std::string directory = programDirectory();
    if (directory.empty())
      fail("cannot find the plug-in: this program's path is unknown; --library names one");
    o.library = std::filesystem::path(directory + TROVEXHOST_LIBRARY_NAME).lexically_normal();
    if (access(o.library.c_str(), F_OK) != 0) {
      fail("no plug-in installed beside this program: " + o.library + " is missing; --library names one");
    }
  }
  return o;
}

std::vector<Record> readRecords(const std::string& path) {
  // A directory opens as a stream that reads nothing.
  std::error_code error;
  if (std::filesystem::is_directory(path, error)) fail("cannot read " + path + ": " + std::strerror(EISDIR));
  errno = 0;
  std::ifstream in(path);
  if (!in) fail("cannot read " + path + (errno != 0 ? std::string(": ") + std::strerror(errno) : ""));
  std::vector<Record> records;
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    const std::string text = line.substr(0, line.find('#'));
    std::istringstream fields(text);
    std::string fine, hex;
    if (!(fields >> fine)) continue;  // blank or comment
    Record r{};
    const long long ticks = std::strtoll(fine.c_str(), nullptr, 10);
    if (fine.find_first_not_of("0123456789") != std::string::npos || ticks > 0xFFFFFFFFll) {
      fail(path + ":" + std::to_string(number) + ": bad fine sample time");
    }
    r.fine = static_cast<uint32_t>(ticks);
    // An empty record would reach the plug-in as a snapshot of zeros.
    if (!(fields >> hex)) fail(path + ":" + std::to_string(number) + ": no record bytes");
    std::string rest;
    if ((fields >> rest) || hex.size() % 2 != 0 ||
        hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
      fail(path + ":" + std::to_string(number) + ": bad record bytes");
    }
    for (std::size_t i = 0; i < hex.size(); i += 2) {
      r.bytes.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    records.push_back(std::move(r));
  }
  if (in.bad()) fail("cannot read " + path);
  return records;
}

// The simulated sensor's records, made one at a time: a stream of any length
// runs in the memory of one record. Sample n lies at n / rate seconds, its
// fine sample time n whole periods of ticks after the start; dropped records
// never arrive. Made only once the plug-in took the rate, whose sample period
// then fits the 32 bits of the fine sample time.
class Simulation {
 public:
  explicit Simulation(const Options& o)
      : options_(o), sensor_(motion(o)), period_(static_cast<uint32_t>(10000.0 / o.rate)) {}

  // The next record, valid until the next call; null after the last.
  const Record* next() {
    for (; n_ < options_.samples; ++n_) {
      if (options_.drop > 0 && n_ % options_.drop == options_.drop - 1) continue;
      record_.fine = 1 + static_cast<uint32_t>(n_) * period_;
      record_.bytes.resize(31);
      record_.bytes.resize(
          sensor_.bodyRecord(n_ / sensorsim::Real(options_.rate), options_.field, record_.bytes.data()));
      ++n_;
      return &record_;
    }
    return nullptr;
  }

 private:
  static sensorsim::Motion motion(const Options& o) {
    sensorsim::Motion m;
    m.rate = o.turn;
    m.force = o.force;
    return m;
  }

  const Options& options_;
  const sensorsim::SensorSimulation sensor_;
  const uint32_t period_;
  long n_ = 0;
  Record record_;
};

// The fed records written to a file as they are fed, in the form that
// --records reads. The first line goes out at once, so that a file that
// cannot be written stops the program before any sample is printed.
class RecordWriter {
 public:
  explicit RecordWriter(const std::string& path) : path_(path) {
    errno = 0;
    out_.open(path);
    if (!out_) fail("cannot write " + path + reason(errno));
    out_ << "# fine sample time (1/10000 s), raw record in hex\n" << std::flush;
    check();
  }

  void write(const Record& r) {
    out_ << r.fine << ' ';
    for (uint8_t b : r.bytes) {
      char hex[3];
      std::snprintf(hex, sizeof hex, "%02x", b);
      out_ << hex;
    }
    out_ << '\n';
    check();
  }

  // The last records reach the file only when it is closed.
  void close() {
    errno = 0;
    out_.close();
    check();
  }

 private:
  void check() {
    if (!out_) fail("cannot write " + path_ + reason(errno));
  }

  std::string path_;
  std::ofstream out_;
};

// The plug-in's C interface, looked up by name.
struct Plugin {
  void* handle = nullptr;
  decltype(&Trovex_construct) construct = nullptr;
  decltype(&Trovex_destruct) destruct = nullptr;
  decltype(&Trovex_processBuffer) processBuffer = nullptr;
  decltype(&Trovex_processPacket) processPacket = nullptr;
  decltype(&txSetLogPath) setLogPath = nullptr;
  decltype(&txDefaultLogFileName) logFileName = nullptr;
  decltype(&txTerminate) terminate = nullptr;

  explicit Plugin(const std::string& path) {
    handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) fail(std::string("cannot load the plug-in: ") + dlerror());
    bind(construct, "Trovex_construct");
    bind(destruct, "Trovex_destruct");
    bind(processBuffer, "Trovex_processBuffer");
    bind(processPacket, "Trovex_processPacket");
    bind(setLogPath, "txSetLogPath");
    bind(logFileName, "txDefaultLogFileName");
    bind(terminate, "txTerminate");
  }
  ~Plugin() { dlclose(handle); }
  Plugin(const Plugin&) = delete;
  Plugin& operator=(const Plugin&) = delete;

  template <typename F>
  void bind(F& function, const char* name) {
    function = reinterpret_cast<F>(dlsym(handle, name));
    if (function == nullptr) fail(std::string("the plug-in lacks ") + name);
  }
};

std::array<double, 3> vectorItem(const OvDataPacket& packet,
                                 const OvVector* (*getter)(const OvDataPacket*, OvVector*)) {
  OvVector3 v;
  getter(&packet, &v.vector);
  return {v.storage[0], v.storage[1], v.storage[2]};
}

double distance(const std::array<double, 3>& a, const std::array<double, 3>& b) {
  return std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
}

// The samples of a simulated run against the simulated motion, whose rate of
// turn and specific force are the true mean values over every interval.
struct Summary {
  long samples = 0, framesSkipped = 0, beyond = 0;
  double accLargest = 0, accSum = 0, gyrLargest = 0, gyrSum = 0;

  void add(const Options& o, uint32_t frames, const std::array<double, 3>& acc,
           const std::array<double, 3>& gyr) {
    const double accError = distance(acc, o.force), gyrError = distance(gyr, o.turn);
    const sensorsim::ResolutionBound bound = sensorsim::resolutionBound(o.turn, o.force, frames / o.rate);
    // Not "error > bound", so that a NaN counts as beyond.
    if (!(accError <= bound.acceleration && gyrError <= bound.rateOfTurn)) ++beyond;
    ++samples;
    if (frames > 1) framesSkipped += frames - 1;
    accLargest = std::max(accLargest, accError);
    gyrLargest = std::max(gyrLargest, gyrError);
    accSum += accError;
    gyrSum += gyrError;
  }

  // The bound shown is that of one sample period, the largest a sample has.
  void print(const Options& o, long received) const {
    const sensorsim::ResolutionBound bound = sensorsim::resolutionBound(o.turn, o.force, 1 / o.rate);
    const double n = samples > 0 ? double(samples) : 1.0;
    std::fprintf(
        stderr,
        "trovexhost: against the simulated motion: %ld records sent, %ld lost on the way, %ld received; "
        "%ld samples, %ld frames skipped, %ld beyond the resolution's bound\n"
        "trovexhost: acceleration error: largest %.3e, mean %.3e, bound %.3e m/s^2\n"
        "trovexhost: rate of turn error: largest %.3e, mean %.3e, bound %.3e rad/s\n",
        o.samples, o.samples - received, received, samples, framesSkipped, beyond, accLargest, accSum / n,
        bound.acceleration, gyrLargest, gyrSum / n, bound.rateOfTurn);
  }
};

// Descriptors 0 to 2 are checked before anything opens a file, which would
// otherwise take a closed one's number: the plug-in's journal would receive
// the samples or the messages. A closed standard error leaves nowhere to say
// anything; a closed standard input, which this program never reads, is filled
// with /dev/null opened for reading.
void requireStandardDescriptors() {
  if (fcntl(STDERR_FILENO, F_GETFD) == -1) std::exit(2);
  if (fcntl(STDOUT_FILENO, F_GETFD) == -1) fail("cannot write standard output" + reason(EBADF));
  if (fcntl(STDIN_FILENO, F_GETFD) == -1) {
    const int filler = open("/dev/null", O_RDONLY);
    if (filler != STDIN_FILENO) fail("cannot open /dev/null" + reason(errno));
  }
}

// Whether the journal at path holds a line that this thread logged at or
// after since (milliseconds): the plug-in begins every line with its time
// stamp and the id of the thread that logs it, which for this thread is the
// process's. The time tells this run's lines from those of an older process
// that had the same id. Only the file's start is read, where a journal that
// was just made has its first lines.
bool holdsOwnLine(const std::string& path, int64_t since) {
  std::ifstream in(path, std::ios::binary);
  std::string start(64 * 1024, '\0');
  in.read(start.data(), static_cast<std::streamsize>(start.size()));
  start.resize(static_cast<std::size_t>(in.gcount()));
  const auto self = static_cast<unsigned>(gettid());
  std::istringstream lines(start);
  for (std::string line; std::getline(lines, line);) {
    long long seconds = 0;
    int milliseconds = 0;
    unsigned thread = 0;
    if (std::sscanf(line.c_str(), "%lld.%3d <%X> ", &seconds, &milliseconds, &thread) == 3 &&
        thread == self && seconds * 1000 + milliseconds >= since) {
      return true;
    }
  }
  return false;
}

// Why the journal at path took no line, as far as can be told without
// writing it: the file refuses a writer, or its file system has no room.
std::string journalFailure(const std::string& path, const std::string& directory) {
  // Neither made nor truncated, and no wait should a pipe have taken its place.
  const int probe = open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (probe == -1) return reason(errno);
  close(probe);
  struct statvfs room {};
  if (statvfs(directory.c_str(), &room) == 0 && room.f_bavail == 0) return reason(ENOSPC);
  return "";
}

// Sets the plug-in's journal up and checks that it took this run's first
// lines: the plug-in says nothing when it cannot make or write the journal.
void setUpJournal(const Plugin& plugin, const std::string& directory) {
  OvTimeStamp since{0};
  OvTimeStamp_now(&since);
  const OvString logDirectory(directory.c_str());
  plugin.setLogPath(&logDirectory);
  std::string journal = directory;
  if (!journal.empty() && journal.back() != '/') journal += '/';
  journal += plugin.logFileName();
  std::error_code error;
  if (!std::filesystem::is_regular_file(journal, error)) {
    fail("cannot write the journal in " + directory + ": the plug-in could not make " + journal);
  }
  if (!holdsOwnLine(journal, since.msTime)) {
    fail("cannot write the journal in " + directory + ": the plug-in could not write " + journal +
         journalFailure(journal, directory));
  }
}

int run(int argc, char** argv) {
  const Options options = parseOptions(argc, argv);
  const bool simulated = options.records.empty();
  const std::vector<Record> recordsRead = simulated ? std::vector<Record>{} : readRecords(options.records);

  Plugin plugin(options.library);
  setUpJournal(plugin, options.logDirectory);

  // The plug-in's refusal decides which rates the stream may have, before
  // anything is computed from the rate.
  Trovex* processor = plugin.construct(static_cast<uint8_t>(options.wrapBits), 0, options.rate);
  if (processor == nullptr) {
    fail("the plug-in refused a stream of " + numberText(options.rate) + " Hz with " +
         std::to_string(options.wrapBits) +
         " wrap bits (rate in (0, 10000] Hz, sample period below 2^32 ticks, wrap bits at most 47)");
  }
  std::optional<Simulation> simulation;
  if (simulated) simulation.emplace(options);
  std::size_t nextRead = 0;
  const auto nextRecord = [&]() -> const Record* {
    if (simulation) return simulation->next();
    return nextRead < recordsRead.size() ? &recordsRead[nextRead++] : nullptr;
  };
  std::optional<RecordWriter> saved;
  if (!options.saveRecords.empty()) saved.emplace(options.saveRecords);

  // Standard output is checked like any file: the first failure to write it,
  // and its reason, fail the run once the plug-in is done.
  int outputError = 0;
  bool outputFailed = false;
  const auto noteOutput = [&](int printed) {
    if (printed < 0 && !outputFailed) {
      outputFailed = true;
      outputError = errno;
    }
  };
  noteOutput(std::printf("frame,acc_x,acc_y,acc_z,gyr_x,gyr_y,gyr_z\n"));
  long received = 0, samples = 0, failures = 0;
  Summary summary;
  OvDataPacket packet{};
  for (const Record* next; (next = nextRecord()) != nullptr;) {
    const Record& r = *next;
    ++received;
    if (saved) saved->write(r);
    OvDataPacket_construct(&packet);
    OvDataPacket_setSampleTimeFine(&packet, r.fine);
    const OvByteArray record{const_cast<uint8_t*>(r.bytes.data()), r.bytes.size(), r.bytes.size(), 0,
                             &g_ovByteArrayDescriptor};
    plugin.processBuffer(processor, &record, &packet);
    try {
      plugin.processPacket(processor, &packet);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "trovexhost: record at %u: %s\n", r.fine, e.what());
      ++failures;
    }
    if (OvDataPacket_containsCalibratedAcceleration(&packet) &&
        OvDataPacket_containsCalibratedGyroscopeData(&packet)) {
      OvRange buffer{0, -1};
      const OvRange range = *OvDataPacket_frameRange(&packet, &buffer);
      const auto acc = vectorItem(packet, OvDataPacket_calibratedAcceleration);
      const auto gyr = vectorItem(packet, OvDataPacket_calibratedGyroscopeData);
      noteOutput(std::printf("%u,%.6f,%.6f,%.6f,%.6f,%.6f,%.6f\n", static_cast<uint32_t>(range.last), acc[0],
                             acc[1], acc[2], gyr[0], gyr[1], gyr[2]));
      ++samples;
      // A packet without a range spans one period, as the plug-in takes it.
      const uint32_t frames = OvDataPacket_containsFrameRange(&packet)
                                  ? static_cast<uint32_t>(range.last) - static_cast<uint32_t>(range.first)
                                  : 1;
      summary.add(options, frames, acc, gyr);
    }
    OvDataPacket_destruct(&packet);
  }
  if (saved) saved->close();
  errno = 0;
  noteOutput(std::fflush(stdout) == 0 ? 0 : -1);
  if (std::ferror(stdout)) noteOutput(-1);

  plugin.destruct(processor);
  plugin.terminate();
  if (outputFailed) fail("cannot write standard output" + reason(outputError));
  std::fprintf(stderr,
               "trovexhost: %ld records, %ld samples with acceleration and rate of turn, %ld failures\n",
               received, samples, failures);
  if (simulated) summary.print(options, received);
  return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  requireStandardDescriptors();
  // Nothing thrown leaves: memory that runs out, or a failure of the plug-in
  // that no record caught, ends the run with a message.
  try {
    return run(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fputs("trovexhost: out of memory\n", stderr);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "trovexhost: %s\n", e.what());
  } catch (...) {
    std::fputs("trovexhost: an unknown exception\n", stderr);
  }
  return 2;
}
