// The exact rig scope of a preparation: which lists are accepted, their
// order, and the digest the owner's confirmation carries.

#include "app/account/preparation/preparation_scope.h"

#include <gtest/gtest.h>

#include "core/util/sha.h"

namespace bw {
namespace {

using ScopeIds = std::vector<std::string>;

TEST(PreparationScope, NormalisesToNumericOrderWithoutDuplicates) {
  // Sorting as text would put "10" before "9".
  EXPECT_EQ(normalize_rig_id_list({"10", "9", "10"}), (ScopeIds{"9", "10"}));
  EXPECT_EQ(normalize_rig_id_list({"200", "31", "1000", "4"}), (ScopeIds{"4", "31", "200", "1000"}));
  // Twenty nines exceed the largest unsigned 64-bit value, 18446744073709551615, so ordering
  // cannot rely on converting ids to that type.
  EXPECT_EQ(normalize_rig_id_list({"99999999999999999999"}), (ScopeIds{"99999999999999999999"}));
}

TEST(PreparationScope, RefusesListsThatAreNotExactRigIds) {
  ScopeIds too_many;
  for (int i = 1; i <= 1001; ++i) too_many.push_back(std::to_string(i));
  // Dropping the last of 1001 ids leaves 1000, the longest list accepted here.
  ScopeIds limit(too_many.begin(), too_many.end() - 1);
  EXPECT_TRUE(normalize_rig_id_list(limit));
  for (const ScopeIds& bad : std::vector<ScopeIds>{
           {}, too_many, {"123456789012345678901"}, {"0"}, {"007"}, {"12a"}, {""}, {"-4"}, {"4", " 5"}}) {
    // The empty list needs its own label because back() on an empty vector is undefined.
    EXPECT_FALSE(normalize_rig_id_list(bad)) << (bad.empty() ? std::string("(empty)") : bad.back());
  }
}

TEST(PreparationScope, DigestHashesDomainZeroByteAndLengthPrefixedIds) {
  std::string expected = "Velmorant Brackenway automatic preparation scope v1";
  expected.push_back('\0');
  // The length is eight bytes, big-endian: seven zeros, then 2 for "42". The explicit 8 keeps the
  // leading zeros, which a plain C string would end at.
  expected += std::string("\0\0\0\0\0\0\0\x02", 8) + "42";
  EXPECT_EQ(digest_preparation_scope({"42"}), sha256_hex(expected));
  EXPECT_EQ(digest_preparation_scope({"42"}).size(), 64u);
  // The length prefix keeps "1","23" apart from "12","3".
  EXPECT_NE(digest_preparation_scope({"1", "23"}), digest_preparation_scope({"12", "3"}));
}

}  // namespace
}  // namespace bw
