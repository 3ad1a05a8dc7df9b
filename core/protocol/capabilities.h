#pragma once
// The recorded headers of the marketplace probe requests (/whoami, /rig/mine
// and the owner-rental pages) together with the owner's marketplace API key.
// Only the form is checked here; no signature is recomputed.

#include <cstdint>
#include <string>
#include <vector>

#include "core/util/secret_bytes.h"

namespace bw {

// One signed marketplace request: the x-api-nonce and x-api-sign values.
struct Header {
  std::string nonce;      // decimal nonce
  SecretText signature;   // 40 lowercase hex characters (HMAC-SHA1); wiped on free
};

struct Capabilities {
  SecretText api_key;  // the owner's marketplace API key; wiped on free
  Header whoami;
  Header rig_mine;
  std::vector<Header> rental_pages;  // in the order they were signed
};

// API key of 8 to 128 of A-Z a-z 0-9 - _, 1 to 10 rental pages, and every
// header valid with nonces strictly increasing from whoami through the pages.
bool is_valid_capabilities(const Capabilities& capabilities);

// The nonce is a decimal of at most 2^63 - 1 without leading zero, greater
// than `previous_nonce`, and the signature is 40 lowercase hex characters.
// Whenever the nonce reads as such a number it becomes `previous_nonce`,
// whether or not the other rules hold.
bool check_capability_header(const Header& header, std::uint64_t& previous_nonce);

}  // namespace bw
