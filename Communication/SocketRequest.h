// The request frame of one server operation: the request's identifier (written as its path),
// the named parameters and the attachments to upload.
#pragma once

#include <cstdint>

#include "Common/Foundation/Serialization/SerializationContext.h"
#include "Common/Model/IParameters.h"
#include "Communication/TransferBase.h"

namespace qz {

// The data of a request, read-only.
class IRequest : public virtual IBaseInterface {
  public:
    virtual std::int64_t GetTransactionID() = 0;
    virtual std::int32_t GetRequestID() = 0;
    virtual Ref<IParameters> GetParams() = 0;
    virtual TLargeDataList* GetData() = 0;
    // The low 32 bits of the bytes moved by the last Send.
    virtual std::int32_t GetSize() = 0;
};

// JSON keys in order: "time", "tid", "cid", "sid", "app", "request", "params", "data".
class TSocketRequest : public TTransferBase, public IRequest, public IPropertiesWriting {
    QZ_CLASSINFO(TSocketRequest)
  public:
    // See TTransferBase. The attachment list exists from the start.
    TSocketRequest(IByteChannel* connection, Ref<ISessionDiagnostics> diagnostics);
    ~TSocketRequest() override;

    static void Describe(ClassBuilder<TSocketRequest>& b);

    // Raises the request table's "Unrecoginzed TSocketRequest.Request" (before writing anything)
    // when the identifier has no path; otherwise as TTransferBase::Send.
    void Send() override;

    // IRequest
    std::int64_t GetTransactionID() override { return TTransferBase::GetTransactionID(); }
    std::int32_t GetRequestID() override { return fRequest; }
    Ref<IParameters> GetParams() override;
    TLargeDataList* GetData() override { return TTransferBase::GetData(); }
    std::int32_t GetSize() override { return static_cast<std::int32_t>(TTransferBase::GetSize()); }

    void SetRequestID(std::int32_t request) { fRequest = request; }
    // The path of the identifier; raises "Unrecoginzed TSocketRequest.Request" when it has none.
    String GetRequest() const;
    // Looks the path up; a path that is not in the table sets the identifier to -1.
    void SetRequest(String path);

    TParameters* Params() const { return fParams.get(); }
    // Adds a parameter or overwrites the value of the one of that name. With `asBinary` a text
    // value is stored as a byte array.
    void AddParam(const String& name, const Variant& value, bool asBinary = false);
    // The same for a value that is taken over rather than copied.
    void AddParam(const String& name, Variant&& value);
    // Adds the stream's bytes as a byte-array value.
    void AddParam(const String& name, TStream* stream);
    // Removes all parameters.
    void Clear();
    // True while no identifier is set.
    bool IsEmpty() const { return fRequest == 0; }

    // ---- IPropertiesWriting ----
    // The published properties straight from the fields, with the walker's very slot calls; an
    // instance of a derived class is left to the walker.
    bool _WriteProperties(TSerializationContext& context, TSerializationHandle block) override;

  protected:
    // The usual request (no attachments, parameter values of the kinds the JSON form writes
    // without a value tree) in one pass (RequestJSONWriter.cpp); anything else is left to the
    // serializer.
    bool WriteOwnJSONText(std::string& block) override;
    TParameters* DiagnosticsParameters() const override { return fParams.get(); }
    String DiagnosticsLabel() const override;

  private:
    std::int32_t fRequest = 0;
    Ref<TParameters> fParams;
};

}  // namespace qz
