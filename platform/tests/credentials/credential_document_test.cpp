/*
 * Follows a credential pair through its forms: typed text, JSON document, protected blob, file on
 * disk, and the separate location document that names the file and its protection. Pairs go in
 * with white space, escapes or encryption and must come back equal to the shared key and secret.
 * The refusal tables fix the error kind as well as the refusal, since size, shape and value faults
 * are reported differently. The file tests change the mode of a real file and expect any access
 * for group or others to be refused.
 */
#include "platform/credentials/credential_document.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "core/util/byte_text.h"
#include "testing/temp_dir.h"

namespace bw {
namespace {

using testing::TempDir;

// Exactly 16 characters, the shortest key the tests show as accepted; the refusal table cuts it to
// 15.
const std::string kKey = "KEYabcdefgh01234";
const std::string kSecret = "SECRETabcdefgh0123456789";

// Inserts both values without escaping them, so a caller can pass JSON escapes such as \t for the
// decoder to resolve, or text that is broken on purpose.
std::string doc(std::string_view key, std::string_view secret) {
  return R"({"schema":1,"api_key":")" + std::string(key) + R"(","api_secret":")" +
         std::string(secret) + "\"}";
}

TEST(CredentialDocument, DecodesAndNormalizes) {
  auto plain = decode_credential_document(bytes_of_text(doc(kKey, kSecret)));
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(plain->api_key.view(), kKey);
  EXPECT_EQ(plain->api_secret.view(), kSecret);

  // Two spaces before and an escaped tab after; other white space escaped.
  auto spaced = decode_credential_document(
      bytes_of_text(doc("  " + kKey + "\\t", "\\u00a0\\u3000\\u001c\\u001d\\u001e\\u001f" + kSecret)));
  // Succeeds only if trimming comes after the escapes are resolved and counts U+00A0, U+3000 and
  // U+001C to U+001F as white space. U+0001 is not among them and is refused in the next test.
  ASSERT_TRUE(spaced.ok());
  EXPECT_EQ(spaced->api_key.view(), kKey);
  EXPECT_EQ(spaced->api_secret.view(), kSecret);

  // White space around the object.
  EXPECT_TRUE(decode_credential_document(bytes_of_text(" \r\n\t" + doc(kKey, kSecret) + "\n")).ok());
  // Members in any order.
  EXPECT_TRUE(decode_credential_document(
                  bytes_of_text(R"({"api_secret":")" + kSecret + R"(","schema":1,"api_key":")" + kKey + "\"}"))
                  .ok());
}

TEST(CredentialDocument, RefusalsHaveTheirKinds) {
  struct Case {
    std::string text;
    PlatformError kind;
  };
  // Text over the size limit is InvalidInput. Malformed means the JSON or its members have the
  // wrong shape: a missing, repeated, extra or wrongly typed member, or a schema that is no
  // unsigned 32-bit integer (4294967296 is 2^32). InvalidCredential means the shape is right but a
  // value is not: schema 2, a key of 15 or 257 characters, or an inner space, non-ASCII letter or
  // control character.
  const Case cases[] = {
      {"", PlatformError::InvalidInput},
      {std::string(16385, ' '), PlatformError::InvalidInput},
      {doc(kKey, kSecret) + ",", PlatformError::Malformed},
      {R"({"schema":1.0,"api_key":")" + kKey + R"(","api_secret":")" + kSecret + "\"}",
       PlatformError::Malformed},
      {R"({"schema":-1,"api_key":")" + kKey + R"(","api_secret":")" + kSecret + "\"}",
       PlatformError::Malformed},
      {R"({"schema":4294967296,"api_key":")" + kKey + R"(","api_secret":")" + kSecret + "\"}",
       PlatformError::Malformed},
      {R"({"schema":"1","api_key":")" + kKey + R"(","api_secret":")" + kSecret + "\"}",
       PlatformError::Malformed},
      {R"({"schema":1,"api_key":null,"api_secret":")" + kSecret + "\"}", PlatformError::Malformed},
      {R"({"schema":1,"api_key":")" + kKey + R"(","api_key":")" + kKey + R"(","api_secret":")" +
           kSecret + "\"}",
       PlatformError::Malformed},
      {R"({"schema":1,"api_key":")" + kKey + R"(","api_secret":")" + kSecret + R"(","x":1})",
       PlatformError::Malformed},
      {R"({"schema":1,"api_key":")" + kKey + "\"}", PlatformError::Malformed},
      {"[1]", PlatformError::Malformed},
      {R"({"schema":2,"api_key":")" + kKey + R"(","api_secret":")" + kSecret + "\"}",
       PlatformError::InvalidCredential},
      {doc(kKey.substr(0, 15), kSecret), PlatformError::InvalidCredential},
      {doc(std::string(257, 'k'), kSecret), PlatformError::InvalidCredential},
      {doc("KEYabcd efgh01234", kSecret), PlatformError::InvalidCredential},
      {doc("KEYabcd\u00e9fgh01234", kSecret), PlatformError::InvalidCredential},
      {doc("\\u0001" + kKey, kSecret), PlatformError::InvalidCredential},
      {doc(kKey + "\\u0000", kSecret), PlatformError::InvalidCredential},
      {doc(kKey, "short"), PlatformError::InvalidCredential},
  };
  for (const auto& c : cases) {
    auto result = decode_credential_document(bytes_of_text(c.text));
    // Cut to 120 characters, because one case is more than 16 KB long.
    ASSERT_FALSE(result.ok()) << c.text.substr(0, 120);
    EXPECT_EQ(result.error(), c.kind) << c.text.substr(0, 120);
  }
  // The bare document has 81 bytes, so 16303 spaces bring it to exactly 16384, the largest size
  // accepted; the table above refuses 16385.
  auto max = std::string(16384 - doc(kKey, kSecret).size(), ' ') + doc(kKey, kSecret);
  EXPECT_TRUE(decode_credential_document(bytes_of_text(max)).ok());
}

TEST(CredentialDocument, PairNormalizesKeyThenSecret) {
  // The white space here is real characters, not JSON escapes, because no decoder runs before the
  // trimming.
  auto pair = normalize_credential_pair(" " + kKey + "\n", "\t" + kSecret);
  ASSERT_TRUE(pair.ok());
  EXPECT_EQ(pair->api_key.view(), kKey);
  EXPECT_EQ(pair->api_secret.view(), kSecret);
  EXPECT_EQ(normalize_credential_pair("bad", kSecret).error(), PlatformError::InvalidCredential);
  EXPECT_EQ(normalize_credential_pair(kKey, "bad").error(), PlatformError::InvalidCredential);
}

TEST(CredentialDocument, WrittenFormIsCompactAndEscaped) {
  // A raw string, so the quote and the backslash are literal characters of a 17-character key;
  // both need escaping in JSON.
  auto pair = normalize_credential_pair(R"(KEY"abcdefgh\0123)", kSecret);
  ASSERT_TRUE(pair.ok());
  auto text = encode_credential_document(*pair);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(text->view(),
            R"({"schema":1,"api_key":"KEY\"abcdefgh\\0123","api_secret":")" + kSecret + "\"}");
  // Decoding must undo the escaping exactly, or a saved key would differ from the one entered.
  auto back = decode_credential_document(bytes_of_text(text->view()));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->api_key.view(), R"(KEY"abcdefgh\0123)");
}

TEST(CredentialDocument, ProtectedCredentialsLoadBack) {
  TempDir tmp;
  UserProtection protection(tmp.sub("keys"), system_random());
  auto pair = normalize_credential_pair(kKey, kSecret);
  ASSERT_TRUE(pair.ok());
  auto blob = protect_credentials(protection, *pair);
  ASSERT_TRUE(blob.ok());

  auto loaded = load_credential_document(protection, *blob, /*plaintext=*/false);
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ(loaded->api_key.view(), kKey);
  EXPECT_EQ(loaded->api_secret.view(), kSecret);
  // Read as plaintext, the blob goes straight to the JSON decoder, which reports Malformed; the
  // flag decides the path, not the content.
  EXPECT_EQ(load_credential_document(protection, *blob, /*plaintext=*/true).error(),
            PlatformError::Malformed);

  auto clear = load_credential_document(protection, bytes_of_text(doc(kKey, kSecret)), true);
  ASSERT_TRUE(clear.ok());
  EXPECT_EQ(clear->api_secret.view(), kSecret);

  TempDir other;
  // A second key folder stands for another user: the blob is intact, but the keys that protected
  // it are not there.
  UserProtection foreign(other.sub("keys"), system_random());
  EXPECT_EQ(load_credential_document(foreign, *blob, false).error(), PlatformError::SystemService);
  auto damaged = *blob;
  // Flipping a single bit of the last byte must be enough to make the blob unreadable, with the
  // same error kind as a foreign key.
  damaged.back() ^= 0x80;
  EXPECT_EQ(load_credential_document(protection, damaged, false).error(),
            PlatformError::SystemService);
}

TEST(CredentialLocation, ParsesByProtectionAndExactName) {
  // Without a "protection" member the location counts as Dpapi; plaintext has to be stated.
  auto dpapi = parse_credential_location(bytes_of_text(R"({"schema":1,"path":"/home/o/profile/credentials.dpapi"})"));
  ASSERT_TRUE(dpapi.ok());
  EXPECT_EQ(dpapi->path, "/home/o/profile/credentials.dpapi");
  EXPECT_EQ(dpapi->protection, CredentialProtection::Dpapi);

  auto plain = parse_credential_location(
      bytes_of_text(" {\"protection\":\"plaintext\",\"path\":\"/home/o/credentials.json\",\"schema\":1}\n"));
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(plain->protection, CredentialProtection::Plaintext);

  // The file name must fit the protection and match in case, and the path must be absolute without
  // "..". Schema, member set and types are strict as well. Unlike the credential document, shape
  // and value faults here share one kind, Unsafe.
  const std::string refused[] = {
      "",
      R"({"schema":1,"path":"/p/credentials.dpapi","protection":"plaintext"})",
      R"({"schema":1,"path":"/p/credentials.json","protection":"dpapi"})",
      R"({"schema":1,"path":"/p/credentials.dpapi","protection":"DPAPI"})",
      R"({"schema":1,"path":"/p/credentials.dpapi","protection":null})",
      R"({"schema":1,"path":"/p/Credentials.dpapi"})",
      R"({"schema":1,"path":"/p/CREDENTIALS.DPAPI"})",
      R"({"schema":1,"path":"p/credentials.dpapi"})",
      R"({"schema":1,"path":"credentials.dpapi"})",
      R"({"schema":1,"path":"/p/../credentials.dpapi"})",
      R"({"schema":1,"path":"C:\\p\\credentials.dpapi"})",
      R"({"schema":1,"path":"/p/credentials.dpapi\u0000"})",
      R"({"schema":2,"path":"/p/credentials.dpapi"})",
      R"({"path":"/p/credentials.dpapi"})",
      R"({"schema":1})",
      R"({"schema":1,"path":"/p/credentials.dpapi","extra":1})",
      R"({"schema":1,"schema":1,"path":"/p/credentials.dpapi"})",
      R"({"schema":1,"path":["/p/credentials.dpapi"]})",
      R"({"schema":1,"path":"/p/credentials.dpapi"} x)",
  };
  for (const auto& text : refused) {
    auto result = parse_credential_location(bytes_of_text(text));
    ASSERT_FALSE(result.ok()) << text;
    EXPECT_EQ(result.error(), PlatformError::Unsafe) << text;
  }
  std::string big = R"({"schema":1,"path":"/p/credentials.dpapi"})";
  // The text has 42 bytes; padding it to 8193 exceeds the limit and gives InvalidInput rather than
  // Unsafe, while 8192 still passes.
  EXPECT_EQ(parse_credential_location(bytes_of_text(big + std::string(8193 - big.size(), ' '))).error(),
            PlatformError::InvalidInput);
  EXPECT_TRUE(parse_credential_location(bytes_of_text(big + std::string(8192 - big.size(), ' '))).ok());
}

TEST(CredentialLocation, WriterRoundTrips) {
  // The literal is split after \xB6 because the "f" of "file" is a hex digit and would be taken
  // into the escape.
  LocationDocument location{
      "/home/o/pr\xC3\xB6"
      "file \"x\"/credentials.dpapi",
      CredentialProtection::Dpapi};
  auto text = encode_credential_location(location);
  ASSERT_TRUE(text.ok());
  // UTF-8 bytes are written as they are and only the quotes are escaped. The protection is written
  // out even where the reader would assume it.
  EXPECT_EQ(*text,
            "{\"schema\":1,\"path\":\"/home/o/pr\xC3\xB6"
            "file \\\"x\\\"/credentials.dpapi\","
            "\"protection\":\"dpapi\"}");
  auto back = parse_credential_location(bytes_of_text(*text));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->path, location.path);

  // The byte 0xFF never occurs in UTF-8, so this path cannot be written as JSON text.
  EXPECT_EQ(encode_credential_location({"/p/\xFF/credentials.dpapi", CredentialProtection::Dpapi})
                .error(),
            PlatformError::Malformed);
  // The writer applies the reader's rule that name and protection agree, so it does not produce a
  // location that parsing would refuse.
  EXPECT_EQ(
      encode_credential_location({"/p/credentials.json", CredentialProtection::Dpapi}).error(),
      PlatformError::Unsafe);
}

TEST(PlaintextCredentialFile, OnlyAnOwnerOnlyRegularFileIsAccepted) {
  TempDir tmp;
  const std::string path = tmp.sub("credentials.json");
  { std::ofstream(path) << doc(kKey, kSecret); }
  struct Case {
    unsigned mode;
    bool accepted;
  };
  // The owner's bits may vary, but one bit for group or others is enough to refuse: 0610 fails on
  // group execute alone.
  for (const Case c :
       {Case{0600, true}, Case{0400, true}, Case{0700, true}, Case{0640, false}, Case{0604, false},
        Case{0660, false}, Case{0602, false}, Case{0610, false}}) {
    ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    auto status = check_plaintext_credential_file(fd);
    ::close(fd);
    EXPECT_EQ(status.ok(), c.accepted) << std::oct << c.mode;
    if (!c.accepted) {
      EXPECT_EQ(status.error(), PlatformError::Unsafe);
    }
  }
  int dir_fd = ::open(tmp.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Mode 0700 passes the permission rule, so the refusal can only come from the descriptor being a
  // folder.
  ASSERT_TRUE(::fchmod(dir_fd, 0700) == 0);
  EXPECT_EQ(check_plaintext_credential_file(dir_fd).error(), PlatformError::Unsafe);
  ::close(dir_fd);
  // A descriptor that cannot be examined is an Io error, distinct from a file found Unsafe.
  EXPECT_EQ(check_plaintext_credential_file(-1).error(), PlatformError::Io);

  // Loading the bound file applies the same rule.
  ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
  UserProtection protection(tmp.sub("keys"), system_random());
  {
    auto file = open_file_shared_read(path);
    ASSERT_TRUE(file.ok());
    auto loaded = load_credential_file(protection, *file, CredentialProtection::Plaintext);
    ASSERT_TRUE(loaded.ok());
    EXPECT_EQ(loaded->api_key.view(), kKey);
  }
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  {
    // Opened again after the mode change. At 0644 the plaintext load stops at the access rule,
    // while the Dpapi load of the same file reports the failed decryption instead.
    auto file = open_file_shared_read(path);
    ASSERT_TRUE(file.ok());
    EXPECT_EQ(load_credential_file(protection, *file, CredentialProtection::Plaintext).error(),
              PlatformError::Unsafe);
    // The same file named as protected is no blob of this user.
    EXPECT_EQ(load_credential_file(protection, *file, CredentialProtection::Dpapi).error(),
              PlatformError::SystemService);
  }

  // Another owner is refused even with owner-only bits.
  EXPECT_TRUE(plaintext_credential_access_ok(true, 1000, 0100600, 1000));
  // The rule takes plain values, so a foreign owner (1001 against 1000) can be tried without
  // changing a file's owner. 0100600 is the regular-file type bit plus mode 0600.
  EXPECT_FALSE(plaintext_credential_access_ok(true, 1001, 0100600, 1000));
  EXPECT_FALSE(plaintext_credential_access_ok(false, 1000, 0100600, 1000));
}

}  // namespace
}  // namespace bw
