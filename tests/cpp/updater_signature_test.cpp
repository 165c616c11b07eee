// Installers are signed in minisign's format: nothing unsigned, tampered, signed by another key,
// for another platform or older than the running program is ever started, and a signature that
// already says no stops the download before the file is fetched.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "updater/signature.h"
#include "updater/update_texts.h"
#include "updater_fixture.h"

namespace mewlark {
namespace {

using test::body_of;
using test::reply;
using test::signing_key;

// The installer's address. The updater is expected to fetch its signature from this same address
// with ".minisig" appended, and each test routes the two addresses separately.
constexpr char kUrl[] = "https://dl.mewlark.test/releases/0.14.0/mewlark";
const std::string kSigUrl = std::string(kUrl) + ".minisig";

class SignedInstall : public test::UpdaterFixture {
protected:
    // True when any recorded request asked for the installer itself. This tells a refusal decided
    // from the signature file alone apart from one made after the download.
    bool file_fetched() const {
        for (const auto& r : requests)
            if (r.url == kUrl) return true;
        return false;
    }
};

TEST_F(SignedInstall, OnlyAReleaseSignedByTheKeyForThisPlatformIsStarted) {
    const std::string body = body_of(1'000'000);
    std::string tampered = body;
    // Flipping the low bit of one middle byte keeps the length the same, so only the content can
    // give the tampering away.
    tampered[500'000] ^= 1;
    const std::string release = "mewlark 0.14.0 x86_64-linux";
    // A prehashed signature over the body, whose trusted comment names the product, the version
    // and the platform.
    const auto good = signing_key().parts(body, release);
    // Copies the good parts, applies one change and renders the text without re-signing, so each
    // row built with it breaks exactly one part.
    auto with = [&](auto change) {
        test::SignatureParts p = good;
        change(p);
        return p.text();
    };
    const test::SigningKey other;
    const std::string mismatch(updater::kSignatureMismatch);
    const std::string malformed(updater::kBadSignature);
    std::string crlf = good.text();
    // Puts "\r" before every "\n". Adding 2 steps past both the inserted CR and the LF it
    // precedes. For "a\nb\n": the LF is found at 1, giving "a\r\nb\n"; the search resumes at 3 and
    // finds the next LF at 4.
    for (size_t at = 0; (at = crlf.find('\n', at)) != std::string::npos; at += 2) crlf.insert(at, "\r");
    // In these rows, fetched is false wherever the signature file alone decides: the trusted
    // comment, the global signature, the key, the platform, the version or the format. The file is
    // downloaded only when its bytes must be checked, as when "Ed" makes the intact global
    // signature pass but the whole-file check fail.
    const struct Row {
        const char* name;
        std::string served;                   // the installer's body
        std::optional<std::string> sig_text;  // none: the signature is not there (404)
        std::optional<std::string> error;     // none: started
        bool fetched;                         // whether the file was downloaded at all
    } rows[] = {
        {"good, prehashed as minisign signs", body, good.text(), std::nullopt, true},
        {"good, the legacy whole-file form", body, signing_key().parts(body, release, false).text(), std::nullopt, true},
        {"good, CR LF line ends", body, crlf, std::nullopt, true},
        {"tampered file", tampered, good.text(), mismatch, true},
        {"signature of another file", body, signing_key().sign(tampered, "0.14.0"), mismatch, true},
        {"prehashed named legacy", body, with([](auto& p) { p.algorithm = "Ed"; }), mismatch, true},
        {"tampered trusted comment", body, with([](auto& p) { p.trusted = "mewlark 0.14.1 x86_64-linux"; }), mismatch, false},
        {"tampered global signature", body, with([](auto& p) { p.global_signature[3] ^= 1; }), mismatch, false},
        {"signed by another key", body, other.sign(body, "0.14.0"), std::string(updater::kSignatureOtherKey), false},
        {"another key under our key id", body,
         with([&](auto& p) {
             // The key id stays ours while both signatures come from the other key. This yields a
             // mismatch rather than kSignatureOtherKey, which the row signed entirely by the other
             // key gets.
             auto o = other.parts(body, release);
             p.file_signature = o.file_signature;
             p.global_signature = o.global_signature;
         }),
         mismatch, false},
        {"another platform", body, signing_key().sign(body, "0.14.0", "aarch64-linux"),
         std::string(updater::kWrongPlatform) + "aarch64-linux" + std::string(updater::kWrongPlatformTail), false},
        {"minisign's default trusted comment", body,
         signing_key().parts(body, "timestamp:1700000000\tfile:mewlark\thashed").text(),
         std::string(updater::kNotARelease), false},
        {"another product", body, signing_key().parts(body, "catapp 0.14.0 x86_64-linux").text(),
         std::string(updater::kNotARelease), false},
        {"a fourth word", body, signing_key().parts(body, release + " extra").text(), std::string(updater::kNotARelease),
         false},
        {"another newer version than asked for", body, signing_key().sign(body, "0.15.0"),
         std::string(updater::kSignedVersion) + "0.15.0" + std::string(updater::kOtherVersionTail), false},
        {"unknown algorithm", body, with([](auto& p) { p.algorithm = "EX"; }), malformed, false},
        {"line not base64", body, "untrusted comment: x\nnot a signature!\ntrusted comment: " + release + "\nAAAA\n",
         malformed, false},
        {"without its untrusted comment line", body, good.text().substr(good.text().find('\n') + 1), malformed, false},
        {"global signature cut", body, with([](auto& p) { p.global_signature.resize(63); }), malformed, false},
        {"empty", body, "", malformed, false},
        {"50 MB", body, std::string(50'000'000, 'A'), malformed, false},
        {"missing", body, std::nullopt, std::string(updater::kSignatureMissing) + "HTTP 404 Not Found", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Cleared for each row so requests[0] is this row's first request.
        requests.clear();
        routes[kUrl] = reply(200, row.served, row.served.size());
        // With no signature text the signature address answers 404, and the expected error ends
        // with that status.
        routes[kSigUrl] = row.sig_text ? reply(200, *row.sig_text) : reply(404, "no");
        // Launches accumulate across rows, so each row compares against the count taken before its
        // own call.
        const size_t before = installer.launches().size();
        auto r = updater::install_update(context(), kUrl, "0.14.0");
        ASSERT_FALSE(requests.empty());
        EXPECT_EQ(requests[0].url, kSigUrl) << "the signature comes first";
        EXPECT_EQ(file_fetched(), row.fetched);
        if (!row.error) {
            ASSERT_TRUE(r) << r.error();
            ASSERT_EQ(installer.launches().size(), before + 1);
            // Only rows serving the untampered body succeed, so the launched content must equal
            // it.
            EXPECT_TRUE(installer.launches().back().content == body);
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), *row.error);
            EXPECT_EQ(installer.launches().size(), before);
            // A refused download must leave nothing in the download folder, including files that
            // were fully fetched.
            EXPECT_EQ(folder_entries(), std::vector<std::string>{}) << "the refused file is gone";
            for (const auto& e : events) EXPECT_NE(e["phase"], "installing");
        }
        std::error_code ec;
        // The error_code overload keeps a missing folder from throwing. Removing the folder lets
        // the next row's empty-folder check start fresh.
        std::filesystem::remove_all(folder(), ec);
        events.clear();
    }
}

// An older build, validly signed, offered as the update: claimed newer or honestly older, nothing of
// it is downloaded and nothing started.
TEST_F(SignedInstall, NeverGoesBack) {
    // A separate body, so nothing from the other tests' installer can be mistaken for it.
    const std::string old_build = body_of(1'000'000, "MZold");
    const std::string newest(updater::kAlreadyNewest);
    // The refusal for a signature whose version is not newer. The rows imply the running version
    // is 0.13.1.
    const std::string rollback =
        std::string(updater::kSignedVersion) + "0.13.1" + std::string(updater::kNotNewerTail);
    const struct Row {
        const char* name;
        std::string version;      // the version argument; empty: from the update check
        std::string check_reply;  // when the check is asked
        std::string error;
        // A version claimed newer is still checked against the signed one, so only the check and
        // the signature are asked. A version that is honestly not newer is refused before any
        // request.
        std::vector<std::string> asked;  // every request, in order
    } rows[] = {
        {"claimed 99.0.0, signed as 0.13.1", "99.0.0", "", rollback, {kSigUrl}},
        {"the check claims 99.0.0, signed as 0.13.1", "",
         R"({"update":true,"version":"99.0.0","url":"https://dl.mewlark.test/releases/0.14.0/mewlark"})", rollback,
         {test::kCheckUrl, kSigUrl}},
        {"honestly 0.13.1", "0.13.1", "", newest, {}},
        {"honestly older", "0.12.9", "", newest, {}},
        {"the same version written longer", "0.13.1.0", "", newest, {}},
        {"a pre-release of the running version", "0.13.1-rc.1", "", newest, {}},
        {"the check offers 0.13.1", "", R"({"update":true,"version":"0.13.1","url":"https://dl.mewlark.test/x"})",
         newest, {test::kCheckUrl}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        requests.clear();
        // Cleared so the check address answers only in rows that give a check reply.
        routes.clear();
        routes[kUrl] = reply(200, old_build, old_build.size());
        routes[kSigUrl] = reply(200, signing_key().sign(old_build, "0.13.1"));
        if (!row.check_reply.empty()) routes[test::kCheckUrl] = reply(200, row.check_reply);
        // An empty version also passes an empty URL, leaving both to the update check.
        auto r = updater::install_update(context(), row.version.empty() ? "" : kUrl, row.version);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), row.error);
        std::vector<std::string> asked;
        for (const auto& q : requests) asked.push_back(q.url);
        EXPECT_EQ(asked, row.asked);
    }
    // Checked once after all rows: none of them may have launched anything.
    EXPECT_TRUE(installer.launches().empty());
    EXPECT_FALSE(std::filesystem::exists(folder() / "Mewlark_99.0.0_x64-setup.exe"));
}

TEST_F(SignedInstall, WithoutAUsableKeyOrRightsNothingIsDownloaded) {
    const std::string body = body_of(1'000'000);
    routes[kUrl] = reply(200, body, 1'000'000);
    routes[kSigUrl] = reply(200, signing_key().sign(body, "0.14.0"));
    // The last two keys are refused for their content. The raw key lacks the "Ed" tag and the key
    // id. The "Xd" key is 42 bytes long, the same size as a real one ("Ed", 8 id bytes, 32 key
    // bytes), and fails only on its tag.
    const struct {
        const char* name;
        std::string key;
        std::string error;
    } rows[] = {
        {"no key", "", std::string(updater::kNoUpdateKey)},
        {"key not base64", "%%%%", std::string(updater::kBadUpdateKey)},
        {"a raw Ed25519 key without minisign's id", test::to_base64(std::string(32, 'k')), std::string(updater::kBadUpdateKey)},
        {"another algorithm's key", test::to_base64("Xd" + std::string(40, 'k')), std::string(updater::kBadUpdateKey)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto cx = context();
        // Only the key changes. The routes stay valid, so each refusal comes from the key alone.
        cx.update_key = row.key;
        auto r = updater::install_update(cx, kUrl, "0.14.0");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), row.error);
    }
    // The installer refuses to replace the installed program; the message it passes is expected
    // verbatim inside the error.
    installer.refuse_replacing("/usr/bin: Permission denied");
    auto r = updater::install_update(context(), kUrl, "0.14.0");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "没有权限替换已安装的 Mewlark，无法在线更新: /usr/bin: Permission denied");
    // Another program installed in place of the one that runs: a restart runs that one.
    installer.refuse_replacing("/opt/m/mewlark: not the file of the program that runs", true);
    r = updater::install_update(context(), kUrl, "0.14.0");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), std::string(updater::kAnotherInstalled) + "/opt/m/mewlark: not the file of the program that runs");
    // None of these refusals may reach the network, nor create the download folder.
    EXPECT_TRUE(requests.empty());
    EXPECT_FALSE(std::filesystem::exists(folder()));
    EXPECT_TRUE(installer.launches().empty());
}

// The real minisign tool and these checks agree, both ways.
TEST(UpdateSignature, AgreesWithMinisign) {
    char pattern[] = "/tmp/mewlark-minisign-XXXXXX";
    // mkdtemp rewrites the XXXXXX in place, so pattern then holds the created directory's name.
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::filesystem::path dir = pattern;
    // Output is discarded, and std::system returns the command's status, which is 0 on success.
    auto run = [](const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()); };
    auto read = [](const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    };
    const std::string data = body_of(3'000'000, "\x7f" "ELF-like");
    std::ofstream(dir / "file", std::ios::binary) << data;
    const std::string d = dir.string();
    // Generates a key pair without a password, so signing needs no input.
    ASSERT_EQ(run("minisign -G -W -p " + d + "/k.pub -s " + d + "/k.key"), 0) << "minisign is installed";
    ASSERT_EQ(run("minisign -S -s " + d + "/k.key -m " + d + "/file -x " + d + "/file.minisig -t 'mewlark 0.14.0 x86_64-linux'"), 0);

    std::string pub = read(dir / "k.pub");
    // minisign's .pub file holds a comment line and then the base64 key. The key is taken between
    // the first and second newlines.
    pub = pub.substr(pub.find('\n') + 1);
    pub = pub.substr(0, pub.find('\n'));
    auto key = updater::decode_update_key(pub);
    ASSERT_TRUE(key) << key.error();
    auto sig = updater::parse_signature(read(dir / "file.minisig"));
    ASSERT_TRUE(sig) << sig.error();
    // minisign signs prehashed by default.
    EXPECT_TRUE(sig->prehashed);
    EXPECT_TRUE(updater::check_trusted_comment(*key, *sig));
    auto release = updater::release_of(sig->trusted_comment);
    ASSERT_TRUE(release) << release.error();
    EXPECT_EQ(release->version, "0.14.0");
    EXPECT_EQ(release->platform, "x86_64-linux");
    const int fd = ::open((dir / "file").c_str(), O_RDONLY);
    auto whole = updater::file_signed(*key, *sig, fd, data.size());
    ASSERT_TRUE(whole) << whole.error();
    EXPECT_TRUE(*whole);
    // One byte short is a completed check that does not match, so the result holds false rather
    // than an error.
    auto cut = updater::file_signed(*key, *sig, fd, data.size() - 1);
    ASSERT_TRUE(cut) << cut.error();
    EXPECT_FALSE(*cut);
    ::close(fd);
    // A file that cannot be read is a check that could not be made, not a signature that does not match.
    const int write_only = ::open((dir / "file").c_str(), O_WRONLY);
    for (bool prehashed : {true, false}) {
        updater::Signature other = *sig;
        other.prehashed = prehashed;
        // On a write-only descriptor the read fails, and both forms must report an error rather
        // than a mismatch.
        auto unread = updater::file_signed(*key, other, write_only, data.size());
        EXPECT_FALSE(unread) << (prehashed ? "ED" : "Ed");
    }
    ::close(write_only);

    // This test suite's signatures pass minisign's own check.
    const test::SigningKey ours;
    // Writes the suite's key in the layout minisign reads: a comment line, then the base64 key.
    std::ofstream(dir / "ours.pub") << "untrusted comment: minisign public key\n" << ours.public_base64() << "\n";
    for (bool prehashed : {true, false}) {
        SCOPED_TRACE(prehashed ? "ED" : "Ed");
        // Truncation overwrites minisign's own signature, so -V below checks only the suite's
        // signature.
        std::ofstream(dir / "file.minisig", std::ios::trunc) << ours.parts(data, "mewlark 0.14.0 x86_64-linux", prehashed).text();
        EXPECT_EQ(run("minisign -V -p " + d + "/ours.pub -m " + d + "/file -x " + d + "/file.minisig"), 0);
    }
    // Removes the keys and files made in the temporary directory.
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace mewlark
