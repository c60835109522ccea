// A native error that carries the kind of script error it should become (V8_ERROR_*).
#pragma once

#include <cstdint>
#include <initializer_list>

#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Core/Format.h"

namespace qz {

class Tv8Exception : public Exception {
  public:
    Tv8Exception(std::int32_t kind, String message) : Exception(std::move(message)), _type(kind) {}
    // The message is Format(format, args).
    Tv8Exception(std::int32_t kind, StringView format, std::initializer_list<TFormatArg> args)
        : Exception(Format(format, args)), _type(kind) {}
    String ClassName() const override { return u"Tv8Exception"; }
    std::int32_t Kind() const { return _type; }

    std::int32_t _type;
};

}  // namespace qz
