// The updater against a loopback feed, with keys and signatures made by minisign at test time.
#include "shell/updater.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>

#include "fakes/update_feed/fake_update_feed.hpp"
#include "fakes/update_feed/signing.hpp"
#include "util/encoding.hpp"
#include "util/paths.hpp"
#include "util/process.hpp"

namespace lumova::shell::updater {
namespace {

namespace fs = std::filesystem;

// mkdtemp replaces the X characters in place, so the template must live in a writable string. The
// throw stops a test's setup before anything is written under a directory that does not exist.
fs::path make_temp_dir() {
    std::string tmpl = (fs::temp_directory_path() / "lumova-updater-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
    return tmpl;
}

// The stream is a temporary that closes at the end of the statement, so the bytes are on disk
// before minisign or the updater opens the file.
void write(const fs::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
}

// A missing file reads as a marker text, so a comparison fails with a legible message instead of
// throwing.
std::string read(const fs::path& p) { return util::read_file(p).value_or("<absent>"); }

// A directory that cannot be opened sets ec and counts as 0. The "no file left" checks therefore
// also hold when the cache directory was never created.
std::size_t file_count(const fs::path& dir) {
    std::size_t n = 0;
    std::error_code ec;
    for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); ++it)
        ++n;
    return n;
}

// Repeatable content: with seed 'a' the bytes run a, h, o, v, c and so on. The step 7 shares no
// factor with 26, so all 26 letters appear before the pattern repeats.
std::string package_bytes(std::size_t n, char seed = 'a') {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + (i * 7) % 26);
    return s;
}

// The table fixes the ordering rules: numbers compare as numbers (1.10.0 over 1.9.0, rc.10 over
// rc.2), a pre-release ranks below its release, a word identifier ranks above a numeric one, and
// build metadata does not count. A malformed version on either side gives false, not an error.
TEST(UpdaterVersions, OnlyAGreaterSemanticVersionIsAnUpdate) {
    struct Case {
        const char* candidate;
        const char* current;
        bool newer;
    } cases[] = {
        {"1.4.0", "1.3.9", true},
        {"1.3.9", "1.4.0", false},
        {"1.4.0", "1.4.0", false},
        {"1.10.0", "1.9.0", true},
        {"2.0.0", "1.99.99", true},
        {"1.4.0-rc.1", "1.4.0", false},
        {"1.4.0", "1.4.0-rc.1", true},
        {"1.4.0-rc.2", "1.4.0-rc.10", false},
        {"1.4.0-rc.a", "1.4.0-rc.2", true},
        {"1.4.0+build.7", "1.4.0", false},
        {"1.4", "1.3.0", false},
        {"01.4.0", "1.3.0", false},
        {"v1.4.0", "1.3.0", false},
        {"1.4.0-", "1.3.0", false},
        {"", "1.3.0", false},
        {"1.4.0", "nonsense", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_newer(c.candidate, c.current), c.newer) << c.candidate << " vs " << c.current;
}

class UpdaterTest : public ::testing::Test {
protected:
    // key_ is the one options() trusts, other_ exists to make signatures that must fail. cache_ is
    // only named here, not created, so the updater has to make it and choose its mode.
    void SetUp() override {
        dir_ = make_temp_dir();
        key_ = fakes::make_signing_key(dir_, "cle");
        other_ = fakes::make_signing_key(dir_, "autre");
        cache_ = dir_ / "cache" / "mises-a-jour";
    }
    void TearDown() override {
        // The error_code overload keeps a failed cleanup from throwing out of the teardown.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    UpdaterOptions options(PackageKind kind = PackageKind::Deb) {
        UpdaterOptions o;
        o.endpoint = feed_.feed_url();
        o.pubkey = key_.pubkey_base64;
        // The baseline for every feed in these tests: 1.4.0 and 1.5.0 count as updates, 1.3.0 does
        // not.
        o.current_version = "1.3.0";
        o.kind = kind;
        o.check_timeout = std::chrono::seconds(5);
        o.cache_dir = cache_;
        o.appimage = dir_ / "app" / "Lumova.AppImage";
        return o;
    }

    // Publishes `bytes` as version `version` of `kind`, signed with `key` for `comment`.
    void publish(const std::string& version, const std::string& bytes, const fakes::SigningKey& key,
                 const std::string& comment, const std::string& kind = "deb") {
        // The signature is made over the file on disk, and its trusted comment is passed apart
        // from version and kind, so a test can sign correctly for one package and announce
        // another.
        const fs::path file = dir_ / "paquet.bin";
        write(file, bytes);
        const std::string sig = fakes::sign_package(key, file, comment);
        feed_.set_package("lumova." + kind, bytes);
        nlohmann::json feed = {
            {"version", version},
            {"packages",
             {{kind, {{"url", feed_.package_url("lumova." + kind)}, {"signature", sig}}}}}};
        feed_.set_feed(feed.dump());
    }

    // Unwraps two layers: the outer result says whether the check worked, the inner one whether
    // there is an update. The Updater is destroyed on return, so the Update handed back must work
    // without it. EXPECT is used because ASSERT cannot appear in a function that returns a value.
    Update found(UpdaterOptions o) {
        auto u = Updater::build(std::move(o));
        EXPECT_TRUE(u) << (u ? "" : u.error());
        auto f = u->check();
        EXPECT_TRUE(f && *f) << (f ? "no update" : f.error());
        return std::move(**f);
    }

    fs::path dir_, cache_;
    fakes::SigningKey key_, other_;
    fakes::FakeUpdateFeed feed_;
};

TEST_F(UpdaterTest, KeyLineAloneDecidesValidity) {
    EXPECT_TRUE(parse_public_key(key_.pubkey_base64));
    const std::string file = util::base64_decode(key_.pubkey_base64).value();
    // The decoded key is a comment line followed by the key line; everything after the first
    // newline is kept, so the variants below can change one part at a time.
    const std::string key_line = file.substr(file.find('\n') + 1);
    // Any comment length: minisign itself drops leading zeros of the key id.
    EXPECT_TRUE(parse_public_key(util::base64_encode("c\n" + key_line)));
    EXPECT_TRUE(parse_public_key(util::base64_encode(std::string(300, 'x') + "\n" + key_line)));
    // The key line tagged as a pre-hashed signature is no key.
    auto raw = util::base64_decode(key_line.substr(0, 56)).value();
    // The 56 base64 characters decode to 42 bytes (56 / 4 * 3). Only the second byte, part of the
    // algorithm tag, changes; the key id and key stay intact, so the refusal can come only from
    // the tag.
    raw[1] = 'D';
    EXPECT_FALSE(parse_public_key(util::base64_encode(file.substr(0, file.find('\n') + 1) +
                                                      util::base64_encode(raw) + "\n")));
    EXPECT_FALSE(parse_public_key(util::base64_encode(key_line)));  // no comment line
    EXPECT_FALSE(parse_public_key("pas du base64"));
    // 52 characters are still valid base64 but give 39 bytes, three short of a key, so the length
    // has to be checked as well as the encoding.
    EXPECT_FALSE(parse_public_key(util::base64_encode("c\n" + key_line.substr(0, 52) + "\n")));

    // An empty key or endpoint is refused when the updater is built, not left for check() to
    // discover.
    auto o = options();
    o.pubkey = "";
    EXPECT_FALSE(Updater::build(o));
    o = options();
    o.endpoint = "";
    EXPECT_FALSE(Updater::build(o));
}

TEST_F(UpdaterTest, NoGreaterVersionIsNoUpdate) {
    publish("1.3.0", "x", key_, "lumova 1.3.0 deb");
    auto u = Updater::build(options());
    ASSERT_TRUE(u);
    auto f = u->check();
    // The check itself succeeds; having nothing newer is an empty value, distinct from the errors
    // in the next test.
    ASSERT_TRUE(f);
    EXPECT_FALSE(*f);
}

TEST_F(UpdaterTest, FeedFailuresAreErrors) {
    auto u = Updater::build(options());
    ASSERT_TRUE(u);
    // The version is newer, but the only package is an rpm while options() asks for a deb. That is
    // an error, not "no update".
    const std::string other_kind =
        R"({"version":"1.4.0","packages":{"rpm":{"url":"http://127.0.0.1:1/x","signature":"x"}}})";
    for (const std::string& body :
         {std::string("pas du json"), std::string("{\"version\":\"1.x\"}"), other_kind}) {
        feed_.set_feed(body);
        EXPECT_FALSE(u->check()) << body;
    }
    feed_.set("feed.status", "503");
    auto f = u->check();
    ASSERT_FALSE(f);
    EXPECT_NE(f.error().find("503 Service Unavailable"), std::string::npos);
}

TEST_F(UpdaterTest, SignedDebInstallsThroughPkexecWithTheVerifiedFile) {
    // The recorder stands in for pkexec: copied under that name and placed first in PATH, it logs
    // its arguments instead of asking for privileges.
    const fs::path bin = dir_ / "bin";
    fs::create_directories(bin);
    fs::copy_file(fs::path(LUMOVA_SOURCE_DIR) / "tests/fakes/bin/recorder", bin / "pkexec");
    const fs::path log = dir_ / "recorder.log";
    ::setenv("PATH", (bin.string() + ":" + std::getenv("PATH")).c_str(), 1);
    ::setenv("LUMOVA_RECORDER_LOG", log.c_str(), 1);

    const std::string bytes = package_bytes(5000);
    publish("1.4.0", bytes, key_, "lumova 1.4.0 deb");
    auto update = found(options());
    EXPECT_EQ(update.version(), "1.4.0");
    // The callback receives the size of each piece, not a running total, so the pieces must add up
    // to 5000; the announced total comes beside them.
    std::uint64_t received = 0;
    std::optional<std::uint64_t> total;
    auto file = update.download([&](std::uint64_t n, std::optional<std::uint64_t> t) {
        received += n;
        total = t;
    });
    ASSERT_TRUE(file) << file.error();
    EXPECT_EQ(received, bytes.size());
    EXPECT_EQ(total, bytes.size());
    EXPECT_EQ(read(*file), bytes);
    // The file is readable by its owner alone and its directory closed to other users, so nobody
    // else can swap the package between download and install.
    struct stat st {};
    ASSERT_EQ(::stat(file->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(cache_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    auto installed = update.install(*file);
    ASSERT_TRUE(installed) << installed.error();
    // Matching the arguments in sequence proves that dpkg is given the very path download()
    // returned.
    const std::string record = read(log);
    EXPECT_NE(record.find("call pkexec\narg dpkg\narg -i\narg " + file->string() + "\n"),
              std::string::npos)
        << record;
    EXPECT_EQ(file_count(cache_), 0u);

    // Authentication refused: an installation failure, no file left.
    ::setenv("LUMOVA_RECORDER_EXIT", "126", 1);
    // A fresh download is needed, since the first install removed its file.
    auto again = found(options());
    auto second = again.download({});
    ASSERT_TRUE(second);
    auto refused = again.install(*second);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("refusée"), std::string::npos);
    EXPECT_EQ(file_count(cache_), 0u);
    ::unsetenv("LUMOVA_RECORDER_EXIT");
    ::unsetenv("LUMOVA_RECORDER_LOG");
}

TEST_F(UpdaterTest, BadPackagesAreRefusedAndLeaveNoFile) {
    const std::string bytes = package_bytes(3000);
    struct Case {
        const char* name;
        // The cases share one feed, so each publication is deferred until just before its own
        // check; run earlier, they would overwrite one another.
        std::function<void()> arrange;
    } cases[] = {
        {"another key", [&] { publish("1.4.0", bytes, other_, "lumova 1.4.0 deb"); }},
        {"changed trusted comment", [&] { publish("1.4.0", bytes, key_, "lumova 1.4.0 rpm"); }},
        {"older package under a newer entry",
         [&] { publish("1.4.0", bytes, key_, "lumova 1.2.0 deb"); }},
        {"flipped byte",
         [&] {
             // The signature is made for the intact bytes, then one bit is changed in what is
             // served. The length stays 3000, so only the signature can reveal the change.
             publish("1.4.0", bytes, key_, "lumova 1.4.0 deb");
             std::string flipped = bytes;
             flipped[1234] ^= 0x01;
             feed_.set_package("lumova.deb", flipped);
         }},
    };
    for (const auto& c : cases) {
        c.arrange();
        auto update = found(options());
        // The download succeeds in every case: these refusals belong to install(), which must also
        // delete the file it rejects.
        auto file = update.download({});
        ASSERT_TRUE(file) << c.name;
        auto r = update.install(*file);
        EXPECT_FALSE(r) << c.name;
        EXPECT_FALSE(fs::exists(*file)) << c.name;
        EXPECT_EQ(file_count(cache_), 0u) << c.name;
    }
}

TEST_F(UpdaterTest, LegacySignaturesAreRefused) {
    const fs::path file = dir_ / "f";
    write(file, "contenu");
    util::Command cmd;
    // The -l option asks minisign for the legacy form, which signs the file itself rather than its
    // hash.
    cmd.argv = {
        "minisign",        "-S", "-l", "-s", key_.secret_file.string(), "-m", file.string(), "-t",
        "lumova 1.4.0 deb"};
    auto out = util::run_process(cmd);
    ASSERT_TRUE(out && out->status == 0);
    auto sig = util::read_file(file.string() + ".minisig").value();
    auto key = parse_public_key(key_.pubkey_base64).value();
    // Key, content and trusted comment are all right here, so the form of the signature is the
    // only ground for refusal.
    EXPECT_FALSE(verify_package(file, util::base64_encode(sig), key, "lumova 1.4.0 deb"));
    // The same file signed in the pre-hashed form passes.
    auto good = fakes::sign_package(key_, file, "lumova 1.4.0 deb");
    EXPECT_TRUE(verify_package(file, good, key, "lumova 1.4.0 deb"));
}

TEST_F(UpdaterTest, TruncatedOversizeAndRefusedDownloadsLeaveNoFile) {
    const std::string bytes = package_bytes(4000);
    publish("1.4.0", bytes, key_, "lumova 1.4.0 deb");
    struct Case {
        const char* name;
        std::map<std::string, std::string> keys;
        // With a 4000-byte package, 3999 is the tightest limit that must fail. Without an
        // announced length the excess shows only while receiving: seven pieces of 500 make 3500,
        // and the eighth passes the limit.
        std::uint64_t limit;
    } cases[] = {
        {"truncated", {{"package.truncate_at", "1500"}}, default_max_package_bytes},
        {"announced above the limit", {}, 3999},
        {"unannounced above the limit",
         {{"package.no_length", "1"}, {"package.chunk", "500"}},
         3999},
        {"server refusal", {{"package.status", "403"}}, default_max_package_bytes},
    };
    for (const auto& c : cases) {
        // Feed settings outlive a case, so these go back to neutral values before the case applies
        // its own.
        feed_.set("package.truncate_at", "-1");
        feed_.set("package.no_length", "0");
        feed_.set("package.status", "200");
        for (auto& [k, v] : c.keys) feed_.set(k, v);
        auto o = options();
        o.max_package_bytes = c.limit;
        auto update = found(o);
        auto file = update.download({});
        EXPECT_FALSE(file) << c.name;
        EXPECT_EQ(file_count(cache_), 0u) << c.name;
    }
}

TEST_F(UpdaterTest, DownloadWithoutLengthGivesNoTotal) {
    const std::string bytes = package_bytes(2000);
    publish("1.4.0", bytes, key_, "lumova 1.4.0 deb");
    feed_.set("package.no_length", "1");
    feed_.set("package.chunk", "300");
    // The flag accumulates over all calls, so a total reported even once fails the test.
    auto update = found(options());
    bool any_total = false;
    std::uint64_t received = 0;
    auto file = update.download([&](std::uint64_t n, std::optional<std::uint64_t> t) {
        received += n;
        any_total |= t.has_value();
    });
    ASSERT_TRUE(file);
    EXPECT_EQ(received, bytes.size());
    EXPECT_FALSE(any_total);
    // A completed download stays on disk until install() or the caller removes it.
    fs::remove(*file);
}

TEST_F(UpdaterTest, AppImageIsSwappedKeepingThePrevious) {
    const fs::path target = dir_ / "app" / "Lumova.AppImage";
    fs::create_directories(target.parent_path());
    write(target, "ancienne version");
    ::chmod(target.c_str(), 0755);
    struct stat before {};
    ::stat(target.c_str(), &before);

    const std::string bytes = package_bytes(2500);
    publish("1.4.0", bytes, key_, "lumova 1.4.0 appimage", "appimage");
    auto update = found(options(PackageKind::AppImage));
    auto file = update.download({});
    ASSERT_TRUE(file);
    // An AppImage is downloaded beside its target, not into cache_. Both are then on one
    // filesystem, as a rename or hard link requires.
    EXPECT_EQ(file->parent_path(), target.parent_path());
    ASSERT_TRUE(update.install(*file));
    EXPECT_EQ(read(target), bytes);
    EXPECT_EQ(read(precedent_path(target)), "ancienne version");
    struct stat after {
    }, kept{};
    ::stat(target.c_str(), &after);
    ::stat(precedent_path(target).c_str(), &kept);
    // The new file takes over the executable mode of the one it replaces.
    EXPECT_EQ(after.st_mode & 0777, 0755u);
    EXPECT_EQ(kept.st_ino, before.st_ino);  // the running file itself, hard-linked
    // Just the new AppImage and the kept one remain; the downloaded name is gone.
    EXPECT_EQ(file_count(target.parent_path()), 2u);

    // A refused AppImage changes nothing.
    fs::remove(precedent_path(target));
    publish("1.5.0", bytes, other_, "lumova 1.5.0 appimage", "appimage");
    auto bad = found(options(PackageKind::AppImage));
    auto bad_file = bad.download({});
    ASSERT_TRUE(bad_file);
    EXPECT_FALSE(bad.install(*bad_file));
    EXPECT_EQ(read(target), bytes);
    // The kept copy was removed beforehand, so a count of 1 shows that the refused install neither
    // made a new one nor left its download behind.
    EXPECT_EQ(file_count(target.parent_path()), 1u);
}

}  // namespace
}  // namespace lumova::shell::updater
