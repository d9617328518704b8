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
// The stream expects the sender to exist, to have no operator bits, not to be
// logged on yet, to have rank 2 and to be in room 0, which holds at least
// propsInRoom props (see senderSpec).
#ifndef MSGSIEVE_BENCH_MESSAGE_MIX_H
#define MSGSIEVE_BENCH_MESSAGE_MIX_H

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "standin.h"

namespace mix {

using Bytes = std::vector<unsigned char>;

inline constexpr uint64_t defaultSeed = 0x6d73677369657665ULL;  // "msgsieve"
inline constexpr uint16_t propsInRoom = 16;
inline constexpr int16_t senderRoom = 0;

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
  // Appends one whole message, header and payload, to out.
  void appendMessage(Bytes &out);

  uint64_t next();
  // A value from 0 to bound - 1; bound is small, so the modulo bias is negligible.
  uint32_t below(uint32_t bound) { return static_cast<uint32_t>(next() % bound); }

 private:
  uint64_t state_;
  Bytes payload_;
};

// messageCount messages back to back.
Bytes generate(size_t messageCount, uint64_t seed = defaultSeed);

// The start of every message of a stream; false when a header claims more
// bytes than the stream holds.
bool splitMessages(std::span<const unsigned char> stream, std::vector<const unsigned char *> &starts);

}  // namespace mix

#endif  // MSGSIEVE_BENCH_MESSAGE_MIX_H
