#pragma once
// How the parts of a line are written: text values quoted with escapes,
// other values in display form, and no character that could break the line,
// drive a terminal or hide (those are escaped, as are bytes that are not
// UTF-8).

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

#include "ostravane_log/log.hpp"

namespace ostravane_log::detail {

// Where a line is put together: room for a usual line within the object,
// the heap beyond that. Appends are inline copies; only growing is a call.
class Buffer {
 public:
  Buffer() noexcept = default;
  ~Buffer() {
    if (data_ != local_) delete[] data_;
  }
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;

  const char* data() const noexcept { return data_; }
  std::size_t size() const noexcept { return size_; }
  void clear() noexcept { size_ = 0; }

  void push_back(char c) {
    if (size_ == capacity_) grow(1);
    data_[size_++] = c;
  }
  void append(const char* first, const char* last) {
    const auto n = static_cast<std::size_t>(last - first);
    if (n == 0) return;  // an empty view may have no data at all
    if (n > capacity_ - size_) grow(n);
    std::memcpy(data_ + size_, first, n);
    size_ += n;
  }

 private:
  // Room for `more` bytes after the ones held; throws std::bad_alloc.
  void grow(std::size_t more);

  char* data_ = local_;
  std::size_t size_ = 0;
  std::size_t capacity_ = sizeof local_;
  char local_[256];
};

inline void put(Buffer& out, std::string_view text) {
  out.append(text.data(), text.data() + text.size());
}

// `text` with control and invisible characters escaped ("\n", "\t",
// "\u{1b}", "\u{202e}"), bytes that are not UTF-8 as "\xff"; when `quoted`,
// also '"' and '\', between double quotes.
void append_escaped(Buffer& out, std::string_view text, bool quoted);

// A space, then `name=value`, for each field.
void append_fields(Buffer& out, Fields fields);

// `bytes` as UTF-8 text, each byte that is not part of a UTF-8 character
// replaced by U+FFFD.
std::string utf8_text(std::string_view bytes);

}  // namespace ostravane_log::detail
