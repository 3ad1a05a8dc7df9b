/*
 * Checks that three records about one data root agree with each other and with the files actually
 * open: the locator value, layout.json and the store's binding file. The fixture builds a real
 * folder tree, opens the three files and fills Records with their true identities. A test edits a
 * copy of Records, write_records() puts the texts into the open files and returns the locator
 * text, and verify_text() runs the check on it. Later tests pass the value through the registry
 * under the storage lock, and feed the record readers directly without any files.
 */
#include "profile/store/files/storage_layout.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "profile/tests/store/files/layout_record_support.h"
#include "platform/tests/files/file_binding_support.h"
#include "testing/temp_dir.h"

namespace bw {
namespace {

using namespace std::chrono_literals;

// Lowercase hex, 32 digits; the uppercase form of the same id is tested separately and refused.
constexpr const char* kStorageId = "0123456789abcdef0123456789abcdef";

std::string binding_text(const FileBinding& binding) { return file_binding_json_text(binding).value(); }

// What the three records say; each case edits it before the texts are written.
struct Records {
  // Also the source of layout.json unless layout_file is set, so an edit here changes both records
  // alike and leaves them in agreement.
  AdmittedLayoutRecord locator_layout;
  std::uint32_t locator_schema = 1;
  FileBinding marker;
  std::optional<std::string> layout_file;  // layout.json; the locator's layout when unset
  std::uint32_t binding_schema = 1;
  std::string binding_storage_id = kStorageId;
  FileBinding binding_database;

  // Put together by hand so that a case can give the locator a schema of its own, apart from the
  // schema inside the layout.
  std::string locator_text() const {
    return "{\"schema\":" + std::to_string(locator_schema) +
           ",\"layout\":" + write_admitted_layout_record(locator_layout).value() +
           ",\"marker\":" + binding_text(marker) + "}";
  }
  std::string binding_file_text() const {
    return "{\"database\":" + binding_text(binding_database) + ",\"schema\":" + std::to_string(binding_schema) +
           ",\"storage_id\":\"" + binding_storage_id + "\"}";
  }
};

class StorageLayout : public ::testing::Test {
 protected:
  void SetUp() override {
    canonical_ = dir_.path();
    data_ = canonical_ + "/data";
    // mkdir makes one level at a time, so the data root comes first and "/updates" stands before
    // "/updates/staging".
    for (const char* folder : {"", "/authority", "/logs", "/journals", "/backups", "/updates", "/updates/staging"}) {
      ASSERT_EQ(::mkdir((data_ + folder).c_str(), 0700), 0) << folder;
    }
    // The files must exist before they are opened. Their contents are placeholders:
    // write_records() replaces the two JSON texts later, and the store is matched by its identity.
    bw::testing::write_text_file(store_path(), "store");
    bw::testing::write_text_file(layout_path(), "{}");
    bw::testing::write_text_file(binding_path(), "{}");
    nonce_store_.emplace(open_file_shared_read(store_path()).value());
    layout_.emplace(open_file_shared_read(layout_path()).value());
    binding_.emplace(open_file_shared_read(binding_path()).value());

    // The six directories go in this fixed order, which is part of what the check compares;
    // swapping two of them is refused.
    records_.locator_layout = AdmittedLayoutRecord{1, kStorageId, folder_binding(canonical_), folder_binding(data_), {}};
    for (const char* folder : {"/authority", "/logs", "/journals", "/backups", "/updates", "/updates/staging"}) {
      records_.locator_layout.directories.push_back(folder_binding(data_ + folder));
    }
    // The marker is the identity of layout.json itself, and the binding file's database is that of
    // the nonce store. Both are taken from the open handles, so they match what files() passes to
    // the check.
    records_.marker = file_binding_of(*layout_);
    records_.binding_database = file_binding_of(*nonce_store_);
  }

  std::string store_path() const { return data_ + "/authority/provider-nonce.sqlite3"; }
  std::string layout_path() const { return data_ + "/layout.json"; }
  std::string binding_path() const { return data_ + "/authority/provider-nonce-binding.json"; }
  StorageLayoutFiles files() { return {*nonce_store_, *layout_, *binding_}; }

  // Device number and inode serve as volume serial and file index. The device number is narrowed
  // to 32 bits to fit the binding's field.
  static FileBinding folder_binding(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return FileBinding{static_cast<std::uint32_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino), path};
  }

  // The files rewritten in place (the bound identities stay), and the value.
  std::string write_records(const Records& records) {
    // The argument of value_or() is computed even when layout_file is set, so the locator's layout
    // has to be writable as JSON in every case.
    bw::testing::write_text_file(layout_path(),
                                 records.layout_file.value_or(write_admitted_layout_record(records.locator_layout).value()));
    bw::testing::write_text_file(binding_path(), records.binding_file_text());
    return records.locator_text();
  }

  StorageResult<NonceStoreBinding> verify_text(const std::string& value) {
    // The span only views the string's bytes, so the value has to live until the check returns; a
    // temporary passed by the caller does.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(value.data());
    return verify_storage_layout_value(std::span<const std::uint8_t>(bytes, value.size()), files());
  }

  bw::testing::TempDir dir_{"bw-layout"};
  std::string canonical_;
  std::string data_;
  std::optional<BoundFile> nonce_store_;
  std::optional<BoundFile> layout_;
  std::optional<BoundFile> binding_;
  Records records_;
};

TEST_F(StorageLayout, AgreeingRecordsGiveTheStoreBinding) {
  // The unedited records must pass; without this, the refusals below could come from a broken
  // fixture.
  auto binding = verify_text(write_records(records_));
  ASSERT_TRUE(binding.ok()) << static_cast<int>(binding.error().kind);
  EXPECT_EQ(binding->storage_id, kStorageId);
  // The binding handed back is compared with the open store file, not with the record it was read
  // from.
  EXPECT_TRUE(same_file_binding(binding->database, file_binding_of(*nonce_store_)));
}

// One edit to otherwise agreeing records. The edit is applied to a copy, and ok says whether the
// result still has to pass.
struct LayoutCase {
  const char* what;
  std::function<void(Records&)> edit;
  bool ok;
};

TEST_F(StorageLayout, EveryDisagreementIsInvalid) {
  // Edits come in two sorts. Those that set layout_file make layout.json differ from the locator,
  // which tests the comparison between them. Those that change locator_layout reach both records,
  // so the two agree and the refusal must come from a rule on the values themselves. The first two
  // rows differ in spelling alone and must pass.
  const LayoutCase cases[] = {
      {"layout.json with the same values in another member order",
       [](Records& r) {
         const auto& l = r.locator_layout;
         std::string dirs;
         for (const auto& d : l.directories) dirs += (dirs.empty() ? "" : ",") + binding_text(d);
         // The same values with storage_id first and schema last: the comparison is on what was
         // read, not on the bytes.
         r.layout_file = "{\"storage_id\":\"" + l.storage_id + "\",\"directories\":[" + dirs +
                         "],\"data_root\":" + binding_text(l.data_root) +
                         ",\"canonical_root\":" + binding_text(l.canonical_root) + ",\"schema\":1}";
       },
       true},
      {"layout.json spelling the paths with repeated and trailing separators",
       [](Records& r) {
         AdmittedLayoutRecord other = r.locator_layout;
         other.canonical_root.resolved_path += "/";
         // Doubles the last separator, so a path ending in "/data" ends in "//data"; the other
         // paths get a trailing one. Both still name the same folders.
         other.data_root.resolved_path.insert(other.data_root.resolved_path.rfind('/'), "/");
         for (auto& d : other.directories) d.resolved_path += "/";
         r.layout_file = write_admitted_layout_record(other).value();
       },
       true},
      {"layout.json with the paths as texts",
       [](Records& r) {
         const auto& l = r.locator_layout;
         std::string dirs;
         // Opens the quote before each path and adds a comma from the second on. The paths are
         // right, but a text stands where a binding object is expected.
         for (const auto& d : l.directories) dirs += (dirs.empty() ? "\"" : ",\"") + d.resolved_path + "\"";
         r.layout_file = "{\"schema\":1,\"storage_id\":\"" + l.storage_id + "\",\"canonical_root\":\"" +
                         l.canonical_root.resolved_path + "\",\"data_root\":\"" + l.data_root.resolved_path +
                         "\",\"directories\":[" + dirs + "]}";
       },
       false},
      {"layout.json naming another folder for the logs",
       [](Records& r) {
         AdmittedLayoutRecord other = r.locator_layout;
         // Entry 1 is "/logs". The path stays as it was and only the index moves, so matching
         // paths are not enough.
         other.directories[1].file_index += 1;
         r.layout_file = write_admitted_layout_record(other).value();
       },
       false},
      {"layout.json with another data root volume",
       [](Records& r) {
         AdmittedLayoutRecord other = r.locator_layout;
         other.data_root.volume_serial += 1;
         r.layout_file = write_admitted_layout_record(other).value();
       },
       false},
      {"directories in another order",
       [](Records& r) { std::swap(r.locator_layout.directories[1], r.locator_layout.directories[2]); }, false},
      {"a seventh directory",
       [](Records& r) {
         // Borrows the data root's identity under a new path. Both records carry the extra entry,
         // so it is the number of directories that is wrong.
         FileBinding extra = r.locator_layout.data_root;
         extra.resolved_path += "/x";
         r.locator_layout.directories.push_back(extra);
       },
       false},
      {"five directories", [](Records& r) { r.locator_layout.directories.pop_back(); }, false},
      {"locator schema 2", [](Records& r) { r.locator_schema = 2; }, false},
      {"layout schema 2 in both", [](Records& r) { r.locator_layout.schema = 2; }, false},
      {"data root not the canonical root's data",
       [](Records& r) { r.locator_layout.canonical_root.resolved_path += "/elsewhere"; }, false},
      {"marker with another file index", [](Records& r) { r.marker.file_index += 1; }, false},
      {"marker with another volume serial", [](Records& r) { r.marker.volume_serial += 1; }, false},
      {"layout.json with another storage id",
       [](Records& r) {
         AdmittedLayoutRecord other = r.locator_layout;
         // Only layout.json gets the other id; the locator and the binding file still share the
         // first one.
         other.storage_id = "ffffffffffffffffffffffffffffffff";
         r.layout_file = write_admitted_layout_record(other).value();
       },
       false},
      {"layout.json with another canonical root",
       [](Records& r) {
         AdmittedLayoutRecord other = r.locator_layout;
         // The locator keeps the true root here, unlike the earlier row that moves the canonical
         // root in both records.
         other.canonical_root.resolved_path += "/elsewhere";
         r.layout_file = write_admitted_layout_record(other).value();
       },
       false},
      {"layout.json not a record", [](Records& r) { r.layout_file = "[]"; }, false},
      {"binding file naming another store file index", [](Records& r) { r.binding_database.file_index += 1; }, false},
      {"binding file with another storage id",
       [](Records& r) { r.binding_storage_id = "ffffffffffffffffffffffffffffffff"; }, false},
      {"binding file schema 2", [](Records& r) { r.binding_schema = 2; }, false},
  };
  for (const auto& c : cases) {
    // A fresh copy for each case keeps one edit from reaching the next, and write_records()
    // rewrites both files each time, so no earlier text is left behind.
    Records records = records_;
    c.edit(records);
    auto binding = verify_text(write_records(records));
    ASSERT_EQ(binding.ok(), c.ok) << c.what;
    if (!c.ok) {
      // All these refusals share one kind, so the case's description is what tells a failing row
      // from the others.
      EXPECT_EQ(binding.error().kind, StorageErrorKind::InvalidRequest) << c.what;
    }
  }
}

TEST_F(StorageLayout, ValueSizeIsRefusedBeforeParsing) {
  const std::string good = write_records(records_);
  // Padding with white space keeps the value a valid record up to the limit.
  std::string at_limit = good;
  // Trailing spaces are legal JSON white space, so the value stays valid at exactly the limit.
  // This relies on the record being shorter than the limit; otherwise resize() would cut it.
  at_limit.resize(kLayoutRecordLimit, ' ');
  EXPECT_TRUE(verify_text(at_limit).ok());
  std::string over_limit = good;
  // One byte more, with the same record inside: size alone makes the difference.
  over_limit.resize(kLayoutRecordLimit + 1, ' ');
  // An empty value and an oversized one are refused with the same kind as a missing one below.
  for (const std::string& value : {std::string(), over_limit}) {
    auto binding = verify_text(value);
    ASSERT_FALSE(binding.ok()) << value.size();
    EXPECT_EQ(binding.error().kind, StorageErrorKind::InvalidRequest) << value.size();
  }
  auto absent = verify_storage_layout_value(std::nullopt, files());
  ASSERT_FALSE(absent.ok());
  EXPECT_EQ(absent.error().kind, StorageErrorKind::InvalidRequest);
}

TEST_F(StorageLayout, UppercaseStorageIdAgreesButIsNoStoreBinding) {
  Records records = records_;
  // Both records get the same uppercase id, so they agree and the comparison passes. The refusal
  // comes afterwards, when the store binding is made, which is why its kind is Profile with
  // Binding and not InvalidRequest.
  records.locator_layout.storage_id = "0123456789ABCDEF0123456789ABCDEF";
  records.binding_storage_id = records.locator_layout.storage_id;
  auto binding = verify_text(write_records(records));
  ASSERT_FALSE(binding.ok());
  EXPECT_EQ(binding.error(), (StorageError{StorageErrorKind::Profile, {ProfileErrorKind::Binding}}));
}

TEST_F(StorageLayout, ChecksTheLayoutValueUnderTheStorageLock) {
  auto directory = LockDirectory::open(dir_ / "locks", 1ms);
  ASSERT_TRUE(directory.ok());
  // The lock is taken before any use of the registry and stays held to the end of the test, since
  // both reading and setting the value require it.
  auto lock = acquire_storage_lock(*directory, 0);
  ASSERT_TRUE(lock.ok());
  const LayoutRegistry registry(dir_ / "config");

  // The two files are written first, so the only thing lacking in the next check is the registry
  // value.
  const std::string value = write_records(records_);
  // No key yet: absent.
  auto absent = verify_storage_layout(registry, *lock, files());
  ASSERT_FALSE(absent.ok());
  EXPECT_EQ(absent.error().kind, StorageErrorKind::InvalidRequest);

  // The same bytes that verify_text() would take directly now go through the registry, and the
  // check has to read them back and accept them.
  ASSERT_TRUE(set_registry_layout_value(registry, *lock,
                                        std::span(reinterpret_cast<const std::uint8_t*>(value.data()), value.size()))
                  .ok());
  ASSERT_TRUE(verify_storage_layout(registry, *lock, files()).ok());

  // A bound file replaced under its name fails the first step.
  ASSERT_EQ(std::rename(binding_path().c_str(), (dir_ / "moved").c_str()), 0);
  // The new file has the same text as the old one, so its identity is the only difference. The
  // open handle still belongs to the file that was moved away.
  bw::testing::write_text_file(binding_path(), records_.binding_file_text());
  auto replaced = verify_storage_layout(registry, *lock, files());
  ASSERT_FALSE(replaced.ok());
  EXPECT_EQ(replaced.error().kind, StorageErrorKind::InvalidRequest);
}

TEST(LayoutRecords, ReadObjectOrArrayFormOnly) {
  const std::string binding = R"({"volume_serial":7,"file_index":9,"resolved_path":"/d/authority/provider-nonce.sqlite3"})";
  const std::string id = "\"0123456789abcdef0123456789abcdef\"";
  struct Case {
    const char* what;
    std::string text;
    bool ok;
  };
  // A record may be an object with exactly the known members or an array with the values in record
  // order: schema, storage id, database. The object form takes its members in any order but
  // refuses an extra or repeated one; the array form refuses a missing or misplaced value.
  // 4294967296 is 2^32, one more than a 32-bit schema can hold.
  const Case cases[] = {
      {"object", "{\"schema\":1,\"storage_id\":" + id + ",\"database\":" + binding + "}", true},
      {"array in record order, white space around", " [1," + id + "," + binding + "]\n", true},
      {"array of the wrong types", "[" + id + ",1," + binding + "]", false},
      {"array one short", "[1," + id + "]", false},
      {"extra member", "{\"schema\":1,\"storage_id\":" + id + ",\"database\":" + binding + ",\"comment\":1}",
       false},
      {"repeated member",
       "{\"schema\":1,\"storage_id\":" + id + ",\"storage_id\":" + id + ",\"database\":" + binding + "}", false},
      {"schema past 32 bits", "{\"schema\":4294967296,\"storage_id\":" + id + ",\"database\":" + binding + "}",
       false},
      {"negative schema", "{\"schema\":-1,\"storage_id\":" + id + ",\"database\":" + binding + "}", false},
      {"trailing characters", "[1," + id + "," + binding + "]x", false},
      {"not a record", "\"text\"", false},
  };
  for (const auto& c : cases) {
    auto read = read_authority_binding(c.text);
    ASSERT_EQ(read.has_value(), c.ok) << c.what;
    if (c.ok) {
      // Both accepted rows carry the same values, so the object and the array must read to the
      // same record.
      EXPECT_EQ(read->schema, 1U);
      EXPECT_EQ(read->database.file_index, 9U);
      EXPECT_EQ(read->storage_id, "0123456789abcdef0123456789abcdef");
    }
  }
  // A locator of schema 2 reads; the layout check refuses it.
  const std::string root = R"({"volume_serial":7,"file_index":1,"resolved_path":"/a"})";
  const std::string data = R"({"volume_serial":7,"file_index":2,"resolved_path":"/a/data"})";
  // An id of "s" and an empty directory list are enough here: reading checks the shape of a
  // record, and the layout check judges its values.
  const std::string layout = R"({"schema":1,"storage_id":"s","canonical_root":)" + root + R"(,"data_root":)" + data +
                             R"(,"directories":[]})";
  auto locator = read_admitted_locator("{\"schema\":2,\"layout\":" + layout + ",\"marker\":" + binding + "}");
  ASSERT_TRUE(locator.has_value());
  // The reader hands the schema on as it stands, so that the refusal is left to the later check.
  EXPECT_EQ(locator->schema, 2U);
  EXPECT_EQ(locator->layout.data_root.resolved_path, "/a/data");
  EXPECT_EQ(locator->layout.data_root.file_index, 2U);
  // The array form reads bindings too; a path text or a number in place of a
  // binding is refused.
  auto array_form = read_admitted_layout_record("[1,\"s\"," + root + "," + data + ",[" + binding + "]]");
  ASSERT_TRUE(array_form.has_value());
  ASSERT_EQ(array_form->directories.size(), 1U);
  EXPECT_EQ(array_form->directories[0].file_index, 9U);
  // The canonical root is given as a bare path; in the next line a directory is the number 1.
  // Either one makes the whole record unreadable.
  EXPECT_FALSE(read_admitted_layout_record("[1,\"s\",\"/a\"," + data + ",[]]"));
  EXPECT_FALSE(read_admitted_layout_record("[1,\"s\"," + root + "," + data + ",[1]]"));
}

}  // namespace
}  // namespace bw
