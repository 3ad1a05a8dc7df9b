#pragma once
// One description per signed record kind, and everything the profile does
// with a signature over it. A kind names its signing bytes once, in one of
// three forms:
//  - a field list: compact JSON of {"domain": tag, field, field, ...} in the
//    listed order, each field under its name (the archive records);
//  - a value tree: the canonical JSON of the kind's tree without its
//    top-level `signature` (the journal, side-table and economics records);
//  - bytes the kind forms itself (the price envelope, whose byte strings
//    stay bytes while they are encoded).
// From that description the kind gives the signing bytes, the signature
// text, the chain digest the next record of a chained kind names, the
// signature check, and sign-then-verify.

#include <concepts>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/json/compact_writer.h"
#include "core/json/json.h"
#include "core/protocol/installation_signer.h"
#include "profile/profile_error.h"
#include "profile/signed_records/installation_verifier.h"
#include "profile/signed_records/record_signing.h"

namespace bw {

// One member of a field-list kind: its name and how its value is written.
template <class Record>
struct SignedField {
  std::string_view name;
  void (*write)(CompactWriter&, const Record&);
};

namespace signed_record_detail {

template <class T>
struct MemberOf;
template <class Value, class Owner>
struct MemberOf<Value Owner::*> {
  using owner = Owner;
  using value = Value;
};

template <class Value>
void write_value(CompactWriter& out, const Value& value) {
  if constexpr (std::is_same_v<Value, bool>) {
    out.boolean(value);
  } else if constexpr (std::unsigned_integral<Value>) {
    out.u64(value);
  } else if constexpr (std::is_same_v<Value, std::optional<std::string>>) {
    out.optional_text(value);
  } else {
    static_assert(std::is_convertible_v<const Value&, std::string_view>, "a field is a count, a flag or a text");
    out.text(value);
  }
}

}  // namespace signed_record_detail

// The field `name` holding the member `Member` (an unsigned count, a flag,
// a text or an optional text).
template <auto Member>
constexpr SignedField<typename signed_record_detail::MemberOf<decltype(Member)>::owner> field(
    std::string_view name) {
  using Owner = typename signed_record_detail::MemberOf<decltype(Member)>::owner;
  return {name, [](CompactWriter& out, const Owner& record) { signed_record_detail::write_value(out, record.*Member); }};
}

template <class Record>
class SignedRecordKind {
 public:
  using BytesOf = ProfileResult<std::string> (*)(const Record&);
  using TreeOf = std::optional<Json> (*)(const Record&);

  // A field-list kind under the domain tag `domain`.
  constexpr SignedRecordKind(std::string_view domain, std::span<const SignedField<Record>> fields,
                             std::string Record::*signature)
      : domain_(domain), fields_(fields), signature_(signature) {}

  // A value-tree kind: `ToValue(record)` gives the tree (a Json, or an
  // optional one that is nothing when the record has no tree, Corrupt),
  // whose top-level `signature` member the bytes leave out.
  template <auto ToValue>
  static constexpr SignedRecordKind tree(std::string Record::*signature) {
    return SignedRecordKind(&tree_adapter<ToValue>, signature);
  }

  // A kind whose bytes `bytes_of` forms itself.
  constexpr SignedRecordKind(BytesOf bytes_of, std::string Record::*signature)
      : bytes_of_(bytes_of), signature_(signature) {}

  // Corrupt when the bytes cannot be formed (a text that is not UTF-8, a
  // record without a tree).
  ProfileResult<std::string> signing_bytes(const Record& record) const {
    if (bytes_of_ != nullptr) return bytes_of_(record);
    if (tree_of_ != nullptr) {
      BW_TRY(auto tree, tree_or_corrupt(record));
      return record_signing_bytes(tree);
    }
    CompactWriter out;
    out.begin_object();
    out.key("domain").text(domain_);
    for (const SignedField<Record>& each : fields_) {
      out.key(each.name);
      each.write(out, record);
    }
    out.end_object();
    auto text = out.take_plain();
    if (!text) return profile_error(ProfileErrorKind::Corrupt);
    return std::move(*text);
  }

  // The signature text over the record's bytes, whatever its signature holds.
  ProfileResult<std::string> signature_of(const Record& record, const Ed25519KeyPair& key) const {
    if (tree_of_ != nullptr) {
      BW_TRY(auto tree, tree_or_corrupt(record));
      return sign_record(tree, key);
    }
    BW_TRY(auto bytes, signing_bytes(record));
    return sign_record_bytes(key, bytes);
  }

  // SHA-256 of the signing bytes, a line feed and the signature: the digest
  // the next record of a chain names.
  ProfileResult<std::string> chain_digest(const Record& record) const;

  // The record's signature over its bytes: Corrupt for bytes that cannot be
  // formed and a text that is not a 64-byte signature, Binding for one that
  // does not verify (another key, another record). A tree's signature text
  // is decoded before its bytes are formed.
  ProfileStatus verify_signature(const Record& record, const InstallationVerifier& verifier) const {
    if (tree_of_ != nullptr) {
      BW_TRY(auto tree, tree_or_corrupt(record));
      return verify_record_value(tree, verifier);
    }
    BW_TRY(auto bytes, signing_bytes(record));
    return verify_record_signature(verifier, bytes, record.*signature_);
  }

  // Clears the signature, signs, stores the text and runs the kind's whole
  // check `verify(record, verifier)`, whose failure is returned: only a
  // record that verifies is ever stored.
  template <class Verify>
  ProfileStatus sign(Record& record, const Ed25519KeyPair& key, const InstallationVerifier& verifier,
                     const Verify& verify) const {
    record.*signature_ = std::string();
    BW_TRY(auto text, signature_of(record, key));
    record.*signature_ = std::move(text);
    return verify(record, verifier);
  }

 private:
  constexpr SignedRecordKind(TreeOf tree_of, std::string Record::*signature)
      : tree_of_(tree_of), signature_(signature) {}

  template <auto ToValue>
  static std::optional<Json> tree_adapter(const Record& record) {
    return ToValue(record);
  }

  ProfileResult<Json> tree_or_corrupt(const Record& record) const {
    auto tree = tree_of_(record);
    if (!tree) return profile_error(ProfileErrorKind::Corrupt);
    return std::move(*tree);
  }

  std::string_view domain_;
  std::span<const SignedField<Record>> fields_;
  BytesOf bytes_of_ = nullptr;
  TreeOf tree_of_ = nullptr;
  std::string Record::*signature_;
};

// The digest of chained records, out of line so the kinds need not see the
// hash.
std::string record_chain_digest(std::string_view signing_bytes, std::string_view signature);

template <class Record>
ProfileResult<std::string> SignedRecordKind<Record>::chain_digest(const Record& record) const {
  BW_TRY(auto bytes, signing_bytes(record));
  return record_chain_digest(bytes, record.*signature_);
}

}  // namespace bw
