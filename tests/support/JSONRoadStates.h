#pragma once

// What the JSON form's two reading roads leave behind, spelled out so that the one-pass reader
// (memory streams) and the serializer's road (any other stream) can be compared text for text.
// Shared by the model tests and the result-set fuzzer.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Core/Stream.h"
#include "Common/Foundation/Core/VarConvert.h"
#include "Common/Model/Data.h"
#include "Common/Model/Parameters.h"

namespace qz {
namespace testing_roads {

// Bytes behind the plain stream interface: not a memory stream, so the serializer's road reads it.
// With a claimed size larger than the bytes held it is a stream whose reads stop early, like a
// file cut short while it is read.
class TPlainStream : public TStream {
  public:
    explicit TPlainStream(std::string bytes, std::int64_t claimed = -1)
        : bytes_(std::move(bytes)),
          claimed_(claimed < 0 ? static_cast<std::int64_t>(bytes_.size()) : claimed) {}
    std::int64_t Read(void* buffer, std::int64_t count) override {
        const std::int64_t held = static_cast<std::int64_t>(bytes_.size());
        const std::int64_t n = std::max<std::int64_t>(0, std::min(count, held - pos_));
        if (n > 0) std::memcpy(buffer, bytes_.data() + pos_, static_cast<std::size_t>(n));
        pos_ += n;
        return n;
    }
    std::int64_t Write(const void*, std::int64_t) override { return 0; }
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override {
        pos_ = (origin == TSeekOrigin::soBeginning ? 0
                : origin == TSeekOrigin::soCurrent ? pos_
                                                   : claimed_) +
               offset;
        return pos_;
    }
    void SetSize(std::int64_t) override {}
    std::int64_t Size() override { return claimed_; }

  private:
    std::string bytes_;
    std::int64_t claimed_;
    std::int64_t pos_ = 0;
};

// A variant spelled out with its type, element by element for arrays, doubles to the last bit.
inline std::string Describe(const Variant& v) {
    std::string out = std::to_string(v.VarType()) + ":";
    if (v.IsArray()) {
        out += "[";
        for (std::int32_t i = v.ArrayLowBound(); i <= v.ArrayHighBound(); ++i)
            out += Describe(v.GetElement(i)) + ",";
        return out + "]";
    }
    switch (v.BaseType()) {
        case varEmpty:
        case varNull:
            return out;
        case varSingle:
        case varDouble:
        case varCurrency:
        case varDate: {
            char b[40];
            std::snprintf(b, sizeof b, "%.17g", v.AsDouble());
            return out + b;
        }
        default:
            try {
                return out + StringToUtf8(v.AsString());
            } catch (const Exception& e) {
                return out + "?" + StringToUtf8(e.ClassName());
            }
    }
}

// The error a read ended with ("" when none); callers add the state it left after the call.
template <class Read>
inline std::string Outcome(Read read) {
    try {
        read();
        return "";
    } catch (const Exception& e) {
        return StringToUtf8(e.ClassName()) + ": " + e.what() + "\n";
    }
}

inline std::string TableState(TData& d) {
    std::string s = "fields=" + StringToUtf8(d.Fields().CommaText()) +
                    " source=" + StringToUtf8(d.GetSource()) +
                    " records=" + std::to_string(d.GetRecordsCount()) + "\n";
    for (std::int32_t r = 0; r < d.GetRecordsCount(); ++r) {
        for (std::int32_t f = 0; f < d.GetFieldsCount(); ++f) s += Describe(d.GetValue(r, f)) + " ";
        s += "\n";
    }
    return s;
}

inline std::string BagState(TParameters& bag) {
    std::string s = "count=" + std::to_string(bag.Count()) + "\n";
    for (std::int32_t i = 0; i < bag.Count(); ++i) {
        TParameter* p = bag.Parameter(i);
        s += StringToUtf8(p->Name()) + " | " + Describe(p->Value()) + " | " +
             StringToUtf8(p->Kind()) + (p->Parent() == &bag ? "" : " | foreign") + "\n";
    }
    return s;
}

}  // namespace testing_roads
}  // namespace qz
