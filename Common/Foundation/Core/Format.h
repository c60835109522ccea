// Message templates follow the runtime conventions the system's texts were written for:
// %s %d %u %x %f %g %e %% with optional index ("%1:s"), '-' flag, width and precision.
// %x is upper-case hex ("%.2x" of 10 is "0A"); %f defaults to two decimals; %g gives up to
// 15 significant digits with exponents written "1E20" / "1.5E-10".
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "Common/Foundation/Core/Text.h"

namespace qz {

// One argument of Format; converts implicitly from the usual scalar and text types.
class TFormatArg {
  public:
    enum class Kind { Int, UInt, Float, Text, Pointer };

    TFormatArg(int v) : kind_(Kind::Int), i_(v) {}
    TFormatArg(long v) : kind_(Kind::Int), i_(v) {}
    TFormatArg(long long v) : kind_(Kind::Int), i_(v) {}
    TFormatArg(unsigned v) : kind_(Kind::UInt), u_(v) {}
    TFormatArg(unsigned long v) : kind_(Kind::UInt), u_(v) {}
    TFormatArg(unsigned long long v) : kind_(Kind::UInt), u_(v) {}
    TFormatArg(double v) : kind_(Kind::Float), f_(v) {}
    TFormatArg(StringView v) : kind_(Kind::Text), s_(v) {}
    TFormatArg(const String& v) : kind_(Kind::Text), s_(v) {}
    TFormatArg(const char16_t* v) : kind_(Kind::Text), s_(v ? StringView(v) : StringView()) {}
    TFormatArg(const void* p) : kind_(Kind::Pointer), u_(reinterpret_cast<std::uintptr_t>(p)) {}

    Kind kind() const { return kind_; }
    std::int64_t AsInt() const { return i_; }
    std::uint64_t AsUInt() const { return u_; }
    double AsFloat() const { return f_; }
    StringView AsText() const { return s_; }

  private:
    Kind kind_;
    std::int64_t i_ = 0;
    std::uint64_t u_ = 0;
    double f_ = 0;
    StringView s_;
};

// Raises EConvertError-style Exception "Format '%s' invalid or incompatible with argument"
// when a directive does not fit its argument or the arguments run out.
String Format(StringView fmt, std::initializer_list<TFormatArg> args);

// The same for templates kept as ASCII literals.
String Format(std::string_view fmt, std::initializer_list<TFormatArg> args);

// Floating-point text as %g writes it (decimal point '.').
String FloatToStrG(double value, int precision = 15);
// The text of a single that reads back as the same single within the single's range: its
// double's text with 15 digits where that does so, else with 17 digits, which reads back as that
// very double (FLT_MAX: "3.4028234663852886E38", where 15 digits round up past the range).
String SingleToStrG(float value);
// The same text appended to out (finite values only); answers how many bytes it added.
std::size_t AppendFloatG(std::string& out, double value, int precision = 15);
// The text AppendFloatG gives with precision 15, written at to (room for kFloatG15Max bytes),
// finite values only; answers the end of the text.
constexpr std::size_t kFloatG15Max = 32;
char* WriteFloatG15(char* to, double value);

}  // namespace qz
