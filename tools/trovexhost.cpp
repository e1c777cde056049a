// A host for the trovex64 plug-in, standing in for the kit's device interface
// layer: it loads the library, sets up its journal, feeds one stream of raw
// body-sensor records through a processor and prints the frame number,
// acceleration and rate of turn of every sample as CSV.
#include <dlfcn.h>
#include <getopt.h>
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
#include <sstream>
#include <string>
#include <vector>

#include "orvanedeviceapi/src/trovex.h"
#include "orvanedeviceapi/src/trovexinfo.h"
#include "ovtypes/ovdatapacket.h"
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
    fields >> hex;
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

void writeRecords(const std::string& path, const std::vector<Record>& records) {
  errno = 0;
  std::ofstream out(path);
  if (!out) fail("cannot write " + path + reason(errno));
  out << "# fine sample time (1/10000 s), raw record in hex\n";
  for (const Record& r : records) {
    out << r.fine << ' ';
    for (uint8_t b : r.bytes) {
      char hex[3];
      std::snprintf(hex, sizeof hex, "%02x", b);
      out << hex;
    }
    out << '\n';
  }
  // The last records reach the file only when it is closed.
  out.close();
  if (!out) fail("cannot write " + path + reason(errno));
}

// Sample n at n / rate seconds, its fine sample time n whole periods of ticks
// after the start; dropped records never arrive.
std::vector<Record> simulate(const Options& o) {
  sensorsim::Motion motion;
  motion.rate = o.turn;
  motion.force = o.force;
  const sensorsim::SensorSimulation sensor(motion);
  const auto period = static_cast<uint32_t>(10000.0 / o.rate);
  std::vector<Record> records;
  for (long n = 0; n < o.samples; ++n) {
    if (o.drop > 0 && n % o.drop == o.drop - 1) continue;
    Record r;
    r.fine = 1 + static_cast<uint32_t>(n) * period;
    r.bytes.resize(31);
    r.bytes.resize(sensor.bodyRecord(n / sensorsim::Real(o.rate), o.field, r.bytes.data()));
    records.push_back(std::move(r));
  }
  return records;
}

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
  void print(const Options& o, std::size_t received) const {
    const sensorsim::ResolutionBound bound = sensorsim::resolutionBound(o.turn, o.force, 1 / o.rate);
    const double n = samples > 0 ? double(samples) : 1.0;
    std::fprintf(
        stderr,
        "trovexhost: against the simulated motion: %ld records sent, %ld lost on the way, %zu received; "
        "%ld samples, %ld frames skipped, %ld beyond the resolution's bound\n"
        "trovexhost: acceleration error: largest %.3e, mean %.3e, bound %.3e m/s^2\n"
        "trovexhost: rate of turn error: largest %.3e, mean %.3e, bound %.3e rad/s\n",
        o.samples, o.samples - static_cast<long>(received), received, samples, framesSkipped, beyond,
        accLargest, accSum / n, bound.acceleration, gyrLargest, gyrSum / n, bound.rateOfTurn);
  }
};

}  // namespace

int main(int argc, char** argv) {
  const Options options = parseOptions(argc, argv);
  const std::vector<Record> records =
      options.records.empty() ? simulate(options) : readRecords(options.records);
  if (!options.saveRecords.empty()) writeRecords(options.saveRecords, records);

  Plugin plugin(options.library);
  const OvString logDirectory(options.logDirectory.c_str());
  plugin.setLogPath(&logDirectory);
  std::string journal = options.logDirectory;
  if (!journal.empty() && journal.back() != '/') journal += '/';
  journal += plugin.logFileName();
  std::error_code error;
  if (!std::filesystem::is_regular_file(journal, error)) {
    fail("cannot write the journal in " + options.logDirectory + ": the plug-in could not make " + journal);
  }

  Trovex* processor = plugin.construct(static_cast<uint8_t>(options.wrapBits), 0, options.rate);
  if (processor == nullptr)
    fail("the plug-in refused the stream (rate in (0, 10000] Hz, wrap bits at most 47)");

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
  long samples = 0, failures = 0;
  Summary summary;
  OvDataPacket packet{};
  for (const Record& r : records) {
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
  errno = 0;
  noteOutput(std::fflush(stdout) == 0 ? 0 : -1);
  if (std::ferror(stdout)) noteOutput(-1);

  plugin.destruct(processor);
  plugin.terminate();
  if (outputFailed) fail("cannot write standard output" + reason(outputError));
  std::fprintf(stderr,
               "trovexhost: %zu records, %ld samples with acceleration and rate of turn, %ld failures\n",
               records.size(), samples, failures);
  if (options.records.empty()) summary.print(options, records.size());
  return failures == 0 ? 0 : 1;
}
