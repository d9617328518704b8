// The plug-in driven as the oracle target drives it, from the same inputs
// (plugin_run.h), with only the checks that cost next to nothing, for
// volume: no crash and no sanitizer report, the result is the message or
// null, the message's bytes are unchanged, no memory is taken or given back
// while screening, and the storage is given back at shut-down. The host keeps
// no record of the calls and formats nothing, so a run costs little more than
// the plug-in's own work.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_input.h"
#include "host_abi.h"
#include "message_buffer.h"
#include "plugin_loader.h"
#include "plugin_run.h"
#include "standin.h"

namespace {

struct Run {
  standin::LoadedPlugin plugin;
  PluginStorage *storage = nullptr;
  int32_t allocationsBeforeStart = 0;
  // NewPtrClear and DisposePtr calls, counted by the host's event filter.
  uint32_t allocationCalls = 0;
};

Run &run() {
  static Run state;
  return state;
}

[[noreturn]] void broken(const char *what, size_t step) {
  std::fprintf(stderr, "\nmsgsieve lean fuzz invariant broken at step %zu: %s\n", step, what);
  std::fflush(stderr);
  std::abort();
}

// Counts the memory services and builds no event at all.
bool countAllocations(standin::EventKind kind, const char * /*format*/, void *context) {
  if (kind == standin::EventKind::allocation || kind == standin::EventKind::release) {
    ++static_cast<Run *>(context)->allocationCalls;
  }
  return false;
}

// Room for the longest message a run can hold, before an inaccessible page.
constexpr size_t guardedRoom = size_t{1} << 18U;

// The end of a mapping made once, where a message placed against it ends and
// the guard page begins; null if it could not be made.
unsigned char *guardedEnd() {
  static unsigned char *const end = [] {
    const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    void *mapping = mmap(nullptr, guardedRoom + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) return static_cast<unsigned char *>(nullptr);
    unsigned char *const guard = static_cast<unsigned char *>(mapping) + guardedRoom;
    if (mprotect(guard, page, PROT_NONE) != 0) return static_cast<unsigned char *>(nullptr);
    return guard;
  }();
  return end;
}

void ignoreEvent(const standin::Event & /*event*/, void * /*context*/) {}

struct Driver {
  static void start(fuzzrun::Startup &startup, size_t step) {
    Run &state = run();
    standin::setRecording(standin::Recording::none);
    standin::setEventListener(ignoreEvent, &state, countAllocations);
    std::vector<char *> vector = startup.argumentVector();
    state.allocationsBeforeStart = standin::liveAllocations();
    standin::setAllocationFailure(startup.allocationFails);
    state.storage = state.plugin.initialize(nullptr, static_cast<int32_t>(startup.parameters.size()), vector.data());
    standin::setAllocationFailure(false);
    if ((state.storage != nullptr) == startup.allocationFails) {
      broken(startup.allocationFails ? "start-up returned storage it could not allocate"
                                     : "start-up failed with memory to spare",
             step);
    }
  }

  static void stop() {
    Run &state = run();
    state.plugin.shutdown(nullptr, state.storage);
    state.storage = nullptr;
    if (standin::liveAllocations() != state.allocationsBeforeStart) broken("the storage was not given back", 0);
  }

  static void screen(const fuzzrun::Message &message, size_t step) {
    if ((message.placement & fuzzinput::guardPagePlacement) == fuzzinput::guardPagePlacement) {
      unsigned char *const guard = guardedEnd();
      if (guard != nullptr && message.whole.size() <= guardedRoom) {
        // Writable, unlike the stand-in's buffer: a write is caught by the
        // comparison afterwards, and the message costs no system call.
        unsigned char *const start = guard - message.whole.size();
        std::memcpy(start, message.whole.data(), message.whole.size());
        check(message, reinterpret_cast<MessageRecord *>(start), step);
        return;
      }
      const standin::MessageBuffer buffer = fuzzrun::placed(message);
      check(message, buffer.record(), step);
      return;
    }
    // As the stand-in's buffer places it, without its copy of the bytes: the
    // decoded message is the original to compare with.
    const size_t lead = message.placement & 7U;
    auto *block = static_cast<unsigned char *>(std::malloc(lead + message.whole.size()));
    if (block == nullptr) std::abort();
    std::memcpy(block + lead, message.whole.data(), message.whole.size());
    check(message, reinterpret_cast<MessageRecord *>(block + lead), step);
    std::free(block);
  }

  // Screens the message lying at record and checks the call.
  static void check(const fuzzrun::Message &message, MessageRecord *record, size_t step) {
    Run &state = run();
    UserRecord *senderPointer = message.sender.record;
    state.allocationCalls = 0;
    const MessageRecord *result = state.plugin.handle(&senderPointer, state.storage, record);
    if (result != nullptr && result != record) broken("handleMessage returned a pointer other than the message", step);
    if (std::memcmp(record, message.whole.data(), message.whole.size()) != 0) {
      broken("the message was written into", step);
    }
    if (senderPointer != message.sender.record)
      broken("the sender pointer behind the user reference was changed", step);
    if (state.allocationCalls != 0) broken("memory taken or given back while screening", step);
  }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int * /*argc*/, char *** /*argv*/) {
  fuzzrun::loadPluginOrExit(run().plugin);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (run().plugin.library == nullptr) LLVMFuzzerInitialize(nullptr, nullptr);
  static fuzzrun::Decoder decoder;
  Driver driver;
  decoder.run(data, size, driver);
  return 0;
}
