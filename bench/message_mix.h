// A realistic stream of client messages, as a host would receive them: each a
// 12-byte header in host order (type code, payload length, reference 0), then
// the payload, records back to back. The stream is the same for the same seed
// on every machine: the generator draws from its own splitmix64, never from a
// library distribution.
//
// The mix is mostly moves, chat, pings and prop changes, a little of every
// other type, and about one message in a hundred malformed. Malformed means
// refused by its type's rule; the framing itself is always sound, so a reader
// can walk the stream from header to header.
//
// A stream of messages alone (appendMessage, a version 1 capture) expects
// the sender to exist, to have no operator bits, not to be logged on yet, to
// have rank 2 and to be in room 0, which holds at least propsInRoom props
// (see senderSpec).
//
// A stream of version 2 records (appendRecord) gives each message a sender of
// its own and a time, drawn so that only the malformed messages are refused:
// user ids 1 to 1000 named "user<id>"; operator bits 1 for a quarter of them;
// rank 1 to 3 (2 or 3 for 'sRom', which wants a wizard); logged on or not
// (never for 'regi', a logon, which a quarter of the time has no user yet);
// rooms 0 to 199, found seven times in eight with 0 to 40 props (always found,
// with propsInRoom to propsInRoom + 24 props, for 'mPrp' and 'dPrp', which
// name a prop of the room); times from defaultEpochMicros on, 0 to 2 ms
// apart; no live verdict.
#ifndef MSGSIEVE_BENCH_MESSAGE_MIX_H
#define MSGSIEVE_BENCH_MESSAGE_MIX_H

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "standin.h"

namespace mix {

using Bytes = std::vector<unsigned char>;

inline constexpr uint64_t defaultSeed = 0x6d73677369657665ULL;  // "msgsieve"
inline constexpr uint16_t propsInRoom = 16;
inline constexpr int16_t senderRoom = 0;
// 2026-01-01 00:00:00 UTC, where the records' times begin.
inline constexpr uint64_t defaultEpochMicros = 1767225600ULL * 1000000ULL;

// The sender the stream is written for.
standin::UserSpec senderSpec();

// One kind of message in the mix.
struct MixEntry {
  char type[5];
  uint32_t weight;  // in ten-thousandths of the stream
  bool malformed;   // refused by its rule
  const char *description;
};

std::span<const MixEntry> mix();

// Draws messages one at a time.
class Generator {
 public:
  explicit Generator(uint64_t seed = defaultSeed) : state_(seed) {}
  // Appends one whole message, header and payload, to out; gives the kind drawn.
  const MixEntry &appendMessage(Bytes &out);
  // Appends one version 2 record, its prefix and the message, to out; gives
  // the kind drawn.
  const MixEntry &appendRecord(Bytes &out);

  uint64_t next();
  // A value from 0 to bound - 1; bound is small, so the modulo bias is negligible.
  uint32_t below(uint32_t bound) { return static_cast<uint32_t>(next() % bound); }

 private:
  const MixEntry &drawMessage();
  void putMessage(const MixEntry &entry, Bytes &out) const;
  void putSender(const MixEntry &entry, unsigned char *prefix);

  uint64_t state_;
  uint64_t receivedMicros_ = defaultEpochMicros;
  Bytes payload_;
};

// messageCount messages back to back.
Bytes generate(size_t messageCount, uint64_t seed = defaultSeed);

// The start of every message of a stream; false when a header claims more
// bytes than the stream holds.
bool splitMessages(std::span<const unsigned char> stream, std::vector<const unsigned char *> &starts);

// A count from the command line of the generators: decimal or 0x hex, with
// an optional K, M or G suffix (binary multiples); false when it is not one
// or does not fit 64 bits.
bool parseCount(std::string_view text, uint64_t &value);

}  // namespace mix

#endif  // MSGSIEVE_BENCH_MESSAGE_MIX_H
