#include "gzip_inflate.h"

#include <algorithm>

namespace gzipread {

std::unique_ptr<Inflater> makeInflater() {
#ifdef MSGSIEVE_GZIP_THROUGH_ISAL
  return makeIsalInflater();
#else
  return makeZlibInflater();
#endif
}

std::string_view libraryName() {
#ifdef MSGSIEVE_GZIP_THROUGH_ISAL
  return "ISA-L";
#else
  return "zlib";
#endif
}

End inflateStream(Inflater &inflater, StreamIo &io, unsigned char *input, size_t have, unsigned char *output,
                  size_t blockSize) {
  End end;
  end.compressedBytes = have;
  uint64_t position = 0;  // compressed bytes the library has taken
  bool memberEnded = false;
  inflater.beginMember();
  for (;;) {
    size_t at = 0;
    while (at < have) {
      // Bytes after a member's trailer begin the next member, as gzip reads
      // them: garbage there is a damaged header.
      if (memberEnded) {
        inflater.beginMember();
        memberEnded = false;
        end.memberStart = position;
        end.memberOutput = 0;
      }
      const Step step = inflater.inflate(input + at, have - at, output, blockSize);
      at += step.consumed;
      position += step.consumed;
      if (step.produced > 0) {
        io.deliver(output, step.produced);
        if (io.nextOutput) output = io.nextOutput();
      }
      end.memberOutput += step.produced;
      if (output == nullptr || io.stopped()) {
        end.kind = End::Kind::stopped;
        return end;
      }
      if (step.damage != Damage::none) {
        end.kind = End::Kind::damaged;
        end.damage = step.damage;
        return end;
      }
      if (step.memberEnded) {
        memberEnded = true;
      } else if (step.consumed == 0 && step.produced == 0) {
        // Input and room at hand and nothing done: it would loop for ever.
        end.kind = End::Kind::damaged;
        end.damage = Damage::data;
        return end;
      }
    }
    const ssize_t got = io.read(input, blockSize);
    if (got < 0) {
      end.kind = End::Kind::readFailed;
      return end;
    }
    if (got == 0) break;
    have = static_cast<size_t>(got);
    end.compressedBytes += have;
  }
  // Every byte read has been taken: a member still open was cut short.
  end.kind = memberEnded ? End::Kind::whole : End::Kind::cut;
  return end;
}

End inflateExactly(Inflater &inflater, bool inflaterIsZlib, StreamIo &io, unsigned char *input, size_t have,
                   unsigned char *output, size_t blockSize) {
  const bool canRewind = static_cast<bool>(io.rewind);
  std::unique_ptr<Inflater> zlib;
  if (inflaterIsZlib || !canRewind) {
    zlib = makeZlibInflater();
    if (!zlib) return End{End::Kind::readFailed};
    if (!canRewind) return inflateStream(*zlib, io, input, have, output, blockSize);
  }
  const End first = inflateStream(inflater, io, input, have, output, blockSize);
  if (inflaterIsZlib || (first.kind != End::Kind::cut && first.kind != End::Kind::damaged)) return first;
  zlib = makeZlibInflater();
  if (!zlib || !io.rewind(first.memberStart)) return first;
  // The member again from its start, the bytes already delivered passed over.
  uint64_t skip = first.memberOutput;
  StreamIo again = io;
  again.deliver = [&io, &skip](const unsigned char *bytes, size_t size) {
    const size_t passed = static_cast<size_t>(std::min<uint64_t>(skip, size));
    skip -= passed;
    if (passed < size) io.deliver(bytes + passed, size - passed);
  };
  const ssize_t got = io.read(input, blockSize);
  if (got < 0) return End{End::Kind::readFailed};
  // The buffer the last piece went to may still be being read.
  unsigned char *const free = io.nextOutput ? io.nextOutput() : output;
  if (free == nullptr) return End{End::Kind::stopped};
  End end = inflateStream(*zlib, again, input, static_cast<size_t>(got), free, blockSize);
  end.compressedBytes += first.memberStart;
  end.memberStart += first.memberStart;
  return end;
}

std::string describe(const std::string &name, const End &end) {
  switch (end.kind) {
    case End::Kind::cut:
      return name + ": the gzip stream ends early, after " + std::to_string(end.compressedBytes) + " bytes";
    case End::Kind::damaged: {
      const char *what = "its compressed data does not decode";
      if (end.damage == Damage::header) what = "not a gzip header";
      if (end.damage == Damage::check) what = "its data does not match the check in its trailer";
      return name + ": damaged gzip member at compressed byte " + std::to_string(end.memberStart) + " (" + what + ")";
    }
    case End::Kind::whole:
    case End::Kind::stopped:
    case End::Kind::readFailed:
      break;
  }
  return {};
}

}  // namespace gzipread
