#pragma once
// SHA-256 and SHA-512 fed piece by piece, for files streamed in bounded
// chunks and digests built from many small parts (the core's sha256 takes
// a whole buffer).

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace bw {

template <std::size_t DigestBytes>
class StreamingSha {
 public:
  using Digest = std::array<std::uint8_t, DigestBytes>;

  StreamingSha();
  ~StreamingSha();
  StreamingSha(const StreamingSha&) = delete;
  StreamingSha& operator=(const StreamingSha&) = delete;

  // False once any step failed (or the stream ended); the digest is then
  // nothing.
  bool ok() const { return ok_; }
  bool update(std::span<const std::uint8_t> bytes);
  bool update(std::string_view text) {
    return update(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  }
  // The digest of everything fed since the start; ends the stream.
  std::optional<Digest> finish();
  // The same as 2 * DigestBytes lowercase hexadecimal characters.
  std::optional<std::string> finish_hex();
  // Starts a new stream, whatever the last one did; false when it cannot.
  bool restart();

 private:
  struct Free {
    void operator()(evp_md_ctx_st* context) const noexcept;
  };
  std::unique_ptr<evp_md_ctx_st, Free> context_;
  bool ok_ = false;
};

extern template class StreamingSha<32>;
extern template class StreamingSha<64>;

using StreamingSha256 = StreamingSha<32>;
using StreamingSha512 = StreamingSha<64>;

}  // namespace bw
