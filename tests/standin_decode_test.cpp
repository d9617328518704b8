// The stand-in host's chat decoding, which the encoded chat rules rely on: it
// must undo the stand-in's encoding, whose key rolls on with each byte, at
// every length from none to past the key's period of 256, end the text with
// its terminator and write nothing past it.
#include <string>

#include "plugin_harness.h"

namespace {

TEST(StandinDecodeTest, UndoesTheEncodingAtEveryLength) {
  for (size_t length = 0; length <= 300; ++length) {
    std::string plain(length, '\0');
    for (size_t index = 0; index < length; ++index) {
      plain[index] = static_cast<char>('a' + (index * 7) % 26);
    }
    const std::vector<unsigned char> encoded = standin::encodeChatText(plain);
    std::string decoded(length + 2, '#');
    DecryptCString(encoded.data(), decoded.data(), static_cast<int32_t>(length), 0);
    EXPECT_EQ(decoded.substr(0, length), plain) << "length " << length;
    EXPECT_EQ(decoded[length], '\0') << "length " << length;
    EXPECT_EQ(decoded[length + 1], '#') << "nothing written past the terminator, length " << length;
  }
}

}  // namespace
