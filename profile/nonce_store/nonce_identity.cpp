/*
 * Derives the hex texts that identify credentials, store paths, attempts and read intents. A path
 * is decoded to code points, lower-cased, encoded as UTF-8 again and hashed, so spellings that
 * differ only in case give one value. Processes agree on a store only while they run exactly the
 * same steps, so a change to the decoding or case rules changes its identity. Attempt ids are not
 * derived from input but drawn from the random source.
 */
#include "profile/nonce_store/nonce_identity.h"

#include <locale.h>
#include <wctype.h>

#include <array>
#include <cstdint>

#include "core/protocol/value_formats.h"
#include "core/util/hex.h"
#include "core/util/secret_bytes.h"
#include "core/util/sha.h"
#include "core/util/utf8.h"
#include "platform/locks/mutex_names.h"

namespace bw {

namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr char32_t kCapitalSigma = 0x03A3;
constexpr char32_t kDottedCapitalI = 0x0130;

// Expects a valid Unicode scalar value and does not check for one. U+00E9 takes the two-byte
// branch: 0xC0 | 3 gives C3 and 0x80 | 0x29 gives A9.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::vector<char32_t> decode_lossy(std::string_view text) {
  std::vector<char32_t> out;
  std::size_t at = 0;
  while (at < text.size()) {
    if (auto scalar = decode_utf8_scalar(text, at)) {
      out.push_back(scalar->value);
      at = scalar->end;
    } else {
      // One bad byte gives one replacement and moves on by one byte, so decoding resumes at the
      // very next byte and the loop always ends.
      out.push_back(kReplacement);
      ++at;
    }
  }
  return out;
}

// The C.UTF-8 locale's case table, built into glibc, is the same for every
// process on the machine; the user's locale is never consulted.
locale_t unicode_ctype() {
  // Created once on first use and kept for the life of the process. It is null when the locale
  // cannot be made, and the callers handle that case.
  static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return locale;
}

// Without a locale nothing counts as cased, so a capital sigma then takes its ordinary form
// everywhere.
bool is_cased_letter(char32_t c, locale_t locale) {
  const auto w = static_cast<wint_t>(c);
  return locale != nullptr && (iswupper_l(w, locale) || iswlower_l(w, locale));
}

// Full lower-casing: the simple mappings, the one unconditional multi-letter
// mapping (U+0130) and the final form of capital sigma at a word's end.
std::string full_lowercase(const std::vector<char32_t>& text) {
  const locale_t locale = unicode_ctype();
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char32_t c = text[i];
    // This letter becomes two code points, which towlower_l cannot return, so it is handled before
    // the simple mapping.
    if (c == kDottedCapitalI) {
      append_utf8(out, U'i');
      append_utf8(out, 0x0307);
      continue;
    }
    if (c == kCapitalSigma) {
      // The final form needs a cased letter directly before and none directly after. The last
      // letter of ΟΔΟΣ becomes ς, while a sigma standing alone becomes σ. The neighbours are read
      // from the input, not from the lowered output.
      const bool after_letter = i > 0 && is_cased_letter(text[i - 1], locale);
      const bool before_letter = i + 1 < text.size() && is_cased_letter(text[i + 1], locale);
      append_utf8(out, after_letter && !before_letter ? 0x03C2 : 0x03C3);
      continue;
    }
    char32_t lower = c;
    if (locale != nullptr) lower = static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), locale));
    else if (c >= U'A' && c <= U'Z') lower = c + 32;
    append_utf8(out, lower);
  }
  return out;
}

}  // namespace

std::string credential_key_hash(std::string_view api_key) { return sha256_hex(api_key); }

std::string store_path_hash(std::string_view resolved_path) {
  return sha256_hex(full_lowercase(decode_lossy(resolved_path)));
}

std::string mrr_mutex_name(std::string_view suffix) {
  std::string name(kMrrMutexPrefix);
  name.append(suffix);
  return name;
}

ProfileResult<std::string> new_attempt_id(RandomSource& random) {
  SecretBytes bytes(32);
  if (!random.fill(bytes)) return profile_error(ProfileErrorKind::Io);
  return to_lower_hex(bytes);
}

// The tag is part of the hashed text, so one reservation id gives different intents for the owner
// read and the identity read.
std::string owner_read_intent(std::string_view reservation_id) {
  return sha256_hex(std::string("brackenway.owner-read.v1:").append(reservation_id));
}

std::string identity_read_intent(std::string_view reservation_id) {
  return sha256_hex(std::string("brackenway.identity-read.v1:").append(reservation_id));
}

bool is_valid_send_request_id(std::string_view text) { return is_token_identifier(text); }

}  // namespace bw
