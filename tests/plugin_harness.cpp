#include "plugin_harness.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace harness {
namespace {

// A function-local static, so the library loaded by the first suite is reused by later ones in the
// same process.
standin::LoadedPlugin &loadedPlugin() {
  static standin::LoadedPlugin loaded;
  return loaded;
}

int hexValue(char digit) {
  if (digit >= '0' && digit <= '9') return digit - '0';
  if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
  if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
  return -1;
}

}  // namespace

// Characters that are not hex digits are skipped and do not end a byte, so "5 6" gives the single
// byte 0x56 (5 * 16 + 6). A lone last digit is dropped.
Bytes hex(std::string_view text) {
  Bytes bytes;
  int high = -1;
  for (const char digit : text) {
    const int value = hexValue(digit);
    if (value < 0) continue;
    if (high < 0) {
      high = value;
    } else {
      bytes.push_back(static_cast<unsigned char>(high * 16 + value));
      high = -1;
    }
  }
  return bytes;
}

// One line for every 16 bytes begun: 17 bytes give two lines, an empty message none.
std::vector<std::string> expectedDump(const Bytes &whole, const std::set<size_t> &masked) {
  std::vector<std::string> lines;
  for (size_t offset = 0; offset < whole.size(); offset += 16) {
    char prefix[16];
    (void)std::snprintf(prefix, sizeof prefix, "%.4x ", static_cast<unsigned>(offset));
    std::string hexColumn;
    std::string charColumn;
    for (size_t index = 0; index < 16; ++index) {
      // A blank before columns 4, 8 and 12 makes the hex part 32 + 3 = 35 characters wide.
      if (index > 0 && index % 4 == 0) hexColumn += ' ';
      const size_t at = offset + index;
      // Tested before the mask, and padded in both columns so that a short last line keeps its
      // closing star in place.
      if (at >= whole.size()) {
        hexColumn += "  ";
        charColumn += ' ';
      } else if (masked.count(at) != 0) {
        hexColumn += "**";
        charColumn += '*';
      } else {
        char digits[3];
        (void)std::snprintf(digits, sizeof digits, "%02x", whole[at]);
        hexColumn += digits;
        const unsigned char byte = whole[at];
        // Plain ASCII ranges keep the result free of the locale; anything else, blanks included,
        // shows as a dot.
        const bool alnum = (byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z');
        charColumn += alnum ? static_cast<char>(byte) : '.';
      }
    }
    std::string line = prefix;
    line += hexColumn;
    line += "  *";
    line += charColumn;
    line += '*';
    lines.push_back(line);
  }
  return lines;
}

std::vector<std::string> Screened::texts(standin::EventKind kind) const {
  std::vector<std::string> found;
  for (const standin::Event &event : events) {
    if (event.kind == kind) found.push_back(event.text);
  }
  return found;
}

size_t Screened::outputCount() const {
  size_t count = 0;
  for (const standin::Event &event : events) {
    switch (event.kind) {
      case standin::EventKind::log:
      case standin::EventKind::wizardPage:
      case standin::EventKind::userMessage:
      case standin::EventKind::logoff:
        ++count;
        break;
      default:
        break;
    }
  }
  return count;
}

// Without guard mode the counter gives aligned, odd, aligned and so on. Guard mode returns before
// the counter is touched.
standin::Placement nextPlacement(unsigned &counter) {
  const char *mode = std::getenv("MSGSIEVE_TEST_PLACEMENT");
  if (mode != nullptr && std::string_view(mode) == "guard") return standin::Placement::guardPage;
  return (counter++ % 2 == 0) ? standin::Placement::aligned : standin::Placement::odd;
}

void PluginTest::SetUpTestSuite() {
  standin::LoadedPlugin &loaded = loadedPlugin();
  if (loaded.library != nullptr) return;
  // MSGSIEVE_TEST_PLUGIN names another build of the plug-in to test instead:
  // one of the test builds that force a path of the dump.
  const char *chosen = std::getenv("MSGSIEVE_TEST_PLUGIN");
  // An empty variable counts as unset and falls back to the built-in path.
  const std::string path = chosen != nullptr && *chosen != '\0' ? chosen : MSGSIEVE_PLUGIN_PATH;
  std::string error;
  if (!standin::loadPlugin(path, loaded, error)) {
    FAIL() << "cannot load the plug-in: " << error;
  }
}

const standin::LoadedPlugin &PluginTest::plugin() { return loadedPlugin(); }

void PluginTest::SetUp() {
  // A failed load leaves the library null; stopping here keeps the test body from calling entry
  // points that were never found.
  ASSERT_NE(plugin().library, nullptr);
  standin::resetHost();
}

void PluginTest::TearDown() {
  // Must come before the count, because shutdown is where the plug-in gives its storage back.
  stop();
  EXPECT_EQ(standin::liveAllocations(), 0) << "the plug-in did not release its storage";
  standin::resetHost();
}

PluginStorage *PluginTest::start(std::vector<std::string> parameters) {
  // Ends an earlier run first; overwriting storage_ would otherwise lose that block and fail the
  // count in TearDown.
  stop();
  parameters.insert(parameters.begin(), "chatserver");
  std::vector<char *> vector;
  vector.reserve(parameters.size() + 1);
  // Taken only after the insert above, which may move the strings. The closing null is not
  // counted: {"page", "on"} passes a count of 3 and four pointers.
  for (std::string &parameter : parameters) vector.push_back(parameter.data());
  vector.push_back(nullptr);
  storage_ = plugin().initialize(nullptr, static_cast<int32_t>(parameters.size()), vector.data());
  return storage_;
}

void PluginTest::stop() {
  if (storage_ != nullptr) {
    plugin().shutdown(nullptr, storage_);
    storage_ = nullptr;
  }
}

Screened PluginTest::screen(UserRecord *user, std::string_view type, std::span<const unsigned char> payload) {
  return screenAt(user, type, payload, nextPlacement(placementCounter_));
}

Screened PluginTest::screenAt(UserRecord *user, std::string_view type, std::span<const unsigned char> payload,
                              standin::Placement placement) {
  // Starting before the events are cleared keeps start-up output out of the result.
  if (storage_ == nullptr) start();
  standin::clearEvents();
  standin::MessageBuffer message(standin::typeCode(type), payload, placement);
  // The plug-in takes a pointer to the sender pointer, so "no user" is a valid pointer to a null
  // one.
  UserRecord *sender = user;
  MessageRecord *result = plugin().handle(&sender, storage_, message.record());
  EXPECT_TRUE(result == nullptr || result == message.record()) << "handleMessage returned a foreign pointer";
  Screened screened;
  screened.passed = result == message.record();
  screened.messageUnchanged = message.unchanged();
  EXPECT_TRUE(screened.messageUnchanged) << "the plug-in wrote into a message";
  screened.events = standin::takeEvents();
  return screened;
}

// Uses the storage given, null included, and never starts the plug-in. It sets the flags without
// checking them, which leaves that to the caller.
Screened PluginTest::screenWith(PluginStorage *storage, UserRecord *user, std::string_view type,
                                std::span<const unsigned char> payload) {
  standin::clearEvents();
  standin::MessageBuffer message(standin::typeCode(type), payload, nextPlacement(placementCounter_));
  UserRecord *sender = user;
  MessageRecord *result = plugin().handle(&sender, storage, message.record());
  Screened screened;
  screened.passed = result == message.record();
  screened.messageUnchanged = message.unchanged();
  screened.events = standin::takeEvents();
  return screened;
}

std::string PluginTest::rejectionReason(const Screened &screened) {
  // The marker starts at the quote that closes the type: "Message 'regi' rejected, too short"
  // gives "too short". The first matching line wins, and with logging off the result is empty.
  constexpr std::string_view marker = "' rejected, ";
  for (const std::string &line : screened.logLines()) {
    if (line.rfind("Message '", 0) == 0) {
      const size_t at = line.find(marker);
      if (at != std::string::npos) return line.substr(at + marker.size());
    }
  }
  return "";
}

// The second zero is the logged-on value, so a logon from this user is not refused for that
// reason.
UserRecord *PluginTest::plainUser() { return standin::createUser(standin::UserSpec{"plain", 0, 0, 11, 0, 1}); }

UserRecord *PluginTest::wizard() { return standin::createUser(standin::UserSpec{"wizard", 1, 0, 12, 0, 2}); }

}  // namespace harness
