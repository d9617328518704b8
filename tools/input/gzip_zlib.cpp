// gzip through zlib: every build has it, and the i386 build reads with it.
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "gzip_inflate.h"

namespace gzipread {
namespace {

class ZlibInflater final : public Inflater {
 public:
  ZlibInflater() { ready_ = inflateInit2(&stream_, 16 + MAX_WBITS) == Z_OK; }
  ~ZlibInflater() override {
    if (ready_) inflateEnd(&stream_);
  }
  ZlibInflater(const ZlibInflater &) = delete;
  ZlibInflater &operator=(const ZlibInflater &) = delete;

  bool ready() const { return ready_; }

  void beginMember() override {
    inflateReset(&stream_);
    // Asked for again after each reset, which forgets it: whether the
    // header was read whole tells a damaged header from damaged data.
    header_ = gz_header{};
    inflateGetHeader(&stream_, &header_);
  }

  Step inflate(const unsigned char *input, size_t inputSize, unsigned char *output, size_t outputSize) override {
    const auto given = static_cast<uInt>(std::min<size_t>(inputSize, UINT_MAX));
    const auto room = static_cast<uInt>(std::min<size_t>(outputSize, UINT_MAX));
    stream_.next_in = const_cast<unsigned char *>(input);  // zlib's type; it does not write there
    stream_.avail_in = given;
    stream_.next_out = output;
    stream_.avail_out = room;
    const int result = ::inflate(&stream_, Z_NO_FLUSH);
    Step step;
    step.consumed = given - stream_.avail_in;
    step.produced = room - stream_.avail_out;
    if (result == Z_STREAM_END) {
      step.memberEnded = true;
    } else if (result != Z_OK && result != Z_BUF_ERROR) {
      step.damage = classify();
    }
    return step;
  }

 private:
  Damage classify() const {
    if (header_.done != 1) return Damage::header;
    const char *message = stream_.msg != nullptr ? stream_.msg : "";
    if (std::strcmp(message, "incorrect data check") == 0 || std::strcmp(message, "incorrect length check") == 0) {
      return Damage::check;
    }
    return Damage::data;
  }

  z_stream stream_{};
  gz_header header_{};
  bool ready_ = false;
};

}  // namespace

std::unique_ptr<Inflater> makeZlibInflater() {
  auto inflater = std::make_unique<ZlibInflater>();
  if (!inflater->ready()) return nullptr;
  return inflater;
}

}  // namespace gzipread
