#pragma once
// Runs tests/support/fake-https.mjs on 127.0.0.1 with a CA made for this test process. The server
// ends with this object (or with the test process: it exits when its stdin closes).
#include <string>

#include "shell/json.h"

namespace testing_support {

class FakeHttps {
public:
    // routes: {"/path": {status, headers, body | chunks, delayMs, contentLength, stall, redirect,
    //                    answerFirst}} (tests/support/fake-https.mjs says what each does)
    explicit FakeHttps(const shell::Json& routes, bool rogue_certificate = false);
    ~FakeHttps();
    FakeHttps(const FakeHttps&) = delete;
    FakeHttps& operator=(const FakeHttps&) = delete;

    std::string base() const { return "https://127.0.0.1:" + std::to_string(port_); }
    int port() const { return port_; }
    // The test CA that signed the server's certificate (the rogue one is self-signed).
    static std::string ca_file();
    // What the server received, oldest first: [{method, url, headers, body}].
    shell::Json requests() const;

private:
    int pid_ = -1;
    int stdin_fd_ = -1;
    int port_ = 0;
};

// Sets SSL_CERT_FILE to the test CA for the lifetime of the object.
class TrustTestCa {
public:
    TrustTestCa();
    ~TrustTestCa();

private:
    std::string old_;
    bool had_ = false;
};

}  // namespace testing_support
