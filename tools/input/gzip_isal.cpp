// gzip through ISA-L's igzip (amd64): the same members, damage and stop
// points as through zlib, several times faster.
#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <cstdint>

#include "gzip_inflate.h"

namespace gzipread {
namespace {

class IsalInflater final : public Inflater {
 public:
  // The state holds two windows of history: some 100 KiB, on the heap.
  IsalInflater() : state_(std::make_unique<inflate_state>()) { isal_inflate_init(state_.get()); }

  void beginMember() override {
    isal_inflate_reset(state_.get());
    state_->crc_flag = ISAL_GZIP;  // the header read and the trailer checked
  }

  Step inflate(const unsigned char *input, size_t inputSize, unsigned char *output, size_t outputSize) override {
    const auto given = static_cast<uint32_t>(std::min<size_t>(inputSize, UINT32_MAX));
    const auto room = static_cast<uint32_t>(std::min<size_t>(outputSize, UINT32_MAX));
    state_->next_in = const_cast<uint8_t *>(input);  // ISA-L's type; it does not write there
    state_->avail_in = given;
    state_->next_out = output;
    state_->avail_out = room;
    const int result = isal_inflate(state_.get());
    Step step;
    step.consumed = given - state_->avail_in;
    step.produced = room - state_->avail_out;
    if (result < 0) {
      step.damage = Damage::data;
      if (result == ISAL_INVALID_WRAPPER || result == ISAL_UNSUPPORTED_METHOD) step.damage = Damage::header;
      if (result == ISAL_INCORRECT_CHECKSUM) {
        // The header's own CRC, when it has one, is part of the header.
        step.damage = state_->block_state == ISAL_GZIP_HCRC ? Damage::header : Damage::check;
      }
    } else if (state_->block_state == ISAL_BLOCK_FINISH) {
      step.memberEnded = true;
    }
    return step;
  }

 private:
  std::unique_ptr<inflate_state> state_;
};

}  // namespace

std::unique_ptr<Inflater> makeIsalInflater() { return std::make_unique<IsalInflater>(); }

}  // namespace gzipread
