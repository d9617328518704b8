// Writes the plug-in fuzzer's seed corpus into a directory: the edge cases of
// the test suites (parameters, every rule family, the report, commands),
// each as a short host run in the fuzzer's input format.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz_input.h"

namespace {

using fuzzinput::CommandWords;
using fuzzinput::Writer;

// The low byte goes first whatever the host's byte order: 259 is 0x0103 and becomes 03 01. Both
// characters are kept even when one is zero, since the string is built from a list and not from a
// terminated literal.
std::string u16(uint16_t value) { return {static_cast<char>(value & 0xFFU), static_cast<char>(value >> 8U)}; }
// The cast keeps the bit pattern, so -1 becomes FF FF and -3 becomes FD FF.
std::string s16(int16_t value) { return u16(static_cast<uint16_t>(value)); }
// The low half comes first, its upper bits dropped by the cast, so 0x00010000 becomes 00 00 01 00.
std::string u32(uint32_t value) { return u16(static_cast<uint16_t>(value)) + u16(static_cast<uint16_t>(value >> 16U)); }
std::string s32(int32_t value) { return u32(static_cast<uint32_t>(value)); }
std::string zeros(size_t count) { return std::string(count, '\0'); }
std::string fill(size_t count, char character = 'A') { return std::string(count, character); }
// An 'sInf' entry tag as it lies in memory: a packed code in host order.
std::string tag(const char (&code)[5]) {
  // The first character lands in the top byte and u32 writes the low byte first, so "TYPE" lies in
  // the payload as "EPYT". Going through unsigned char keeps a character above 0x7F from spreading
  // its sign into the other bytes.
  return u32((static_cast<uint32_t>(static_cast<unsigned char>(code[0])) << 24U) |
             (static_cast<uint32_t>(static_cast<unsigned char>(code[1])) << 16U) |
             (static_cast<uint32_t>(static_cast<unsigned char>(code[2])) << 8U) |
             static_cast<uint32_t>(static_cast<unsigned char>(code[3])));
}

struct Seed {
  std::string name;
  Writer writer;
};

// Collects all seeds in memory, in the order they were started, and writes them out in one go.
// That order is part of the result, because a seed's position becomes the number at the front of
// its file name.
class Corpus {
 public:
  // A new seed started with parameters; add operations to the returned writer.
  Writer &seed(const std::string &name, const std::vector<std::string> &parameters = {}, bool allocationFails = false) {
    // Growing the vector may move its elements, so a writer returned by an earlier call must not
    // be used after this one. The functions below therefore finish one seed before they start the
    // next.
    seeds_.push_back(Seed{name, Writer{}});
    // The startup data has to come first in the writer, ahead of any message the caller adds.
    fuzzinput::writeStartup(seeds_.back().writer, parameters, allocationFails);
    return seeds_.back().writer;
  }
  // Writes one file per seed and stops at the first that fails, leaving those already written in
  // place. Files of the same name are replaced but others stay, so after a seed is inserted in the
  // middle, an old directory keeps the former numbers beside the new ones.
  bool save(const std::filesystem::path &directory) const {
    std::filesystem::create_directories(directory);
    for (size_t index = 0; index < seeds_.size(); ++index) {
      char prefix[32];
      // The first seed gets "000-startup-0". Numbers above 999 just grow wider, and 32 bytes hold
      // the longest 64-bit index with its dash and terminator.
      std::snprintf(prefix, sizeof prefix, "%03zu-", index);
      std::ofstream file(directory / (prefix + seeds_[index].name), std::ios::binary | std::ios::trunc);
      const std::vector<uint8_t> &bytes = seeds_[index].writer.bytes();
      file.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
      // This also catches a file that could not be opened, because a write to a failed stream
      // leaves it failed.
      if (!file) return false;
    }
    return true;
  }
  size_t size() const { return seeds_.size(); }

 private:
  std::vector<Seed> seeds_;
};

// The senders shared by all seeds. They are constant, so a seed that needs a variation copies one
// and changes the copy.
const fuzzinput::Sender wizard = fuzzinput::operatorSender();
const fuzzinput::Sender plain = fuzzinput::plainSender();
const fuzzinput::Sender nobody = fuzzinput::noUser();

void startUpSeeds(Corpus &corpus) {
  // Besides plain settings, the sets hold mixed case, words joined to their value, a last word
  // with no value, format directives and numbers with signs, blanks or trailing letters. The
  // twenty nines exceed even an unsigned 64-bit integer, whose top is about 1.8e19.
  const std::vector<std::vector<std::string>> parameterSets = {
      {},
      {"LOG", "OFF", "Page", "on"},
      {"debugextendedinfo", "on", "friendfinder", "ON"},
      {"log=on", "off!", "page", "on;"},
      {"logs", "off", "log", "yes"},
      {"page", "on", "log"},
      {"verbose", "%s%n", "%x%s%n", "1"},
      {"maxblowthru", "0", "maxblowthru", "-5"},
      {"maxblowthru", "abc%s", "maxblowthru", "100k"},
      {"MaxBlowThru", " \t+250"},
      {"maxblowthru", "99999999999999999999", "maxblowthru", "-99999999999999999999"},
      {"log", "off", "page", "off"},
  };
  size_t index = 0;
  for (const std::vector<std::string> &parameters : parameterSets) {
    Writer &writer = corpus.seed("startup-" + std::to_string(index++), parameters);
    // The same message follows every parameter set, so these seeds differ in nothing but their
    // name and their startup.
    fuzzinput::writeMessage(writer, "abcd", plain, "\x01\x02\x03");
  }
  Writer &failing = corpus.seed("startup-allocation-fails", {"page", "on"}, true);
  fuzzinput::writeMessage(failing, "abcd", nobody, "\x00");
  fuzzinput::writeMessage(failing, "kill", plain, "");
  // The same 'kill' message is sent before and after the restart, so the two sides can be compared
  // under a failed and a renewed startup.
  fuzzinput::writeRestart(failing, {});
  fuzzinput::writeMessage(failing, "kill", plain, "");
}

// The simple types: a payload that passes and one that is refused.
void simpleRuleSeeds(Corpus &corpus) {
  struct Case {
    const char *type;
    std::string passing;
    std::string refused;
  };
  // Many pairs differ by a single byte or step, such as 4 zeros against 3, or 15 against 16. In
  // 'usrN' the leading byte says 4 but only 3 characters follow. Where both payloads are the same,
  // just the senders differ. Literals such as "\x05" "abcde" are split because a hexadecimal
  // escape would otherwise swallow the letters a to f, and those with an inner zero give their
  // size so that it is not cut off.
  const std::vector<Case> cases = {
      {"ping", "", "xyz"},
      {"pong", "", ""},
      {"bye ", "", "abc"},
      {"nRom", "", ""},
      {"opSn", "", ""},
      {"rLst", "", ""},
      {"uLst", "", ""},
      {"navR", zeros(2), zeros(1)},
      {"opSd", zeros(2), zeros(1)},
      {"kill", zeros(4), zeros(3)},
      {"lock", zeros(4), zeros(3)},
      {"unlo", zeros(4), zeros(3)},
      {"uLoc", zeros(4), zeros(3)},
      {"sSta", zeros(6), zeros(5)},
      {"coLs", zeros(8), zeros(7)},
      {"pLoc", zeros(8), zeros(7)},
      {"nPrp", zeros(12), zeros(11)},
      {"qAst", zeros(12), zeros(11)},
      {"qFil",
       "\x05"
       "abcde",
       "\x05"
       "abcd"},
      {"susr", zeros(1), ""},
      {"usrN",
       "\x03"
       "bob",
       "\x04"
       "bob"},
      {"autr", "",
       "\x02"
       "a"},
      {"gmsg", std::string("hell\0", 5), ""},
      {"rmsg", std::string("x\0", 2), "abc"},
      {"smsg", std::string("\0", 1), "abc"},
      {"dPrp", s32(-1), s32(-2)},
      {"mPrp", s32(2) + zeros(4), s32(-1) + zeros(4)},
      {"sRom", "", ""},
      {"usrC", s16(15), s16(16)},
      {"usrF", s16(0), s16(-1)},
      {"usrP", s32(2) + zeros(16), s32(2) + zeros(15)},
      {"usrD", s16(1) + s16(2) + s32(1) + zeros(8), s16(1) + s16(2) + s32(1) + zeros(7)},
  };
  for (const Case &testCase : cases) {
    std::string name = std::string("simple-") + testCase.type;
    // The type "bye " ends in a blank, which would otherwise end up in the file name; its seed is
    // called "simple-bye_".
    for (char &character : name) {
      if (character == ' ') character = '_';
    }
    Writer &writer = corpus.seed(name, {"page", "on"});
    // The passing payload goes out twice, from a user and from no user, with the refused one from
    // an operator in between. The last copy uses the guard page placement.
    fuzzinput::writeMessage(writer, testCase.type, plain, testCase.passing, 1);
    fuzzinput::writeMessage(writer, testCase.type, wizard, testCase.refused, 2);
    fuzzinput::writeMessage(writer, testCase.type, nobody, testCase.passing, fuzzinput::guardPagePlacement);
  }
  // Room props: rooms 0 (3 props), 1 (none) and 2 (65535) exist; 5 is added.
  Writer &props = corpus.seed("simple-room-props");
  // The values sit at the edges of the prop counts: 3 equals the count of room 0, and 65534 is one
  // below the count of room 2.
  fuzzinput::writeMessage(props, "dPrp", fuzzinput::plainSender(0), s32(3));
  fuzzinput::writeMessage(props, "dPrp", fuzzinput::plainSender(1), s32(-1));
  fuzzinput::writeMessage(props, "dPrp", fuzzinput::plainSender(2), s32(65534));
  fuzzinput::writeMessage(props, "dPrp", fuzzinput::plainSender(3), s32(0));
  fuzzinput::writeRoom(props, 5, 1);
  fuzzinput::writeMessage(props, "mPrp", fuzzinput::plainSender(4), s32(0) + zeros(4));
  // Ranks: 'sRom' from ranks 1, 2, -1 and the extremes.
  Writer &ranks = corpus.seed("simple-ranks", {"page", "on"});
  // The value set here is an index from 0 to 7 that selects a rank, not the rank itself.
  for (uint8_t rank = 0; rank < 8; ++rank) {
    fuzzinput::Sender sender = plain;
    sender.rankIndex = rank;
    fuzzinput::writeMessage(ranks, "sRom", sender, "");
  }
}

void reportSeeds(Corpus &corpus) {
  Writer &examples = corpus.seed("report-examples", {"page", "on"});
  fuzzinput::writeMessage(examples, "usrC", plain, "\x10\x00");
  // The explicit size of 10 keeps the zero bytes. These are the ten leading bytes that the draw
  // helper in compoundRuleSeeds also builds, here with kind 2, a data length of 0 and nothing
  // after them.
  fuzzinput::writeMessage(examples, "draw", plain, std::string("\0\0\0\0\x02\0\0\0\0\0", 10));
  fuzzinput::writeMessage(examples, "abcd", nobody, "");
  fuzzinput::writeMessage(examples, "abcd", plain, fill(20, '\x80'));
  // Blank, '!' and '~' lie at the edges of printable ASCII and 0xFF lies outside it. The 'A' is
  // added by fill because, written in the literal, it would be read as another digit of the
  // escape.
  fuzzinput::writeMessage(examples, "abcd", plain, " !~\xff" + fill(1));
  Writer &long_ = corpus.seed("report-long-message", {"page", "on"});
  // The 12 bytes taken off are the message header, so the whole message is 70000 bytes, more than
  // a 16-bit size can hold.
  fuzzinput::writeLongMessage(long_, "kill", plain, "", 70000 - 12, 'z');
  Writer &names = corpus.seed("report-names", {"page", "on", "log", "off"});
  fuzzinput::Sender longName = plain;
  longName.rawName = true;
  // The first byte of a name is its length and the text starts at index 1, which is why the loop
  // leaves index 0 alone. The rest of the array is filled to its end, starting with 'b'.
  longName.name[0] = 200;
  for (size_t index = 1; index < longName.name.size(); ++index)
    longName.name[index] = static_cast<unsigned char>('a' + index % 26);
  fuzzinput::writeMessage(names, "abcd", longName, "x");
  fuzzinput::Sender formatName = plain;
  formatName.rawName = true;
  const std::string format = "%s%n%x";
  // Here the length byte is 6, for the six characters of "%s%n%x", which go to indexes 1 to 6.
  formatName.name[0] = static_cast<unsigned char>(format.size());
  for (size_t index = 0; index < format.size(); ++index)
    formatName.name[index + 1] = static_cast<unsigned char>(format[index]);
  fuzzinput::writeMessage(names, "kill", formatName, "");
  fuzzinput::writeMessage(names, "kill", nobody, "");
  Writer &codes = corpus.seed("report-odd-type-codes", {"page", "on"});
  // These codes are four zero bytes, a code that is itself a format string, and an upper-case
  // "TALK" carrying a complete command. The first needs its explicit size, since a terminated
  // literal would come out empty.
  fuzzinput::writeMessage(codes, std::string("\0\0\0\0", 4), plain, "");
  fuzzinput::writeMessage(codes, "%s%n", plain, "%s");
  fuzzinput::writeMessage(codes, "TALK", wizard, std::string("`msgsieve list\0", 15));
  Writer &quiet = corpus.seed("report-quiet", {"log", "off"});
  fuzzinput::writeMessage(quiet, "kill", nobody, "");
  fuzzinput::writeMessage(quiet, "sRom", plain, "");
  fuzzinput::writeMessage(quiet, "zzzz", plain, "abc");
}

void compoundRuleSeeds(Corpus &corpus) {
  const std::string drawHead = zeros(4);  // bytes 0 to 3
  // Puts the kind at byte 4, the data length at bytes 6 and 7 and the rest from byte 10 on, with
  // zeros between. The data length is written as given and never measured, so a seed can let it
  // disagree with the rest: kind 4 below says 3 and brings 2 bytes.
  auto draw = [&](uint8_t kind, uint16_t dataLength, const std::string &rest) {
    return drawHead + std::string(1, static_cast<char>(kind)) + zeros(1) + u16(dataLength) + zeros(2) + rest;
  };
  Writer &drawing = corpus.seed("compound-draw", {"page", "on"});
  fuzzinput::writeMessage(drawing, "draw", plain, draw(3, 0, ""));
  fuzzinput::writeMessage(drawing, "draw", plain, draw(5, 0, ""));
  fuzzinput::writeMessage(drawing, "draw", plain, draw(5, 0, s16(1) + s16(2) + s16(3) + s16(4) + zeros(3)));
  fuzzinput::writeMessage(drawing, "draw", plain, draw(5, 0, s16(1) + s16(-1) + s16(3) + s16(4) + zeros(3)));
  // For kind 0 the second word of the rest is varied over 2, -1, -3 and, further down, 32767, the
  // largest 16-bit signed value, with no bytes behind it.
  fuzzinput::writeMessage(drawing, "draw", plain, draw(0, 0, s16(0) + s16(2) + zeros(4)));
  fuzzinput::writeMessage(drawing, "draw", plain, draw(0, 0, s16(0) + s16(-1)));
  fuzzinput::writeMessage(drawing, "draw", plain, draw(0, 0, s16(0) + s16(-3)));
  fuzzinput::writeMessage(drawing, "draw", plain, draw(1, 0, zeros(16)));
  // The -1 stands 8 bytes into the rest, at byte 18 of the payload; otherwise this is the all-zero
  // message above, of the same 26 bytes.
  fuzzinput::writeMessage(drawing, "draw", plain, draw(1, 0, zeros(8) + s16(-1) + zeros(6)));
  fuzzinput::writeMessage(drawing, "draw", plain, draw(4, 3, zeros(2)));
  fuzzinput::writeMessage(drawing, "draw", plain, draw(0, 0, s16(0) + s16(32767)));

  // The head is 64 bytes long, so with the 4 zeros added below the payload has 68. The next two
  // payloads are also 68 bytes and change the words at bytes 12 and 28: first 5 instead of 4 at
  // byte 28, then the largest 32-bit value in both. The last payload is one byte short of 68.
  const std::string assetHead = zeros(12) + u32(4) + u32(0) + u32(0x00010000U) + zeros(4) + u32(4) + zeros(32);
  Writer &asset = corpus.seed("compound-rAst");
  fuzzinput::writeMessage(asset, "rAst", plain, assetHead + zeros(4));
  fuzzinput::writeMessage(asset, "rAst", plain,
                          zeros(12) + u32(4) + u32(0) + u32(0x00010000U) + zeros(4) + u32(5) + zeros(36));
  fuzzinput::writeMessage(
      asset, "rAst", plain,
      zeros(12) + u32(0xFFFFFFFFU) + u32(0) + u32(0x00010000U) + zeros(4) + u32(0xFFFFFFFFU) + zeros(36));
  fuzzinput::writeMessage(asset, "rAst", plain, zeros(67));

  Writer &blow = corpus.seed("compound-blow", {"maxblowthru", "100"});
  // This payload and the next are 4 + 4 + 92 = 100 bytes, exactly the limit given at startup, and
  // differ only in the word at byte 4. The 101 zeros after them are one byte over.
  fuzzinput::writeMessage(blow, "blow", plain, zeros(4) + u32(22) + zeros(92));
  fuzzinput::writeMessage(blow, "blow", plain, zeros(4) + u32(23) + zeros(92));
  fuzzinput::writeMessage(blow, "blow", plain, zeros(101));
  fuzzinput::writeMessage(blow, "blow", plain, zeros(11));
  fuzzinput::writeMessage(blow, "blow", plain, zeros(4) + u32(0x40000000U) + zeros(4));
  Writer &bigBlow = corpus.seed("compound-blow-default-limit");
  // With no limit given at startup, the sizes 32767 and 32768 lie on either side of the largest
  // signed 16-bit value.
  fuzzinput::writeLongMessage(bigBlow, "blow", plain, zeros(4) + u32(8189), 32767, 0);
  fuzzinput::writeLongMessage(bigBlow, "blow", plain, "", 32768, 0);

  // The length is written as given, not taken from the data, so an entry can claim more or less
  // than it carries, or a negative length.
  auto entry = [](const std::string &entryTag, int32_t length, const std::string &data) {
    return entryTag + s32(length) + data;
  };
  Writer &info = corpus.seed("compound-sInf", {"page", "on"});
  fuzzinput::writeMessage(info, "sInf", plain, zeros(4));
  // Two bytes after the first four are too few for an entry's tag and length, which take 8.
  fuzzinput::writeMessage(info, "sInf", plain, zeros(6));
  fuzzinput::writeMessage(info, "sInf", plain, zeros(4) + entry(tag("TYPE"), 4, "abcd"));
  fuzzinput::writeMessage(info, "sInf", plain, zeros(4) + entry(tag("TYPE"), 0, "x"));
  fuzzinput::writeMessage(info, "sInf", plain, zeros(4) + entry(tag("TYPE"), 0, ""));
  // A matching entry: the length 6 covers the byte 5 and the five letters. The 'PASS' entry below
  // has the same length, but its inner byte says 4, which with itself makes only 5.
  fuzzinput::writeMessage(info, "sInf", plain,
                          zeros(4) + entry(tag("NAME"), 6,
                                           "\x05"
                                           "alice"));
  fuzzinput::writeMessage(info, "sInf", plain,
                          zeros(4) + entry(tag("PASS"), 6,
                                           "\x04"
                                           "alice"));
  fuzzinput::writeMessage(info, "sInf", plain, zeros(4) + entry(tag("ABCD"), 1, "x"));
  fuzzinput::writeMessage(info, "sInf", plain, zeros(4) + entry(tag("NAME"), -1, "xxxx"));
  // The first entry is consistent, so a reader gets past it to the second at byte 16. That one
  // claims 0x7FFFFFFF bytes and has one; adding such a length to any position above 0 goes past
  // the top of a signed 32-bit integer.
  fuzzinput::writeMessage(info, "sInf", plain,
                          zeros(4) +
                              entry(tag("NAME"), 4,
                                    "\x03"
                                    "bob") +
                              entry(tag("TYPE"), 0x7FFFFFFF, "x"));
  Writer &traced = corpus.seed("compound-sInf-traced", {"debugextendedinfo", "on", "page", "on"});
  fuzzinput::writeMessage(traced, "sInf", nobody, zeros(4));
  fuzzinput::writeMessage(traced, "sInf", plain, zeros(4) + entry(tag("ABCD"), 1, "x"));
  fuzzinput::writeMessage(traced, "sInf", plain, zeros(5));
}

void logonSeeds(Corpus &corpus) {
  // The signature starts at byte 98 and zeros fill the payload up to 128 bytes. The resize would
  // also cut a signature longer than 30 characters, so anything meant to go beyond 128 is appended
  // to the result, as "extra" is below.
  auto logon = [](const std::string &signature) {
    std::string payload = zeros(98) + signature;
    payload.resize(128, '\0');
    return payload;
  };
  Writer &logons = corpus.seed("logon", {"page", "on"});
  // Near misses in length, case and digits. The last one is V, C, a zero byte and '1'; its literal
  // is split because "\01" would be read as one octal escape, and its size is given to keep the
  // zero.
  const std::vector<std::string> signatures = {"VC1x",
                                               "VC1H",
                                               "VCH12",
                                               "VC2",
                                               "vc1",
                                               "VCH2",
                                               "FND1",
                                               "VC",
                                               std::string("VC\0"
                                                           "1",
                                                           4)};
  for (const std::string &signature : signatures) {
    fuzzinput::writeMessage(logons, "regi", plain, logon(signature));
  }
  // 100 bytes end two bytes into the signature, which begins at byte 98.
  fuzzinput::writeMessage(logons, "regi", nobody, zeros(100));
  fuzzinput::writeMessage(logons, "regi", nobody, logon("VC1x"));
  fuzzinput::Sender loggedOn = plain;
  loggedOn.loggedOn = true;
  fuzzinput::writeMessage(logons, "regi", loggedOn, zeros(3));
  Writer &friends = corpus.seed("logon-friend-finder", {"friendfinder", "on"});
  fuzzinput::writeMessage(friends, "regi", plain, logon("FND"));
  fuzzinput::writeMessage(friends, "regi", nobody, logon("FND"));
  fuzzinput::writeMessage(friends, "regi", plain, logon("FNDx") + "extra");
  Writer &quiet = corpus.seed("logon-quiet", {"log", "off", "friendfinder", "on"});
  fuzzinput::writeMessage(quiet, "regi", plain, logon("VC1x"));
  fuzzinput::writeMessage(quiet, "regi", plain, logon("FND"));
}

void commandSeeds(Corpus &corpus) {
  // Each of the four chat forms carrying the commands that change settings.
  for (uint8_t chat = 0; chat < 4; ++chat) {
    Writer &writer = corpus.seed("command-" + std::string(fuzzinput::chatTypes[chat]));
    // Six words with two values each make 12 commands per chat form. The odd ones are introduced
    // by an apostrophe, so both leading characters turn up in each form.
    for (uint8_t sub = 0; sub < 6; ++sub) {
      for (uint8_t value = 0; value < 2; ++value) {
        CommandWords words;
        words.chat = chat;
        words.sub = sub;
        words.value = value;
        words.apostrophe = sub % 2 == 1;
        fuzzinput::writeCommand(writer, words, wizard, static_cast<uint8_t>(sub + value));
      }
    }
    CommandWords limit;
    limit.chat = chat;
    limit.sub = 4;
    // This value makes the command carry the number field, so one set of words serves for both -3
    // and 100.
    limit.value = fuzzinput::numberCommandValue;
    limit.number = -3;
    fuzzinput::writeCommand(writer, limit, wizard);
    limit.number = 100;
    fuzzinput::writeCommand(writer, limit, wizard);
    // Length words one past and one short of the encoded text.
    CommandWords skewed;
    skewed.chat = chat;
    skewed.sub = 5;
    skewed.lengthSkew = 1;
    fuzzinput::writeCommand(writer, skewed, wizard);
    skewed.lengthSkew = -1;
    fuzzinput::writeCommand(writer, skewed, wizard);
    // 101 bytes are one more than the 100 sent in the limit command above, so this message has to
    // stay behind it.
    fuzzinput::writeMessage(writer, "blow", plain, zeros(101));
  }
  Writer &help = corpus.seed("command-help");
  for (uint8_t head = 0; head < 4; ++head) {
    CommandWords words;
    words.head = head;
    words.sub = 6;  // none
    words.value = 4;
    fuzzinput::writeCommand(help, words, wizard);
  }
  // Raw texts reach what the word choices above do not spell out: odd blanks, a tab, mixed case,
  // an unknown word, a missing value and trailing text. The fourteen nines are too large for 32
  // bits but fit in 64, unlike the twenty used at startup.
  fuzzinput::writeRawCommand(help, 0, "`help other", wizard);
  fuzzinput::writeRawCommand(help, 0, "` msgsieve list", wizard);
  fuzzinput::writeRawCommand(help, 0, "`msgsieve\tlist", wizard);
  fuzzinput::writeRawCommand(help, 0, "`msgsieve   ", wizard);
  fuzzinput::writeRawCommand(help, 0, "'msgsieve LOG On", wizard);
  fuzzinput::writeRawCommand(help, 0, "`msgsieve bogus", wizard);
  fuzzinput::writeRawCommand(help, 0, "`msgsieve log", wizard);
  fuzzinput::writeRawCommand(help, 0, "`msgsieve maxblowthru", wizard);
  fuzzinput::writeRawCommand(help, 0, "`msgsieve maxblowthru 99999999999999", wizard);
  fuzzinput::writeRawCommand(help, 0, "`msgsieve list %s%n", wizard);
  Writer &nonOperators = corpus.seed("command-not-operator");
  fuzzinput::writeRawCommand(nonOperators, 0, "`msgsieve list", plain);
  fuzzinput::writeRawCommand(nonOperators, 2, "`msgsieve page on", plain);
  fuzzinput::writeRawCommand(nonOperators, 1, "`msgsieve page on", nobody);
  // A copy of the operator with the second operator bit chosen, so this is the one sender in this
  // seed that starts from an operator.
  fuzzinput::Sender secondBit = wizard;
  secondBit.secondOperatorBit = true;
  fuzzinput::writeRawCommand(nonOperators, 3, "'msgsieve friendfinder on", secondBit);
  fuzzinput::Sender custom = plain;
  custom.kind = fuzzinput::SenderKind::custom;
  // 0xFC sets every bit of the byte except the lowest two. The kind is changed along with it, to
  // mark these bits as custom.
  custom.operatorBits = 0xFC;
  fuzzinput::writeRawCommand(nonOperators, 0, "`msgsieve list", custom);
  // Malformed chat messages.
  Writer &malformed = corpus.seed("command-malformed", {"page", "on"});
  // The text has no zero byte at its end, unlike the "TALK" message in reportSeeds, which includes
  // one.
  fuzzinput::writeMessage(malformed, "talk", wizard, "`msgsieve list");
  fuzzinput::writeMessage(malformed, "whis", wizard, zeros(4));
  fuzzinput::writeMessage(malformed, "xtlk", wizard, "\x01");
  // The 16-bit word in front is set against what follows it. 258 equals the whole message of 2 +
  // 256 bytes and 259 is one step higher, while 6 is one more than the 5 bytes present. In the
  // last 'xwis' message the word says 258, but it and the text make only 256.
  fuzzinput::writeMessage(malformed, "xtlk", wizard, u16(2) + "abc");
  fuzzinput::writeMessage(malformed, "xtlk", wizard, u16(259) + fill(300));
  fuzzinput::writeMessage(malformed, "xtlk", wizard, u16(6) + "abc");
  fuzzinput::writeMessage(malformed, "xtlk", wizard, u16(258) + fill(256));
  fuzzinput::writeMessage(malformed, "xwis", wizard, zeros(5));
  fuzzinput::writeMessage(malformed, "xwis", wizard, zeros(4) + u16(258) + fill(254));
  // Settings changed by commands, then refusals with log and page off.
  Writer &quiet = corpus.seed("command-then-quiet", {"page", "on"});
  // The order matters here, since each command changes the settings under which the later messages
  // are handled. The same 'sInf' payload is sent with the log off and again with it on, and the
  // restart then brings fresh parameters in place of what the commands had set.
  fuzzinput::writeRawCommand(quiet, 0, "`msgsieve log off", wizard);
  fuzzinput::writeRawCommand(quiet, 2, "`msgsieve page off", wizard);
  fuzzinput::writeMessage(quiet, "kill", nobody, "");
  fuzzinput::writeMessage(quiet, "abcd", plain, "abc");
  fuzzinput::writeRawCommand(quiet, 1, "'msgsieve debugextendedinfo on", wizard);
  fuzzinput::writeMessage(quiet, "sInf", plain, zeros(4));
  fuzzinput::writeRawCommand(quiet, 3, "`msgsieve log on", wizard);
  fuzzinput::writeMessage(quiet, "sInf", plain, zeros(4));
  fuzzinput::writeRestart(quiet, {"log", "off"});
  fuzzinput::writeMessage(quiet, "kill", nobody, "");
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIRECTORY\n", argv[0]);
    return 2;
  }
  Corpus corpus;
  // The order of these calls fixes the numbers in the file names, so a new group added at the end
  // leaves the existing names as they are. Nothing is written until all seeds have been built.
  startUpSeeds(corpus);
  simpleRuleSeeds(corpus);
  reportSeeds(corpus);
  compoundRuleSeeds(corpus);
  logonSeeds(corpus);
  commandSeeds(corpus);
  if (!corpus.save(argv[1])) {
    std::fprintf(stderr, "cannot write the seeds into %s\n", argv[1]);
    return 1;
  }
  std::printf("%zu seeds written to %s\n", corpus.size(), argv[1]);
  return 0;
}
