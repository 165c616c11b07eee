/*
 * Runs a Node fake HTTPS server as a child process for tests. A temporary directory holding a test
 * CA is made once per process by a shell script and removed at exit. Each FakeHttps writes its
 * routes to a file, spawns node with stdin and stdout on pipes, and reads the port from the first
 * line the child prints. The destructor closes the child's stdin and stops it. requests() asks the
 * server itself what it received, and TrustTestCa points SSL_CERT_FILE at the CA while it lives.
 */
#include "fake_https.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "platform/http.h"

extern char** environ;

namespace testing_support {
namespace fs = std::filesystem;

namespace {

const fs::path& cert_dir() {
    // A function-local static is built on the first call only, so every server in the process
    // shares one CA directory.
    static const fs::path dir = [] {
        const char* base = std::getenv("TMPDIR");
        std::string t = std::string(base && *base ? base : "/tmp") + "/mewlark-test-ca-XXXXXX";
        // mkdtemp overwrites the XXXXXX in place, so it needs a writable, NUL-terminated copy
        // rather than the string's own buffer.
        std::vector<char> buf(t.begin(), t.end());
        buf.push_back(0);
        if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp");
        fs::path d(buf.data());
        std::string cmd = "bash '" MEWLARK_SOURCE_DIR "/tests/support/make-test-ca.sh' '" + d.string() + "'";
        if (std::system(cmd.c_str()) != 0) throw std::runtime_error("make-test-ca.sh failed");
        // This static is destroyed at program exit, which removes the whole CA directory. Errors
        // are ignored through the error_code.
        static struct Cleanup {
            fs::path p;
            ~Cleanup() { std::error_code ec; fs::remove_all(p, ec); }
        } cleanup{d};
        return d;
    }();
    return dir;
}

}  // namespace

std::string FakeHttps::ca_file() { return (cert_dir() / "ca.pem").string(); }

FakeHttps::FakeHttps(const shell::Json& routes, bool rogue) {
    fs::path dir = cert_dir();
    // The process id and the object's address make the name distinct for each FakeHttps alive at
    // the same time, for example two servers in one test.
    fs::path routes_file = dir / ("routes-" + std::to_string(getpid()) + "-" +
                                  std::to_string(reinterpret_cast<uintptr_t>(this)) + ".json");
    // The temporary stream is flushed and closed at the end of the statement, so the file is
    // complete before node starts.
    std::ofstream(routes_file) << routes.dump();
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The child reads in[0] as stdin and writes out[1] as stdout. It closes the parent's ends, so
    // closing in[1] in this process is what gives the child end of input.
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, in[1]);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    std::string script = MEWLARK_SOURCE_DIR "/tests/support/fake-https.mjs";
    std::string d = dir.string(), r = routes_file.string();
    std::vector<char*> argv = {const_cast<char*>("node"), script.data(), d.data(), r.data()};
    std::string flag = "--rogue";
    if (rogue) argv.push_back(flag.data());
    argv.push_back(nullptr);
    // posix_spawnp looks node up on PATH and passes this process's environment.
    int rc = posix_spawnp(&pid_, "node", &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    close(out[1]);
    if (rc != 0) throw std::runtime_error("could not start node");
    stdin_fd_ = in[1];
    FILE* f = fdopen(out[0], "r");
    char line[128];
    // The server's first output line must read "PORT <n>". fclose also closes out[0], and the
    // routes file is removed only after the port was announced.
    if (!f || !fgets(line, sizeof line, f) || std::sscanf(line, "PORT %d", &port_) != 1)
        throw std::runtime_error("fake HTTPS server did not start");
    fclose(f);
    std::error_code ec;
    fs::remove(routes_file, ec);
}

FakeHttps::~FakeHttps() {
    // Closing stdin comes first. SIGTERM follows, and waitpid reaps the child so no zombie is
    // left.
    if (stdin_fd_ >= 0) close(stdin_fd_);
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
}

shell::Json FakeHttps::requests() const {
    // Trust is set here as well, so requests() works whether or not the caller holds a
    // TrustTestCa. The body may be up to 1 GiB.
    TrustTestCa trust;
    auto client = platform::http::make_client({});
    auto resp = client.value()->send({"GET", base() + "/__requests", {}, {}});
    if (!resp) throw std::runtime_error(resp.error());
    auto body = resp.value()->read_all(size_t(1) << 30);
    return shell::Json::parse(body.value());
}

TrustTestCa::TrustTestCa() {
    // The previous value is kept so the destructor can restore it, or unset the variable if there
    // was none.
    if (const char* v = std::getenv("SSL_CERT_FILE")) {
        had_ = true;
        old_ = v;
    }
    setenv("SSL_CERT_FILE", FakeHttps::ca_file().c_str(), 1);
}

TrustTestCa::~TrustTestCa() {
    if (had_) setenv("SSL_CERT_FILE", old_.c_str(), 1);
    else unsetenv("SSL_CERT_FILE");
}

}  // namespace testing_support
