#pragma once
// Fixed-width little-endian fields for this program's own binary records
// (kept reports). ByteWriter appends; ByteReader reads with every length
// checked against what is left and throws DecodeError instead of reading
// past the end.
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "services/errors.hpp"

namespace corvane {

namespace byte_codec_detail {

template <class T>
T swap_bytes(T v) {
  static_assert(std::is_trivially_copyable_v<T>);
  unsigned char b[sizeof(T)];
  std::memcpy(b, &v, sizeof(T));
  for (std::size_t i = 0; i < sizeof(T) / 2; ++i) std::swap(b[i], b[sizeof(T) - 1 - i]);
  std::memcpy(&v, b, sizeof(T));
  return v;
}

template <class T>
T to_little(T v) {
  if constexpr (std::endian::native == std::endian::little || sizeof(T) == 1) {
    return v;
  } else {
    return swap_bytes(v);
  }
}

}  // namespace byte_codec_detail

class ByteWriter {
 public:
  std::string& bytes() { return out_; }
  std::string take() { return std::move(out_); }
  void reserve(std::size_t n) { out_.reserve(n); }

  template <class T>
  void put(T v) {
    static_assert(std::is_arithmetic_v<T>);
    v = byte_codec_detail::to_little(v);
    out_.append(reinterpret_cast<const char*>(&v), sizeof(T));
  }
  // A length (u64) and the bytes.
  void put_text(std::string_view s) {
    put<std::uint64_t>(s.size());
    out_.append(s);
  }
  // The elements one after another, without a length.
  template <class T>
  void put_array(const std::vector<T>& values) {
    static_assert(std::is_arithmetic_v<T>);
    if (values.empty()) return;
    if constexpr (std::endian::native == std::endian::little || sizeof(T) == 1) {
      out_.append(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(T));
    } else {
      for (T v : values) put(v);
    }
  }

 private:
  std::string out_;
};

class ByteReader {
 public:
  explicit ByteReader(std::string_view bytes) : bytes_(bytes) {}

  std::size_t left() const { return bytes_.size() - pos_; }
  bool at_end() const { return pos_ == bytes_.size(); }
  std::string_view rest() {
    std::string_view r = bytes_.substr(pos_);
    pos_ = bytes_.size();
    return r;
  }

  std::string_view take(std::size_t n) {
    if (n > left()) fail();
    std::string_view r = bytes_.substr(pos_, n);
    pos_ += n;
    return r;
  }
  template <class T>
  T get() {
    static_assert(std::is_arithmetic_v<T>);
    T v;
    std::memcpy(&v, take(sizeof(T)).data(), sizeof(T));
    return byte_codec_detail::to_little(v);
  }
  std::string_view get_text() { return take(checked_count(get<std::uint64_t>(), 1)); }
  // A count read from the record that must fit `element_size`-byte elements
  // into what is left (so that no huge allocation follows a damaged count).
  std::size_t checked_count(std::uint64_t count, std::size_t element_size) const {
    if (element_size != 0 && count > left() / element_size) fail();
    return static_cast<std::size_t>(count);
  }
  template <class T>
  std::vector<T> get_array(std::size_t n) {
    static_assert(std::is_arithmetic_v<T>);
    std::string_view raw = take(checked_count(n, sizeof(T)) * sizeof(T));
    std::vector<T> out(n);
    if (n != 0) std::memcpy(out.data(), raw.data(), raw.size());
    if constexpr (std::endian::native != std::endian::little && sizeof(T) > 1) {
      for (T& v : out) v = byte_codec_detail::swap_bytes(v);
    }
    return out;
  }

  [[noreturn]] void fail() const { throw DecodeError("stored record is cut short or damaged"); }

 private:
  std::string_view bytes_;
  std::size_t pos_ = 0;
};

}  // namespace corvane
