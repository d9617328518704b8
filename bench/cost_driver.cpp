// Drives a plug-in through a fixed amount of work, for an instruction count
// under callgrind (scripts/cost-check). The work is the same on every run and
// every machine: the message mix from its default seed, or one message of a
// type that has no rule, dumped whole. The stand-in host records nothing, so
// that its log sink does nothing.
//
//   msgsieve-cost PLUGIN mix MESSAGES [KEYWORD VALUE]...
//                                          screens MESSAGES messages of the mix once each
//   msgsieve-cost PLUGIN dump SIZE COUNT   screens one SIZE-byte message (header included) COUNT times
//
// The pairs after the mix's count are the plug-in's start-up parameters
// ("record FILE" has the recorder write a capture as it hands the mix on).
//
// Only the loop that hands the messages over is meant to be counted (the
// calls as a host makes them, and all that they do), so the script runs it
// with callgrind's --toggle-collect on screenEach and divides the total by the
// messages or the bytes handed over.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "message_buffer.h"
#include "message_mix.h"
#include "plugin_loader.h"
#include "standin.h"

namespace {

constexpr char usage[] =
    "usage: msgsieve-cost PLUGIN mix MESSAGES [KEYWORD VALUE]...\n"
    "       msgsieve-cost PLUGIN dump SIZE COUNT\n";

bool parseCount(const char *text, unsigned long &value) {
  char *end = nullptr;
  value = std::strtoul(text, &end, 10);
  return *text != '\0' && *end == '\0' && value > 0;
}

MessageRecord *screen(const standin::LoadedPlugin &plugin, PluginStorage *storage, UserRecord *user,
                      MessageRecord *message) {
  UserRecord *sender = user;
  return plugin.handle(&sender, storage, message);
}

// Screens each message once, as the benchmarks' streams do; returns how many
// came back. Kept out of line so that callgrind can count the loop alone.
[[gnu::noinline]] unsigned long screenEach(const standin::LoadedPlugin &plugin, PluginStorage *storage,
                                           UserRecord *user, const std::vector<MessageRecord *> &messages) {
  unsigned long passed = 0;
  for (MessageRecord *message : messages) {
    passed += screen(plugin, storage, user, message) == message ? 1 : 0;
  }
  return passed;
}

// Screens the first count messages of the mix; returns how many came back.
unsigned long screenMix(const standin::LoadedPlugin &plugin, PluginStorage *storage, UserRecord *user,
                        unsigned long count) {
  mix::Bytes stream = mix::generate(count);
  std::vector<const unsigned char *> starts;
  if (!mix::splitMessages(stream, starts)) {
    (void)std::fprintf(stderr, "msgsieve-cost: the generated mix does not split into messages\n");
    std::exit(1);
  }
  std::vector<MessageRecord *> messages;
  messages.reserve(starts.size());
  for (const unsigned char *start : starts) {
    messages.push_back(reinterpret_cast<MessageRecord *>(const_cast<unsigned char *>(start)));
  }
  return screenEach(plugin, storage, user, messages);
}

// Screens one message of an unknown type, size bytes in all, count times.
unsigned long screenDump(const standin::LoadedPlugin &plugin, PluginStorage *storage, UserRecord *user,
                         unsigned long size, unsigned long count) {
  mix::Bytes payload(size - 12);
  for (size_t index = 0; index < payload.size(); ++index) {
    payload[index] = static_cast<unsigned char>(index * 7U + 3U);  // every byte value, letters and others
  }
  standin::MessageBuffer message(standin::typeCode("zzzz"), payload);
  return screenEach(plugin, storage, user, std::vector<MessageRecord *>(count, message.record()));
}

}  // namespace

int main(int argc, char **argv) {
  unsigned long first = 0;
  unsigned long second = 0;
  const bool mixWork = argc >= 4 && argc % 2 == 0 && std::strcmp(argv[2], "mix") == 0 && parseCount(argv[3], first);
  const bool dumpWork = argc == 5 && std::strcmp(argv[2], "dump") == 0 && parseCount(argv[3], first) && first >= 12 &&
                        parseCount(argv[4], second);
  if (!mixWork && !dumpWork) {
    (void)std::fputs(usage, stderr);
    return 2;
  }
  standin::resetHost();
  standin::setRecording(standin::Recording::none);
  UserRecord *user = standin::createUser(mix::senderSpec());
  standin::addRoom(mix::senderRoom, mix::propsInRoom);
  standin::LoadedPlugin plugin;
  std::string error;
  if (!standin::loadPlugin(argv[1], plugin, error)) {
    (void)std::fprintf(stderr, "msgsieve-cost: cannot load %s: %s\n", argv[1], error.c_str());
    return 1;
  }
  char programName[] = "msgsieve-cost";
  std::vector<char *> vector{programName};
  if (mixWork) {
    vector.insert(vector.end(), argv + 4, argv + argc);
  }
  vector.push_back(nullptr);
  PluginStorage *storage = plugin.initialize(nullptr, static_cast<int32_t>(vector.size() - 1), vector.data());
  if (storage == nullptr) {
    (void)std::fprintf(stderr, "msgsieve-cost: the plug-in did not start\n");
    return 1;
  }
  const unsigned long passed =
      mixWork ? screenMix(plugin, storage, user, first) : screenDump(plugin, storage, user, first, second);
  (void)std::printf("%lu passed\n", passed);
  plugin.shutdown(nullptr, storage);
  standin::unloadPlugin(plugin);
  return 0;
}
