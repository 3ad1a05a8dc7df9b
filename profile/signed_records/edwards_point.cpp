#include "profile/signed_records/edwards_point.h"

#include <openssl/bn.h>

#include <array>
#include <memory>

namespace bw {
namespace {

// libsodium's point checks also refuse small-order points and points outside
// the main subgroup, and OpenSSL decodes keys only while verifying, so the
// plain decoding rule is written here over OpenSSL's big numbers.

struct BnFree {
  void operator()(BIGNUM* bn) const { BN_free(bn); }
};
struct CtxFree {
  void operator()(BN_CTX* ctx) const { BN_CTX_free(ctx); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

Bn bn_from_dec(const char* text) {
  BIGNUM* out = nullptr;
  if (BN_dec2bn(&out, text) == 0) return nullptr;
  return Bn(out);
}

// p = 2^255 - 19 and d = -121665 / 121666 mod p.
constexpr const char* kPrime =
    "57896044618658097711785492504343953926634992332820282019728792003956564819949";
constexpr const char* kCurveD =
    "37095705934669439343138083508754565189542113879843219016388785533085940283555";

}  // namespace

bool decodes_as_edwards_point(const Ed25519PublicKey& encoded) {
  std::array<std::uint8_t, 32> little = encoded;
  const bool x_sign = (little[31] & 0x80) != 0;
  little[31] &= 0x7f;
  std::unique_ptr<BN_CTX, CtxFree> ctx(BN_CTX_new());
  Bn p = bn_from_dec(kPrime);
  Bn d = bn_from_dec(kCurveD);
  Bn y(BN_lebin2bn(little.data(), static_cast<int>(little.size()), nullptr));
  Bn y2(BN_new()), u(BN_new()), v(BN_new()), x2(BN_new()), exponent(BN_new()), legendre(BN_new());
  if (!ctx || !p || !d || !y || !y2 || !u || !v || !x2 || !exponent || !legendre) return false;
  if (BN_cmp(y.get(), p.get()) >= 0) return false;
  if (BN_mod_sqr(y2.get(), y.get(), p.get(), ctx.get()) != 1) return false;
  // u = y^2 - 1, v = d y^2 + 1
  if (BN_mod_sub(u.get(), y2.get(), BN_value_one(), p.get(), ctx.get()) != 1) return false;
  if (BN_mod_mul(v.get(), d.get(), y2.get(), p.get(), ctx.get()) != 1) return false;
  if (BN_mod_add(v.get(), v.get(), BN_value_one(), p.get(), ctx.get()) != 1) return false;
  // v is never 0: d is not a square mod p.
  if (BN_mod_inverse(v.get(), v.get(), p.get(), ctx.get()) == nullptr) return false;
  if (BN_mod_mul(x2.get(), u.get(), v.get(), p.get(), ctx.get()) != 1) return false;
  if (BN_is_zero(x2.get())) return !x_sign;
  // Euler's criterion: x^2 is a square exactly when x2^((p-1)/2) = 1.
  if (BN_sub(exponent.get(), p.get(), BN_value_one()) != 1) return false;
  if (BN_rshift1(exponent.get(), exponent.get()) != 1) return false;
  if (BN_mod_exp(legendre.get(), x2.get(), exponent.get(), p.get(), ctx.get()) != 1) return false;
  return BN_is_one(legendre.get());
}

}  // namespace bw
