#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "EngineTestSupport.h"
#include "tests/support/TestCertificate.h"

namespace qz::test {
namespace {

namespace fs = std::filesystem;

// Two loopback HTTPS servers inside the script, one with a certificate the system store holds
// and one with a certificate it does not; the script's own https client calls each. The store
// is OpenSSL's default one, moved to a test file through SSL_CERT_FILE before the script's
// first TLS context reads it (the engine leaves OpenSSL's start to the program).
struct TTlsCase {
    const char* name;
    bool inStore;
    const char* outcome;
};

TEST(EngineScriptTls, HttpsRequestsTrustTheSystemStoreAndOnlyIt) {
    fs::path dir = fs::temp_directory_path() / ("qz-engine-tls-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const TTlsCase cases[] = {
        {"trusted", true, "200 hello"},
        {"stranger", false, "error DEPTH_ZERO_SELF_SIGNED_CERT"},
    };
    std::string store, calls;
    for (const TTlsCase& c : cases) {
        TTestCertificate cert = MakeSelfSignedCertificate();
        std::ofstream(dir / (std::string(c.name) + ".crt")) << cert.certificatePem;
        std::ofstream(dir / (std::string(c.name) + ".key")) << cert.privateKeyPem;
        if (c.inStore) store += cert.certificatePem;
        calls += std::string("probe('") + c.name + "');\n";
    }
    std::ofstream(dir / "store.pem") << store;
    ASSERT_EQ(::setenv("SSL_CERT_FILE", (dir / "store.pem").c_str(), 1), 0);

    TScriptHost host;
    const std::string script =
        "const https = require('https'), fs = require('fs'), path = require('path');\n"
        "globalThis.outcome = {};\n"
        "function probe(name) {\n"
        "  const file = (ext) => fs.readFileSync(path.join('" +
        dir.string() +
        "', name + ext));\n"
        "  const server = https.createServer({cert: file('.crt'), key: file('.key')},\n"
        "                                   (q, r) => r.end('hello'));\n"
        "  server.listen(0, '127.0.0.1', () => {\n"
        "    https.get({host: '127.0.0.1', port: server.address().port, path: '/'}, (res) => {\n"
        "      let body = '';\n"
        "      res.on('data', (d) => body += d);\n"
        "      res.on('end', () => { outcome[name] = res.statusCode + ' ' + body; server.close(); "
        "});\n"
        "    }).on('error', (e) => { outcome[name] = 'error ' + e.code; server.close(); });\n"
        "  });\n"
        "}\n" +
        calls;
    host.context->Eval(u"/t/tls.js", Utf8ToString(script));
    const String count = u"Object.keys(outcome).length";
    ASSERT_TRUE(host.PumpUntil([&] { return host.context->Eval(u"", count).integer == 2; }, 20000));
    for (const TTlsCase& c : cases) {
        SCOPED_TRACE(c.name);
        Tv8ScriptValue v =
            host.context->Eval(u"", Utf8ToString(std::string("outcome['") + c.name + "']"));
        EXPECT_EQ(StringToUtf8(v.text), c.outcome);
    }
    EXPECT_TRUE(host.reports.empty());
    ::unsetenv("SSL_CERT_FILE");
    fs::remove_all(dir);
}

}  // namespace
}  // namespace qz::test
