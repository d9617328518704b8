// The byte format the plug-in fuzzer decodes into a run of a host: start-up
// parameters, then operations (messages, chat commands, rooms, restarts).
// The seed generator writes the same format with the encoders below, so the
// two cannot drift apart. Every byte string decodes to some run: bytes past
// the end read as 0, and lengths are cut to what is left.
#ifndef MSGSIEVE_FUZZ_FUZZ_INPUT_H
#define MSGSIEVE_FUZZ_FUZZ_INPUT_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fuzzinput {

// Every type code with a rule.
inline constexpr std::array<std::string_view, 41> knownTypes = {
    "autr", "bye ", "coLs", "dPrp", "gmsg", "kill", "lock", "mPrp", "navR", "nPrp", "nRom", "opSd", "opSn", "pLoc",
    "ping", "pong", "qAst", "qFil", "rLst", "rmsg", "smsg", "sRom", "sSta", "susr", "uLoc", "uLst", "unlo", "usrC",
    "usrD", "usrF", "usrN", "usrP", "blow", "draw", "rAst", "sInf", "regi", "talk", "whis", "xtlk", "xwis",
};
// A type selector below this picks knownTypes[selector % 41]; above, four raw characters follow.
inline constexpr uint8_t rawTypeSelector = 41 * 6;

inline constexpr std::array<std::string_view, 4> chatTypes = {"talk", "whis", "xtlk", "xwis"};

// Ranks and rooms a sender can have; rooms 0, 1 and 2 exist at the start of every run.
inline constexpr std::array<int32_t, 8> ranks = {1, 2, 0, 3, -1, INT32_MIN, INT32_MAX, 100};
inline constexpr std::array<int16_t, 8> roomIds = {0, 1, 2, -1, 5, 32767, -32768, 7};
struct InitialRoom {
  int16_t id;
  uint16_t propCount;
};
inline constexpr std::array<InitialRoom, 3> initialRooms = {{{0, 3}, {1, 0}, {2, 65535}}};

// Command words: the head after the prefix, the sub-command and its value.
inline constexpr std::array<std::string_view, 4> commandHeads = {"msgsieve", "help", "MSGSIEVE", "help msgsieve"};
inline constexpr std::array<std::string_view, 9> commandSubs = {
    "log", "page", "debugextendedinfo", "friendfinder", "maxblowthru", "list", "", "LOG", "bogus"};
inline constexpr uint8_t rawCommandSub = commandSubs.size();  // a raw string follows
inline constexpr std::array<std::string_view, 5> commandValues = {"on", "off", "ON", "Off", ""};
inline constexpr uint8_t numberCommandValue = commandValues.size();   // a signed 32-bit number follows
inline constexpr uint8_t rawCommandValue = commandValues.size() + 1;  // a raw string follows
inline constexpr uint8_t commandValueChoices = commandValues.size() + 2;
inline constexpr uint8_t rawCommandText = 0x80;  // in the form byte: the whole text is a raw string
// In the form byte: a signed byte follows that is added to an encoded text's
// length word, so the text's length and the payload's disagree.
inline constexpr uint8_t skewedLength = 0x20;

// The most characters a chat text carries (an encoded text's count is at most 255).
inline constexpr size_t maxChatText = 255;
// Long payloads (a fill byte repeated) are capped by a budget for each run.
inline constexpr uint32_t longPayloadBudget = 1U << 17;
// Start-up allocation fails when the control byte has all these bits.
inline constexpr uint8_t allocationFailureBits = 0x1F;
inline constexpr uint8_t maxParameters = 8;

enum class Operation : uint8_t { message, command, room, restart };

// The operation an opcode byte stands for; messages are the most common.
constexpr Operation operationOf(uint8_t opcode) {
  switch (opcode % 8) {
    case 4:
    case 5:
      return Operation::command;
    case 6:
      return Operation::room;
    case 7:
      return Operation::restart;
    default:
      return Operation::message;
  }
}
// The canonical opcode the generator writes for each operation.
constexpr uint8_t opcodeOf(Operation operation) {
  switch (operation) {
    case Operation::message:
      return 0;
    case Operation::command:
      return 4;
    case Operation::room:
      return 6;
    case Operation::restart:
      return 7;
  }
  return 0;
}

// The placement byte: 15 (low four bits) puts the message against a guard
// page; otherwise its low four bits are how far past the malloc'd block's
// start the message begins.
inline constexpr uint8_t guardPagePlacement = 0x0F;

// The payload mode byte: low four bits 15 make a long payload, which is
// 65536 bytes longer with bit 4; bit 5 means the header's third word follows.
inline constexpr uint8_t longPayloadMode = 0x0F;
inline constexpr uint8_t longPayloadPast64k = 0x10;
inline constexpr uint8_t referenceFollows = 0x20;

enum class SenderKind : uint8_t { none, operatorUser, plainUser, custom };

// Who sends a message. The kind byte holds the kind (low two bits), bit 1 of
// the operator bits for an operator (bit 2), logged on (bit 3), a rank index
// (bits 4 to 6) and whether a raw 32-byte name field follows (bit 7).
struct Sender {
  SenderKind kind = SenderKind::none;
  bool secondOperatorBit = false;  // operator: bit 1 instead of bit 0
  uint8_t operatorBits = 0;        // custom: as given
  bool loggedOn = false;
  uint8_t rankIndex = 0;  // into ranks
  uint8_t roomIndex = 0;  // into roomIds
  bool rawName = false;
  std::array<unsigned char, 32> name{};  // a length byte, then characters
};

class Reader {
 public:
  Reader(const uint8_t *data, size_t size) : data_(data), size_(size) {}
  bool empty() const { return position_ >= size_; }
  uint8_t byte() { return position_ < size_ ? data_[position_++] : 0; }
  uint16_t u16() {
    const uint16_t low = byte();
    return static_cast<uint16_t>(low | (byte() << 8U));
  }
  uint32_t u32() {
    const uint32_t low = u16();
    return low | (static_cast<uint32_t>(u16()) << 16U);
  }
  // Up to count bytes, fewer when the input ends first.
  std::string_view bytes(size_t count) {
    const size_t left = size_ - position_;
    const size_t taken = count < left ? count : left;
    const std::string_view view(reinterpret_cast<const char *>(data_ + position_), taken);
    position_ += taken;
    return view;
  }
  std::string_view string8() { return bytes(byte()); }
  std::string_view string16() { return bytes(u16()); }

 private:
  const uint8_t *data_;
  size_t size_;
  size_t position_ = 0;
};

class Writer {
 public:
  const std::vector<uint8_t> &bytes() const { return bytes_; }
  void byte(uint8_t value) { bytes_.push_back(value); }
  void u16(uint16_t value) {
    byte(static_cast<uint8_t>(value));
    byte(static_cast<uint8_t>(value >> 8U));
  }
  void u32(uint32_t value) {
    u16(static_cast<uint16_t>(value));
    u16(static_cast<uint16_t>(value >> 16U));
  }
  void raw(std::string_view text) { bytes_.insert(bytes_.end(), text.begin(), text.end()); }
  void string8(std::string_view text) {
    const size_t length = text.size() < 255 ? text.size() : 255;
    byte(static_cast<uint8_t>(length));
    raw(text.substr(0, length));
  }
  void string16(std::string_view text) {
    const size_t length = text.size() < 65535 ? text.size() : 65535;
    u16(static_cast<uint16_t>(length));
    raw(text.substr(0, length));
  }

 private:
  std::vector<uint8_t> bytes_;
};

inline Sender readSender(Reader &reader) {
  Sender sender;
  const uint8_t kind = reader.byte();
  sender.kind = static_cast<SenderKind>(kind & 3U);
  if (sender.kind == SenderKind::none) {
    return sender;
  }
  sender.secondOperatorBit = (kind & 4U) != 0;
  sender.loggedOn = (kind & 8U) != 0;
  sender.rankIndex = static_cast<uint8_t>((kind >> 4U) & 7U);
  sender.rawName = (kind & 0x80U) != 0;
  if (sender.kind == SenderKind::custom) {
    sender.operatorBits = reader.byte();
  }
  sender.roomIndex = static_cast<uint8_t>(reader.byte() % roomIds.size());
  if (sender.rawName) {
    const std::string_view field = reader.bytes(sender.name.size());
    for (size_t index = 0; index < field.size(); ++index) {
      sender.name[index] = static_cast<unsigned char>(field[index]);
    }
  }
  return sender;
}

inline void writeSender(Writer &writer, const Sender &sender) {
  uint8_t kind = static_cast<uint8_t>(sender.kind);
  if (sender.kind == SenderKind::none) {
    writer.byte(kind);
    return;
  }
  kind = static_cast<uint8_t>(kind | (sender.secondOperatorBit ? 4U : 0U) | (sender.loggedOn ? 8U : 0U) |
                              ((sender.rankIndex & 7U) << 4U) | (sender.rawName ? 0x80U : 0U));
  writer.byte(kind);
  if (sender.kind == SenderKind::custom) {
    writer.byte(sender.operatorBits);
  }
  writer.byte(sender.roomIndex);
  if (sender.rawName) {
    writer.raw(std::string_view(reinterpret_cast<const char *>(sender.name.data()), sender.name.size()));
  }
}

// Senders the seeds use most.
inline Sender noUser() { return Sender{}; }
inline Sender operatorSender(uint8_t roomIndex = 0) {
  Sender sender;
  sender.kind = SenderKind::operatorUser;
  sender.rankIndex = 1;  // rank 2, a wizard
  sender.roomIndex = roomIndex;
  return sender;
}
inline Sender plainSender(uint8_t roomIndex = 0) {
  Sender sender;
  sender.kind = SenderKind::plainUser;
  sender.roomIndex = roomIndex;
  return sender;
}

// Start-up: a control byte, a parameter count (modulo maxParameters + 1), the parameters.
inline void writeStartup(Writer &writer, const std::vector<std::string> &parameters, bool allocationFails = false) {
  writer.byte(allocationFails ? allocationFailureBits : 0);
  writer.byte(static_cast<uint8_t>(parameters.size()));
  for (const std::string &parameter : parameters) {
    writer.string8(parameter);
  }
}

// A message: opcode, type selector (and raw code), sender, placement, payload mode, payload.
inline void writeMessage(Writer &writer, std::string_view type, const Sender &sender, std::string_view payload,
                         uint8_t placement = 0) {
  writer.byte(opcodeOf(Operation::message));
  bool known = false;
  for (size_t index = 0; index < knownTypes.size(); ++index) {
    if (knownTypes[index] == type) {
      writer.byte(static_cast<uint8_t>(index));
      known = true;
    }
  }
  if (!known) {
    writer.byte(rawTypeSelector);
    writer.raw(type.substr(0, 4));
    for (size_t pad = type.size(); pad < 4; ++pad) writer.byte(0);
  }
  writeSender(writer, sender);
  writer.byte(placement);
  writer.byte(0);  // payload mode: as given
  writer.string16(payload);
}

// A long payload: prefix, then fill repeated up to total bytes (below 2^17).
inline void writeLongMessage(Writer &writer, std::string_view type, const Sender &sender, std::string_view prefix,
                             uint32_t total, uint8_t fill) {
  writer.byte(opcodeOf(Operation::message));
  for (size_t index = 0; index < knownTypes.size(); ++index) {
    if (knownTypes[index] == type) writer.byte(static_cast<uint8_t>(index));
  }
  writeSender(writer, sender);
  writer.byte(0);
  writer.byte(total > 0xFFFFU ? longPayloadMode | longPayloadPast64k : longPayloadMode);
  writer.u16(static_cast<uint16_t>(total));
  writer.byte(fill);
  writer.string16(prefix);
}

// A chat command built from words: prefix (0 backquote, 1 apostrophe), head,
// sub-command and value indexes; blanks between the words (1 to 4).
struct CommandWords {
  uint8_t chat = 0;  // into chatTypes
  bool apostrophe = false;
  uint8_t head = 0;
  uint8_t sub = 0;
  uint8_t value = 0;
  uint8_t blanks = 1;
  int8_t lengthSkew = 0;  // added to an encoded text's length word
  int32_t number = 0;     // numberCommandValue
  std::string rawSub;     // rawCommandSub
  std::string rawValue;   // rawCommandValue
};

inline void writeCommand(Writer &writer, const CommandWords &words, const Sender &sender, uint8_t placement = 0) {
  writer.byte(opcodeOf(Operation::command));
  writer.byte(words.chat);
  writeSender(writer, sender);
  writer.byte(placement);
  const uint8_t blanks = static_cast<uint8_t>(words.blanks == 0 ? 0 : words.blanks - 1);
  writer.byte(static_cast<uint8_t>((words.apostrophe ? 1U : 0U) | ((words.head & 3U) << 1U) | ((blanks & 3U) << 3U) |
                                   (words.lengthSkew != 0 ? skewedLength : 0U)));
  if (words.lengthSkew != 0) writer.byte(static_cast<uint8_t>(words.lengthSkew));
  writer.byte(words.sub);
  if (words.sub == rawCommandSub) writer.string8(words.rawSub);
  writer.byte(words.value);
  if (words.value == numberCommandValue) writer.u32(static_cast<uint32_t>(words.number));
  if (words.value == rawCommandValue) writer.string8(words.rawValue);
}

// A chat message whose whole text is given.
inline void writeRawCommand(Writer &writer, uint8_t chat, std::string_view text, const Sender &sender,
                            uint8_t placement = 0) {
  writer.byte(opcodeOf(Operation::command));
  writer.byte(chat);
  writeSender(writer, sender);
  writer.byte(placement);
  writer.byte(rawCommandText);
  writer.string8(text);
}

inline void writeRoom(Writer &writer, int16_t id, uint16_t propCount) {
  writer.byte(opcodeOf(Operation::room));
  writer.u16(static_cast<uint16_t>(id));
  writer.u16(propCount);
}

inline void writeRestart(Writer &writer, const std::vector<std::string> &parameters, bool allocationFails = false) {
  writer.byte(opcodeOf(Operation::restart));
  writeStartup(writer, parameters, allocationFails);
}

}  // namespace fuzzinput

#endif  // MSGSIEVE_FUZZ_FUZZ_INPUT_H
