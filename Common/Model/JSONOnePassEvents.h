#pragma once

// The parser events the one-pass readers of result sets and bags take alike. Inside a value the
// reader skips, events are dropped; inside a typed value it captures ({"type": ..., "value": ...}),
// they go to the variant reader; anywhere else a scalar or a bracket reaches the reader itself
// through its Scalar, Open, Close and Captured.
#include <cstddef>
#include <string_view>
#include <utility>

#include "Common/Foundation/Core/Variant.h"
#include "Common/Foundation/Serialization/JSONParser.h"
#include "Common/Foundation/Serialization/JSONVariantReader.h"

namespace qz {

template <class Reader>
class TJSONOnePassEvents {
  public:
    explicit TJSONOnePassEvents(std::string_view input) : variants_(input) {}

    void StringDone() {
        if (Forwarded()) {
            if (capturing_) variants_.StringDone();
            return;
        }
        Self().Scalar(TJSONKind::String, false, std::string_view());
    }
    void Boolean(bool value) {
        if (Forwarded()) {
            if (capturing_) variants_.Boolean(value);
            return;
        }
        Self().Scalar(TJSONKind::Boolean, value, std::string_view());
    }
    void Null() {
        if (Forwarded()) {
            if (capturing_) variants_.Null();
            return;
        }
        Self().Scalar(TJSONKind::Null, false, std::string_view());
    }
    void Number(std::string_view text) {
        if (Forwarded()) {
            if (capturing_) variants_.Number(text);
            return;
        }
        Self().Scalar(TJSONKind::Number, false, text);
    }
    void BeginObject(std::size_t at) { Self().Open(true, at); }
    void BeginArray(std::size_t at) { Self().Open(false, at); }
    void EndObject(std::size_t end) { Self().Close(end); }
    void EndArray(std::size_t end) { Self().Close(end); }

  protected:
    bool Forwarded() const { return skip_ > 0 || capturing_; }
    // An opening bracket inside a skipped or captured value: true when it was passed on there.
    bool ForwardedOpen() {
        if (skip_ > 0) {
            ++skip_;
            return true;
        }
        if (capturing_) {
            variants_.Open();
            return true;
        }
        return false;
    }
    // The same for a closing bracket; a captured value that ends with it goes to the reader's
    // Captured.
    bool ForwardedClose(std::size_t end) {
        if (skip_ > 0) {
            --skip_;
            return true;
        }
        if (!capturing_) return false;
        Variant v;
        if (variants_.Close(end, v)) {
            capturing_ = false;
            Self().Captured(std::move(v));
        }
        return true;
    }

    TJSONVariantReader variants_;
    // Depth inside a value being skipped (0: not skipping).
    int skip_ = 0;
    // A typed value is being read by variants_.
    bool capturing_ = false;

  private:
    Reader& Self() { return static_cast<Reader&>(*this); }
};

}  // namespace qz
