// The error of a failed right check: a record or class refused an operation to the logged-in
// user, or a finalized record refused a change. It carries its message only (no error code,
// class or method), and scripts see it as an error with that message.
#pragma once

#include "Common/Foundation/Core/BaseError.h"
#include "Common/Foundation/Core/Exception.h"

namespace qz {

class EAccessDenied : public Exception {
  public:
    static constexpr StringView kClassName = u"EAccessDenied";

    explicit EAccessDenied(String message) : Exception(std::move(message)) {}
    // Rebuilt from an error text: the message is the text's description.
    explicit EAccessDenied(const TErrorLines& data)
        : Exception(ErrorDataValue(data, u"Description")) {}

    String ClassName() const override { return String(kClassName); }
};

}  // namespace qz
