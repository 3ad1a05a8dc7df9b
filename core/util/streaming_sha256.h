#pragma once
// SHA-256 fed piece by piece, for files streamed in bounded chunks (the
// core's sha256 takes a whole buffer).

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

struct evp_md_ctx_st;

namespace bw {

class StreamingSha256 {
 public:
  StreamingSha256();
  ~StreamingSha256();
  StreamingSha256(const StreamingSha256&) = delete;
  StreamingSha256& operator=(const StreamingSha256&) = delete;

  // False once any step failed; the digest is then nothing.
  bool update(std::span<const std::uint8_t> bytes);
  // 64 lowercase hexadecimal characters; ends the stream.
  std::optional<std::string> finish_hex();

 private:
  struct Free {
    void operator()(evp_md_ctx_st* context) const noexcept;
  };
  std::unique_ptr<evp_md_ctx_st, Free> context_;
  bool ok_ = false;
};

}  // namespace bw
