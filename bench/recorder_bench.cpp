// What recording costs the host: the mix screened by msgsieve.so alone, and
// through msgsieve-record.so chained to it, without a capture and while it
// writes one, side by side in one run. Both are loaded with dlopen, as the
// host loads them, into the stand-in host with recording off. See
// bench/README.md.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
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

struct Stream {
  mix::Bytes bytes;
  std::vector<MessageRecord *> messages;
  double recordBytes = 0;  // what one pass adds to a capture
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
    stream.recordBytes += 64.0 + 12.0 + length;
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

void printRatios(const BestReporter &reporter, const char *group, const Stream &stream, bool isTarget,
                 const std::vector<std::string> &recordings) {
  const auto perMessage = [&](const std::string &name) {
    return reporter.seconds(std::string("recorder/") + group + "/" + name) * 1e9 /
           static_cast<double>(stream.messages.size());
  };
  const double alone = perMessage("msgsieve_alone");
  const double chained = perMessage("chained_not_recording");
  if (alone <= 0) {
    return;
  }
  std::printf("  %s: msgsieve alone %.2f ns/message; through the recorder, not recording, %.2f (%.2fx)", group, alone,
              chained, chained / alone);
  for (const std::string &recording : recordings) {
    const double figure = perMessage(recording);
    if (figure <= 0) {
      continue;
    }
    const bool met = figure <= 2.5 * alone;
    std::printf("; %s %.2f (%.2fx%s)", recording.c_str(), figure, figure / alone,
                isTarget ? (met ? ", target <= 2.5x: met" : ", target <= 2.5x: NOT MET") : "");
  }
  std::printf("\n");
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

  for (const auto &[group, stream] : {std::pair{"mixed", &host.stream}, std::pair{"mixed_long", &host.longStream}}) {
    const std::string prefix = std::string("recorder/") + group + "/";
    registerFixed(prefix + "msgsieve_alone", &host.sieve, &host.sieveStorage, stream);
    registerFixed(prefix + "chained_not_recording", &host.recorder, &host.chainedStorage, stream);
    registerRecording(prefix + "recording_file", host.scratchDirectory, stream);
    if (!host.memoryDirectory.empty()) {
      registerRecording(prefix + "recording_tmpfs", host.memoryDirectory, stream);
    }
  }
  BestReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  std::printf("\nRecorder, from this run:\n");
  printRatios(reporter, "mixed", host.stream, true, {"recording_file", "recording_tmpfs"});
  printRatios(reporter, "mixed_long", host.longStream, false, {"recording_file", "recording_tmpfs"});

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
