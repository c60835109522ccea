// The response frame of one server operation: the named results and the attachments (result
// sets, file contents) that the server sent back.
#pragma once

#include <cstdint>

#include "Common/Foundation/Serialization/JSONTextReading.h"
#include "Common/Model/IParameters.h"
#include "Communication/TransferBase.h"

namespace qz {

// The data of a response, read-only.
class IResponse : public virtual IBaseInterface {
  public:
    virtual std::int64_t GetTransactionID() = 0;
    virtual Ref<IParameters> GetResults() = 0;
    virtual TLargeDataList* GetData() = 0;
    // The low 32 bits of the bytes moved by the last Receive.
    virtual std::int32_t GetSize() = 0;
};

// JSON keys in order: "tid", "cid", "sid", "app", "time", "results", "data". Temporary files of
// received attachments are deleted when the response is freed.
class TSocketResponse : public TTransferBase, public IResponse, public IJSONTextReading {
    QZ_CLASSINFO(TSocketResponse)
  public:
    // See TTransferBase. The attachment list is made when first asked for.
    TSocketResponse(IByteChannel* connection, Ref<ISessionDiagnostics> diagnostics);
    ~TSocketResponse() override;

    static void Describe(ClassBuilder<TSocketResponse>& b);

    // IResponse
    std::int64_t GetTransactionID() override { return TTransferBase::GetTransactionID(); }
    Ref<IParameters> GetResults() override;
    TLargeDataList* GetData() override { return TTransferBase::GetData(); }
    std::int32_t GetSize() override { return static_cast<std::int32_t>(TTransferBase::GetSize()); }

    TParameters* Results() const { return fResults.get(); }
    void AddResult(const String& name, const Variant& value);
    void AddResult(const String& name, TStream* stream);
    // The value of a result; a missing one raises "Mandatory parameter %s is missing".
    Variant Result(const String& name) const;
    // The value of a result, or `defaultValue` when it is missing.
    Variant Result(const String& name, const Variant& defaultValue) const;
    // True when there are no results.
    bool IsEmpty() const;

    // ---- IJSONTextReading ----
    // A fresh response's usual text (numeric "tid", "cid", "sid" and "time", the "results"
    // array, nothing else) in a memory stream, read in one pass (ResponseJSONReader.cpp);
    // anything else is left to the reader.
    bool _ReadJSONText(TStream& stream) override;

  protected:
    bool ReadOwnJSONText(TMemoryStream& json) override { return _ReadJSONText(json); }
    TParameters* DiagnosticsParameters() const override { return fResults.get(); }
    String DiagnosticsLabel() const override { return u"response"; }

  private:
    Ref<TParameters> fResults;
};

}  // namespace qz
