/*
 * Checks the PKCE helpers. pkce_challenge is tested against a fixed verifier and challenge pair.
 * generate_pkce_pair is tested over 50 draws for length, alphabet, agreement between its two
 * halves and uniqueness. PkceState is tested as a single slot, where put replaces the value and
 * take empties it.
 */
#include "auth/pkce.hpp"

#include <gtest/gtest.h>

#include <set>

namespace quillora {
namespace {

TEST(Pkce, ChallengeOfTheRfc7636Example) {
  EXPECT_EQ(pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(Pkce, FreshPairsAre43Base64UrlCharactersAndDiffer) {
  std::set<std::string> verifiers;
  for (int i = 0; i < 50; ++i) {
    const PkcePair pair = generate_pkce_pair();
    for (const std::string* text : {&pair.verifier, &pair.challenge}) {
      // 43 characters is exactly 32 bytes in unpadded base64url.
      ASSERT_EQ(text->size(), 43u) << *text;
      EXPECT_EQ(text->find_first_not_of(
                    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
                std::string::npos)
          << *text;
    }
    EXPECT_EQ(pair.challenge, pkce_challenge(pair.verifier));
    verifiers.insert(pair.verifier);
  }
  // Every one of the 50 verifiers differs from the others.
  EXPECT_EQ(verifiers.size(), 50u);
}

TEST(Pkce, TakingThePendingVerifierEmptiesTheState) {
  PkceState state;
  EXPECT_FALSE(state.take().has_value());
  state.put("first");
  state.put("second");
  // The second put replaced the first, and take leaves the slot empty again.
  EXPECT_EQ(state.take(), "second");
  EXPECT_FALSE(state.take().has_value());
}

}  // namespace
}  // namespace quillora
