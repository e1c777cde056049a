// Samples per second through the plug-in's C interface on one core: a body
// stream through Trovex_processBuffer and Trovex_processPacket, its parts
// (decoding the record, differentiating without the conversion, the host's
// own packet reset), and glove snapshots through Trovex_processPacket.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench/ratioreporter.h"
#include "orvanedeviceapi/src/trovex.h"
#include "ovtypes/ovdatapacket.h"
#include "tools/sensorsimulation.h"

namespace {

constexpr double kRate = 100.0;
constexpr uint32_t kPeriod = 100;  // ticks of 1/10000 s
constexpr std::size_t kRecords = 8192;

struct BodyRecord {
  uint32_t fine;
  uint8_t size;
  uint8_t bytes[31];
};

// A turning, accelerating sensor; every fifth record carries the magnetic
// field and every ninth sample is lost, as on a real link.
const std::vector<BodyRecord>& bodyStream() {
  static const std::vector<BodyRecord> stream = [] {
    sensorsim::Motion motion;
    motion.rate = {0.7, -1.1, 2.3};
    motion.force = {0.5, -9.81, 1.5};
    motion.velocity = {32767.0, -32767.0, 0.0};
    const sensorsim::SensorSimulation sensor(motion);
    std::vector<BodyRecord> records;
    for (uint32_t n = 1; records.size() < kRecords; ++n) {
      if (n % 9 == 0) continue;
      BodyRecord r{};
      r.fine = 1 + n * kPeriod;
      r.size = static_cast<uint8_t>(sensor.bodyRecord(n / kRate, n % 5 == 0, r.bytes));
      records.push_back(r);
    }
    return records;
  }();
  return stream;
}

// Twelve fingers, each turning at its own rate; finger j drops out now and then.
const std::vector<OvGloveSnapshot>& gloveStream() {
  static const std::vector<OvGloveSnapshot> stream = [] {
    std::vector<sensorsim::SensorSimulation> fingers;
    for (int j = 0; j < 12; ++j) {
      sensorsim::Motion m;
      m.rate = {0.2 * j, 1.0 - 0.1 * j, 0.5};
      m.force = {1.0, 9.81, -0.1 * j};
      fingers.emplace_back(m);
    }
    std::vector<OvGloveSnapshot> snapshots(1024);
    for (uint32_t n = 0; n < snapshots.size(); ++n) {
      OvGloveSnapshot& g = snapshots[n];
      g = OvGloveSnapshot{};
      g.frameNumber = n;
      g.validFingers = static_cast<uint16_t>(0xFFF & ~(1u << (n % 16)));
      for (int j = 0; j < 12; ++j) {
        uint8_t bytes[31];
        fingers[j].fingerRecord(n / kRate, bytes);
        std::memcpy(&g.fingers[j], bytes, sizeof bytes);
      }
    }
    return snapshots;
  }();
  return stream;
}

// The host's packet of one sample: emptied by copying an empty packet over it,
// which touches only the items present, and given its fine sample time.
class HostPacket {
 public:
  HostPacket() {
    OvDataPacket_construct(&packet_);
    OvDataPacket_construct(&empty_);
  }
  ~HostPacket() {
    OvDataPacket_destruct(&packet_);
    OvDataPacket_destruct(&empty_);
  }
  HostPacket(const HostPacket&) = delete;
  HostPacket& operator=(const HostPacket&) = delete;

  OvDataPacket* reset(uint32_t fine) {
    OvDataPacket_copy(&packet_, &empty_);
    OvDataPacket_setSampleTimeFine(&packet_, fine);
    return &packet_;
  }

 private:
  OvDataPacket packet_{};
  OvDataPacket empty_{};
};

OvByteArray recordOf(const BodyRecord& r) {
  return OvByteArray{const_cast<uint8_t*>(r.bytes), r.size, r.size, 0, &g_ovByteArrayDescriptor};
}

// How much of a sample's road a body benchmark takes.
enum class Road {
  Whole,              // Trovex_processBuffer, then Trovex_processPacket
  WithoutConversion,  // the same with acceleration already in the packet: no conversion
  RecordOnly,         // Trovex_processBuffer alone
};

void runBodyStream(benchmark::State& state, Road road) {
  const std::vector<BodyRecord>& stream = bodyStream();
  Trovex* processor = Trovex_construct(16, 0, kRate);
  HostPacket host;
  const OvVector3 given;
  std::size_t i = 0;
  for (auto _ : state) {
    const BodyRecord& r = stream[i];
    i = i + 1 == stream.size() ? 0 : i + 1;
    OvDataPacket* packet = host.reset(r.fine);
    if (road == Road::WithoutConversion) OvDataPacket_setCalibratedAcceleration(packet, &given.vector);
    const OvByteArray record = recordOf(r);
    Trovex_processBuffer(processor, &record, packet);
    if (road != Road::RecordOnly) Trovex_processPacket(processor, packet);
    benchmark::DoNotOptimize(packet);
  }
  state.SetItemsProcessed(state.iterations());
  Trovex_destruct(processor);
}

void BM_BodySample(benchmark::State& state) { runBodyStream(state, Road::Whole); }
BENCHMARK(BM_BodySample);
void BM_BodySampleWithoutConversion(benchmark::State& state) {
  runBodyStream(state, Road::WithoutConversion);
}
BENCHMARK(BM_BodySampleWithoutConversion);
void BM_BodyRecordDecode(benchmark::State& state) { runBodyStream(state, Road::RecordOnly); }
BENCHMARK(BM_BodyRecordDecode);

// The host's share of every sample above.
void BM_HostPacketReset(benchmark::State& state) {
  const std::vector<BodyRecord>& stream = bodyStream();
  HostPacket host;
  std::size_t i = 0;
  for (auto _ : state) {
    const BodyRecord& r = stream[i];
    i = i + 1 == stream.size() ? 0 : i + 1;
    benchmark::DoNotOptimize(host.reset(r.fine));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HostPacketReset);

void BM_GloveSnapshot(benchmark::State& state) {
  const std::vector<OvGloveSnapshot>& stream = gloveStream();
  Trovex* processor = Trovex_construct(16, 0, kRate);
  HostPacket host;
  std::size_t i = 0;
  for (auto _ : state) {
    const OvGloveSnapshot& g = stream[i];
    i = i + 1 == stream.size() ? 0 : i + 1;
    OvDataPacket* packet = host.reset(0);
    OvDataPacket_setGloveSnapshot(packet, &g, OV_HAND_RIGHT);
    Trovex_processPacket(processor, packet);
    benchmark::DoNotOptimize(packet);
  }
  state.SetItemsProcessed(state.iterations());
  Trovex_destruct(processor);
}
BENCHMARK(BM_GloveSnapshot);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printRatio("BM_BodySample", "BM_BodySampleWithoutConversion");
  reporter.printRatio("BM_BodyRecordDecode", "BM_BodySample");
  reporter.printRatio("BM_HostPacketReset", "BM_BodySample");
  reporter.printRatio("BM_GloveSnapshot", "BM_BodySample");
  benchmark::Shutdown();
  return 0;
}
