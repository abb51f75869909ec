// GetIntFromStr on any text. Properties: a plain decimal integer in range
// reads as its value; white space around any text changes nothing; a group
// space after the first digit of a plain integer, or a no-break space after
// its last, changes nothing.
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/int_from_str.h"
#include "fuzz_support.h"

namespace {

// The value of `text` when it is an optional sign and decimal digits.
bool PlainValue(std::string_view text, int& value) {
  if (text.empty()) return false;
  std::string_view digits = text;
  if (digits.front() == '+' || digits.front() == '-') digits.remove_prefix(1);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return false;
  const char* first = text.data() + (text.front() == '+' ? 1 : 0);
  const auto [end, error] = std::from_chars(first, text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const int value = GetIntFromStr(text);
  FUZZ_CHECK(GetIntFromStr(" " + text + "\t") == value);
  int plain = 0;
  if (PlainValue(text, plain)) {
    FUZZ_CHECK(value == plain);
    FUZZ_CHECK(GetIntFromStr(text + "\xC2\xA0") == plain);
    const std::size_t first_digit = text.find_first_of("0123456789");
    if (first_digit + 1 < text.size()) {
      std::string grouped = text;
      grouped.insert(first_digit + 1, " ");
      FUZZ_CHECK(GetIntFromStr(grouped) == plain);
    }
  }
  return 0;
}
