// The two paths of the dump, each forced in a test build of the plug-in, give
// the same bytes as the plug-in itself. (The whole suite also runs against
// each of those builds; see tests/CMakeLists.txt.)
#include <string>
#include <vector>

#include "plugin_harness.h"

#if defined(MSGSIEVE_DUMP_SCALAR_PATH) && defined(MSGSIEVE_DUMP_SSE2_PATH)

namespace {

using harness::Bytes;

struct StartedPlugin {
  standin::LoadedPlugin loaded;
  PluginStorage *storage = nullptr;
};

// Every log line that the plug-in writes while it screens one message.
std::vector<std::string> logOf(const StartedPlugin &plugin, UserRecord *user, const Bytes &whole, size_t lead) {
  standin::clearEvents();
  standin::MessageBuffer message(whole, lead);
  UserRecord *sender = user;
  (void)plugin.loaded.handle(&sender, plugin.storage, message.record());
  std::vector<std::string> lines;
  for (const standin::Event &event : standin::takeEvents()) {
    if (event.kind == standin::EventKind::log) lines.push_back(event.text);
  }
  return lines;
}

// Messages of every length up to 100 bytes, at every alignment of a line,
// with every byte value, an extended-info message whose passwords cross the
// lines, and a long one.
std::vector<Bytes> refusedMessages() {
  std::vector<Bytes> messages;
  for (size_t length = 0; length <= 100; ++length) {
    Bytes payload(length);
    for (size_t index = 0; index < length; ++index) payload[index] = static_cast<unsigned char>(index * 37 + length);
    messages.push_back(standin::packMessage(standin::typeCode("zzzz"), payload));
  }
  Bytes everyValue;
  for (unsigned value = 0; value < 256; ++value) everyValue.push_back(static_cast<unsigned char>(value));
  messages.push_back(standin::packMessage(standin::typeCode("abcd"), everyValue));
  const Bytes password = harness::concat(
      {harness::u32(standin::typeCode("PASS")), harness::u32(20), Bytes{19}, harness::text("secret-and-longer-x")});
  const Bytes info = harness::concat({Bytes(4, 0), password, harness::u32(standin::typeCode("NAME")), harness::u32(3),
                                      Bytes{2}, harness::text("al"), password, Bytes(3, 0x7F)});
  messages.push_back(standin::packMessage(standin::typeCode("sInf"), info));
  messages.push_back(standin::packMessage(standin::typeCode("zzzz"), harness::filled(70000, 0x41)));
  return messages;
}

TEST(DumpPathsTest, ScalarAndSse2DumpsAreTheSameBytesAsThePlugIn) {
  if (!__builtin_cpu_supports("sse2")) GTEST_SKIP() << "this processor has no SSE2";
  standin::resetHost();
  StartedPlugin plugins[3];
  const char *paths[3] = {MSGSIEVE_PLUGIN_PATH, MSGSIEVE_DUMP_SCALAR_PATH, MSGSIEVE_DUMP_SSE2_PATH};
  char programName[] = "chatserver";
  char *vector[] = {programName, nullptr};
  for (int index = 0; index < 3; ++index) {
    std::string error;
    ASSERT_TRUE(standin::loadPlugin(paths[index], plugins[index].loaded, error)) << error;
    plugins[index].storage = plugins[index].loaded.initialize(nullptr, 1, vector);
    ASSERT_NE(plugins[index].storage, nullptr);
  }
  UserRecord *user = standin::createUser(standin::UserSpec{"plain", 0, 0, 11, 0, 1});
  for (const Bytes &whole : refusedMessages()) {
    for (size_t lead = 0; lead < 2; ++lead) {
      const std::vector<std::string> expected = logOf(plugins[0], user, whole, lead);
      ASSERT_GT(expected.size(), 1U) << "a refusal with its dump";
      EXPECT_EQ(logOf(plugins[1], user, whole, lead), expected) << "scalar path, " << whole.size() << " bytes";
      EXPECT_EQ(logOf(plugins[2], user, whole, lead), expected) << "SSE2 path, " << whole.size() << " bytes";
    }
  }
  for (StartedPlugin &plugin : plugins) {
    plugin.loaded.shutdown(nullptr, plugin.storage);
    standin::unloadPlugin(plugin.loaded);
  }
  standin::resetHost();
}

}  // namespace

#endif
