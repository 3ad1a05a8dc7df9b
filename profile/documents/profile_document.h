#pragma once
// The profile document: the JSON text in the `document` column of the one
// row of bw_native_profile. Version 2 (`Document`) is read and written by
// every profile operation; version 1 (`DocumentV1`) is only read, to
// upgrade it. The stored text is compact JSON with members in declared
// order and non-ASCII characters as raw UTF-8, so one document always has
// one byte form; it is not canonical JSON and no digest is taken of it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/compact_writer.h"
#include "core/json/json.h"
#include "profile/documents/document_read.h"
#include "profile/documents/presentation_settings.h"
#include "profile/documents/update_history.h"
#include "profile/economics/economics_head.h"
#include "profile/price_journal/head/journal_head.h"
#include "profile/profile_error.h"
#include "profile/signed_records/identity_binding.h"
#include "profile/store/schema/profile_schema_version.h"

namespace bw {

inline constexpr std::size_t kMaxProfileDocumentBytes = 49'152;
// The versions whose shapes Document and DocumentV1 below are.
inline constexpr std::uint32_t kProfileDocumentVersion = kProfileSchemaVersion2;
inline constexpr std::uint32_t kProfileDocumentVersion1 = kProfileSchemaVersion1;
static_assert(kProfileDocumentVersion == kProfileSchemaVersion,
              "Document is the version 2 shape and every profile row written holds it: a new profile version "
              "keeps this shape as DocumentV2 for the rows it upgrades and gives Document its own "
              "(profile/documents/profile_document.h and .cpp, profile/documents/profile_document_load.cpp; "
              "docs/DEVELOPING.md lists the rest)");

using EconomicsJournalHead = economics::JournalHead;

struct Document {
  std::uint32_t schema_version = kProfileDocumentVersion;
  IdentityBinding identity;
  bool automatic_updates = false;
  UpdateHistory updates;
  std::optional<JournalHead> provider_price_journal_head;  // written as null when none
  std::optional<EconomicsJournalHead> economics_journal_head;  // left out when none
  PresentationSettings presentation;

  friend bool operator==(const Document&, const Document&) = default;
};

// The first five members of Document, with the same rules.
struct DocumentV1 {
  std::uint32_t schema_version = kProfileDocumentVersion1;
  IdentityBinding identity;
  bool automatic_updates = false;
  UpdateHistory updates;
  std::optional<JournalHead> provider_price_journal_head;

  friend bool operator==(const DocumentV1&, const DocumentV1&) = default;
};

// The stored text of a version 2 or version 1 row: exactly one JSON object
// (white space around it allowed), no undeclared or repeated member, every
// required member present, integers non-negative within their width. The
// schema_version value is left to the validation. A refusal is Corrupt to
// every caller.
DocumentReadResult<Document> parse_profile_document(std::string_view text);
DocumentReadResult<DocumentV1> parse_profile_document_v1(std::string_view text);

// The member readers of the two heads (nullptr for a missing member): none
// for null, else an object of exactly the head's members.
DocumentReadResult<std::optional<JournalHead>> read_price_journal_head(const Json* value);
DocumentReadResult<std::optional<EconomicsJournalHead>> read_economics_journal_head(const Json* value);

// Appends the member `name` as {installation_id, public_key_b64}.
void write_identity_binding(CompactWriter& out, std::string_view name, const IdentityBinding& identity);
// Appends an economics head's four members in declared order as a value.
void write_economics_head_json(CompactWriter& out, const EconomicsJournalHead& head);

// In this order: schema_version 2 (else Unsupported), the installation
// verifier from `identity` (Binding), the update history (Corrupt), then the
// price journal head and the economics head when present, each verified
// with the installation verifier (their kinds).
ProfileStatus validate_profile_document(const Document& document);
// The same for version 1: schema_version 1, no economics head.
ProfileStatus validate_profile_document_v1(const DocumentV1& document);

// Validates, then writes the stored text; over 49,152 bytes is Corrupt.
ProfileResult<std::string> serialize_profile_document(const Document& document);

// The document of a new profile: automatic updates off, an empty update
// history, no journal heads and the presentation defaults.
Document new_profile_document(IdentityBinding identity);

// The version 2 document of an upgraded version 1 profile: everything taken
// over, no economics head, the presentation defaults.
Document upgrade_profile_document(const DocumentV1& document);

}  // namespace bw
