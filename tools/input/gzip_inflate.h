// gzip streams inflated through one of two libraries, chosen when the tool
// is built: ISA-L's igzip where the build has it (amd64), which inflates
// several times faster, and zlib elsewhere (the i386 build). Both sit behind
// one small interface, and the loop over the members, what counts as damage
// and every message are this file's own, so that the two give the same
// bytes and the same words for every stream, whole or damaged.
#ifndef MSGSIEVE_TOOLS_GZIP_INFLATE_H
#define MSGSIEVE_TOOLS_GZIP_INFLATE_H

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace gzipread {

inline constexpr unsigned char magic[2] = {0x1f, 0x8b};

// Where in a member the library found it damaged.
enum class Damage : uint8_t {
  none,
  header,  // not a gzip header (garbage after a member), or one the library does not take
  data,    // the deflate data does not decode
  check,   // the trailer's CRC-32 or length does not match what was inflated
};

// One call of the library.
struct Step {
  size_t consumed = 0;
  size_t produced = 0;
  bool memberEnded = false;  // the member's trailer has been read and checked
  Damage damage = Damage::none;
};

class Inflater {
 public:
  virtual ~Inflater() = default;
  // Ready for a member (the first, or the next after one has ended).
  virtual void beginMember() = 0;
  // Inflates what it can of the input into the output.
  virtual Step inflate(const unsigned char *input, size_t inputSize, unsigned char *output, size_t outputSize) = 0;
};

std::unique_ptr<Inflater> makeZlibInflater();
#ifdef MSGSIEVE_HAVE_ISAL
std::unique_ptr<Inflater> makeIsalInflater();
#endif
// The library this build reads gzip through.
std::unique_ptr<Inflater> makeInflater();
std::string_view libraryName();

// How a stream ended.
struct End {
  enum class Kind : uint8_t {
    whole,       // every member whole, and nothing after the last
    cut,         // the input ended inside a member
    damaged,     // a member is damaged: memberStart, damage
    stopped,     // the stop flag was seen
    readFailed,  // read returned -1 (errno tells why)
  };
  Kind kind = Kind::whole;
  uint64_t compressedBytes = 0;  // of the input read, by the end
  uint64_t memberStart = 0;      // where the last member read begins
  uint64_t memberOutput = 0;     // the bytes it has delivered
  Damage damage = Damage::none;
};

// What the input and output of a stream are: read fills a buffer as read(2)
// does (0 at the end, -1 on failure); deliver takes each piece of output;
// stopped is asked after each piece, since a small block may inflate to
// gigabytes.
// rewind, where the input can be read again, puts it back to a byte of the
// stream and says whether it could.
struct StreamIo {
  std::function<ssize_t(unsigned char *, size_t)> read;
  std::function<void(const unsigned char *, size_t)> deliver;
  std::function<bool()> stopped;
  std::function<bool(uint64_t)> rewind;
  // Where it is set, the output of each step goes to the buffer it gives
  // after a piece is delivered (null: stop), so that a piece may be read
  // while the next is inflated.
  std::function<unsigned char *()> nextOutput;
};

// Inflates a whole stream of members, one after another as gzip reads them.
// input holds its first `have` bytes already; both buffers are `blockSize`.
End inflateStream(Inflater &inflater, StreamIo &io, unsigned char *input, size_t have, unsigned char *output,
                  size_t blockSize);

// The same, exactly as zlib reads it, whatever inflater reads the whole
// members. How far into a cut or damaged member a library decodes is its
// own (ISA-L keeps the last few bits of a cut stream for a symbol that is
// not whole; zlib takes them), so a member that does not end whole is read
// again through zlib from its start, its bytes delivered once: the last
// line of a damaged log is then the same in every build. The input must
// rewind for that; where it cannot (a pipe), it is read through zlib alone.
End inflateExactly(Inflater &inflater, bool inflaterIsZlib, StreamIo &io, unsigned char *input, size_t have,
                   unsigned char *output, size_t blockSize);

// The operator's words for an end that is not whole (nor stopped, nor a
// failed read, which the caller names): "NAME: ...".
std::string describe(const std::string &name, const End &end);

}  // namespace gzipread

#endif  // MSGSIEVE_TOOLS_GZIP_INFLATE_H
