// A text of at most N characters: storing a longer value keeps its first N.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zandrel {

template <std::size_t N>
class BoundedText {
 public:
  static constexpr std::size_t kCapacity = N;

  BoundedText() = default;
  BoundedText(std::string_view text) { Set(text); }  // NOLINT: reads like the field it is

  void Set(std::string_view text) { text_.assign(text.substr(0, N)); }
  BoundedText& operator=(std::string_view text) {
    Set(text);
    return *this;
  }

  const std::string& str() const { return text_; }
  std::string_view view() const { return text_; }
  std::size_t size() const { return text_.size(); }
  bool empty() const { return text_.empty(); }

  friend bool operator==(const BoundedText& a, std::string_view b) { return a.text_ == b; }
  friend bool operator==(const BoundedText& a, const BoundedText& b) = default;

 private:
  std::string text_;
};

}  // namespace zandrel
