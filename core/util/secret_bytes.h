#pragma once
// Buffers for secrets (keys, signed bodies that carry credentials). Their
// storage is wiped when freed and whenever it is reallocated while growing,
// so no stale copy of a secret is left in freed heap memory.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <string>
#include <vector>

namespace bw {

// Overwrites memory in a way the compiler may not elide.
void secure_wipe(void* data, std::size_t size) noexcept;

// Bytes wiped so far in this process, counted by secure_wipe: lets tests see
// that storage given back on free or on growth was wiped, without reading
// freed memory.
class WipeCounter {
  static std::atomic<std::size_t> wiped_bytes_;
  friend void secure_wipe(void* data, std::size_t size) noexcept;
  friend class WipeCounterTestPeer;
};

// Overwrites a std::string's whole allocated capacity with zeros and releases
// its storage (for texts that came from libraries that know no SecretText).
void wipe_and_release(std::string& text) noexcept;

template <class T>
struct WipingAllocator {
  using value_type = T;
  WipingAllocator() noexcept = default;
  template <class U>
  WipingAllocator(const WipingAllocator<U>&) noexcept {}  // NOLINT(implicit)

  T* allocate(std::size_t n) { return std::allocator<T>{}.allocate(n); }
  void deallocate(T* p, std::size_t n) noexcept {
    secure_wipe(p, n * sizeof(T));
    std::allocator<T>{}.deallocate(p, n);
  }
  template <class U>
  friend bool operator==(const WipingAllocator&, const WipingAllocator<U>&) noexcept {
    return true;
  }
};

using SecretBytes = std::vector<std::uint8_t, WipingAllocator<std::uint8_t>>;

// A text that holds a secret. Its characters always live in heap storage from
// the wiping allocator, never in the string's inline small-text buffer, which
// no allocator sees and a move would leave behind unwiped.
class SecretText {
 public:
  SecretText() { ensure_heap(); }
  explicit SecretText(std::string_view text) : SecretText() { append(text); }
  SecretText(const SecretText& other) : SecretText() { append(other.view()); }
  // Takes over the heap buffer; the moved-from text holds nothing.
  SecretText(SecretText&& other) noexcept : text_(std::move(other.text_)) {}
  SecretText& operator=(const SecretText& other) {
    if (this != &other) {
      clear();
      append(other.view());
    }
    return *this;
  }
  SecretText& operator=(SecretText&& other) noexcept {
    if (this != &other) {
      clear();
      text_ = std::move(other.text_);  // the old buffer is wiped as it is freed
    }
    return *this;
  }
  ~SecretText() { clear(); }

  std::string_view view() const { return {text_.data(), text_.size()}; }
  std::size_t size() const { return text_.size(); }
  bool empty() const { return text_.empty(); }
  void append(std::string_view more) {
    ensure_heap();
    text_.append(more.data(), more.size());
  }
  // Wipes the whole capacity, not only the bytes in use: growing to the
  // capacity never reallocates and makes the whole buffer addressable.
  void clear() noexcept {
    text_.resize(text_.capacity());
    secure_wipe(text_.data(), text_.size());
    text_.clear();
  }

 private:
  // Larger than any implementation's inline buffer.
  static constexpr std::size_t kMinHeapCapacity = 64;
  void ensure_heap() {
    if (text_.capacity() < kMinHeapCapacity) text_.reserve(kMinHeapCapacity);
  }

  std::basic_string<char, std::char_traits<char>, WipingAllocator<char>> text_;
};

}  // namespace bw
