// The server side of TLS: a certificate with its private key, ready to accept TLS 1.3
// connections. The program itself only connects; servers (the test server, tools) use this.
#pragma once

#include <memory>
#include <string_view>

#include "Common/Foundation/Core/InterfacedObject.h"

namespace qz {

class TTlsServerContext : public TObjectImplements {
  public:
    struct Impl;  // holds the OpenSSL context; defined in the sources only

    // Builds a context from a PEM certificate and its PEM private key, accepting TLS 1.3 only.
    // Raises ESocketFailed naming the reason when either cannot be read or they do not match.
    static std::unique_ptr<TTlsServerContext> FromPem(std::string_view certificatePem,
                                                      std::string_view privateKeyPem);

    explicit TTlsServerContext(std::unique_ptr<Impl> impl);
    ~TTlsServerContext() override;

    Impl& impl() const { return *impl_; }

  private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace qz
