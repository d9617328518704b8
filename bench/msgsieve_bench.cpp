// What the plug-in costs a host, against the least any screen must do. The
// plug-in is loaded with dlopen, as the host loads it; the stand-in host keeps
// nothing and its log, page and message sinks do nothing, except where a
// benchmark writes the log to a file. See bench/README.md.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "message_buffer.h"
#include "message_mix.h"
#include "plugin_loader.h"
#include "standin.h"

namespace {

using mix::Bytes;

// Times the plug-in and simpler comparison plug-ins on the same messages, then judges the figures
// against fixed targets. setUp fills one shared Bench with the loaded plug-ins, their storages,
// two senders and two generated streams. The register functions build messages, run some of them
// once for a label, and note the messages and bytes per iteration by benchmark name.
// TargetReporter keeps the times under those same names, and printTargets divides one by the
// other. Setup must come before any registration, and teardown after the run, because the
// registered lambdas hold pointers into the shared state.
enum class Sender : uint8_t {
  regular,  // the capture's sender: rank 2, room 0, no operator bits
  lowRank,  // rank 1
  none,     // no user record behind the reference
};

// The two message lists hold pointers into the byte vectors next to them, so neither stream may
// grow or be replaced once it has been split. sieveStorage and quietStorage are two instances
// started from the one loaded plug-in, and both must be shut down before it is unloaded.
struct Bench {
  standin::LoadedPlugin sieve;
  standin::LoadedPlugin passThrough;
  PluginStorage *sieveStorage = nullptr;
  PluginStorage *quietStorage = nullptr;  // log and page off: no report at all
  PluginStorage *passThroughStorage = nullptr;
  standin::LoadedPlugin touch;
  PluginStorage *touchStorage = nullptr;
  UserRecord *regular = nullptr;
  UserRecord *lowRank = nullptr;
  Bytes stream;
  std::vector<MessageRecord *> streamMessages;
  Bytes longStream;  // far larger than the caches, and never the same twice in a row
  std::vector<MessageRecord *> longStreamMessages;
  std::string scratchDirectory;
};

// The state is built at the first call and keeps its address until the program exits.
// Registrations rely on that: they keep addresses of its members, not copies.
Bench &bench() {
  static Bench state;
  return state;
}

// The none case gives a null record. The plug-in still receives a valid pointer to it, since
// screen passes the address of its own variable.
UserRecord *senderFor(Sender sender) {
  switch (sender) {
    case Sender::regular:
      return bench().regular;
    case Sender::lowRank:
      return bench().lowRank;
    case Sender::none:
      break;
  }
  return nullptr;
}

MessageRecord *screen(const standin::LoadedPlugin &plugin, PluginStorage *storage, UserRecord *user,
                      MessageRecord *message) {
  // The plug-in gets the address of this local copy, so if it stores another pointer there, the
  // caller's user stays as it was for the next iteration.
  UserRecord *sender = user;
  return plugin.handle(&sender, storage, message);
}

// Returns what the plug-in does with message: "passes", "refused: reason" or
// "dropped".
std::string outcomeOf(UserRecord *user, MessageRecord *message) {
  // Recording goes on and old events are cleared before the call, so that the events taken
  // afterwards belong to this message alone. It is switched off again below, because the timed
  // loops must run with nothing recorded.
  standin::setRecording(standin::Recording::all);
  standin::clearEvents();
  // A message has passed when the plug-in hands back the very pointer it was given. Any other
  // result counts as refused or dropped.
  const bool passed = screen(bench().sieve, bench().sieveStorage, user, message) == message;
  const std::vector<standin::Event> events = standin::takeEvents();
  standin::setRecording(standin::Recording::none);
  if (passed) {
    return "passes";
  }
  constexpr std::string_view marker = " rejected, ";
  for (const standin::Event &event : events) {
    // Events of other kinds get npos and are skipped. The first log text with the marker decides:
    // one that ends in " rejected, no NUL" gives "refused: no NUL". Without such a text the
    // message counts as dropped.
    const size_t at = event.kind == standin::EventKind::log ? event.text.find(marker) : std::string::npos;
    if (at != std::string::npos) {
      return "refused: " + event.text.substr(at + marker.size());
    }
  }
  return "dropped";
}

// Does what any screen must do with a message: it reads the header and looks
// at every payload byte once.
const void *touch(const MessageRecord *message) {
  const auto *bytes = reinterpret_cast<const unsigned char *>(message);
  uint32_t typeCode = 0;
  uint32_t length = 0;
  // Records in a stream lie back to back after payloads of any length, so a header need not be
  // aligned. Copying the fields out avoids a misaligned read through a uint32_t pointer.
  std::memcpy(&typeCode, bytes, sizeof typeCode);
  std::memcpy(&length, bytes + 4, sizeof length);
  // Nothing else uses the type code, so without this the compiler could leave out the read.
  benchmark::DoNotOptimize(typeCode);
  return std::memchr(bytes + 12, 0, length);
}

// The work that each benchmark does per iteration, for the targets.
struct Work {
  double messages = 0;
  double bytes = 0;
};

// Entries are made at registration, not at the run. A benchmark that the command-line filter
// leaves out therefore still has a divisor above zero, and its cost comes out as 0 and not as 0 /
// 0. Looking up a name that was never noted would insert an entry of zeros.
std::map<std::string, Work> &workOf() {
  static std::map<std::string, Work> work;
  return work;
}

void noteWork(const std::string &name, double messages, double bytes) { workOf()[name] = Work{messages, bytes}; }

// ---------------------------------------------------------------------------
// Payload helpers.

using standin::concat;
using standin::filled;
using standin::text;
using standin::u16;
using standin::u32;

// The cast keeps the bit pattern, so -1 goes out as 0xFFFFFFFF.
Bytes s32(int32_t value) { return u32(static_cast<uint32_t>(value)); }
Bytes tag(std::string_view code) { return u32(standin::typeCode(code)); }
Bytes zeros(size_t count) { return Bytes(count, 0); }

// A drawing header, with the kind at 4 and the data length at 6.
Bytes drawHeader(uint8_t kind, uint16_t dataLength) {
  // The header is 10 bytes: four zeros, the kind and a zero byte, the length, two zeros. The
  // length is written as given and not checked against what follows, so the caller has to keep the
  // two in step.
  return concat({zeros(4), Bytes{kind, 0}, u16(dataLength), zeros(2)});
}

// The data length counts the two leading words and four bytes for each point. With 8 points that
// is 4 + 4 * 8 = 36, and the whole payload is 46 bytes.
Bytes drawPath(int16_t points) {
  Bytes path =
      concat({drawHeader(0, static_cast<uint16_t>(4 + 4 * points)), u16(2), u16(static_cast<uint16_t>(points))});
  for (int16_t point = 0; point < points; ++point) {
    path = concat({path, u16(static_cast<uint16_t>(10 * point)), u16(static_cast<uint16_t>(20 + point))});
  }
  return path;
}

// The size appears twice, at offsets 12 and 28, and the data starts at 64 with exactly dataSize
// bytes. The passing case gives 256 both times; the refused one says 257 in the second place while
// 256 bytes follow.
Bytes roomAsset(uint32_t dataSize, uint32_t repeatedSize) {
  return concat({tag("Prop"), u32(1), u32(0), u32(dataSize), u32(0), u32(0x00010000U), u32(0), u32(repeatedSize),
                 zeros(32), filled(dataSize, 0x5A)});
}

// The length is that of the whole payload, including the 8 bytes in front, so it must be at least
// 8 or the subtraction wraps. A length of 200 leaves 192 bytes of filler.
Bytes blowThru(uint32_t items, size_t length) {
  Bytes blow = concat({u32(0), u32(items)});
  return concat({blow, filled(length - blow.size(), 0x11)});
}

// The entry's length covers the count byte as well as the name: "alice" gives length 6, then the
// byte 5, then the five letters. The count is one byte, so a name may have at most 255 characters.
Bytes nameEntry(std::string_view code, std::string_view name) {
  return concat({tag(code), s32(static_cast<int32_t>(name.size() + 1)), Bytes{static_cast<unsigned char>(name.size())},
                 text(name)});
}

Bytes logon(std::string_view signature) {
  Bytes payload = filled(128, 0x20);
  // The signature overwrites the filler from offset 98, so it may have at most 30 characters
  // before it would run past the 128 bytes.
  std::memcpy(payload.data() + 98, signature.data(), signature.size());
  return payload;
}

// An encoded chat text with its count word, as an 'xtlk' message carries it.
Bytes encodedText(std::string_view plain) {
  // The count is the plain size plus 3, for the two bytes of the word itself and the closing zero.
  // The 40 characters of the chat line used in the rule cases give 43.
  const Bytes encoded = standin::encodeChatText(plain);
  return concat({u16(static_cast<uint16_t>(plain.size() + 3)), encoded, zeros(1)});
}

// Extended info of exactly length payload bytes: 'TYPE' entries of 16 bytes,
// of which the last one takes what is left.
Bytes extendedInfoOf(size_t length) {
  Bytes payload = zeros(4);
  payload.reserve(length);
  const auto append = [&payload](const Bytes &part) { payload.insert(payload.end(), part.begin(), part.end()); };
  // Stopping below 32 leaves room for one more entry with a head of 8 bytes and at least 8 bytes
  // of data. For a payload of 1012 bytes, 1008 remain after the first four; 62 entries take 992,
  // and the last one gets the remaining 16.
  while (length - payload.size() >= 32) {
    append(concat({tag("TYPE"), s32(8), filled(8, 0x31)}));
  }
  // The subtraction needs at least 8 bytes to be left, so length must be 12 or more. From 20 on,
  // the last entry carries 8 to 23 bytes of data.
  const size_t last = length - payload.size() - 8;
  append(concat({tag("TYPE"), s32(static_cast<int32_t>(last)), filled(last, 0x32)}));
  return payload;
}

// ---------------------------------------------------------------------------
// One message through the plug-in, on a path of a rule.

struct RuleCase {
  std::string name;
  std::string type;
  Sender sender;
  Bytes payload;
  // Compared as a whole string with what outcomeOf returns, so it has to be "passes" or "refused:
  // " followed by the plug-in's exact reason.
  std::string expected;
};

std::vector<RuleCase> ruleCases() {
  const std::string chat = "anyone seen the new room by the fountain";
  // Many refused cases sit just past a limit, so that the rule does nearly all its work before it
  // refuses. 'usrP' names two props and brings 15 bytes where 16 pass; 'dPrp' asks for prop 16 in
  // a room whose last index is 15; 'usrN' claims five letters and brings three. A change to
  // propsInRoom moves the 'dPrp' limit along with it, but the 'mPrp' pair uses the fixed ids 3 and
  // 99.
  std::vector<RuleCase> cases = {
      {"rule/uLoc/pass", "uLoc", Sender::regular, u32(0x00400020), "passes"},
      {"rule/uLoc/refuse", "uLoc", Sender::regular, zeros(2), "refused: too short"},
      {"rule/ping/pass", "ping", Sender::none, {}, "passes"},
      {"rule/bye/refuse", "bye ", Sender::none, {}, "refused: user does not exist"},
      {"rule/usrN/pass", "usrN", Sender::regular, concat({Bytes{5}, text("alice")}), "passes"},
      {"rule/usrN/refuse", "usrN", Sender::regular, concat({Bytes{5}, text("ali")}), "refused: too short for data"},
      {"rule/gmsg/pass", "gmsg", Sender::regular, concat({text(chat), zeros(1)}), "passes"},
      {"rule/gmsg/refuse", "gmsg", Sender::regular, text(chat), "refused: no NUL"},
      {"rule/mPrp/pass", "mPrp", Sender::regular, concat({s32(3), u32(0x00400020)}), "passes"},
      {"rule/mPrp/refuse", "mPrp", Sender::regular, concat({s32(99), u32(0x00400020)}), "refused: bad propID"},
      {"rule/dPrp/pass", "dPrp", Sender::regular, s32(-1), "passes"},
      {"rule/dPrp/refuse", "dPrp", Sender::regular, s32(mix::propsInRoom), "refused: bad propID"},
      {"rule/sRom/pass", "sRom", Sender::regular, u32(1), "passes"},
      {"rule/sRom/refuse", "sRom", Sender::lowRank, u32(1), "refused: user not wizard or god"},
      {"rule/usrC/pass", "usrC", Sender::regular, u16(3), "passes"},
      {"rule/usrC/refuse", "usrC", Sender::regular, u16(16), "refused: too short or bad color"},
      {"rule/usrP/pass", "usrP", Sender::regular, concat({s32(2), zeros(16)}), "passes"},
      {"rule/usrP/refuse", "usrP", Sender::regular, concat({s32(2), zeros(15)}), "refused: too short for data"},
      {"rule/usrD/pass", "usrD", Sender::regular, concat({u16(1), u16(2), s32(1), zeros(8)}), "passes"},
      {"rule/usrD/refuse", "usrD", Sender::regular, concat({u16(1), u16(2), s32(1), zeros(7)}),
       "refused: too short for data"},
      {"rule/draw/pass", "draw", Sender::regular, drawPath(8), "passes"},
      {"rule/draw/refuse", "draw", Sender::regular, drawHeader(2, 0), "refused: bad draw type"},
      {"rule/rAst/pass", "rAst", Sender::regular, roomAsset(256, 256), "passes"},
      {"rule/rAst/refuse", "rAst", Sender::regular, roomAsset(256, 257), "refused: too short or bad data"},
      {"rule/blow/pass", "blow", Sender::regular, blowThru(16, 200), "passes"},
      {"rule/blow/refuse", "blow", Sender::regular, blowThru(16, 40000), "refused: exceeds max blowthru size"},
      {"rule/sInf/pass", "sInf", Sender::regular,
       concat({zeros(4), nameEntry("NAME", "alice"), tag("TYPE"), s32(4), text("PC32")}), "passes"},
      {"rule/sInf/refuse", "sInf", Sender::regular, concat({zeros(4), tag("TYPE"), s32(-1), zeros(4)}),
       "refused: negative internal length"},
      {"rule/regi/pass", "regi", Sender::regular, logon("PC42"), "passes"},
      {"rule/regi/refuse", "regi", Sender::regular, logon("VC1x"), "refused: Invalid velmorachat version"},
      {"rule/talk/pass", "talk", Sender::regular, concat({text(chat), zeros(1)}), "passes"},
      {"rule/talk/refuse", "talk", Sender::regular, text(chat), "refused: no NUL"},
      {"rule/whis/pass", "whis", Sender::regular, concat({u32(9), text(chat), zeros(1)}), "passes"},
      {"rule/whis/refuse", "whis", Sender::regular, u32(9), "refused: no NUL"},
      {"rule/xtlk/pass", "xtlk", Sender::regular, encodedText(chat), "passes"},
      {"rule/xtlk/refuse", "xtlk", Sender::regular, concat({u16(2), zeros(6)}), "refused: too short (2)"},
      {"rule/xwis/pass", "xwis", Sender::regular, concat({u32(9), encodedText(chat)}), "passes"},
      {"rule/xwis/refuse", "xwis", Sender::regular, zeros(5), "refused: too short (1)"},
      {"rule/unknown/refuse", "zzzz", Sender::regular, zeros(8), "refused: bad message type"},
  };
  return cases;
}

// Labels a benchmark with what the plug-in does, and flags a surprise.
std::string outcomeLabel(const std::string &outcome, const std::string &expected) {
  // A surprise changes the label and nothing else: the benchmark is still registered and timed, so
  // the mark has to be looked for in the output.
  return outcome == expected ? outcome : outcome + " (EXPECTED " + expected + ")";
}

void registerRules() {
  for (RuleCase &ruleCase : ruleCases()) {
    // The lambda below shares ownership of the message, which keeps the buffer alive after this
    // loop ends and until the benchmark itself is gone.
    auto message = std::make_shared<standin::MessageBuffer>(standin::typeCode(ruleCase.type), ruleCase.payload);
    UserRecord *user = senderFor(ruleCase.sender);
    // The outcome is found once here, outside the timed loop, because finding it needs recording
    // switched on.
    const std::string label = outcomeLabel(outcomeOf(user, message->record()), ruleCase.expected);
    noteWork(ruleCase.name, 1, static_cast<double>(message->size()));
    benchmark::RegisterBenchmark(ruleCase.name.c_str(), [message, user, label](benchmark::State &state) {
      const Bench &host = bench();
      for (auto _ : state) {
        benchmark::DoNotOptimize(screen(host.sieve, host.sieveStorage, user, message->record()));
      }
      state.SetItemsProcessed(state.iterations());
      state.SetLabel(label);
    });
  }
}

// ---------------------------------------------------------------------------
// The floors and the mixed stream.

// Registers a benchmark that hands each message of a stream to plugin,
// started with storage.
void registerStream(const std::string &name, const standin::LoadedPlugin *plugin, PluginStorage *const *storage,
                    const std::string &label, const std::vector<MessageRecord *> *stream = &bench().streamMessages) {
  // One iteration screens the whole stream, so the noted work is that of all its messages: for
  // each one the 12 header bytes plus the payload length read at offset 4.
  const double messages = static_cast<double>(stream->size());
  double bytes = 0;
  for (const MessageRecord *message : *stream) {
    uint32_t length = 0;
    std::memcpy(&length, reinterpret_cast<const unsigned char *>(message) + 4, sizeof length);
    bytes += 12.0 + length;
  }
  noteWork(name, messages, bytes);
  // Storage is a pointer to the field in Bench and is read at each call. The stream is held by
  // pointer too, so the list must outlive the run.
  benchmark::RegisterBenchmark(name.c_str(), [plugin, storage, messages, label, stream](benchmark::State &state) {
    for (auto _ : state) {
      for (MessageRecord *message : *stream) {
        benchmark::DoNotOptimize(screen(*plugin, *storage, bench().regular, message));
      }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(messages));
    // The flags multiply the count by the iterations, divide by the time and invert the result,
    // which gives the time per message. If one pass over 8192 messages takes 1 ms, the counter
    // shows about 122 ns.
    state.counters["per_message"] =
        benchmark::Counter(messages, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.SetLabel(label);
  });
}

// Returns the shares of the stream that the plug-in passes, refuses and
// drops, counted once with the events kept.
std::string streamOutcomes() {
  // Each message goes through outcomeOf, which leaves recording off at its end, so this may run
  // between registrations. Dropped messages are not counted; their share is what remains after the
  // other two.
  size_t passedCount = 0;
  size_t refusedCount = 0;
  for (MessageRecord *message : bench().streamMessages) {
    const std::string outcome = outcomeOf(bench().regular, message);
    passedCount += outcome == "passes" ? 1 : 0;
    refusedCount += outcome.starts_with("refused") ? 1 : 0;
  }
  const auto messages = static_cast<double>(bench().streamMessages.size());
  char label[128];
  (void)std::snprintf(label, sizeof label, "%.1f%% passed, %.1f%% refused, %.1f%% dropped",
                      100.0 * static_cast<double>(passedCount) / messages,
                      100.0 * static_cast<double>(refusedCount) / messages,
                      100.0 * (messages - static_cast<double>(passedCount + refusedCount)) / messages);
  return label;
}

void registerFloors() {
  Bench &host = bench();
  // The same move as in rule/uLoc/pass, so the cost of the bare call can be set directly against
  // that of the rule.
  auto move = std::make_shared<standin::MessageBuffer>(standin::typeCode("uLoc"), u32(0x00400020));
  // The lambda holds its own share of the message, and each benchmark registered through it takes
  // another, so the buffer outlives this function.
  const auto registerCall = [move](const std::string &name, const standin::LoadedPlugin *plugin,
                                   PluginStorage *const *storage) {
    noteWork(name, 1, static_cast<double>(move->size()));
    benchmark::RegisterBenchmark(name.c_str(), [move, plugin, storage](benchmark::State &state) {
      for (auto _ : state) {
        benchmark::DoNotOptimize(screen(*plugin, *storage, bench().regular, move->record()));
      }
      state.SetItemsProcessed(state.iterations());
    });
  };
  registerCall("call/pass_through", &host.passThrough, &host.passThroughStorage);
  registerCall("call/touch_floor", &host.touch, &host.touchStorage);

  // The touch without any call, for reference: this is what the scan alone
  // costs.
  const double messages = static_cast<double>(host.streamMessages.size());
  // The stream holds nothing but whole records, so its size equals the sum of headers and payloads
  // that registerStream works out for the other mixed benchmarks.
  noteWork("mixed/touch_inline", messages, static_cast<double>(host.stream.size()));
  benchmark::RegisterBenchmark("mixed/touch_inline", [messages](benchmark::State &state) {
    for (auto _ : state) {
      for (MessageRecord *message : bench().streamMessages) {
        benchmark::DoNotOptimize(touch(message));
      }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(messages));
    state.counters["per_message"] =
        benchmark::Counter(messages, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  });
  registerStream("mixed/pass_through", &host.passThrough, &host.passThroughStorage, "");
  registerStream("mixed/touch_floor", &host.touch, &host.touchStorage, "");
  // The outcomes are counted here, at registration, with one extra pass over the short stream,
  // even when a filter later leaves this benchmark out.
  registerStream("mixed/msgsieve", &host.sieve, &host.sieveStorage, streamOutcomes());
  // The same with log and page off, which is the screening alone, without the
  // reports.
  registerStream("mixed/msgsieve_quiet", &host.sieve, &host.quietStorage, "log off");
  // The same mix as a million messages, each screened once, so that the
  // processor cannot learn the stream, as on a host.
  registerStream("mixed_long/touch_floor", &host.touch, &host.touchStorage, "", &host.longStreamMessages);
  registerStream("mixed_long/msgsieve", &host.sieve, &host.sieveStorage, "", &host.longStreamMessages);
}

// ---------------------------------------------------------------------------
// Cost against size: the dump, the NUL searches and the extended-info walk.
// Each argument is the size of the whole message, header included.

constexpr int64_t dumpSizes[] = {64, 4096, 65536};
// printTargets looks the results up by names such as "dump/4096" and "scale/talk/65536". If a size
// it uses is removed from these two lists, the figures for that size drop out of the summary
// without an error.
constexpr int64_t scaleSizes[] = {1024, 65536, 1048576};

// Copies of one message filling at least this many bytes, screened in turn: a
// small message then comes from the same cache level as a large one (beyond
// the per-core cache, within the shared one), so the cost per byte compares
// the code at each size rather than the caches.
constexpr size_t sizedWorkingSet = size_t{8} << 20U;

struct SizedMessages {
  std::vector<std::unique_ptr<standin::MessageBuffer>> copies;
};

void registerSized(const std::string &family, const std::string &type, Bytes (*payloadOf)(size_t length),
                   const std::string &expected, std::span<const int64_t> sizes, size_t workingSet,
                   const standin::LoadedPlugin *plugin = &bench().sieve,
                   PluginStorage *const *storage = &bench().sieveStorage) {
  for (const int64_t wholeSize : sizes) {
    const auto size = static_cast<size_t>(wholeSize);
    // Sizes count the 12-byte header, so each must be larger than 12, and payloadOf has to return
    // exactly the length it is asked for or the noted bytes will be wrong.
    const Bytes payload = payloadOf(size - 12);
    auto messages = std::make_shared<SizedMessages>();
    // Copies are added until they fill the working set: for 8 MiB that is 8192 copies of 1024
    // bytes, 128 of 65536 or 8 of 1048576. With a working set of 0 the second condition still
    // makes one copy, which is then screened again and again.
    for (size_t held = 0; held < workingSet || messages->copies.empty(); held += size) {
      messages->copies.push_back(std::make_unique<standin::MessageBuffer>(standin::typeCode(type), payload));
    }
    const std::string name = family + "/" + std::to_string(size);
    // outcomeOf runs the sieve whatever plug-in is being timed, so its answer would say nothing
    // about another one. For those the label stays empty and the expected text is ignored.
    const std::string label = plugin == &bench().sieve
                                  ? outcomeLabel(outcomeOf(bench().regular, messages->copies[0]->record()), expected)
                                  : "";
    // An iteration screens one copy, however many there are, so the noted work is one message of
    // this size.
    noteWork(name, 1, static_cast<double>(size));
    benchmark::RegisterBenchmark(name.c_str(), [messages, plugin, storage, size, label](benchmark::State &state) {
      const Bench &host = bench();
      size_t next = 0;
      for (auto _ : state) {
        benchmark::DoNotOptimize(screen(*plugin, *storage, host.regular, messages->copies[next]->record()));
        // Wraps to the first copy after the last one by a comparison, which keeps a division out
        // of the timed loop.
        next = next + 1 < messages->copies.size() ? next + 1 : 0;
      }
      state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
      state.SetLabel(label);
    });
  }
}

// A text whose NUL is followed by one more byte, so that finding it takes a
// search of the whole text (the plug-in sees a NUL in the last byte at once).
Bytes textWithNulBeforeEnd(size_t length) {
  // The length must be at least 2 for the zero to have a place. In a 'whis' payload the first four
  // letters stand where the rule cases put a number, ahead of the text.
  Bytes payload = filled(length, 'a');
  payload[length - 2] = 0;
  return payload;
}

Bytes unknownPayload(size_t length) {
  Bytes payload(length);
  for (size_t index = 0; index < length; ++index) {
    // Because 7 is odd, the values run through all 256 bytes before they repeat: 3, 10, 17, 24 and
    // so on. A 64-byte message has 52 payload bytes, all different.
    payload[index] = static_cast<unsigned char>(index * 7U + 3U);  // every byte value, letters and others
  }
  return payload;
}

void registerScaling() {
  // The dump of a message just received, which is hot in the caches.
  registerSized("dump", "zzzz", unknownPayload, "refused: bad message type", dumpSizes, 0);
  // Size 65536 is also in the dump family above. There one copy is used over and over; here 128
  // copies take turns, so the two results differ by where the bytes come from.
  registerSized("scale/dump", "zzzz", unknownPayload, "refused: bad message type", scaleSizes, sizedWorkingSet);
  registerSized("scale/talk", "talk", textWithNulBeforeEnd, "passes", scaleSizes, sizedWorkingSet);
  registerSized("scale/gmsg", "gmsg", textWithNulBeforeEnd, "passes", scaleSizes, sizedWorkingSet);
  registerSized("scale/whis", "whis", textWithNulBeforeEnd, "passes", scaleSizes, sizedWorkingSet);
  registerSized("scale/sInf", "sInf", extendedInfoOf, "passes", scaleSizes, sizedWorkingSet);
  // The touch floor on the same texts shows what the memory alone does to the
  // cost of a byte.
  registerSized("scale/touch_floor", "talk", textWithNulBeforeEnd, "", scaleSizes, sizedWorkingSet, &bench().touch,
                &bench().touchStorage);
}

// ---------------------------------------------------------------------------
// The whole report path with the log written to a file, against xxd on the
// same bytes.

constexpr size_t reportSize = size_t{16} << 20U;

// Needs the directory that setUp creates; before that the name is empty and the path would point
// into the root directory.
std::string scratchFile(const char *name) { return bench().scratchDirectory + "/" + name; }

void registerReportToFile() {
  auto message = std::make_shared<standin::MessageBuffer>(standin::typeCode("zzzz"), unknownPayload(reportSize - 12));
  // printTargets builds this name and the xxd one again from reportSize, so both places must form
  // them in the same way or the comparison is left out.
  const std::string reportName = "report_to_file/" + std::to_string(reportSize);
  noteWork(reportName, 1, static_cast<double>(reportSize));
  benchmark::RegisterBenchmark(
      reportName.c_str(),
      [message](benchmark::State &state) {
        const Bench &host = bench();
        std::FILE *log = std::fopen(scratchFile("report.log").c_str(), "w");
        if (log == nullptr) {
          state.SkipWithError("cannot open the log file");
          return;
        }
        standin::setLogFile(log);
        for (auto _ : state) {
          // Going back to the start makes each iteration write over the last report, so the file
          // does not grow with the number of iterations. The flush below belongs to the timed
          // work: without it, part of the report could still sit in the stream's buffer when the
          // iteration ends.
          std::rewind(log);
          benchmark::DoNotOptimize(screen(host.sieve, host.sieveStorage, host.regular, message->record()));
          (void)std::fflush(log);
        }
        // The host must let go of the file before it is closed, or a later log line would be
        // written to a closed stream.
        standin::setLogFile(nullptr);
        (void)std::fclose(log);
        state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(message->size()));
      })
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);

  const std::string input = scratchFile("message.bin");
  // The file gets the whole message, header included, so that xxd dumps the same bytes as the
  // plug-in. It is written at registration, and the program ends here if that fails, since the
  // comparison would have no input.
  std::FILE *bytes = std::fopen(input.c_str(), "wb");
  if (bytes == nullptr || std::fwrite(message->bytes(), 1, message->size(), bytes) != message->size() ||
      std::fclose(bytes) != 0) {
    (void)std::fprintf(stderr, "cannot write %s\n", input.c_str());
    std::exit(1);
  }
  const std::string xxdName = "xxd/" + std::to_string(reportSize);
  noteWork(xxdName, 1, static_cast<double>(reportSize));
  benchmark::RegisterBenchmark(
      xxdName.c_str(),
      [input](benchmark::State &state) {
        const std::string output = scratchFile("xxd.out");
        // These pointers refer to the two strings above, which stay unchanged for the whole loop.
        // The list ends with a null, as posix_spawnp requires.
        const char *arguments[] = {"xxd", input.c_str(), output.c_str(), nullptr};
        for (auto _ : state) {
          // Each iteration starts a new xxd and waits for it to end, so the time includes starting
          // the process as well as reading and writing the files. The work happens in a child,
          // whose processor time is not counted for this process; that is why both this benchmark
          // and the report one are measured in real time.
          pid_t child = 0;
          int status = 0;
          if (posix_spawnp(&child, "xxd", nullptr, nullptr, const_cast<char **>(arguments), environ) != 0 ||
              waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("xxd did not run (Debian package xxd)");
            break;
          }
        }
        state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(reportSize));
      })
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
}

// ---------------------------------------------------------------------------
// The targets, worked out from the runs of this one invocation.

class TargetReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run> &runs) override {
    for (const Run &run : runs) {
      // Failed runs have no usable time, and zero iterations would make the division below fail to
      // give a number.
      if (run.error_occurred || run.iterations == 0) {
        continue;
      }
      // The accumulated time covers all iterations of the run: 0.5 s over 1000 iterations is
      // 0.0005 s each.
      const double seconds = run.real_accumulated_time / static_cast<double>(run.iterations);
      if (run.run_type == Run::RT_Iteration) {
        // The function name is the one given at registration. The full name also carries suffixes,
        // such as "/real_time" for the report and xxd benchmarks, and would not match the names
        // that noteWork stored.
        keepLeast(best_, run.run_name.function_name, seconds);  // the best of the repetitions
      } else if (run.aggregate_name == "median") {
        keepLeast(medians_, run.run_name.function_name, seconds);  // when only aggregates are reported
      }
    }
    // The base class does the printing; without this call the usual console table would lose its
    // rows.
    ConsoleReporter::ReportRuns(runs);
  }

  // Returns the seconds per iteration, or 0 when the benchmark did not run.
  double seconds(const std::string &name) const {
    // The best single run is preferred, and the median serves when there is none. The 0 returned
    // at the end is what printTargets tests to see whether a benchmark ran.
    for (const auto *figures : {&best_, &medians_}) {
      const auto found = figures->find(name);
      if (found != figures->end()) {
        return found->second;
      }
    }
    return 0.0;
  }

 private:
  static void keepLeast(std::map<std::string, double> &figures, const std::string &name, double seconds) {
    // try_emplace leaves an existing entry alone, so the first time is stored as it is and later
    // ones replace it when they are smaller: 3, 2, 4 leaves 2.
    const auto [entry, inserted] = figures.try_emplace(name, seconds);
    if (!inserted && seconds < entry->second) {
      entry->second = seconds;
    }
  }

  std::map<std::string, double> best_;
  std::map<std::string, double> medians_;
};

double perMessage(const TargetReporter &reporter, const std::string &name) {
  // Gives 0 when the benchmark did not run, since the time is then 0 and the noted count is not.
  return reporter.seconds(name) / workOf()[name].messages;
}

double perByte(const TargetReporter &reporter, const std::string &name) {
  // Callers that turn this into a rate by 1 / x check first that the benchmark ran, because the
  // result is otherwise 0.
  return reporter.seconds(name) / workOf()[name].bytes;
}

const char *verdict(bool met) { return met ? "met" : "NOT MET"; }

// Appends "name value unit" to a list separated by commas.
void addFigure(std::string &figures, const char *name, double value, const char *unit) {
  char figure[96];
  (void)std::snprintf(figure, sizeof figure, "%s %.2f%s", name, value, unit);
  // The separator goes in front of every figure except the first, giving for instance "64 B 1.20
  // GB/s, 4096 B 2.50 GB/s".
  figures += figures.empty() ? "" : ", ";
  figures += figure;
}

void printTargets(const TargetReporter &reporter) {
  std::printf("\nTargets, from this run of the %s build:\n", sizeof(void *) == 4 ? "i386" : "64-bit");
  // The verdict needs just these two benchmarks. The other three figures on the line are for
  // information and show as 0.00 when a filter left them out.
  if (reporter.seconds("mixed/msgsieve") > 0 && reporter.seconds("mixed/touch_floor") > 0) {
    const double sieve = perMessage(reporter, "mixed/msgsieve");
    const double quiet = perMessage(reporter, "mixed/msgsieve_quiet");
    const double touched = perMessage(reporter, "mixed/touch_floor");
    const double inlineTouch = perMessage(reporter, "mixed/touch_inline");
    const double passThrough = perMessage(reporter, "mixed/pass_through");
    std::printf(
        "  mixed stream: msgsieve %.2f ns/message (%.2f with log off); touch floor %.2f (the scan alone "
        "%.2f, the call alone %.2f): %.2fx the touch floor (target <= 2): %s\n",
        sieve * 1e9, quiet * 1e9, touched * 1e9, inlineTouch * 1e9, passThrough * 1e9, sieve / touched,
        verdict(sieve <= 2 * touched));
  }
  // This line reports the ratio without a verdict; the target is judged on the short stream above.
  if (reporter.seconds("mixed_long/msgsieve") > 0 && reporter.seconds("mixed_long/touch_floor") > 0) {
    const double sieve = perMessage(reporter, "mixed_long/msgsieve");
    const double touched = perMessage(reporter, "mixed_long/touch_floor");
    std::printf("  the same mix, a million messages once each: msgsieve %.2f ns/message, touch floor %.2f: %.2fx\n",
                sieve * 1e9, touched * 1e9, sieve / touched);
  }
  // Starts as true and is narrowed by each size that ran. The check for an empty list below keeps
  // it from being reported as met when no size ran at all.
  bool dumpMet = true;
  std::string dumpFigures;
  for (const char *size : {"64", "4096", "65536"}) {
    const std::string name = std::string("dump/") + size;
    if (reporter.seconds(name) > 0) {
      // Seconds per byte turned into gigabytes per second, with 1 GB as 1e9 bytes: 4096 bytes in
      // 2048 ns is 0.5 ns per byte, or 2 GB/s.
      const double rate = 1.0 / perByte(reporter, name) / 1e9;
      dumpMet = dumpMet && rate >= 1.0;
      addFigure(dumpFigures, (std::string(size) + " B").c_str(), rate, " GB/s");
    }
  }
  if (!dumpFigures.empty()) {
    std::printf("  dump, null sink: %s (target >= 1 GB/s): %s\n", dumpFigures.c_str(), verdict(dumpMet));
  }
  const std::string reportName = "report_to_file/" + std::to_string(reportSize);
  const std::string xxdName = "xxd/" + std::to_string(reportSize);
  if (reporter.seconds(reportName) > 0 && reporter.seconds(xxdName) > 0) {
    const double report = 1.0 / perByte(reporter, reportName) / 1e6;
    const double xxd = 1.0 / perByte(reporter, xxdName) / 1e6;
    std::printf("  report to a file: %.0f MB/s, xxd %.0f MB/s on the same bytes: %.2fx xxd (target > 1): %s\n", report,
                xxd, report / xxd, verdict(report > xxd));
  }
  // Compares the cost of a byte at two sizes that differ by a factor of 16. Work in step with the
  // size gives about 1, and work that grows with its square about 16. The result is 0 when either
  // size did not run.
  const auto growth = [&reporter](const std::string &family) {
    const std::string small = family + "/65536";
    const std::string large = family + "/1048576";
    return reporter.seconds(small) > 0 && reporter.seconds(large) > 0
               ? perByte(reporter, large) / perByte(reporter, small)
               : 0.0;
  };
  bool linearMet = true;
  std::string linearFigures;
  for (const char *family : {"scale/talk", "scale/gmsg", "scale/whis", "scale/sInf", "scale/dump"}) {
    const double ratio = growth(family);
    // A ratio of 0 means that the family was left out, and it must not count as a target met.
    if (ratio > 0) {
      linearMet = linearMet && ratio <= 1.5;
      addFigure(linearFigures, family, ratio, "");
    }
  }
  if (!linearFigures.empty()) {
    // The growth of the touch floor is printed beside the list as a reference and plays no part in
    // the verdict; it shows 0.00 if that family did not run.
    std::printf("  per byte, 1 MiB over 64 KiB: %s; touch floor %.2f (target <= 1.5): %s\n", linearFigures.c_str(),
                growth("scale/touch_floor"), verdict(linearMet));
  }
}

// ---------------------------------------------------------------------------

bool load(const char *path, standin::LoadedPlugin &plugin) {
  std::string error;
  if (!standin::loadPlugin(path, plugin, error)) {
    (void)std::fprintf(stderr, "cannot load %s: %s\n", path, error.c_str());
    return false;
  }
  return true;
}

bool start(const standin::LoadedPlugin &plugin, std::vector<std::string> parameters, PluginStorage *&storage) {
  // The plug-in's name goes first, in the manner of argv[0], and is included in the count. The
  // parameters "log" and "off" thus give a count of 3 and four pointers, the last one null.
  parameters.insert(parameters.begin(), "msgsieve_bench");
  std::vector<char *> vector;
  vector.reserve(parameters.size() + 1);
  // The pointers lead into the strings of this function's own copy of the parameters, so they hold
  // for the initialize call and no longer than this function.
  for (std::string &parameter : parameters) {
    vector.push_back(parameter.data());
  }
  vector.push_back(nullptr);
  storage = plugin.initialize(nullptr, static_cast<int32_t>(parameters.size()), vector.data());
  if (storage == nullptr) {
    (void)std::fprintf(stderr, "a plug-in did not start\n");
    return false;
  }
  return true;
}

constexpr size_t longStreamMessages = 1000000;

bool setUp() {
  Bench &host = bench();
  // The host is reset before anything is added to it, and the users and the room are in place
  // before the first plug-in starts.
  standin::resetHost();
  standin::setRecording(standin::Recording::none);
  host.regular = standin::createUser(mix::senderSpec());
  // This sender differs from the regular one in name, user id and rank; the rank is what the
  // refused 'sRom' case depends on.
  standin::UserSpec newcomer = mix::senderSpec();
  newcomer.name = "newcomer";
  newcomer.userId = 8;
  newcomer.rank = 1;
  host.lowRank = standin::createUser(newcomer);
  standin::addRoom(mix::senderRoom, mix::propsInRoom);
  // The conditions run from left to right and stop at the first failure, so each library has to be
  // loaded before the starts that use it.
  if (!load(MSGSIEVE_PLUGIN_PATH, host.sieve) || !load(MSGSIEVE_PASS_THROUGH_PATH, host.passThrough) ||
      !start(host.sieve, {}, host.sieveStorage) || !start(host.sieve, {"log", "off"}, host.quietStorage) ||
      !start(host.passThrough, {}, host.passThroughStorage) || !load(MSGSIEVE_TOUCH_PATH, host.touch) ||
      !start(host.touch, {}, host.touchStorage)) {
    return false;
  }

  // There are enough messages to be a mix, and few enough to stay in the
  // caches.
  host.stream = mix::generate(8192);
  std::vector<const unsigned char *> starts;
  if (!mix::splitMessages(host.stream, starts)) {
    (void)std::fprintf(stderr, "the generated stream does not split into messages\n");
    return false;
  }
  for (const unsigned char *start : starts) {
    // The cast takes away a const that splitMessages added to its pointers. The bytes belong to a
    // vector that is not const, and the plug-in's entry point takes a message it may change.
    host.streamMessages.push_back(reinterpret_cast<MessageRecord *>(const_cast<unsigned char *>(start)));
  }
  host.longStream = mix::generate(longStreamMessages);
  // The same list serves for the second stream; it is emptied so that no start from the short
  // stream can end up among those of the long one.
  starts.clear();
  if (!mix::splitMessages(host.longStream, starts)) {
    (void)std::fprintf(stderr, "the generated long stream does not split into messages\n");
    return false;
  }
  for (const unsigned char *start : starts) {
    host.longStreamMessages.push_back(reinterpret_cast<MessageRecord *>(const_cast<unsigned char *>(start)));
  }

  const char *temporary = std::getenv("TMPDIR");
  std::string pattern =
      std::string(temporary != nullptr && *temporary != '\0' ? temporary : "/tmp") + "/msgsieve-bench.XXXXXX";
  // mkdtemp replaces the six X characters within the string itself, so pattern holds the real
  // directory name afterwards.
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    return false;
  }
  host.scratchDirectory = pattern;
  return true;
}

void tearDown() {
  Bench &host = bench();
  // rmdir removes an empty directory only, so the files have to go first. The result of each
  // removal is ignored because a filtered run may not have written all three.
  for (const char *name : {"report.log", "message.bin", "xxd.out"}) {
    (void)std::remove(scratchFile(name).c_str());
  }
  rmdir(host.scratchDirectory.c_str());
  // Each storage is given back while its library is still loaded, since shutdown is code inside
  // that library. The sieve has two storages, and both go before it is unloaded.
  host.sieve.shutdown(nullptr, host.sieveStorage);
  host.sieve.shutdown(nullptr, host.quietStorage);
  host.passThrough.shutdown(nullptr, host.passThroughStorage);
  standin::unloadPlugin(host.sieve);
  standin::unloadPlugin(host.passThrough);
  host.touch.shutdown(nullptr, host.touchStorage);
  standin::unloadPlugin(host.touch);
}

}  // namespace

int main(int argc, char **argv) {
  // Takes the library's own flags out of the arguments; anything still left after the program name
  // is reported as unknown and ends the program before any setup.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  if (!setUp()) {
    return 1;
  }
  registerFloors();
  registerRules();
  registerScaling();
  registerReportToFile();
  TargetReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // A target that is not met shows in the printed summary and does not change the exit code.
  printTargets(reporter);
  tearDown();
  benchmark::Shutdown();
  return 0;
}
