// What recording costs the host: the mix screened by msgsieve.so alone, and
// through msgsieve-record.so chained to it, without a capture and while it
// writes one, side by side in one run. Both are loaded with dlopen, as the
// host loads them, into the stand-in host with recording off.
//
// Beside them runs the floor of any recorder: msgsieve.so alone, plus the
// very bytes that the recorder writes for the stream, prebuilt, copied into a
// buffer of the recorder's size and written with write(2) when it is full.
// It reads no clock, asks the host nothing and builds no record, so what the
// recorder costs above it is the recorder's own work. The recorder also runs
// as a ring of two small files, which it switches between every 10,000
// messages or so. See bench/README.md.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "message_mix.h"
#include "plugin_loader.h"
#include "standin.h"

namespace {

// A capture is started afresh once this much has been written to it, so that
// no run reaches the recorder's limit or fills the page cache; the restart
// is not timed.
constexpr double rotateBytes = 256.0 * 1024 * 1024;
constexpr size_t streamMessages = 8192;
constexpr size_t longStreamMessages = 1000000;

// The recorder's write buffer (recorder/recording.h), and the part of its
// capture before the first record.
constexpr size_t recorderBufferSize = size_t{256} * 1024;
constexpr size_t captureHeaderSize = 16;
constexpr size_t recordPrefixSize = 64;
constexpr size_t messageHeaderSize = 12;
// A file of the ring's benchmark (recordlimit 1).
constexpr double bytesPerRingFile = 1024.0 * 1024;

struct Stream {
  mix::Bytes bytes;
  std::vector<MessageRecord *> messages;
  double recordBytes = 0;  // what one pass adds to a capture
  // What the recorder wrote for one pass: the capture's file header, then
  // each message's record, which starts at recordStarts[i].
  mix::Bytes capture;
  std::vector<size_t> recordStarts;
};

// The kernel's 64-bit time, as the vDSO's clock_gettime64 fills it.
struct KernelTimespec {
  int64_t seconds;
  int64_t nanoseconds;
};

struct Bench {
  standin::LoadedPlugin sieve;
  standin::LoadedPlugin recorder;
  PluginStorage *sieveStorage = nullptr;
  PluginStorage *chainedStorage = nullptr;  // the recorder without a capture
  UserRecord *sender = nullptr;
  Stream stream;
  Stream longStream;
  std::string scratchDirectory;
  std::string memoryDirectory;  // in /dev/shm, or empty
  // The time of day as the recorder reads it (see chooseClock).
  int (*timeOfDay)(timeval *, void *) = &gettimeofday;
  int (*clock64)(clockid_t, KernelTimespec *) = nullptr;  // the i386 vDSO's, when it has one
};

Bench &bench() {
  static Bench state;
  return state;
}

PluginStorage *start(const standin::LoadedPlugin &plugin, std::vector<std::string> words) {
  words.insert(words.begin(), "bench");
  std::vector<char *> vector;
  vector.reserve(words.size() + 1);
  for (std::string &word : words) {
    vector.push_back(word.data());
  }
  vector.push_back(nullptr);
  return plugin.initialize(nullptr, static_cast<int32_t>(words.size()), vector.data());
}

bool makeStream(size_t count, Stream &stream) {
  stream.bytes = mix::generate(count);
  std::vector<const unsigned char *> starts;
  if (!mix::splitMessages(stream.bytes, starts)) {
    return false;
  }
  for (const unsigned char *at : starts) {
    stream.messages.push_back(reinterpret_cast<MessageRecord *>(const_cast<unsigned char *>(at)));
    uint32_t length = 0;
    std::memcpy(&length, at + 4, sizeof length);
    stream.recordBytes += static_cast<double>(recordPrefixSize + messageHeaderSize + length);
  }
  return true;
}

void screenStream(const standin::LoadedPlugin &plugin, PluginStorage *storage, const Stream &stream) {
  for (MessageRecord *message : stream.messages) {
    UserRecord *sender = bench().sender;
    benchmark::DoNotOptimize(plugin.handle(&sender, storage, message));
  }
}

void countMessages(benchmark::State &state, const Stream &stream) {
  const auto messages = static_cast<double>(stream.messages.size());
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(messages));
  state.counters["per_message"] =
      benchmark::Counter(messages, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void registerFixed(const std::string &name, const standin::LoadedPlugin *plugin, PluginStorage *const *storage,
                   const Stream *stream) {
  benchmark::RegisterBenchmark(name.c_str(), [plugin, storage, stream](benchmark::State &state) {
    for (auto _ : state) {
      screenStream(*plugin, *storage, *stream);
    }
    countMessages(state, *stream);
  });
}

// The recorder writing a capture in directory, started afresh every rotateBytes.
void registerRecording(const std::string &name, const std::string &directory, const Stream *stream) {
  benchmark::RegisterBenchmark(name.c_str(), [directory, stream](benchmark::State &state) {
    const std::string capture = directory + "/recorder-bench.capture";
    (void)std::remove(capture.c_str());
    PluginStorage *storage = start(bench().recorder, {"record", capture});
    // A recorder that could not create its file would only screen.
    struct stat status {};
    if (stat(capture.c_str(), &status) != 0) {
      bench().recorder.shutdown(nullptr, storage);
      state.SkipWithError(("cannot record to " + capture).c_str());
      return;
    }
    double written = 0;
    for (auto _ : state) {
      screenStream(bench().recorder, storage, *stream);
      written += stream->recordBytes;
      if (written > rotateBytes) {
        state.PauseTiming();
        bench().recorder.shutdown(nullptr, storage);
        (void)std::remove(capture.c_str());
        storage = start(bench().recorder, {"record", capture});
        written = 0;
        state.ResumeTiming();
      }
    }
    bench().recorder.shutdown(nullptr, storage);
    (void)std::remove(capture.c_str());
    countMessages(state, *stream);
    state.SetBytesProcessed(static_cast<int64_t>(static_cast<double>(state.iterations()) * stream->recordBytes));
    state.SetLabel("to " + directory);
  });
}

// The recorder writing a ring of two files of 1 MiB in directory, so that it
// closes one file and begins the next every 10,000 messages or so and
// removes the oldest: what the switches add to recording, spread over the
// messages. The ring bounds the disk itself, so nothing is restarted.
void registerRing(const std::string &name, const std::string &directory, const Stream *stream) {
  benchmark::RegisterBenchmark(name.c_str(), [directory, stream](benchmark::State &state) {
    const std::string capture = directory + "/recorder-bench-ring.capture";
    const auto removeRing = [&directory]() {
      std::vector<std::string> names;
      for (const auto &entry : std::filesystem::directory_iterator(directory)) {
        if (entry.path().filename().string().rfind("recorder-bench-ring.capture", 0) == 0) {
          names.push_back(entry.path());
        }
      }
      for (const std::string &file : names) {
        (void)std::remove(file.c_str());
      }
    };
    removeRing();
    PluginStorage *storage = start(bench().recorder, {"record", capture, "recordlimit", "1", "recordfiles", "2"});
    struct stat status {};
    if (stat(capture.c_str(), &status) != 0) {
      bench().recorder.shutdown(nullptr, storage);
      state.SkipWithError(("cannot record to " + capture).c_str());
      return;
    }
    double written = 0;
    for (auto _ : state) {
      screenStream(bench().recorder, storage, *stream);
      written += stream->recordBytes;
    }
    bench().recorder.shutdown(nullptr, storage);
    removeRing();
    countMessages(state, *stream);
    state.SetBytesProcessed(static_cast<int64_t>(static_cast<double>(state.iterations()) * stream->recordBytes));
    state.counters["switches"] = written / bytesPerRingFile;
    state.SetLabel("to " + directory);
  });
}

// The floor's writer: what a recorder cannot do without, and nothing else.
struct FloorWriter {
  int descriptor = -1;
  std::vector<unsigned char> buffer = std::vector<unsigned char>(recorderBufferSize);
  size_t buffered = 0;
};

bool flushFloor(FloorWriter &writer) {
  size_t done = 0;
  while (done < writer.buffered) {
    const ssize_t count = write(writer.descriptor, writer.buffer.data() + done, writer.buffered - done);
    if (count < 0 && errno == EINTR) {
      continue;
    }
    if (count <= 0) {
      return false;
    }
    done += static_cast<size_t>(count);
  }
  writer.buffered = 0;
  return true;
}

// Copies bytes into the buffer, which is written out whenever it is full, so
// that every write(2) but the last is of the whole buffer, as the recorder's.
bool appendToFloor(FloorWriter &writer, const unsigned char *bytes, size_t count) {
  while (count > 0) {
    if (writer.buffered == writer.buffer.size() && !flushFloor(writer)) {
      return false;
    }
    const size_t piece = std::min(count, writer.buffer.size() - writer.buffered);
    std::memcpy(writer.buffer.data() + writer.buffered, bytes, piece);
    writer.buffered += piece;
    bytes += piece;
    count -= piece;
  }
  return true;
}

// A new file as the recorder creates it (or /dev/null, which is opened as it
// is), begun with the capture's file header.
bool openFloor(FloorWriter &writer, const std::string &path, const Stream &stream) {
  const bool isNull = path == "/dev/null";
  writer.descriptor = isNull ? open(path.c_str(), O_WRONLY | O_CLOEXEC)
                             : open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  writer.buffered = 0;
  return writer.descriptor >= 0 && appendToFloor(writer, stream.capture.data(), captureHeaderSize);
}

bool closeFloor(FloorWriter &writer) {
  const bool flushed = flushFloor(writer);
  const bool closed = close(writer.descriptor) == 0;
  writer.descriptor = -1;
  return flushed && closed;
}

// The recorder's clock: in the i386 build the vDSO's own 64-bit
// clock_gettime64, or else its gettimeofday, which it finds through the
// loader, and libc's gettimeofday elsewhere or when the vDSO is not mapped.

void chooseClock() {
#if defined(__i386__)
  if (void *vdso = dlopen("linux-gate.so.1", RTLD_NOW | RTLD_NOLOAD); vdso != nullptr) {
    if (void *found = dlvsym(vdso, "__vdso_clock_gettime64", "LINUX_2.6"); found != nullptr) {
      bench().clock64 = reinterpret_cast<int (*)(clockid_t, KernelTimespec *)>(found);
    }
    if (void *found = dlvsym(vdso, "__vdso_gettimeofday", "LINUX_2.6"); found != nullptr) {
      bench().timeOfDay = reinterpret_cast<int (*)(timeval *, void *)>(found);
    }
  }
#endif
}

uint64_t microsecondsFromClock64() {
  KernelTimespec now{};
  // Called only where chooseClock found the vDSO's clock.
  if (bench().clock64 == nullptr || bench().clock64(CLOCK_REALTIME, &now) != 0 || now.seconds < 0) {
    return 0;
  }
  return static_cast<uint64_t>(now.seconds) * 1000000U + static_cast<uint32_t>(now.nanoseconds) / 1000U;
}

uint64_t microseconds(int (*timeOfDay)(timeval *, void *)) {
  timeval now{};
  if (timeOfDay(&now, nullptr) != 0) {
    return 0;
  }
  return static_cast<uint64_t>(now.tv_sec) * 1000000U + static_cast<uint64_t>(now.tv_usec);
}

// The time of day in microseconds, read as the recorder reads it.
uint64_t microsecondsNow() {
  return bench().clock64 != nullptr ? microsecondsFromClock64() : microseconds(bench().timeOfDay);
}

// The vDSO's gettimeofday (or libc's), which the i386 recorder reads only on
// a kernel without the 64-bit clock.
uint64_t microsecondsFromTimeOfDay() { return microseconds(bench().timeOfDay); }

uint64_t microsecondsFromLibc() { return microseconds(&gettimeofday); }

// msgsieve.so alone, then each message's record copied as the recorder wrote
// it; started afresh every rotateBytes, as the recording is. With the clock,
// the time of day is read once a message as well, as a capture's records
// need it.
void registerFloor(const std::string &name, const std::string &directory, const Stream *stream, bool withClock) {
  benchmark::RegisterBenchmark(name.c_str(), [directory, stream, withClock](benchmark::State &state) {
    const bool isNull = directory == "/dev/null";
    const std::string path = isNull ? directory : directory + "/recorder-bench-floor.capture";
    if (!isNull) {
      (void)std::remove(path.c_str());
    }
    FloorWriter writer;
    if (!openFloor(writer, path, *stream)) {
      state.SkipWithError(("cannot write " + path).c_str());
      return;
    }
    const standin::LoadedPlugin &sieve = bench().sieve;
    PluginStorage *storage = bench().sieveStorage;
    const size_t count = stream->messages.size();
    const unsigned char *records = stream->capture.data();
    bool failed = false;
    double written = 0;
    for (auto _ : state) {
      for (size_t index = 0; index < count && !failed; ++index) {
        UserRecord *sender = bench().sender;
        benchmark::DoNotOptimize(sieve.handle(&sender, storage, stream->messages[index]));
        if (withClock) {
          benchmark::DoNotOptimize(microsecondsNow());
        }
        const size_t start = stream->recordStarts[index];
        failed = !appendToFloor(writer, records + start, stream->recordStarts[index + 1] - start);
      }
      written += stream->recordBytes;
      if (written > rotateBytes && !failed) {
        state.PauseTiming();
        failed = !closeFloor(writer);
        if (!isNull) {
          (void)std::remove(path.c_str());
        }
        failed = failed || !openFloor(writer, path, *stream);
        written = 0;
        state.ResumeTiming();
      }
    }
    failed = !closeFloor(writer) || failed;
    if (!isNull) {
      (void)std::remove(path.c_str());
    }
    if (failed) {
      state.SkipWithError(("cannot write " + path).c_str());
      return;
    }
    countMessages(state, *stream);
    state.SetBytesProcessed(static_cast<int64_t>(static_cast<double>(state.iterations()) * stream->recordBytes));
    state.SetLabel("to " + directory);
  });
}

// One reading of the clock, as the recorder takes one for each record; the
// same through libc's gettimeofday (another function in the i386 build only);
// and through clock_gettime, which the recorder cannot use: libc has it only
// from GLIBC_2.17, and older systems only in librt.
uint64_t microsecondsByClockGettime() {
  timespec now{};
  if (clock_gettime(CLOCK_REALTIME, &now) != 0) {
    return 0;
  }
  return static_cast<uint64_t>(now.tv_sec) * 1000000U + static_cast<uint64_t>(now.tv_nsec) / 1000U;
}

void registerClocks() {
  struct Clock {
    const char *name;
    uint64_t (*read)();
  };
  for (const Clock clock : {Clock{"recorder/clock/as_recorded", &microsecondsNow},
                            Clock{"recorder/clock/time_of_day", &microsecondsFromTimeOfDay},
                            Clock{"recorder/clock/libc_gettimeofday", &microsecondsFromLibc},
                            Clock{"recorder/clock/clock_gettime", &microsecondsByClockGettime}}) {
    benchmark::RegisterBenchmark(clock.name, [read = clock.read](benchmark::State &state) {
      for (auto _ : state) {
        benchmark::DoNotOptimize(read());
      }
      state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    });
  }
}

// The bytes the recorder writes for one pass of the stream, read back from a
// capture it made of that pass, and where each record starts in them.
bool captureStream(const std::string &directory, Stream &stream) {
  const std::string path = directory + "/recorder-bench-stream.capture";
  (void)std::remove(path.c_str());
  PluginStorage *storage = start(bench().recorder, {"record", path});
  screenStream(bench().recorder, storage, stream);
  bench().recorder.shutdown(nullptr, storage);
  std::FILE *file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    return false;
  }
  const size_t expected = captureHeaderSize + static_cast<size_t>(stream.recordBytes);
  stream.capture.resize(expected + 1);
  const size_t got = std::fread(stream.capture.data(), 1, stream.capture.size(), file);
  (void)std::fclose(file);
  (void)std::remove(path.c_str());
  if (got != expected) {
    return false;
  }
  stream.capture.resize(expected);
  size_t at = captureHeaderSize;
  for (MessageRecord *message : stream.messages) {
    stream.recordStarts.push_back(at);
    uint32_t length = 0;
    std::memcpy(&length, reinterpret_cast<const unsigned char *>(message) + 4, sizeof length);
    at += recordPrefixSize + messageHeaderSize + length;
  }
  stream.recordStarts.push_back(at);
  return at == expected;
}

// The best time per iteration of each benchmark (the median when only the
// aggregates are reported), in CPU time, which holds the kernel's work for
// the writes but not the time the thread waited for a CPU on a busy machine.
class BestReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run> &runs) override {
    for (const Run &run : runs) {
      if (run.error_occurred || run.iterations == 0) {
        continue;
      }
      const double seconds = run.cpu_accumulated_time / static_cast<double>(run.iterations);
      if (run.run_type == Run::RT_Iteration || run.aggregate_name == "median") {
        auto &figures = run.run_type == Run::RT_Iteration ? best_ : medians_;
        const auto [entry, inserted] = figures.try_emplace(run.run_name.function_name, seconds);
        if (!inserted && seconds < entry->second) {
          entry->second = seconds;
        }
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  double seconds(const std::string &name) const {
    for (const auto *figures : {&best_, &medians_}) {
      if (const auto found = figures->find(name); found != figures->end()) {
        return found->second;
      }
    }
    return 0;
  }

 private:
  std::map<std::string, double> best_;
  std::map<std::string, double> medians_;
};

// The target, against msgsieve.so alone, and the one it is restated
// as, against the floor of writing the same bytes with the clock read once a
// message (see bench/README.md).
constexpr double aloneTarget = 2.5;
constexpr double floorTarget = 1.25;

const char *verdict(bool isTarget, double ratio, double target) {
  if (!isTarget) {
    return "";
  }
  return ratio <= target ? ": met" : ": NOT MET";
}

void printRatios(const BestReporter &reporter, const char *group, const Stream &stream, bool isTarget) {
  const auto perMessage = [&](const std::string &name) {
    return reporter.seconds(std::string("recorder/") + group + "/" + name) * 1e9 /
           static_cast<double>(stream.messages.size());
  };
  const double alone = perMessage("msgsieve_alone");
  if (alone <= 0) {
    return;
  }
  const double chained = perMessage("chained_not_recording");
  std::printf("  %s: msgsieve alone %.2f ns/message; through the recorder, not recording, %.2f (%.2fx)\n", group, alone,
              chained, chained / alone);
  for (const std::string where : {"file", "tmpfs"}) {
    const double recording = perMessage("recording_" + where);
    const double floor = perMessage("floor_" + where);
    if (recording <= 0 || floor <= 0) {
      continue;
    }
    const bool judged = isTarget && where == "file";
    if (const double ring = perMessage("recording_ring_" + where); ring > 0) {
      std::printf("    to a %s, a ring of two 1 MiB files: recorder %.2f ns/message, %.3fx a single file\n",
                  where.c_str(), ring, ring / recording);
    }
    std::printf(
        "    to a %s: recorder %.2f ns/message, %.2fx msgsieve alone (target <= %.2gx%s); floor %.2f, %.2fx "
        "msgsieve alone; recorder / floor %.2fx\n",
        where.c_str(), recording, recording / alone, aloneTarget, verdict(judged, recording / alone, aloneTarget),
        floor, floor / alone, recording / floor);
    if (const double clocked = perMessage("floor_clock_" + where); clocked > 0) {
      std::printf(
          "      floor with the clock %.2f, %.2fx msgsieve alone; recorder / floor with the clock %.2fx "
          "(target <= %.3gx%s)\n",
          clocked, clocked / alone, recording / clocked, floorTarget,
          verdict(judged, recording / clocked, floorTarget));
    }
  }
  if (const double null = perMessage("floor_devnull"); null > 0) {
    std::printf("    floor to /dev/null: %.2f ns/message, %.2fx msgsieve alone (no page cache)\n", null, null / alone);
  }
}

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  Bench &host = bench();
  standin::resetHost();
  standin::setRecording(standin::Recording::none);
  host.sender = standin::createUser(mix::senderSpec());
  standin::addRoom(mix::senderRoom, mix::propsInRoom);
  std::string error;
  if (!standin::loadPlugin(MSGSIEVE_PLUGIN_PATH, host.sieve, error) ||
      !standin::loadPlugin(MSGSIEVE_RECORDER_PATH, host.recorder, error)) {
    (void)std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  host.sieveStorage = start(host.sieve, {});
  host.chainedStorage = start(host.recorder, {"plugin", MSGSIEVE_PLUGIN_PATH});
  if (!makeStream(streamMessages, host.stream) || !makeStream(longStreamMessages, host.longStream)) {
    (void)std::fprintf(stderr, "the generated stream does not split into messages\n");
    return 1;
  }
  const char *temporary = std::getenv("TMPDIR");
  std::string pattern =
      std::string(temporary != nullptr && *temporary != '\0' ? temporary : "/tmp") + "/msgsieve-recorder-bench.XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  host.scratchDirectory = pattern;
  // A file in memory as well, where the system has one: what the file
  // system's own share of the cost is.
  std::string memoryPattern = "/dev/shm/msgsieve-recorder-bench.XXXXXX";
  if (mkdtemp(memoryPattern.data()) != nullptr) {
    host.memoryDirectory = memoryPattern;
  }
  if (!captureStream(host.scratchDirectory, host.stream) || !captureStream(host.scratchDirectory, host.longStream)) {
    (void)std::fprintf(stderr, "the recorder's capture of the stream is not the size of its records\n");
    return 1;
  }

  chooseClock();
  registerClocks();
  for (const auto &[group, stream] : {std::pair{"mixed", &host.stream}, std::pair{"mixed_long", &host.longStream}}) {
    const std::string prefix = std::string("recorder/") + group + "/";
    registerFixed(prefix + "msgsieve_alone", &host.sieve, &host.sieveStorage, stream);
    registerFixed(prefix + "chained_not_recording", &host.recorder, &host.chainedStorage, stream);
    registerRecording(prefix + "recording_file", host.scratchDirectory, stream);
    registerRing(prefix + "recording_ring_file", host.scratchDirectory, stream);
    registerFloor(prefix + "floor_file", host.scratchDirectory, stream, false);
    registerFloor(prefix + "floor_clock_file", host.scratchDirectory, stream, true);
    if (!host.memoryDirectory.empty()) {
      registerRecording(prefix + "recording_tmpfs", host.memoryDirectory, stream);
      registerFloor(prefix + "floor_tmpfs", host.memoryDirectory, stream, false);
    }
    registerFloor(prefix + "floor_devnull", "/dev/null", stream, false);
  }
  BestReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  std::printf("\nRecorder, from this run:\n");
  if (const double clock = reporter.seconds("recorder/clock/as_recorded"); clock > 0) {
    std::printf(
        "  the clock: %.2f ns a reading as the recorder reads it (%s); the gettimeofday it falls back on %.2f; "
        "libc's gettimeofday %.2f, clock_gettime %.2f\n",
        clock * 1e9,
        bench().clock64 != nullptr           ? "the vDSO's clock_gettime64"
        : bench().timeOfDay == &gettimeofday ? "libc's gettimeofday"
                                             : "the vDSO's gettimeofday",
        reporter.seconds("recorder/clock/time_of_day") * 1e9,
        reporter.seconds("recorder/clock/libc_gettimeofday") * 1e9,
        reporter.seconds("recorder/clock/clock_gettime") * 1e9);
  }
  printRatios(reporter, "mixed", host.stream, true);
  printRatios(reporter, "mixed_long", host.longStream, false);

  host.recorder.shutdown(nullptr, host.chainedStorage);
  host.sieve.shutdown(nullptr, host.sieveStorage);
  standin::unloadPlugin(host.recorder);
  standin::unloadPlugin(host.sieve);
  rmdir(host.scratchDirectory.c_str());
  if (!host.memoryDirectory.empty()) {
    rmdir(host.memoryDirectory.c_str());
  }
  benchmark::Shutdown();
  return 0;
}
