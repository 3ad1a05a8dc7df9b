/*
 * Exercises the client settings from the JSON text up to the file on disk. parse_client_settings
 * turns a document into a record laid over the built-in values, or into an error with a kind and
 * the member at fault. load_client_settings does this for the settings file of a given folder,
 * after checking the owner, mode and size of the file, the certificate bundle it names and the
 * folders leading to both. The file tests share a fixture with a temporary folder: they put a
 * file, folder or link into a chosen state, load, then compare the error's kind, member and text.
 */
#include "client/settings/client_settings.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <functional>
#include <fstream>
#include <optional>
#include <string>
#include <vector>
#include <unistd.h>

#include "client/settings/settings_file.h"
#include "testing/temp_dir.h"

namespace bw {
namespace {

// The addresses are written out here instead of taken from the constants, so a change to a
// built-in value has to be made in two places.
TEST(ClientSettings, DefaultsAreTheBuiltInAddresses) {
  const ClientSettings settings = default_client_settings();
  EXPECT_EQ(settings.service_origin, "https://service.velmorant.invalid");
  EXPECT_EQ(settings.mrr_api_base, "https://www.miningrigrentals.com/api/v2");
  EXPECT_EQ(settings.mrr_web_origin, "https://www.miningrigrentals.com");
  EXPECT_EQ(settings.public_socket_host, "www.miningrigrentals.com");
  EXPECT_EQ(settings.public_socket_port, 443);
  EXPECT_EQ(settings.exchange_rate_origin, "https://api.coinbase.com");
  EXPECT_EQ(settings.download_page, "https://www.velmorant.invalid/brackenway");
  EXPECT_FALSE(settings.ca_bundle.has_value());

  // The built-in values pass their own checks unchanged.
  EXPECT_EQ(normalize_https_origin(settings.service_origin), settings.service_origin);
  EXPECT_EQ(normalize_mrr_api_base(settings.mrr_api_base), settings.mrr_api_base);
  EXPECT_EQ(normalize_download_page(settings.download_page), settings.download_page);

  // An empty object is a valid document, since a member left out is no error. Text that is not an
  // object is refused, see "[]" in OtherAddressRules.
  auto empty = parse_client_settings("{}");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->service_origin, settings.service_origin);
}

// Parsing starts from the defaults and overwrites the members it finds, so a short document still
// gives a complete record.
TEST(ClientSettings, OverridesReplaceOnlyTheGivenMembers) {
  auto settings = parse_client_settings(R"({
    "service_origin": "https://service.test:8443",
    "ca_bundle": "/tmp/test-ca.pem",
    "public_socket_port": 9443
  })");
  ASSERT_TRUE(settings.ok());
  EXPECT_EQ(settings->service_origin, "https://service.test:8443");
  EXPECT_EQ(settings->ca_bundle, "/tmp/test-ca.pem");
  EXPECT_EQ(settings->public_socket_port, 9443);
  // Not named in the document above, so it must still hold the built-in value.
  EXPECT_EQ(settings->mrr_api_base, "https://www.miningrigrentals.com/api/v2");

  auto all = parse_client_settings(R"({"mrr_api_base": "https://mrr.test/api/v2/",
    "mrr_web_origin": "https://mrr.test", "public_socket_host": "Socket.MRR.test",
    "exchange_rate_origin": "https://rates.test/", "download_page": "https://www.maker.test/brackenway"})");
  ASSERT_TRUE(all.ok());
  EXPECT_EQ(all->mrr_api_base, "https://mrr.test/api/v2");
  EXPECT_EQ(all->public_socket_host, "socket.mrr.test");
  EXPECT_EQ(all->exchange_rate_origin, "https://rates.test");
  EXPECT_EQ(all->download_page, "https://www.maker.test/brackenway");
}

// Scheme and host go to lower case, one trailing slash is dropped, port 443 is left out as the
// https default, and a port loses its leading zeros, so 08443 becomes 8443. The record must hold
// this form: make_http_service_endpoint normalises the origin again and refuses a record whose
// origin differs from the result.
TEST(ClientSettings, ServiceOriginIsNormalised) {
  const struct {
    const char* given;
    const char* normal;
  } cases[] = {
      {"https://service.test/", "https://service.test"},
      {"HTTPS://Service.Test", "https://service.test"},
      {"https://service.test:443/", "https://service.test"},
      {"https://127.0.0.1:08443", "https://127.0.0.1:8443"},
  };
  for (const auto& c : cases) {
    // The address goes between JSON quotes as it stands, so a new case with a quote or a backslash
    // must be escaped for JSON, or the document itself becomes malformed.
    auto settings =
        parse_client_settings(std::string(R"({"service_origin":")") + c.given + "\"}");
    ASSERT_TRUE(settings.ok()) << c.given;
    EXPECT_EQ(settings->service_origin, c.normal) << c.given;
  }
}

TEST(ClientSettings, MistypedServiceAddressIsASettingsError) {
  const char* refused[] = {
      "http://service.test",          // not TLS
      "https:/service.test",          // scheme mistyped
      "service.test",                 // no scheme
      "https://",                     // no host
      "https://service..test",        // empty label
      "https://-service.test",        // label starting with a hyphen
      "https://service.test.",        // trailing dot
      "https://service test",         // space
      "https://user@service.test",    // user information
      "https://service.test:0",       // port out of range
      "https://service.test:65536",   // port out of range
      "https://service.test:",        // empty port
      "https://service.test:+443",    // signed port
      "https://service.test/v2",      // a path: the paths are fixed
      "https://service.test//",       // more than one trailing slash
      "https://service.test?x=1",     // query
      "https://service.test#top",     // fragment
      "https://[::1]:8443",           // not a host name
  };
  for (const char* address : refused) {
    auto settings =
        parse_client_settings(std::string(R"({"service_origin":")") + address + "\"}");
    // The next lines read the error, so a document that parses has to end the test here.
    ASSERT_FALSE(settings.ok()) << address;
    EXPECT_EQ(settings.error().kind, SettingsErrorKind::InvalidAddress) << address;
    EXPECT_EQ(settings.error().member, "service_origin");
  }
  // The readable text is built from the prefix "settings: ", the member and a phrase for the kind.
  auto error = parse_client_settings(R"({"service_origin":"http://service.test"})");
  ASSERT_FALSE(error.ok());
  EXPECT_EQ(settings_error_text(error.error()), "settings: service_origin: invalid address");
}

// The kind tells how far a value got. A number where a string belongs is WrongType, a value of the
// right type but out of range, such as port 65536, is InvalidValue, and a string that fails the
// address rules is InvalidAddress.
TEST(ClientSettings, OtherAddressRules) {
  const struct {
    // These are raw strings, so the \r\n in one host reaches the parser as JSON escapes and
    // becomes a real line break in the decoded value. The host check must refuse it there.
    const char* document;
    SettingsErrorKind kind;
    // Empty for Malformed, where the document as a whole is refused: a repeated member, an array
    // at the top, a second value after the first, or a number written as 443.0, which is not
    // treated as 443 or as a wrong type.
    const char* member;
  } cases[] = {
      {R"({"mrr_api_base":"https://mrr.test"})", SettingsErrorKind::InvalidAddress, "mrr_api_base"},
      {R"({"mrr_api_base":"https://mrr.test/api/v3"})", SettingsErrorKind::InvalidAddress,
       "mrr_api_base"},
      {R"({"mrr_api_base":"https://mrr.test/x/../api/v2"})", SettingsErrorKind::InvalidAddress,
       "mrr_api_base"},
      {R"({"mrr_web_origin":"https://mrr.test/rigs"})", SettingsErrorKind::InvalidAddress,
       "mrr_web_origin"},
      {R"({"download_page":"https://maker.test/"})", SettingsErrorKind::InvalidAddress,
       "download_page"},
      {R"({"download_page":"https://maker.test/brackenway?v=1"})",
       SettingsErrorKind::InvalidAddress, "download_page"},
      {R"({"public_socket_host":"-socket.test"})", SettingsErrorKind::InvalidAddress,
       "public_socket_host"},
      {R"({"public_socket_host":"socket.test\r\nX: 1"})", SettingsErrorKind::InvalidAddress,
       "public_socket_host"},
      {R"({"public_socket_host":"socket.test:443"})", SettingsErrorKind::InvalidAddress,
       "public_socket_host"},
      {R"({"public_socket_port":0})", SettingsErrorKind::InvalidValue, "public_socket_port"},
      {R"({"public_socket_port":65536})", SettingsErrorKind::InvalidValue, "public_socket_port"},
      {R"({"public_socket_port":-1})", SettingsErrorKind::InvalidValue, "public_socket_port"},
      {R"({"public_socket_port":"443"})", SettingsErrorKind::WrongType, "public_socket_port"},
      {R"({"ca_bundle":""})", SettingsErrorKind::InvalidValue, "ca_bundle"},
      {R"({"ca_bundle":null})", SettingsErrorKind::WrongType, "ca_bundle"},
      {R"({"service_origin":1})", SettingsErrorKind::WrongType, "service_origin"},
      {R"({"service_url":"https://service.test"})", SettingsErrorKind::UnknownMember,
       "service_url"},
      {R"({"service_origin":"https://a.test","service_origin":"https://b.test"})",
       SettingsErrorKind::Malformed, ""},
      {R"([])", SettingsErrorKind::Malformed, ""},
      {R"({"public_socket_port":443.0})", SettingsErrorKind::Malformed, ""},
      {R"({} {})", SettingsErrorKind::Malformed, ""},
  };
  for (const auto& c : cases) {
    auto settings = parse_client_settings(c.document);
    ASSERT_FALSE(settings.ok()) << c.document;
    EXPECT_EQ(settings.error().kind, c.kind) << c.document;
    EXPECT_EQ(settings.error().member, c.member) << c.document;
  }
}

// A body this short cannot hold a certificate, yet the loader accepts it. A successful load
// therefore shows that the file passed the checks and its bytes were kept, not that TLS could use
// the bundle.
constexpr const char* kPem = "-----BEGIN CERTIFICATE-----\nAA==\n-----END CERTIFICATE-----\n";

// googletest builds a new fixture for each test, so files, modes and links left by one test do not
// reach the next.
class SettingsFileTest : public ::testing::Test {
 protected:
  std::string file() const { return temp_.sub(kSettingsFileName); }
  // The path that "ca_bundle":"ca.pem" leads to, as a relative name is taken from the settings
  // file's folder.
  std::string bundle() const { return temp_.sub("ca.pem"); }
  // Tests call this repeatedly and count on the new text replacing the old. The file must also
  // come out without write permission for group or others, or the sound cases would be refused as
  // well.
  void write(const std::string& bytes) const { testing::write_text_file(file(), bytes); }
  testing::TempDir temp_{"bw-settings"};
  // Bound to temp_, so it must stay declared after it: members are initialised in the order of
  // declaration.
  const std::string& dir_ = temp_.path();
};

// Absence is not an error, unlike a settings file that exists but cannot be read, which
// BadFilesAreSettingsErrors expects to be Unreadable.
TEST_F(SettingsFileTest, MissingFileMeansDefaults) {
  auto settings = load_client_settings(dir_);
  ASSERT_TRUE(settings.ok());
  EXPECT_EQ(settings->service_origin, kDefaultServiceOrigin);
}

TEST_F(SettingsFileTest, FileOverridesAndRelativeBundleIsBesideIt) {
  write(R"({"service_origin":"https://service.test:9443/","ca_bundle":"certs/ca.pem"})");
  // The bundle's folders are checked as well, so this one is made without write permission for
  // others.
  ASSERT_EQ(::mkdir(temp_.sub("certs").c_str(), 0700), 0);
  testing::write_text_file(dir_ + "/certs/ca.pem", kPem);
  auto settings = load_client_settings(dir_);
  ASSERT_TRUE(settings.ok());
  EXPECT_EQ(settings->service_origin, "https://service.test:9443");
  // The record holds the joined path, so its meaning does not depend on the current directory of
  // the process.
  EXPECT_EQ(settings->ca_bundle, dir_ + "/certs/ca.pem");
  // The bytes read during the checks are kept beside the path. service_agent_config hands both on,
  // so the agent is given what was checked even if the file changes later.
  EXPECT_EQ(settings->ca_bundle_pem, kPem);
}

TEST_F(SettingsFileTest, NamedBundleThatCannotBeReadIsRefusedAtStart) {
  write(R"({"ca_bundle":"missing.pem"})");
  auto missing = load_client_settings(dir_);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind, SettingsErrorKind::Unreadable);
  EXPECT_EQ(missing.error().member, "ca_bundle");
  EXPECT_EQ(settings_error_text(missing.error()), "settings: ca_bundle: the file cannot be read");

  // An empty bundle is an error and does not fall back to having no bundle, which would quietly
  // change the roots the client accepts.
  write(R"({"ca_bundle":"ca.pem"})");
  testing::write_text_file(bundle(), "");
  auto empty = load_client_settings(dir_);
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().kind, SettingsErrorKind::Unreadable);

  // One byte over the limit. The filler is no PEM text either, but the size is what gets reported.
  testing::write_text_file(bundle(), std::string(kMaxCaBundleBytes + 1, 'x'));
  auto large = load_client_settings(dir_);
  ASSERT_FALSE(large.ok());
  EXPECT_EQ(large.error().kind, SettingsErrorKind::TooLarge);
  EXPECT_EQ(settings_error_text(large.error()), "settings: ca_bundle: the file is too large");
}

// The settings file and its bundle decide where traffic goes and whom it
// trusts: each is refused when someone else could have changed it.
TEST_F(SettingsFileTest, FilesOthersCouldChangeAreRefused) {
  struct Case {
    const char* name;
    // Takes the path, so the same change can be made to the settings file in one round and to the
    // bundle in the next.
    std::function<void(const std::string&)> spoil;  // applied to the file's path
    SettingsErrorKind kind;
    const char* what;
  };
  // In the same temporary folder, so the rename below stays within one file system. It is declared
  // before the cases because the link case captures it by reference.
  const std::string elsewhere = temp_.sub("elsewhere");
  // Either write bit is enough: 0620 sets only the group's (0020), 0602 only that of others
  // (0002), and 0666 sets both.
  const std::vector<Case> cases = {
      {"group-writable", [](const std::string& p) { ::chmod(p.c_str(), 0620); },
       SettingsErrorKind::WritableByOthers, "is writable by group or others"},
      {"writable by others", [](const std::string& p) { ::chmod(p.c_str(), 0602); },
       SettingsErrorKind::WritableByOthers, "is writable by group or others"},
      {"writable by all", [](const std::string& p) { ::chmod(p.c_str(), 0666); },
       SettingsErrorKind::WritableByOthers, "is writable by group or others"},
      {"a symbolic link",
       [&elsewhere](const std::string& p) {
         ::rename(p.c_str(), elsewhere.c_str());
         // The link leads to the very file that was just accepted, with its owner, mode and bytes
         // unchanged by the rename, so the refusal can come only from the link.
         ASSERT_EQ(::symlink(elsewhere.c_str(), p.c_str()), 0);
       },
       SettingsErrorKind::SymbolicLink, "is a symbolic link"},
  };
  for (const bool is_bundle : {false, true}) {
    for (const Case& c : cases) {
      const std::string label = std::string(is_bundle ? "bundle " : "settings ") + c.name;
      ::unlink(file().c_str());
      ::unlink(bundle().c_str());
      ::unlink(elsewhere.c_str());
      // Both files are made anew for each case, after the old ones are unlinked. Writing over them
      // could keep a spoiled mode or write through a leftover link.
      write(R"({"ca_bundle":"ca.pem"})");
      testing::write_text_file(bundle(), kPem);
      // The untouched pair must load first, or the refusal below would not prove that the change
      // caused it.
      ASSERT_TRUE(load_client_settings(dir_).ok()) << label;
      c.spoil(is_bundle ? bundle() : file());
      auto refused = load_client_settings(dir_);
      ASSERT_FALSE(refused.ok()) << label;
      EXPECT_EQ(refused.error().kind, c.kind) << label;
      // The member tells the two files apart: "ca_bundle" for the bundle, empty for the settings
      // file itself. The wording of the text follows from it.
      EXPECT_EQ(refused.error().member, is_bundle ? "ca_bundle" : "") << label;
      EXPECT_EQ(settings_error_text(refused.error()),
                std::string(is_bundle ? "settings: ca_bundle: the file " : "settings: the settings file ") +
                    c.what)
          << label;
    }
  }
  // Read-only for group and others is fine, and so is a bundle owned by root.
  ::unlink(file().c_str());
  ::unlink(bundle().c_str());
  write(R"({"ca_bundle":"ca.pem"})");
  testing::write_text_file(bundle(), kPem);
  // Neither 0444 nor 0644 has a bit in common with 0022, the write bits of group and others.
  ASSERT_EQ(::chmod(file().c_str(), 0444), 0);
  ASSERT_EQ(::chmod(bundle().c_str(), 0644), 0);
  EXPECT_TRUE(load_client_settings(dir_).ok());
}

TEST_F(SettingsFileTest, FilesOfAnotherOwnerAreRefused) {
  // Giving a file away takes root; as another user only our own files exist.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
  // Must differ from the user running the test, here root, because the user's own files and root's
  // are accepted.
  constexpr uid_t kNobody = 65534;
  for (const bool is_bundle : {false, true}) {
    ::unlink(file().c_str());
    ::unlink(bundle().c_str());
    write(R"({"ca_bundle":"ca.pem"})");
    testing::write_text_file(bundle(), kPem);
    // One file is given away per round. In the bundle round the settings file still passes, so
    // loading gets as far as the bundle.
    const std::string path = is_bundle ? bundle() : file();
    ASSERT_EQ(::chown(path.c_str(), kNobody, kNobody), 0);
    auto refused = load_client_settings(dir_);
    ASSERT_FALSE(refused.ok()) << is_bundle;
    EXPECT_EQ(refused.error().kind, SettingsErrorKind::ForeignOwner) << is_bundle;
    EXPECT_EQ(settings_error_text(refused.error()),
              is_bundle ? "settings: ca_bundle: the file is owned by another user"
                        : "settings: the settings file is owned by another user");
  }
}

// An error from parsing comes through the loader with its kind unchanged.
TEST_F(SettingsFileTest, BadFilesAreSettingsErrors) {
  write(R"({"service_origin":"htps://service.test"})");
  auto mistyped = load_client_settings(dir_);
  ASSERT_FALSE(mistyped.ok());
  EXPECT_EQ(mistyped.error().kind, SettingsErrorKind::InvalidAddress);

  // At the limit the file is read (and parsed); one byte over is refused unread.
  std::string padded = "{}";
  // Spaces after the value are JSON white space, so the padded text still parses as an empty
  // object and its size alone is under test.
  padded.resize(kMaxSettingsFileBytes, ' ');
  write(padded);
  EXPECT_TRUE(load_client_settings(dir_).ok());
  write(padded + " ");
  auto large = load_client_settings(dir_);
  ASSERT_FALSE(large.ok());
  EXPECT_EQ(large.error().kind, SettingsErrorKind::TooLarge);

  ::unlink(file().c_str());
  // Something does exist under the name, so this must not count as a missing file and give the
  // defaults. Mode 0700 keeps the write bits from being the reason for the refusal.
  ASSERT_EQ(::mkdir(file().c_str(), 0700), 0);
  auto directory = load_client_settings(dir_);
  ::rmdir(file().c_str());
  ASSERT_FALSE(directory.ok());
  EXPECT_EQ(directory.error().kind, SettingsErrorKind::Unreadable);
}

// Every folder on the way is checked as the file is, symbolic links to
// folders followed: whoever may write a folder could swap the file in it.
TEST_F(SettingsFileTest, FoldersOnThePathThatOthersCouldChangeAreRefused) {
  // Makes a folder with exactly the given mode and a valid settings file in it, so a refusal comes
  // from the folders and not from the file.
  const auto folder = [&](const std::string& name, mode_t mode) {
    const std::string path = temp_.sub(name);
    // EXPECT and not ASSERT, because a fatal assertion needs a function returning void and this
    // one returns the path.
    EXPECT_EQ(::mkdir(path.c_str(), 0700), 0) << path;
    // A separate chmod, because mkdir applies the umask: with 022, a wanted 0770 would come out as
    // 0750 and the case would lose its point.
    EXPECT_EQ(::chmod(path.c_str(), mode), 0) << path;
    testing::write_text_file(path + "/" + std::string(kSettingsFileName), "{}");
    return path;
  };
  const std::string good = folder("good", 0700);
  const std::string shared = folder("shared", 0770);
  const std::string open_to_all = folder("open", 0707);
  const std::string sticky = folder("sticky", 01777);
  // Private itself; the fault lies in its parent, so this case shows that the walk looks further
  // up than the last folder.
  const std::string deep = folder("shared/inner", 0700);
  ASSERT_EQ(::symlink(good.c_str(), temp_.sub("to-good").c_str()), 0);
  ASSERT_EQ(::symlink(shared.c_str(), temp_.sub("to-shared").c_str()), 0);
  // A relative target counts from the folder holding the link, so this leads to the private
  // folder. It is refused all the same, as the group could replace the link itself.
  ASSERT_EQ(::symlink("../good", (shared + "/up").c_str()), 0);
  ASSERT_EQ(::symlink("good", temp_.sub("relative").c_str()), 0);
  // A sticky folder passes only as root's own, as /tmp does.
  const bool root = ::geteuid() == 0;
  // The folder belongs to whoever runs the test, so the expected result depends on the user: being
  // the user's own is not enough for a sticky folder open to all.
  const std::optional<SettingsErrorKind> sticky_result =
      root ? std::nullopt : std::optional(SettingsErrorKind::FolderWritableByOthers);
  struct Case {
    std::string directory;
    // Empty when the load must succeed.
    std::optional<SettingsErrorKind> refused;
    const char* why;
  };
  const Case cases[] = {
      {good, std::nullopt, "a private folder"},
      {shared, SettingsErrorKind::FolderWritableByOthers, "a group-writable folder"},
      {open_to_all, SettingsErrorKind::FolderWritableByOthers, "a folder others may write"},
      {sticky, sticky_result, "a sticky folder"},
      {deep, SettingsErrorKind::FolderWritableByOthers, "a group-writable folder further up"},
      {temp_.sub("to-good"), std::nullopt, "a link to a private folder is followed"},
      {temp_.sub("relative"), std::nullopt, "a relative link too"},
      {temp_.sub("to-shared"), SettingsErrorKind::FolderWritableByOthers, "a link to a group-writable folder"},
      {shared + "/up", SettingsErrorKind::FolderWritableByOthers, "a link held in a group-writable folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    auto loaded = load_client_settings(c.directory);
    if (!c.refused) {
      // googletest evaluates the streamed message only when the check fails, so error() is not
      // called on a successful load.
      EXPECT_TRUE(loaded.ok()) << settings_error_text(loaded.error());
      continue;
    }
    ASSERT_FALSE(loaded.ok());
    EXPECT_EQ(loaded.error().kind, *c.refused);
    EXPECT_EQ(loaded.error().member, "");
  }
  EXPECT_EQ(settings_error_text(load_client_settings(shared).error()),
            "settings: a folder on the path of the settings file is writable by group or others");

  // The bundle's folders too, named from a sound settings file.
  testing::write_text_file(shared + "/ca.pem", kPem);
  // The settings file and its folder are sound and the absolute bundle path leads into the
  // group-writable folder, so the error must come from the bundle's own walk.
  testing::write_text_file(good + "/" + std::string(kSettingsFileName), R"({"ca_bundle":")" + shared + R"(/ca.pem"})");
  auto bundle = load_client_settings(good);
  ASSERT_FALSE(bundle.ok());
  EXPECT_EQ(bundle.error().kind, SettingsErrorKind::FolderWritableByOthers);
  EXPECT_EQ(settings_error_text(bundle.error()),
            "settings: ca_bundle: a folder on the path of the file is writable by group or others");

  // No file at all reads nothing to distrust: the built-in settings.
  ::unlink((shared + "/" + std::string(kSettingsFileName)).c_str());
  // This folder was refused above while it held a settings file; its mode has not changed since.
  auto missing = load_client_settings(shared);
  ASSERT_TRUE(missing.ok());
  EXPECT_EQ(missing->service_origin, kDefaultServiceOrigin);

  if (root) {
    // Mode 0755 gives nobody but the owner write permission, which leaves the owner as the only
    // reason to refuse.
    const std::string foreign = folder("foreign", 0755);
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    auto refused = load_client_settings(foreign);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().kind, SettingsErrorKind::FolderForeignOwner);
    EXPECT_EQ(settings_error_text(refused.error()),
              "settings: a folder on the path of the settings file is owned by another user");
  }
}

// In a sticky folder that everyone may write, anyone can plant a link under
// a name the walk goes through: only the user's own links and the folder
// owner's are followed there.
TEST(LinkAllowed, OthersLinksInStickyFoldersOpenToAllAreRefused) {
  constexpr uid_t kMe = 1000;
  constexpr uid_t kOther = 1001;
  constexpr uid_t kRoot = 0;
  struct Case {
    const char* why;
    mode_t folder_mode;
    uid_t folder_owner;
    uid_t link_owner;
    uid_t euid;
    // Says only that the link may be followed. The folder is judged separately: one open to all
    // without the sticky bit is refused as FolderWritableByOthers.
    bool allowed;
  };
  const Case cases[] = {
      {"my link in /tmp", 01777, kRoot, kMe, kMe, true},
      {"the folder owner's link in /tmp", 01777, kRoot, kRoot, kMe, true},
      {"another user's link in /tmp", 01777, kRoot, kOther, kMe, false},
      {"another user's link in /tmp, for root too", 01777, kRoot, kOther, kRoot, false},
      {"the owner's link in a sticky folder open to all of another user", 01777, kOther, kOther, kMe, true},
      {"a third user's link there", 01777, kOther, 1002, kMe, false},
      {"sticky, writable but not listable by all", 01773, kRoot, kOther, kMe, false},
      {"sticky, writable by the group only", 01770, kRoot, kOther, kMe, true},
      {"open to all, not sticky", 0777, kRoot, kOther, kMe, true},
      {"a private folder", 0700, kMe, kOther, kMe, true},
  };
  for (const Case& c : cases) {
    struct stat folder {};
    folder.st_mode = S_IFDIR | c.folder_mode;
    folder.st_uid = c.folder_owner;
    struct stat link {};
    link.st_mode = S_IFLNK | 0777;
    link.st_uid = c.link_owner;
    EXPECT_EQ(link_allowed(folder, link, c.euid), c.allowed) << c.why;
  }
}

TEST_F(SettingsFileTest, AnotherUsersLinkInAStickyFolderIsNotFollowed) {
  // Giving a link away takes root.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a link to another user";
  const std::string good = temp_.sub("good");
  ASSERT_EQ(::mkdir(good.c_str(), 0700), 0);
  testing::write_text_file(good + "/" + std::string(kSettingsFileName), "{}");
  const std::string sticky = temp_.sub("sticky");
  ASSERT_EQ(::mkdir(sticky.c_str(), 0700), 0);
  // Set after mkdir so that the umask cannot take away the write bits, without which the rule for
  // links would not apply.
  ASSERT_EQ(::chmod(sticky.c_str(), 01777), 0);
  const std::string link = sticky + "/to-good";
  ASSERT_EQ(::symlink(good.c_str(), link.c_str()), 0);
  ASSERT_TRUE(load_client_settings(link).ok());  // root's own link in root's folder

  // lchown changes the link itself. chown would follow it and give away the good folder, and the
  // refusal would then have another cause.
  ASSERT_EQ(::lchown(link.c_str(), 65534, 65534), 0);
  auto refused = load_client_settings(link);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind, SettingsErrorKind::FolderForeignOwner);
  // Not followed even when nothing is behind it.
  ::unlink((good + "/" + std::string(kSettingsFileName)).c_str());
  // Differs from an emptied group-writable folder, which gives the defaults: another user's link
  // is an error whether or not a settings file can be found through it.
  EXPECT_FALSE(load_client_settings(link).ok());
}

// The links lead to each other, a to b and b to a. Both are the user's own, so ownership does not
// stop the walk; it has to end by itself, and with an error instead of the defaults for a missing
// file.
TEST_F(SettingsFileTest, ALoopOfLinksIsUnreadable) {
  ASSERT_EQ(::symlink(temp_.sub("b").c_str(), temp_.sub("a").c_str()), 0);
  ASSERT_EQ(::symlink(temp_.sub("a").c_str(), temp_.sub("b").c_str()), 0);
  auto looped = load_client_settings(temp_.sub("a"));
  ASSERT_FALSE(looped.ok());
  EXPECT_EQ(looped.error().kind, SettingsErrorKind::Unreadable);
}

// This test uses the real folder of the test program and not a temporary one, so a settings file
// put there would change its result.
TEST(ClientSettings, ExecutableDirectoryIsAbsolute) {
  auto directory = executable_directory();
  ASSERT_TRUE(directory.ok());
  EXPECT_EQ(directory->front(), '/');
  // The test binary has no settings file beside it.
  auto settings = load_settings_beside_executable();
  ASSERT_TRUE(settings.ok());
  EXPECT_EQ(settings->service_origin, kDefaultServiceOrigin);
}

}  // namespace
}  // namespace bw
