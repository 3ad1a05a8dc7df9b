/*
 * Sets up folders and a source file on disk, then drives publish_import_file with a ledger that
 * identifies that source. A test takes a ledger, passes it to publish, which may update it, and
 * can then list the temporary files left in the profile folder.
 */
#pragma once
// A source file, a profile folder to publish into and a journals folder,
// for the publication tests and the crash suite.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/util/random.h"
#include "core/util/sha.h"
#include "profile/migration/import/import_publication.h"
#include "testing/temp_dir.h"

namespace bw::backup_test {

struct PublicationFixture {
  PublicationFixture() {
    ::mkdir(dir.sub("source").c_str(), 0700);
    ::mkdir(profile.c_str(), 0700);
    ::mkdir(journals.c_str(), 0700);
    testing::write_text_file(source_path, content);
  }

  BoundFile source() const { return open_file_exclusive_read(source_path).value(); }

  PublicationLedger ledger() const {
    PublicationLedger l;
    l.journals_folder = journals;
    struct stat st {};
    ::stat(source_path.c_str(), &st);
    l.sources.push_back({source_path, static_cast<std::uint64_t>(st.st_ino), 0});
    auto held = open_file_shared_read(source_path);
    // The serial goes in as 0 above and is replaced by the one the opened handle reports.
    l.sources.back().volume_serial = held->volume_serial();
    return l;
  }

  StorageStatus publish(PublicationLedger& l) const {
    // The source is held open for exclusive reading throughout the call. Expected size and digest
    // come from content, not from the disk, so changing only one of the two makes them disagree.
    auto held = source();
    return publish_import_file(held, destination, content.size(), sha256_hex(content), "customer_database", l,
                               system_random());
  }

  std::vector<std::string> temporaries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(profile)) {
      const auto name = entry.path().filename().string();
      if (name.starts_with(".brackenway-import-")) names.push_back(name);
    }
    return names;
  }

  // Members are initialised in this order: dir has to precede the paths built from it, and profile
  // has to precede destination.
  testing::TempDir dir{"bw-publish"};
  std::string profile = dir.sub("profile");
  std::string journals = dir.sub("journals");
  std::string source_path = dir.sub("source/customer.sqlite3");
  std::string destination = profile + "/customer.sqlite3";
  // 70003 bytes in all, with a tail that differs from the filler.
  std::string content = std::string(70000, 'd') + "end";
};

}  // namespace bw::backup_test
