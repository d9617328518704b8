// Loads the built plug-in through dlopen, as a host does, and screens
// messages placed in buffers of exactly 12 + length bytes.
#ifndef MSGSIEVE_TESTS_PLUGIN_HARNESS_H
#define MSGSIEVE_TESTS_PLUGIN_HARNESS_H

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "message_buffer.h"
#include "plugin_loader.h"
#include "standin.h"

namespace harness {

using Bytes = std::vector<unsigned char>;

// "0a 00 ff" or "0a00ff" to bytes.
Bytes hex(std::string_view text);
// The stand-in's payload pieces: text, u16, u32, concat and filled.
using standin::concat;
using standin::filled;
using standin::text;
using standin::u16;
using standin::u32;

// An independent rendering of the dump of a whole message (header included),
// with the bytes at the offsets in masked shown as "**" and "*".
std::vector<std::string> expectedDump(const Bytes &whole, const std::set<size_t> &masked = {});

// One screened message: what came back and every host call it caused.
struct Screened {
  bool passed = false;
  bool messageUnchanged = true;
  std::vector<standin::Event> events;

  // The texts of the events of one kind, in order.
  std::vector<std::string> texts(standin::EventKind kind) const;
  std::vector<std::string> logLines() const { return texts(standin::EventKind::log); }
  std::vector<std::string> pages() const { return texts(standin::EventKind::wizardPage); }
  std::vector<std::string> answers() const { return texts(standin::EventKind::userMessage); }
  // Log, page, answer and log-off events: what an operator would see.
  size_t outputCount() const;
};

class PluginTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  void SetUp() override;
  void TearDown() override;

  static const standin::LoadedPlugin &plugin();

  // Starts the plug-in; the vector's first string is a program name and is skipped.
  PluginStorage *start(std::vector<std::string> parameters = {});
  void stop();
  PluginStorage *storage() const { return storage_; }

  // Screens one message from user (null: no user) and collects its events.
  Screened screen(UserRecord *user, std::string_view type, std::span<const unsigned char> payload);
  Screened screenAt(UserRecord *user, std::string_view type, std::span<const unsigned char> payload,
                    standin::Placement placement);
  Screened screenWith(PluginStorage *storage, UserRecord *user, std::string_view type,
                      std::span<const unsigned char> payload);

  // The reason of the single "rejected" log line, or "" when there is none.
  static std::string rejectionReason(const Screened &screened);

  UserRecord *plainUser();  // no operator bits, rank 1, room 0
  UserRecord *wizard();     // operator bit 0, rank 2, room 0

 private:
  PluginStorage *storage_ = nullptr;
  unsigned placementCounter_ = 0;
};

// The placement tests use: MSGSIEVE_TEST_PLACEMENT=guard puts every message
// against a guard page; otherwise calls alternate between even and odd addresses.
standin::Placement nextPlacement(unsigned &counter);

}  // namespace harness

#endif  // MSGSIEVE_TESTS_PLUGIN_HARNESS_H
