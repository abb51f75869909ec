#include "app/int_from_str.h"

#include <gtest/gtest.h>

#include <string>

TEST(GetIntFromStr, ReadsEachNotationOrGivesZero) {
  const std::string nbsp = "\xC2\xA0", narrow_nbsp = "\xE2\x80\xAF", euro = "\xE2\x82\xAC";
  const std::pair<std::string, int> cases[] = {
      // Readings of the parameter file.
      {"12", 12},
      {" 7 ", 7},
      {"3,0", 3},
      {"1e2", 100},
      {"12.5", 0},
      {"abc", 0},
      {"", 0},
      // Plain integers and the 32-bit range.
      {"+5", 5},
      {"-5", -5},
      {"\t0042\n", 42},
      {"2147483647", 2147483647},
      {"2147483648", 0},
      {"-2147483648", -2147483647 - 1},
      {"-2147483649", 0},
      {"99999999999999999999", 0},
      // French: trailing sign, parentheses, group separators, decimal comma,
      // exponent, currency.
      {"12-", -12},
      {"(12)", -12},
      {"(12", 0},
      {"12)", 0},
      {"-(12)", 0},
      {"1 000", 1000},
      {"1" + nbsp + "000", 1000},
      {"1" + narrow_nbsp + "000" + narrow_nbsp + "000", 1000000},
      {"2 147 483 647", 2147483647},
      {"2 147 483 648", 0},
      {"-2 147 483 648", -2147483647 - 1},
      {"7,000", 7},
      {"7,5", 75},  // not integral in French; English reads a group separator
      {"2,5e1", 25},
      {"2,147483647e9", 2147483647},
      {"2,147483648e9", 0},
      {"5e-1", 0},
      {"50e-1", 5},
      {"1E+2", 100},
      {"1e", 0},
      {"1e10", 0},
      {"1e999999999999", 0},
      {"0e999999999999", 0},
      {"12 " + euro, 12},
      {euro + "12", 12},
      {"(1 000 " + euro + ")", -1000},
      {"- 3", -3},
      {" 1 000 ", 1000},
      {"1 ,5", 0},
      // English: group comma, decimal point, currency.
      {"1,000.0", 1000},
      {"1,234,567", 1234567},
      {"12.0", 12},
      {"1.5e1", 15},
      {"$12", 12},
      {"12$", 12},
      {"($1,000)", -1000},
      {"2,147,483,647", 2147483647},
      {"2,147,483,648", 0},
      {"-2,147,483,648", -2147483647 - 1},
      {".5e1", 5},
      {"5.", 5},
      // Mixed or foreign notations.
      {"1.000,5", 0},
      {"12 $", 12},
      {euro + "$12", 0},
      {",5", 0},
      {"--5", 0},
      {"+-5", 0},
      {"5 5 5", 555},
      {"0x10", 0},
      // A group separator is taken anywhere after the first digit of the
      // integer part, also repeated or with no digit after it; never before
      // the first digit nor after the decimal separator.
      {"5" + nbsp, 5},
      {"6" + narrow_nbsp, 6},
      {"1  1", 11},
      {"1  000", 1000},
      {"2,.", 2},
      {"(5" + nbsp + ")", -5},
      {"1,", 1},
      {"1,,2", 12},
      {"1,,000", 1000},
      {nbsp + "5", 0},
      {",,5", 0},
      {"3,0 0", 0},
      {"1.0,0", 0},
      // Overlong UTF-8 forms of the space, U+00A0 and U+202F are no separators.
      {"5\xC0\xA0", 0},
      {"1\xE0\x82\xA0" "000", 0},
      {"1\xF0\x82\x80\xAF" "000", 0},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(GetIntFromStr(text), value) << '"' << text << '"';
}
