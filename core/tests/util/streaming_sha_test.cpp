// The streaming hashes against the published vectors, fed whole and in
// pieces, and the stream's end: once finished (or failed) it gives nothing
// until it is restarted.

#include "core/util/streaming_sha256.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/util/hex.h"
#include "core/util/sha.h"

namespace bw {
namespace {

// 56 bytes: with the padding byte and the 8-byte length SHA-256 needs 65, one more than a block,
// so finishing spills into a second one. SHA-512 has 128-byte blocks and still needs only one.
constexpr std::string_view kTwoBlocks = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";

// piece must be above zero or the loop never advances. substr shortens the last piece, and an
// empty text makes no update call at all, so finish is also tried on an untouched stream. A failed
// finish becomes "", which matches no digest.
template <class Stream>
std::string digest_in_pieces(std::string_view text, std::size_t piece) {
  Stream stream;
  for (std::size_t at = 0; at < text.size(); at += piece) EXPECT_TRUE(stream.update(text.substr(at, piece)));
  return stream.finish_hex().value_or("");
}

TEST(StreamingSha, MatchesThePublishedVectorsHoweverTheInputIsCut) {
  const struct {
    std::string_view text;
    std::string sha256;
    std::string sha512;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
       "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce"
       "47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
       "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
      {kTwoBlocks, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1",
       "204a8fc6dda82f0a0ced7beb8e08a41657c16ef468b228a8279be331a703c335"
       "96fd15c13b1b07f9aa1d3bea57789ca031ad85c7a71dd70354ec631238ca3445"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    // Pieces of 1 and 7 bytes make the stream carry a partial block between updates; at 64 and
    // 1000 each of these texts arrives whole.
    for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{64}, std::size_t{1000}}) {
      EXPECT_EQ(digest_in_pieces<StreamingSha256>(c.text, piece), c.sha256);
      EXPECT_EQ(digest_in_pieces<StreamingSha512>(c.text, piece), c.sha512);
    }
    EXPECT_EQ(to_lower_hex(sha512(c.text)), c.sha512);
  }
}

TEST(StreamingSha, AFinishedStreamGivesNothingUntilRestarted) {
  StreamingSha512 stream;
  ASSERT_TRUE(stream.update(std::string_view("ab")));
  const auto first = stream.finish();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, sha512("ab"));
  EXPECT_FALSE(stream.update(std::string_view("c")));
  EXPECT_FALSE(stream.finish().has_value());
  // Restarting must drop the earlier "ab": the next digest has to be that of "abc", not of
  // "ababc".
  ASSERT_TRUE(stream.restart());
  ASSERT_TRUE(stream.update(std::string_view("abc")));
  EXPECT_EQ(stream.finish(), sha512("abc"));
}

}  // namespace
}  // namespace bw
