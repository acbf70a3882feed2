/*
 * Checks the SHA-256 helpers two ways. The one-shot sha256_hex is compared against fixed message
 * and digest pairs. The streaming Sha256 object, fed through update in two pieces and read with
 * finish and to_hex, must give the same hex as the one-shot call for the same bytes. A Sha256 used
 * again after finish must start from an empty state.
 */
#include "base/sha256.h"

#include <gtest/gtest.h>

#include <string>

namespace pm {
namespace {

TEST(Sha256, NistVectors) {
  struct Case {
    std::string message;
    const char* digest;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  // The message size goes into the failure text instead of the message itself, since one case is a
  // million bytes long.
  for (const Case& c : cases) EXPECT_EQ(sha256_hex(c.message), c.digest) << c.message.size() << " bytes";
}

// Messages around the block and padding boundaries (55, 56, 63, 64 bytes…),
// fed in two pieces at every split point, must hash as in one piece.
TEST(Sha256, IncrementalEqualsOneShot) {
  for (size_t length : {0, 1, 55, 56, 57, 63, 64, 65, 119, 128, 200}) {
    std::string message;
    // Letters advance by 7 modulo 26 so the bytes differ from one another; for example i = 0, 1, 2
    // give 'a', 'h', 'o'.
    for (size_t i = 0; i < length; ++i) message += char('a' + (i * 7) % 26);
    std::string whole = sha256_hex(message);
    // split runs up to and including length, so both an empty first piece and an empty second
    // piece are tried.
    for (size_t split = 0; split <= length; ++split) {
      Sha256 hash;
      hash.update(std::string_view(message).substr(0, split));
      hash.update(std::string_view(message).substr(split));
      ASSERT_EQ(to_hex(hash.finish()), whole) << "length " << length << " split " << split;
    }
  }
  // After finish the object starts over.
  Sha256 reused;
  reused.update("junk");
  (void)reused.finish();
  reused.update("abc");
  EXPECT_EQ(to_hex(reused.finish()), sha256_hex("abc"));
}

}  // namespace
}  // namespace pm
