#include "app/int_from_str.h"

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>

namespace {

// The number notations of one culture. Texts are UTF-8.
struct Culture {
  std::initializer_list<std::string_view> group_separators;
  std::string_view decimal_separator;
  std::string_view currency;
};

const Culture kFrench{{" ", "\xC2\xA0", "\xE2\x80\xAF"}, ",", "\xE2\x82\xAC"};
const Culture kEnglish{{","}, ".", "$"};

constexpr std::int64_t kLargestMagnitude = std::int64_t{1} << 31;  // of -2147483648

bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::optional<int> WithinInt32(std::int64_t magnitude, bool negative) {
  if (magnitude > kLargestMagnitude || (!negative && magnitude == kLargestMagnitude)) return std::nullopt;
  return static_cast<int>(negative ? -magnitude : magnitude);
}

// Optional white space, an optional leading sign, decimal digits, optional
// white space.
std::optional<int> ReadPlainInteger(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && IsSpace(s[i])) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  std::size_t first_digit = i;
  std::int64_t magnitude = 0;
  for (; i < s.size() && IsDigit(s[i]); ++i) {
    magnitude = magnitude * 10 + (s[i] - '0');
    if (magnitude > kLargestMagnitude) return std::nullopt;
  }
  if (i == first_digit) return std::nullopt;
  while (i < s.size() && IsSpace(s[i])) ++i;
  if (i != s.size()) return std::nullopt;
  return WithinInt32(magnitude, negative);
}

// Value of the decimal digits `digits` times ten to the power `exponent`, when
// it is an integer of at most ten digits.
std::optional<std::int64_t> IntegralMagnitude(std::string digits, std::int64_t exponent) {
  std::size_t leading = digits.find_first_not_of('0');
  if (leading == std::string::npos) return 0;
  digits.erase(0, leading);
  if (exponent < 0) {
    std::size_t dropped = static_cast<std::size_t>(-exponent);
    if (dropped > digits.size()) return std::nullopt;
    if (digits.find_first_not_of('0', digits.size() - dropped) != std::string::npos) return std::nullopt;
    digits.resize(digits.size() - dropped);
    exponent = 0;
  }
  if (static_cast<std::int64_t>(digits.size()) + exponent > 10) return std::nullopt;
  digits.append(static_cast<std::size_t>(exponent), '0');
  std::int64_t magnitude = 0;
  for (char c : digits) magnitude = magnitude * 10 + (c - '0');
  return magnitude;
}

class CultureReader {
 public:
  CultureReader(std::string_view s, const Culture& culture) : s_(s), culture_(culture) {}

  std::optional<int> Read() {
    ReadAffixes();
    if (!ReadNumber()) return std::nullopt;
    ReadAffixes();
    if (i_ != s_.size() || open_parenthesis_ != close_parenthesis_) return std::nullopt;
    std::optional<std::int64_t> magnitude = IntegralMagnitude(digits_, exponent_);
    if (!magnitude) return std::nullopt;
    return WithinInt32(*magnitude, negative_ || open_parenthesis_);
  }

 private:
  bool Match(std::string_view token) {
    if (s_.substr(i_).substr(0, token.size()) != token) return false;
    i_ += token.size();
    return true;
  }
  bool AtDigit(std::size_t at) const { return at < s_.size() && IsDigit(s_[at]); }

  // White space, a sign, parentheses and the currency symbol around the
  // number, each at most once; a sign and parentheses exclude each other.
  void ReadAffixes() {
    for (;;) {
      while (i_ < s_.size() && IsSpace(s_[i_])) ++i_;
      bool before_number = !number_read_;
      if (!signed_ && !open_parenthesis_ && (Match("-") || Match("+"))) {
        signed_ = true;
        negative_ = s_[i_ - 1] == '-';
      } else if (before_number && !signed_ && !open_parenthesis_ && Match("(")) {
        open_parenthesis_ = true;
      } else if (!before_number && open_parenthesis_ && !close_parenthesis_ && Match(")")) {
        close_parenthesis_ = true;
      } else if (!currency_ && Match(culture_.currency)) {
        currency_ = true;
      } else {
        return;
      }
    }
  }

  // Digits with group separators after the first one, an optional decimal
  // separator with more digits, an optional exponent.
  bool ReadNumber() {
    number_read_ = true;
    bool integral_digits = false;
    while (i_ < s_.size()) {
      if (IsDigit(s_[i_])) {
        digits_ += s_[i_++];
        integral_digits = true;
        continue;
      }
      if (integral_digits && MatchGroupSeparator()) continue;
      break;
    }
    if (Match(culture_.decimal_separator)) {
      for (; AtDigit(i_); ++i_) {
        digits_ += s_[i_];
        --exponent_;
      }
    }
    if (digits_.empty()) return false;
    ReadExponent();
    return true;
  }

  // Once the integer part has a digit, a group separator is taken wherever it
  // stands before the decimal separator: repeated, or with no digit after it.
  bool MatchGroupSeparator() {
    for (std::string_view separator : culture_.group_separators) {
      if (Match(separator)) return true;
    }
    return false;
  }

  // An exponent without digits is left unread, so the text then fails.
  void ReadExponent() {
    if (i_ >= s_.size() || (s_[i_] != 'e' && s_[i_] != 'E')) return;
    std::size_t at = i_ + 1;
    bool negative = false;
    if (at < s_.size() && (s_[at] == '+' || s_[at] == '-')) negative = s_[at++] == '-';
    if (!AtDigit(at)) return;
    std::int64_t value = 0;
    for (; AtDigit(at); ++at) value = std::min<std::int64_t>(value * 10 + (s_[at] - '0'), 1000000);
    exponent_ += negative ? -value : value;
    i_ = at;
  }

  std::string_view s_;
  const Culture& culture_;
  std::size_t i_ = 0;
  std::string digits_;
  std::int64_t exponent_ = 0;
  bool number_read_ = false;
  bool signed_ = false;
  bool negative_ = false;
  bool open_parenthesis_ = false;
  bool close_parenthesis_ = false;
  bool currency_ = false;
};

}  // namespace

int GetIntFromStr(std::string_view str) {
  if (auto value = ReadPlainInteger(str)) return *value;
  if (auto value = CultureReader(str, kFrench).Read()) return *value;
  if (auto value = CultureReader(str, kEnglish).Read()) return *value;
  return 0;
}
