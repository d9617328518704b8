/*
 * Produces a repeatable stream of client messages from a seed. A weighted table pairs each message
 * type with a function that builds its payload; the generator draws an entry, has the payload
 * built in a buffer of its own, and then appends a 12-byte header and that payload to the caller's
 * bytes. A record gets a prefix before the header, with a time and a sender chosen to suit the
 * message type. All randomness comes from one running state, so adding, removing or reordering a
 * draw in any builder changes everything that follows it for the same seed. The well-formed
 * builders and the sender's fields depend on each other: prop indexes, for instance, must exist in
 * the sender's room.
 */
#include "message_mix.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "capture_format.h"
#include "message_buffer.h"

namespace mix {
namespace {

// Small writers of host-order fields.
void putU8(Bytes &out, uint8_t value) { out.push_back(value); }

// The argument's type decides how many bytes are written, so the wrappers below exist to fix the
// width whatever the caller passes. memcpy keeps the host's byte order.
template <typename T>
void putField(Bytes &out, T value) {
  unsigned char bytes[sizeof value];
  std::memcpy(bytes, &value, sizeof value);
  out.insert(out.end(), bytes, bytes + sizeof value);
}
void putU16(Bytes &out, uint16_t value) { putField(out, value); }
void putS16(Bytes &out, int16_t value) { putField(out, value); }
void putU32(Bytes &out, uint32_t value) { putField(out, value); }
void putS32(Bytes &out, int32_t value) { putField(out, value); }
void putZeros(Bytes &out, size_t count) { out.insert(out.end(), count, 0); }

// Spends one whole draw per byte and keeps its low 8 bits, so the count also decides how far the
// generator advances.
void putFilled(Generator &random, Bytes &out, size_t count) {
  for (size_t index = 0; index < count; ++index) {
    out.push_back(static_cast<unsigned char>(random.next()));
  }
}

// "the" and "you" stand here twice and are drawn twice as often as the others.
constexpr std::string_view words[] = {
    "hello", "there", "anyone", "seen", "the",  "new",  "room",  "by",    "the", "fountain",
    "lol",   "brb",   "who",    "is",   "here", "nice", "prop",  "where", "did", "you",
    "get",   "that",  "avatar", "ok",   "see",  "you",  "later", "yes",   "no",
};

// Chat text of at least minimum characters, made of words; it is never a
// command.
std::string chatText(Generator &random, size_t minimum, size_t maximum) {
  std::string text;
  // The + 1 makes the maximum reachable: for 4 to 80, below(77) gives 0 to 76 and the target is 4
  // to 80.
  const size_t target = minimum + random.below(static_cast<uint32_t>(maximum - minimum + 1));
  while (text.size() < target) {
    if (!text.empty()) {
      text.push_back(' ');
    }
    text.append(words[random.below(sizeof words / sizeof words[0])]);
  }
  // The last word may run past the target, and is cut only if it also passes the maximum. With a
  // target of 79 and 78 characters so far, a space and "fountain" make 87, cut to 80.
  if (text.size() > maximum) {
    text.resize(maximum);
  }
  return text;
}

void putText(Bytes &out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

int16_t coordinate(Generator &random, uint32_t limit) { return static_cast<int16_t>(random.below(limit)); }

// The payload builders, one per mix entry.
void emptyPayload(Generator & /*random*/, Bytes & /*out*/) {}

void move(Generator &random, Bytes &out) {
  putS16(out, coordinate(random, 384));
  putS16(out, coordinate(random, 512));
}

// The final zero is the NUL that chatWithoutNul leaves out.
void plainChat(Generator &random, Bytes &out) {
  putText(out, chatText(random, 4, 80));
  putU8(out, 0);
}

void whisper(Generator &random, Bytes &out) {
  putU32(out, 1 + random.below(500));
  plainChat(random, out);
}

// The count word, the encoded text, and one byte more, which the count
// includes.
void encodedText(Generator &random, Bytes &out) {
  const std::string text = chatText(random, 4, 120);
  // The 3 is the count word's own two bytes and the closing byte: a text of 10 gives 13. This
  // holds as long as encodeChatText returns as many bytes as it is given.
  const auto count = static_cast<uint16_t>(text.size() + 3);
  putU16(out, count);
  const Bytes encoded = standin::encodeChatText(text);
  out.insert(out.end(), encoded.begin(), encoded.end());
  putU8(out, 0);
}

// The count inside the encoded text does not cover the four bytes put in front of it here.
void encodedWhisper(Generator &random, Bytes &out) {
  putU32(out, 1 + random.below(500));
  encodedText(random, out);
}

// Draws an index from 0 to propsInRoom - 1. putSender gives the sender's room at least propsInRoom
// props for this type, so the index exists.
void moveProp(Generator &random, Bytes &out) {
  putS32(out, static_cast<int32_t>(random.below(propsInRoom)));
  move(random, out);
}

void deleteProp(Generator &random, Bytes &out) {
  putS32(out, static_cast<int32_t>(random.below(propsInRoom + 1)) - 1);  // -1 deletes the last one
}

// Values run from 0 to 15; badColour uses 16, the first one past them.
void faceOrColour(Generator &random, Bytes &out) { putS16(out, static_cast<int16_t>(random.below(16))); }

// A drawing: a path, an ellipse, a shape, or a plain figure.
void drawing(Generator &random, Bytes &out) {
  const uint32_t variant = random.below(4);
  // Writes the 10 bytes that start every drawing. dataLength counts only what follows them, so
  // each variant must pass the exact size of what it appends.
  const auto header = [&out](uint8_t kind, uint16_t dataLength) {
    putZeros(out, 4);
    putU8(out, kind);
    putU8(out, 0);
    putU16(out, dataLength);
    putZeros(out, 2);
  };
  // Two of the four variants lead here, so half of the drawings are paths.
  if (variant == 0 || variant == 1) {
    const auto points = static_cast<int16_t>(1 + random.below(24));
    // Two bytes each for pen size and point count, then four per point: 24 points give 100.
    header(0, static_cast<uint16_t>(4 + 4 * points));
    putS16(out, static_cast<int16_t>(1 + random.below(8)));  // pen size
    putS16(out, points);
    for (int16_t point = 0; point < points; ++point) {
      putS16(out, coordinate(random, 384));
      putS16(out, coordinate(random, 512));
    }
  } else if (variant == 2) {
    // Four corners of two bytes and three zeros make the 11.
    header(5, 11);
    for (int corner = 0; corner < 4; ++corner) {
      putS16(out, coordinate(random, 384));
    }
    putZeros(out, 3);
  } else {
    // Eight zeros and four corners of two bytes make the 16.
    header(1, 16);
    putZeros(out, 8);
    for (int corner = 0; corner < 4; ++corner) {
      putS16(out, coordinate(random, 384));
    }
  }
}

// One length byte, then 1 to 31 copies of a single letter, with no NUL.
void lengthPrefixed(Generator &random, Bytes &out) {
  const auto count = static_cast<uint8_t>(1 + random.below(31));
  putU8(out, count);
  putText(out, std::string(count, static_cast<char>('a' + random.below(26))));
}

// Half of the time nothing is written, as an empty payload is well formed for this type too.
void author(Generator &random, Bytes &out) {
  if (random.below(2) == 0) {
    lengthPrefixed(random, out);
  }
}

void fixedLength(Generator &random, Bytes &out, size_t length) { putFilled(random, out, length); }
void twoBytes(Generator &random, Bytes &out) { fixedLength(random, out, 2); }
void fourBytes(Generator &random, Bytes &out) { fixedLength(random, out, 4); }
void sixBytes(Generator &random, Bytes &out) { fixedLength(random, out, 6); }
void eightBytes(Generator &random, Bytes &out) { fixedLength(random, out, 8); }
void twelveBytes(Generator &random, Bytes &out) { fixedLength(random, out, 12); }

// The count is followed by 8 bytes per prop; with a count of 0 the payload is the 4-byte count
// alone.
void props(Generator &random, Bytes &out) {
  const uint32_t count = random.below(10);
  putS32(out, static_cast<int32_t>(count));
  putFilled(random, out, size_t{8} * count);
}

void description(Generator &random, Bytes &out) {
  putS16(out, static_cast<int16_t>(random.below(16)));
  putS16(out, static_cast<int16_t>(random.below(16)));
  props(random, out);
}

void blowThru(Generator &random, Bytes &out) {
  const uint32_t items = 1 + random.below(64);
  putU32(out, 0);
  putU32(out, items);
  // Four bytes per item, four more, and 0 to 199 extra. With the two words above, 64 items give at
  // most 467 bytes.
  putFilled(random, out, 4 * items + 4 + random.below(200));
}

void roomAsset(Generator &random, Bytes &out) {
  // The size goes into two fields and also sets how many data bytes follow, so the three must stay
  // equal. The fields before the data take 64 bytes.
  const uint32_t dataSize = 16 + random.below(2048);
  putU32(out, standin::typeCode("Prop"));
  putU32(out, random.below(100000));
  putU32(out, static_cast<uint32_t>(random.next()));
  putU32(out, dataSize);
  putU32(out, 0);
  putU32(out, 0x00010000U);
  putU32(out, 0);
  putU32(out, dataSize);
  putZeros(out, 32);  // the name field of the description
  putFilled(random, out, dataSize);
}

// A tag, a length and a length-prefixed name. The length includes the prefix byte: a name of 20
// characters is entered as 21, and the entry takes 29 bytes.
void nameEntry(Generator &random, Bytes &out, uint32_t tag) {
  const auto count = static_cast<uint8_t>(1 + random.below(20));
  putU32(out, tag);
  putS32(out, count + 1);
  putU8(out, count);
  putText(out, std::string(count, static_cast<char>('a' + random.below(26))));
}

void extendedInfo(Generator &random, Bytes &out) {
  putU32(out, 0);
  nameEntry(random, out, standin::typeCode("NAME"));
  putU32(out, standin::typeCode("TYPE"));
  putS32(out, 4);
  putU32(out, standin::typeCode("PC32"));
  if (random.below(2) == 0) {
    nameEntry(random, out, standin::typeCode("PASS"));
  }
}

void logon(Generator &random, Bytes &out) {
  // The position is kept as an offset because filling may reallocate the buffer; the pointer is
  // taken only afterwards.
  const size_t start = out.size();
  putFilled(random, out, 128);
  std::memcpy(out.data() + start + 98, "PC42", 4);  // a current client
}

// The malformed messages, each of which breaks one rule.
void shortMove(Generator &random, Bytes &out) { twoBytes(random, out); }
void chatWithoutNul(Generator &random, Bytes &out) { putText(out, chatText(random, 4, 40)); }
void unknownType(Generator &random, Bytes &out) { eightBytes(random, out); }

// Only the kind is wrong: the header is complete, its last two bytes coming from the zeros at the
// end, and the data length of 0 matches a drawing without data.
void badDrawKind(Generator &random, Bytes &out) {
  putZeros(out, 4);
  putU8(out, 2);
  putU8(out, 0);
  putU16(out, 0);
  putZeros(out, 2 + random.below(8));
}

// 999 breaks the rule only while rooms hold no more props than that; putSender gives this type at
// most propsInRoom + 24.
void missingProp(Generator &random, Bytes &out) {
  putS32(out, 999);
  move(random, out);
}

void badColour(Generator & /*random*/, Bytes &out) { putS16(out, 16); }

void trailingInfo(Generator &random, Bytes &out) {
  extendedInfo(random, out);
  putZeros(out, 3);
}

// A count of 2 covers nothing but the count word itself, while encodedText never writes less than
// 7. The zeros keep the payload from being short as well.
void shortEncodedText(Generator & /*random*/, Bytes &out) {
  putU16(out, 2);
  putZeros(out, 6);
}

using Builder = void (*)(Generator &, Bytes &);

struct Kind {
  MixEntry entry;
  Builder build;
};

// The mix, in ten-thousandths of the stream; the weights add up to 10000.
constexpr Kind kinds[] = {
    {{"uLoc", 4000, false, "move"}, move},
    {{"talk", 2000, false, "chat, 4 to 80 characters"}, plainChat},
    {{"ping", 1050, false, "ping"}, emptyPayload},
    {{"mPrp", 600, false, "move a prop"}, moveProp},
    {{"whis", 400, false, "whisper"}, whisper},
    {{"dPrp", 300, false, "delete a prop"}, deleteProp},
    {{"xtlk", 200, false, "encoded chat"}, encodedText},
    {{"draw", 200, false, "drawing: path, ellipse or shape"}, drawing},
    {{"usrF", 100, false, "face change"}, faceOrColour},
    {{"usrC", 100, false, "colour change"}, faceOrColour},
    // A little of everything else.
    {{"autr", 30, false, "author, empty or named"}, author},
    {{"blow", 30, false, "blow-through, 1 to 64 items"}, blowThru},
    {{"bye ", 30, false, "leaving"}, emptyPayload},
    {{"coLs", 30, false, "8 bytes"}, eightBytes},
    {{"gmsg", 30, false, "global message"}, plainChat},
    {{"kill", 30, false, "4 bytes"}, fourBytes},
    {{"lock", 30, false, "4 bytes"}, fourBytes},
    {{"nPrp", 30, false, "12 bytes"}, twelveBytes},
    {{"nRom", 30, false, "empty"}, emptyPayload},
    {{"navR", 30, false, "2 bytes"}, twoBytes},
    {{"opSd", 30, false, "2 bytes"}, twoBytes},
    {{"opSn", 30, false, "empty"}, emptyPayload},
    {{"pLoc", 30, false, "8 bytes"}, eightBytes},
    {{"pong", 30, false, "pong"}, emptyPayload},
    {{"qAst", 30, false, "12 bytes"}, twelveBytes},
    {{"qFil", 30, false, "length-prefixed name"}, lengthPrefixed},
    {{"rAst", 30, false, "room asset, 16 to 2063 data bytes"}, roomAsset},
    {{"rLst", 30, false, "empty"}, emptyPayload},
    {{"regi", 30, false, "logon of a current client"}, logon},
    {{"rmsg", 30, false, "room message"}, plainChat},
    {{"sInf", 30, false, "extended info: NAME, TYPE, sometimes PASS"}, extendedInfo},
    {{"sRom", 30, false, "4 bytes"}, fourBytes},
    {{"sSta", 30, false, "6 bytes"}, sixBytes},
    {{"smsg", 30, false, "superuser message"}, plainChat},
    {{"susr", 30, false, "length-prefixed name"}, lengthPrefixed},
    {{"uLst", 30, false, "empty"}, emptyPayload},
    {{"unlo", 30, false, "4 bytes"}, fourBytes},
    {{"usrD", 30, false, "description with 0 to 9 props"}, description},
    {{"usrN", 30, false, "length-prefixed name"}, lengthPrefixed},
    {{"usrP", 30, false, "0 to 9 props"}, props},
    {{"xwis", 30, false, "encoded whisper"}, encodedWhisper},
    // Malformed: refused by their rules.
    {{"uLoc", 15, true, "move of 2 bytes: too short"}, shortMove},
    {{"talk", 15, true, "chat without its NUL"}, chatWithoutNul},
    {{"zzzz", 15, true, "a type with no rule"}, unknownType},
    {{"draw", 15, true, "drawing of kind 2"}, badDrawKind},
    {{"mPrp", 15, true, "move of a prop the room lacks"}, missingProp},
    {{"usrC", 15, true, "colour 16"}, badColour},
    {{"sInf", 15, true, "extended info with 3 bytes left over"}, trailingInfo},
    {{"xtlk", 15, true, "encoded chat whose count is 2"}, shortEncodedText},
};

constexpr uint32_t totalWeight() {
  uint32_t total = 0;
  for (const Kind &kind : kinds) {
    total += kind.entry.weight;
  }
  return total;
}
// drawMessage would work with any total, but the shares shown to users are computed as weight /
// 100 and would be wrong.
static_assert(totalWeight() == 10000, "the mix is given in ten-thousandths");

constexpr size_t kindCount = sizeof kinds / sizeof kinds[0];

// Each mix entry, for the span that mix() hands out.
struct MixTable {
  MixEntry entries[kindCount];
};

// A span needs the entries side by side, and in kinds a builder pointer stands between them. The
// struct is there because a function cannot return a bare array.
constexpr MixTable makeMixTable() {
  MixTable table{};
  for (size_t index = 0; index < kindCount; ++index) {
    table.entries[index] = kinds[index].entry;
  }
  return table;
}
constexpr MixTable mixTable = makeMixTable();

// What a rule asks of the sender, for the types whose rules ask anything;
// every other type's rule takes any sender.
enum class SenderNeed : uint8_t { any, wizard, roomWithProps, notLoggedOn };

// Four characters and a NUL, which strcmp in needOf relies on.
struct TypeNeed {
  char type[5];
  SenderNeed need;
};

constexpr TypeNeed senderNeeds[] = {
    {"sRom", SenderNeed::wizard},         // a wizard's or a god's: rank 2 or more
    {"mPrp", SenderNeed::roomWithProps},  // a prop the sender's room holds
    {"dPrp", SenderNeed::roomWithProps},
    {"regi", SenderNeed::notLoggedOn},  // a logon: not logged on yet, or no user yet
};

// Looks up by type alone, so a malformed message gets the same kind of sender as a well-formed
// one, and is refused for its own fault rather than the sender's.
SenderNeed needOf(const char *type) {
  for (const TypeNeed &entry : senderNeeds) {
    if (std::strcmp(entry.type, type) == 0) {
      return entry.need;
    }
  }
  return SenderNeed::any;
}

}  // namespace

// One sender has to suit every well-formed message when the stream carries no senders: rank 2 for
// "sRom", not logged on for "regi", and in senderRoom for the prop messages. The caller must give
// that room propsInRoom props.
standin::UserSpec senderSpec() {
  standin::UserSpec details;
  details.name = "regular";
  details.operatorBits = 0;
  details.loggedOn = 0;
  details.userId = 7;
  details.roomId = senderRoom;
  details.rank = 2;
  return details;
}

// The span views static storage and stays valid. Types repeat in it, so a type does not identify
// an entry.
std::span<const MixEntry> mix() { return mixTable.entries; }

// This is SplitMix64: the state only advances by a constant, wrapping at 64 bits, and a copy of it
// is scrambled for the result. The seed alone therefore fixes the whole sequence.
uint64_t Generator::next() {
  state_ += 0x9E3779B97F4A7C15ULL;
  uint64_t mixed = state_;
  mixed = (mixed ^ (mixed >> 30U)) * 0xBF58476D1CE4E5B9ULL;
  mixed = (mixed ^ (mixed >> 27U)) * 0x94D049BB133111EBULL;
  return mixed ^ (mixed >> 31U);
}

// Draws a kind of message and builds its payload in payload_.
const MixEntry &Generator::drawMessage() {
  uint32_t pick = below(totalWeight());
  const Kind *chosen = &kinds[0];
  // Walks the weights, taking each off the pick until the rest falls inside one. A pick of 6500
  // loses 4000 for "uLoc" and 2000 for "talk"; the remaining 500 is below 1050, so "ping" is
  // chosen.
  for (const Kind &kind : kinds) {
    if (pick < kind.entry.weight) {
      chosen = &kind;
      break;
    }
    pick -= kind.entry.weight;
  }
  // Builders only append, so the last payload must go first. The new one lasts until the next
  // draw, and putMessage has to run before that.
  payload_.clear();
  chosen->build(*this, payload_);
  return chosen->entry;
}

// The header is the type, the payload's length without these 12 bytes, and a zero word.
void Generator::putMessage(const MixEntry &entry, Bytes &out) const {
  putU32(out, standin::typeCode(entry.type));
  putU32(out, static_cast<uint32_t>(payload_.size()));
  putU32(out, 0);
  out.insert(out.end(), payload_.begin(), payload_.end());
}

const MixEntry &Generator::appendMessage(Bytes &out) {
  const MixEntry &entry = drawMessage();
  putMessage(entry, out);
  return entry;
}

// The prefix of a version 2 record, laid out as host/capture_format.h says:
// the time, and a sender drawn to fit what the message's rule asks.
void Generator::putSender(const MixEntry &entry, unsigned char *prefix) {
  namespace format = capture_format;
  const SenderNeed need = needOf(entry.type);
  // Zeroing makes every field not set below a definite 0, including the sender-present flag when
  // the function returns early.
  std::memset(prefix, 0, format::recordPrefixSize);
  // Adds 0 to 1999 microseconds, so times never go backwards but two records may share one.
  receivedMicros_ += below(2000);
  std::memcpy(prefix + format::receivedMicrosOffset, &receivedMicros_, sizeof receivedMicros_);
  prefix[format::liveVerdictOffset] = format::liveVerdictUnknown;
  if (need == SenderNeed::notLoggedOn && below(4) == 0) {
    return;  // no user yet
  }
  const auto userId = static_cast<int32_t>(1 + below(1000));
  // A wizard's message gets rank 2 or 3, any other 1 to 3.
  const auto rank = static_cast<int32_t>(need == SenderNeed::wizard ? 2 + below(2) : 1 + below(3));
  const auto loggedOn = need == SenderNeed::notLoggedOn ? uint16_t{0} : static_cast<uint16_t>(below(2));
  const auto roomId = static_cast<int16_t>(below(200));
  // The room is missing for about one sender in eight, but never for a message about props.
  const bool roomFound = need == SenderNeed::roomWithProps || below(8) != 0;
  prefix[format::senderPresentOffset] = 1;
  prefix[format::operatorBitsOffset] = below(4) == 0 ? 1 : 0;
  std::memcpy(prefix + format::userIdOffset, &userId, sizeof userId);
  std::memcpy(prefix + format::rankOffset, &rank, sizeof rank);
  std::memcpy(prefix + format::loggedOnOffset, &loggedOn, sizeof loggedOn);
  std::memcpy(prefix + format::roomIdOffset, &roomId, sizeof roomId);
  if (roomFound) {
    // For prop messages the count starts at propsInRoom, so each index that moveProp and
    // deleteProp draw exists; other senders get 0 to 40.
    const auto props = static_cast<uint16_t>(need == SenderNeed::roomWithProps ? propsInRoom + below(25) : below(41));
    prefix[format::roomFoundOffset] = 1;
    std::memcpy(prefix + format::propCountOffset, &props, sizeof props);
  }
  // The longest name is "user1000", 8 characters, so the length fits its single byte.
  const std::string name = "user" + std::to_string(userId);
  prefix[format::nameOffset] = static_cast<unsigned char>(name.size());
  // The raw name field: a length byte, then the characters, no NUL.
  name.copy(reinterpret_cast<char *>(prefix + format::nameOffset + 1), name.size());
}

const MixEntry &Generator::appendRecord(Bytes &out) {
  const MixEntry &entry = drawMessage();
  const size_t start = out.size();
  // Space for the prefix is made first, and the pointer into it taken after the resize, which may
  // move the buffer. The sender is drawn after the payload, so for one seed the record stream and
  // the plain stream part after the first message.
  out.resize(start + capture_format::recordPrefixSize);
  putSender(entry, out.data() + start);
  putMessage(entry, out);
  return entry;
}

Bytes generate(size_t messageCount, uint64_t seed) {
  Generator generator(seed);
  Bytes stream;
  for (size_t index = 0; index < messageCount; ++index) {
    generator.appendMessage(stream);
  }
  return stream;
}

// The pointers lead into the stream, which must outlive them and not be resized. An empty stream
// succeeds with no messages; on failure, starts keeps those found before the broken one.
bool splitMessages(std::span<const unsigned char> stream, std::vector<const unsigned char *> &starts) {
  starts.clear();
  size_t offset = 0;
  while (offset < stream.size()) {
    if (stream.size() - offset < 12) {
      return false;
    }
    uint32_t length = 0;
    // Payloads have any length, so a header may lie at an unaligned address; memcpy reads it all
    // the same.
    std::memcpy(&length, stream.data() + offset + 4, sizeof length);
    // Subtracting from what is left, instead of adding length to offset, cannot overflow, and the
    // check above keeps it from going below zero.
    if (stream.size() - offset - 12 < length) {
      return false;
    }
    starts.push_back(stream.data() + offset);
    offset += 12 + size_t{length};
  }
  return true;
}

// Leaves value untouched when it returns false, so callers keep their defaults.
bool parseCount(std::string_view text, uint64_t &value) {
  if (text.empty()) {
    return false;
  }
  uint64_t scale = 1;
  switch (text.back()) {
    case 'K':
    case 'k':
      scale = uint64_t{1} << 10U;
      break;
    case 'M':
    case 'm':
      scale = uint64_t{1} << 20U;
      break;
    case 'G':
    case 'g':
      scale = uint64_t{1} << 30U;
      break;
    default:
      break;
  }
  // A lone "K" becomes empty here and is refused below.
  if (scale != 1) {
    text.remove_suffix(1);
  }
  const std::string digits(text);
  char *end = nullptr;
  errno = 0;
  // Base 0 reads 0x as hexadecimal and a leading 0 as octal, so "010" is 8.
  const unsigned long long parsed = std::strtoull(digits.c_str(), &end, 0);
  // errno, cleared above, reveals a number too large for strtoull, and dividing the maximum by the
  // scale catches overflow before the multiplication: with G, 17179869183 is the largest number
  // accepted. The minus test is needed because strtoull would turn "-1" into a huge value.
  if (digits.empty() || *end != '\0' || errno != 0 || digits[0] == '-' || parsed > UINT64_MAX / scale) {
    return false;
  }
  value = parsed * scale;
  return true;
}

}  // namespace mix
