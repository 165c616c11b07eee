// Installers are signed: nothing unsigned, tampered or signed by another key is ever started, and
// nothing is downloaded that could not be checked or installed.
#include <gtest/gtest.h>

#include "updater/signature.h"
#include "updater/update_texts.h"
#include "updater_fixture.h"

namespace mewlark {
namespace {

using test::body_of;
using test::reply;
using test::signing_key;

constexpr char kUrl[] = "https://dl.mewlark.test/releases/0.14.0/mewlark";
const std::string kSigUrl = std::string(kUrl) + ".sig";

class SignedInstall : public test::UpdaterFixture {};

TEST_F(SignedInstall, OnlyAnInstallerSignedByTheKeyIsStarted) {
    const std::string body = body_of(1'000'000);
    std::string tampered = body;
    tampered[500'000] ^= 1;
    std::string sig = signing_key().sign(body);
    std::string bad_sig = sig;
    bad_sig[10] ^= 1;
    const test::SigningKey other;
    const std::string good = test::to_base64(sig);
    const std::string mismatch(updater::kSignatureMismatch);
    const struct Row {
        const char* name;
        std::string served;  // the installer's body
        std::optional<std::string> sig_text;  // none: the signature is not there (404)
        std::optional<std::string> error;     // none: started
    } rows[] = {
        {"good", body, good + "\n", std::nullopt},
        {"good, wrapped the way base64 tools wrap", body, good.substr(0, 76) + "\n" + good.substr(76) + "\n", std::nullopt},
        {"tampered file", tampered, good, mismatch},
        {"tampered signature", body, test::to_base64(bad_sig), mismatch},
        {"signed by another key", body, test::to_base64(other.sign(body)), mismatch},
        {"signature not base64", body, "not a signature!", std::string(updater::kBadSignature)},
        {"signature of the wrong length", body, test::to_base64(sig.substr(0, 63)), std::string(updater::kBadSignature)},
        {"signature empty", body, "", std::string(updater::kBadSignature)},
        {"signature missing", body, std::nullopt, std::string(updater::kSignatureMissing) + "HTTP 404 Not Found"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        routes[kUrl] = reply(200, row.served, row.served.size());
        routes[kSigUrl] = row.sig_text ? reply(200, *row.sig_text) : reply(404, "no");
        const size_t before = installer.launches().size();
        auto r = updater::install_update(context(), kUrl, "0.14.0");
        if (!row.error) {
            ASSERT_TRUE(r) << r.error();
            ASSERT_EQ(installer.launches().size(), before + 1);
            EXPECT_TRUE(installer.launches().back().content == body);
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), *row.error);
            EXPECT_EQ(installer.launches().size(), before);
            EXPECT_EQ(folder_entries(), std::vector<std::string>{}) << "the refused file is gone";
            for (const auto& e : events) EXPECT_NE(e["phase"], "installing");
        }
        std::error_code ec;
        std::filesystem::remove_all(folder(), ec);
        events.clear();
    }
}

TEST_F(SignedInstall, WithoutAUsableKeyOrRightsNothingIsDownloaded) {
    routes[kUrl] = reply(200, body_of(1'000'000), 1'000'000);
    routes[kSigUrl] = reply(200, signing_key().sign_base64(body_of(1'000'000)));
    const struct {
        const char* name;
        std::string key;
        std::string error;
    } rows[] = {
        {"no key", "", std::string(updater::kNoUpdateKey)},
        {"key not base64", "%%%%", std::string(updater::kBadUpdateKey)},
        {"key of the wrong length", test::to_base64(std::string(31, 'k')), std::string(updater::kBadUpdateKey)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto cx = context();
        cx.update_key = row.key;
        auto r = updater::install_update(cx, kUrl, "0.14.0");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), row.error);
    }
    installer.refuse_replacing("/usr/bin: Permission denied");
    auto r = updater::install_update(context(), kUrl, "0.14.0");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "没有权限替换已安装的 Mewlark，无法在线更新: /usr/bin: Permission denied");
    EXPECT_TRUE(requests.empty());
    EXPECT_FALSE(std::filesystem::exists(folder()));
    EXPECT_TRUE(installer.launches().empty());
}

TEST(UpdateSignature, ChecksTheWholeDataWithTheKey) {
    const test::SigningKey key;
    auto raw_key = updater::decode_update_key(key.public_base64());
    ASSERT_TRUE(raw_key) << raw_key.error();
    EXPECT_EQ(raw_key->size(), 32u);
    const std::string data = "the newer program";
    auto sig = updater::decode_signature(key.sign_base64(data));
    ASSERT_TRUE(sig) << sig.error();
    EXPECT_TRUE(updater::signature_matches(*raw_key, *sig, data));
    EXPECT_FALSE(updater::signature_matches(*raw_key, *sig, data + "!"));
    EXPECT_FALSE(updater::signature_matches(*raw_key, *sig, data.substr(1)));
    EXPECT_FALSE(updater::signature_matches(raw_key->substr(1), *sig, data));
    EXPECT_FALSE(updater::decode_signature(key.public_base64()));  // 32 bytes are no signature
    EXPECT_FALSE(updater::decode_update_key(key.public_base64() + "AAAA"));
}

}  // namespace
}  // namespace mewlark
