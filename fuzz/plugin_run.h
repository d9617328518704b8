// A fuzz input (fuzz_input.h) decoded into the calls of a host's run, for
// every plug-in target alike: the oracle target checks everything after each
// call, the lean one only what is cheap, and both see the same runs from the
// same bytes. The decoder sets up the host (users, rooms, the message
// buffers); a driver makes the plug-in's calls and checks them.
#ifndef MSGSIEVE_FUZZ_PLUGIN_RUN_H
#define MSGSIEVE_FUZZ_PLUGIN_RUN_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_input.h"
#include "host_abi.h"
#include "message_buffer.h"
#include "plugin_loader.h"
#include "standin.h"

namespace fuzzrun {

// The plug-in under test: MSGSIEVE_PLUGIN, or the build's own.
inline void loadPluginOrExit(standin::LoadedPlugin &plugin) {
  const char *path = std::getenv("MSGSIEVE_PLUGIN");
  std::string error;
  if (!standin::loadPlugin(path != nullptr ? path : MSGSIEVE_PLUGIN_PATH, plugin, error)) {
    std::fprintf(stderr, "cannot load the plug-in: %s\n", error.c_str());
    std::exit(2);
  }
}

// The sender the host made for a message (no record for no user).
struct SenderInfo {
  UserRecord *record = nullptr;
  uint8_t operatorBits = 0;
  int32_t userId = 0;
  int16_t roomId = 0;
};

// The start-up parameters, the server's own name first.
struct Startup {
  bool allocationFails = false;
  size_t count = 0;  // the fuzzed ones
  std::vector<std::string> parameters{"chatserver"};

  // argv for initialize: valid while parameters stay as they are.
  std::vector<char *> argumentVector() {
    std::vector<char *> vector;
    vector.reserve(parameters.size() + 1);
    for (std::string &parameter : parameters) vector.push_back(parameter.data());
    vector.push_back(nullptr);
    return vector;
  }
};

// One message as the host hands it over.
struct Message {
  uint32_t typeCode = 0;
  SenderInfo sender;
  uint8_t placement = 0;
  std::vector<unsigned char> whole;  // header and payload
};

// The buffer a message lies in: against a guard page, or a number of bytes
// past a heap block's start, as its placement byte says.
inline standin::MessageBuffer placed(const Message &message) {
  if ((message.placement & fuzzinput::guardPagePlacement) == fuzzinput::guardPagePlacement) {
    return standin::MessageBuffer(message.whole, standin::Placement::guardPage);
  }
  return standin::MessageBuffer(message.whole, static_cast<size_t>(message.placement & 7U));
}

// Decodes one input after another. Its message keeps its room
// from one message to the next, so that decoding takes no memory once warm.
class Decoder {
 public:
  // Runs the input through driver, which has start(Startup &, step),
  // screen(const Message &, step) and stop(): a start-up, the operations, a
  // shut-down after each run.
  template <typename Driver>
  void run(const uint8_t *data, size_t size, Driver &driver) {
    reader_ = fuzzinput::Reader(data, size);
    nextUserId_ = 100;
    longPayloadLeft_ = fuzzinput::longPayloadBudget;
    standin::resetHost();
    for (const fuzzinput::InitialRoom &room : fuzzinput::initialRooms) standin::addRoom(room.id, room.propCount);
    size_t step = 0;
    Startup first = startup();
    driver.start(first, step);
    while (!reader_.empty()) {
      ++step;
      switch (fuzzinput::operationOf(reader_.byte())) {
        case fuzzinput::Operation::message:
          message();
          driver.screen(message_, step);
          break;
        case fuzzinput::Operation::command:
          command();
          driver.screen(message_, step);
          break;
        case fuzzinput::Operation::room: {
          const auto id = static_cast<int16_t>(reader_.u16());
          standin::addRoom(id, reader_.u16());
          break;
        }
        case fuzzinput::Operation::restart: {
          driver.stop();
          Startup again = startup();
          driver.start(again, step);
          break;
        }
      }
    }
    driver.stop();
    standin::resetHost();
  }

 private:
  // A control byte (start-up allocation failing), a count, the parameters.
  Startup startup() {
    Startup decoded;
    const uint8_t control = reader_.byte();
    decoded.allocationFails = (control & fuzzinput::allocationFailureBits) == fuzzinput::allocationFailureBits;
    decoded.count = reader_.byte() % (fuzzinput::maxParameters + 1);
    for (size_t index = 0; index < decoded.count; ++index) {
      const std::string_view parameter = reader_.string8();
      decoded.parameters.emplace_back(parameter.substr(0, parameter.find('\0')));
    }
    return decoded;
  }

  SenderInfo sender() {
    const fuzzinput::Sender choice = fuzzinput::readSender(reader_);
    SenderInfo info;
    if (choice.kind == fuzzinput::SenderKind::none) return info;
    standin::UserSpec user;
    switch (choice.kind) {
      case fuzzinput::SenderKind::operatorUser:
        user.name = "wizard";
        user.operatorBits = choice.secondOperatorBit ? 2 : 1;
        break;
      case fuzzinput::SenderKind::plainUser:
        user.name = "plain";
        break;
      default:
        user.name = "custom";
        user.operatorBits = choice.operatorBits;
        break;
    }
    user.loggedOn = choice.loggedOn ? 1 : 0;
    user.userId = nextUserId_++;
    user.roomId = fuzzinput::roomIds[choice.roomIndex % fuzzinput::roomIds.size()];
    user.rank = fuzzinput::ranks[choice.rankIndex % fuzzinput::ranks.size()];
    info.record = standin::createUser(user);
    if (choice.rawName) {
      unsigned char field[32];
      std::memcpy(field, choice.name.data(), sizeof field);
      standin::setRawName(info.record, field);
    }
    info.operatorBits = user.operatorBits;
    info.userId = user.userId;
    info.roomId = user.roomId;
    return info;
  }

  // The payload is built in place, after room for the header; finish()
  // writes the header, in host order.
  std::vector<unsigned char> &startPayload() {
    message_.whole.assign(12, 0);
    return message_.whole;
  }
  void appendPayload(std::string_view bytes) {
    message_.whole.insert(message_.whole.end(), bytes.begin(), bytes.end());
  }
  void finish(uint32_t typeCode, const SenderInfo &sender, uint8_t placement, uint32_t reference) {
    message_.typeCode = typeCode;
    message_.sender = sender;
    message_.placement = placement;
    std::vector<unsigned char> &whole = message_.whole;
    const auto length = static_cast<uint32_t>(whole.size() - 12);
    std::memcpy(whole.data(), &typeCode, 4);
    std::memcpy(whole.data() + 4, &length, 4);
    std::memcpy(whole.data() + 8, &reference, 4);
  }

  // A type selector (and a raw code), the sender, the placement, the payload
  // mode (long, the header's third word), the payload.
  void message() {
    const uint8_t selector = reader_.byte();
    uint32_t typeCode = 0;
    if (selector < fuzzinput::rawTypeSelector) {
      typeCode = standin::typeCode(fuzzinput::knownTypes[selector % fuzzinput::knownTypes.size()]);
    } else {
      for (int index = 0; index < 4; ++index) typeCode = (typeCode << 8U) | reader_.byte();
    }
    const SenderInfo from = sender();
    const uint8_t placement = reader_.byte();
    const uint8_t mode = reader_.byte();
    const uint32_t reference = (mode & fuzzinput::referenceFollows) != 0 ? reader_.u32() : 0;
    std::vector<unsigned char> &whole = startPayload();
    if ((mode & fuzzinput::longPayloadMode) == fuzzinput::longPayloadMode) {
      uint32_t total = reader_.u16() + ((mode & fuzzinput::longPayloadPast64k) != 0 ? 0x10000U : 0U);
      const uint8_t fill = reader_.byte();
      appendPayload(reader_.string16());
      const size_t given = whole.size() - 12;
      if (total > longPayloadLeft_) total = longPayloadLeft_;
      if (given < total) {
        longPayloadLeft_ -= total - static_cast<uint32_t>(given);
        whole.resize(12 + size_t{total}, fill);
      }
    } else {
      appendPayload(reader_.string16());
    }
    finish(typeCode, from, placement, reference);
  }

  // The text of a chat message, and how far its length word is skewed.
  std::string commandText(int &lengthSkew) {
    const uint8_t form = reader_.byte();
    lengthSkew = 0;
    if ((form & fuzzinput::rawCommandText) != 0) return std::string(reader_.string8());
    if ((form & fuzzinput::skewedLength) != 0) {
      const int raw = reader_.byte();  // a signed byte: -128 to 127
      lengthSkew = raw >= 128 ? raw - 256 : raw;
    }
    std::string text(1, (form & 1U) != 0 ? '\'' : '`');
    text += fuzzinput::commandHeads[(form >> 1U) & 3U];
    const std::string blanks(1 + ((form >> 3U) & 3U), ' ');
    const uint8_t subSelector = reader_.byte() % (fuzzinput::rawCommandSub + 1);
    const std::string sub = subSelector == fuzzinput::rawCommandSub ? std::string(reader_.string8())
                                                                    : std::string(fuzzinput::commandSubs[subSelector]);
    const uint8_t valueSelector = reader_.byte() % fuzzinput::commandValueChoices;
    std::string value;
    if (valueSelector == fuzzinput::numberCommandValue) {
      value = std::to_string(static_cast<int32_t>(reader_.u32()));
    } else if (valueSelector == fuzzinput::rawCommandValue) {
      value = std::string(reader_.string8());
    } else {
      value = std::string(fuzzinput::commandValues[valueSelector]);
    }
    if (!sub.empty()) text += blanks + sub;
    if (!value.empty()) text += blanks + value;
    return text;
  }

  // A chat message carrying a text (often a command) in each of the four forms.
  void command() {
    const std::string_view chat = fuzzinput::chatTypes[reader_.byte() % fuzzinput::chatTypes.size()];
    const SenderInfo from = sender();
    const uint8_t placement = reader_.byte();
    int lengthSkew = 0;
    std::string text = commandText(lengthSkew);
    if (text.size() > fuzzinput::maxChatText) text.resize(fuzzinput::maxChatText);
    std::vector<unsigned char> &payload = startPayload();
    if (chat == "whis" || chat == "xwis") payload.resize(payload.size() + 4, 0);  // the whisper's target
    if (chat == "talk" || chat == "whis") {
      appendPayload(text);
    } else {
      // The count is the length word - 3; a skew makes it disagree with the payload.
      const auto length = static_cast<uint16_t>(static_cast<int>(text.size()) + 3 + lengthSkew);
      payload.push_back(static_cast<unsigned char>(length & 0xFFU));
      payload.push_back(static_cast<unsigned char>(length >> 8U));
      const std::vector<unsigned char> encoded = standin::encodeChatText(text);
      payload.insert(payload.end(), encoded.begin(), encoded.end());
    }
    payload.push_back(0);
    finish(standin::typeCode(chat), from, placement, 0);
  }

  fuzzinput::Reader reader_{nullptr, 0};
  int32_t nextUserId_ = 100;
  uint32_t longPayloadLeft_ = fuzzinput::longPayloadBudget;
  Message message_;
};

}  // namespace fuzzrun

#endif  // MSGSIEVE_FUZZ_PLUGIN_RUN_H
