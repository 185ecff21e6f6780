// Model downloads against the loopback hub: resume, refusals, cuts, stalls, a full disk, the
// checks before the rename, the start's fetch with its progress and telemetry, folder sizes.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "fakes/hostile/hostile_server.hpp"
#include "fakes/hub/fake_hub.hpp"
#include "llm/download/fetch_models.hpp"
#include "llm/download/model_files.hpp"
#include "llm/engine/engine.hpp"
#include "support.hpp"
#include "util/encoding.hpp"
#include "util/process.hpp"

namespace llm = lumova::llm;
namespace fs = std::filesystem;
using lumova::fakes::FakeHub;
using lumova::test::DataHome;
using lumova::test::slurp;
using lumova::test::spit;

namespace {

// Fills n bytes from a linear congruential generator whose 32-bit unsigned arithmetic wraps, so a
// given seed yields the same bytes in each run. Each byte is bits 16 to 23 of the state, because
// the lowest bits of such a generator repeat after a short cycle. The length does not influence
// the values: two calls with one seed share their common prefix, so files meant to differ need
// different seeds.
std::string sample_bytes(std::size_t n, unsigned seed = 7) {
    std::string s(n, '\0');
    unsigned x = seed;
    for (auto& c : s) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 16);
    }
    return s;
}

// The file most tests serve. Its 300000 bytes are also written out in expected error texts and in
// a Content-Range header below, so a change of size has to be carried there too.
const std::string body = sample_bytes(300000);

// Records the values a download reports, in order. The function returned by fn() holds a pointer
// to this object, so the object must stay in place and outlive the download that calls it.
struct Progress {
    std::vector<std::uint64_t> calls;
    std::function<void(std::uint64_t)> fn() {
        return [this](std::uint64_t v) { calls.push_back(v); };
    }
};

}  // namespace

// One call per case against a hub in a given mode, with or without a partial file on disk. The
// start of the error text tells how far the call got: "impossible" when no usable answer came,
// "refusé" when the status or headers were rejected, "interrompu" when the body stopped or
// overran, and "corrompu" when the finished bytes failed the check.
TEST(ModelDownload, Table) {
    // The cases use designated initializers, which must follow the order of these members: a
    // member moved or inserted elsewhere can stop the table from compiling. The defaults describe
    // a plain successful download with a digest and no partial file.
    struct Case {
        const char* name;
        std::string mode = "range";
        // Without a value no partial file is written, which differs from an empty partial file.
        std::optional<std::string> partial;  // bytes already on disk
        bool digest = true;
        std::string path = "/org/m.gguf";
        std::map<std::string, std::string> keys = {};
        llm::DownloadLimits limits = {};
        // Expectations.
        std::string error_prefix = "";  // "" : success
        // The Range headers the hub must have seen, one per request, redirects included. Cases in
        // the modes exempted at the end of the loop leave this empty although they do send a
        // request.
        std::vector<std::string> ranges = {};
        std::optional<std::string> partial_after = {};  // with an error: the partial file's bytes
        bool partial_gone = false;
    };
    // A true prefix of the served file, so appending the rest gives the right bytes. The cases
    // that use 'z' bytes instead succeed only if the partial file is overwritten: had the rest
    // been appended to it, the comparison with body would fail.
    const std::string head = body.substr(0, 1000);
    // Both limits are shorter than the 4000 ms the stalled cases ask of the hub, so it is the
    // client that gives up and not the hub that resumes in time.
    llm::DownloadLimits quick{std::chrono::milliseconds(2000), std::chrono::seconds(1)};
    // Byte counts in the cut and stall keys are counted from the start of the answer, not of the
    // file: a resume at 1000 cut after 50000 bytes leaves 51000 on disk. A failure that leaves
    // good bytes keeps them for a resume, while one that leaves bytes which cannot be continued or
    // verified removes the partial file.
    std::vector<Case> cases = {
        {.name = "fresh", .ranges = {"bytes=0-"}},
        {.name = "resumed with 206", .partial = head, .ranges = {"bytes=1000-"}},
        {.name = "range ignored",
         .mode = "ignore",
         .partial = std::string(1000, 'z'),
         .ranges = {"bytes=1000-"}},
        {.name = "refused",
         .mode = "404",
         .partial = head,
         .error_prefix = "Téléchargement refusé : 404 Not Found",
         .ranges = {"bytes=1000-"},
         .partial_after = head},
        {.name = "redirect keeps the range",
         .partial = head,
         .path = "/redirect/org/m.gguf",
         .ranges = {"bytes=1000-", "bytes=1000-"}},
        // It cannot be continued: dropped, so that the next call starts from 0.
        {.name = "misplaced Content-Range",
         .mode = "misplaced",
         .partial = head,
         .error_prefix = "Téléchargement refusé : 206 Partial Content",
         .ranges = {"bytes=1000-"},
         .partial_gone = true},
        {.name = "cut",
         .mode = "cut",
         .partial = head,
         .keys = {{"cut_after", "50000"}},
         .error_prefix = "Téléchargement interrompu : ",
         .partial_after = body.substr(0, 1000 + 50000)},
        {.name = "stall before the status",
         .mode = "stall_headers",
         .partial = head,
         .keys = {{"stall_ms", "4000"}},
         .limits = quick,
         .error_prefix = "Téléchargement impossible : ",
         .partial_after = head},
        {.name = "stall in the body",
         .mode = "stall_body",
         .keys = {{"cut_after", "20000"}, {"stall_ms", "4000"}},
         .limits = quick,
         .error_prefix = "Téléchargement interrompu : ",
         .partial_after = body.substr(0, 20000)},
        {.name = "wrong bytes",
         .mode = "wrong",
         .error_prefix = "Le fichier téléchargé est corrompu, recommence.",
         .partial_gone = true},
        {.name = "complete partial: no request", .partial = body, .ranges = {}},
        {.name = "partial digest differs",
         .partial = sample_bytes(300000, 9),
         .error_prefix = "Le fichier téléchargé est corrompu, recommence.",
         .partial_gone = true},
        {.name = "longer partial",
         .partial = body + "x",
         .error_prefix = "Le fichier téléchargé est corrompu, recommence.",
         .partial_gone = true},
        {.name = "size check without digest", .digest = false, .ranges = {"bytes=0-"}},
        // Nothing tells where bytes of unknown origin came from: fetched again from the start.
        {.name = "partial without its validator nor a digest",
         .partial = std::string(1000, 'z'),
         .digest = false,
         .ranges = {"bytes=0-"}},
        {.name = "size check fails without digest",
         .partial = body + "x",
         .digest = false,
         .error_prefix = "Le fichier téléchargé est corrompu, recommence.",
         .partial_gone = true},
        // A whole answer shorter than the file is an interrupted download: kept for a resume.
        {.name = "short answer without digest",
         .mode = "ignore",
         .digest = false,
         .path = "/org/short.gguf",
         .error_prefix = "Téléchargement interrompu : le serveur n'a envoyé que 1000 des 300000 "
                         "octets attendus.",
         .partial_after = body.substr(0, 1000)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new home and hub for each case, so that no partial file, mode or recorded request
        // leaks into the next one.
        DataHome home;
        FakeHub hub;
        hub.set_file("/org/m.gguf", body);
        hub.set_file("/org/short.gguf", body.substr(0, 1000));
        hub.set("mode", c.mode);
        for (const auto& [k, v] : c.keys) hub.set(k, v);
        const fs::path dir = home.models_dir();
        fs::create_directories(dir);
        if (c.partial) spit(dir / "m.gguf.part", *c.partial);
        // Another model in the same folder, used to check the clean-up: it must disappear once the
        // new file is in place, and must survive a failure so that the user still has a model.
        spit(dir / "old.gguf", "old");
        // The expected size is that of body even when the path is the 1000-byte file, which is
        // what makes that answer too short. An empty digest leaves the size as the only check on
        // the finished file.
        llm::ModelFile file{"m.gguf", hub.base() + c.path,
                            c.digest ? lumova::util::sha256_hex(body) : "", body.size()};
        Progress progress;
        auto r = llm::download_model_file(dir, file, progress.fn(), c.limits);
        if (c.error_prefix.empty()) {
            ASSERT_TRUE(r) << r.error();
            EXPECT_EQ(slurp(dir / "m.gguf"), body);
            EXPECT_FALSE(fs::exists(dir / "m.gguf.part"));
            EXPECT_FALSE(fs::exists(dir / "old.gguf"));
            ASSERT_FALSE(progress.calls.empty());
            EXPECT_EQ(progress.calls.back(), body.size());
            // Success with no range expected is the partial file that was already complete: it is
            // verified and renamed without a request, and progress is reported once, with the full
            // size.
            if (c.ranges.empty()) EXPECT_EQ(progress.calls.size(), 1u);
            // Progress counts from the start of the file, so after a resume at 1000 the first
            // value already lies above 1000. The case with no digest and no validator also comes
            // through here although it restarts from 0, so there the first report alone has to
            // pass 1000.
            if (c.partial && c.mode == "range" && c.partial->size() < body.size())
                EXPECT_GT(progress.calls.front(), 1000u);
        } else {
            ASSERT_FALSE(r);
            EXPECT_TRUE(r.error().starts_with(c.error_prefix)) << r.error();
            EXPECT_FALSE(fs::exists(dir / "m.gguf"));
            EXPECT_TRUE(fs::exists(dir / "old.gguf"));
            if (c.partial_after) EXPECT_EQ(slurp(dir / "m.gguf.part"), *c.partial_after);
            if (c.partial_gone) EXPECT_FALSE(fs::exists(dir / "m.gguf.part"));
        }
        // For the cases compared here an empty list is a real expectation. A partial file as long
        // as the expected one, or longer by one byte, must be judged from the disk alone, so the
        // corrupt ones fail without any request reaching the hub.
        if (c.mode != "stall_headers" && c.mode != "stall_body" && c.mode != "cut" &&
            c.mode != "wrong" && !c.path.ends_with("short.gguf"))
            EXPECT_EQ(hub.ranges(), c.ranges);
    }
}

TEST(ModelDownload, CutThenResumed) {
    DataHome home;
    FakeHub hub;
    hub.set_file("/org/m.gguf", body);
    hub.set("mode", "cut");
    hub.set("cut_after", "120000");
    llm::ModelFile file{"m.gguf", hub.base() + "/org/m.gguf", lumova::util::sha256_hex(body),
                        body.size()};
    // No progress function is given, which the download accepts.
    auto first = llm::download_model_file(home.models_dir(), file, nullptr);
    ASSERT_FALSE(first);
    EXPECT_EQ(fs::file_size(home.models_dir() / "m.gguf.part"), 120000u);
    // Only the mode changes. The cut at 120000 stays set but does not act in this mode, since the
    // remaining 180000 bytes arrive in one answer.
    hub.set("mode", "range");
    auto second = llm::download_model_file(home.models_dir(), file, nullptr);
    ASSERT_TRUE(second) << second.error();
    // A first download asks for a range too, starting at 0. The second asks from the exact length
    // of the partial file, so no byte is fetched twice.
    EXPECT_EQ(hub.ranges(), (std::vector<std::string>{"bytes=0-", "bytes=120000-"}));
    EXPECT_EQ(slurp(home.models_dir() / "m.gguf"), body);
}

// A first call cut after 1000 bytes leaves the partial file and the validator of its answer;
// then the server changes or misbehaves. Without a digest (the default build) only the
// validator, the Content-Range and the size tell the rest of that file from another one: no call
// is ever "ok" with bytes that are not the server's current file, and a call that could not
// continue leaves nothing in the way of the next, which succeeds once the server can.
TEST(ModelDownload, AResumeContinuesOnlyTheFileItBegan) {
    // As long as body but with other bytes, so the size cannot tell the two apart. A file made of
    // the first 1000 bytes of body and the rest of this one would have the expected length and
    // still be wrong.
    const std::string other = sample_bytes(body.size(), 11);
    // With 305000 bytes it never satisfies the expected size, so no call may succeed once the hub
    // serves it.
    const std::string larger = sample_bytes(body.size() + 5000, 12);
    const std::string refused_206 = "Téléchargement refusé : 206 Partial Content";
    const std::string too_much =
        "Téléchargement interrompu : le serveur envoie plus que les 300000 octets attendus.";
    struct Case {
        const char* name;
        // Applied after the mode is set back to "range", so a "mode" entry here replaces it.
        std::map<std::string, std::string> keys = {};  // from the second call on
        std::string validators = "both";               // for every call
        const std::string* changed = nullptr;          // the server's file before the 2nd call
        llm::DownloadLimits limits = {};
        // Expectations of the second call.
        std::string error = "";         // "": success; else the start of its text
        // A weak ETag may not be used in If-Range, which demands a strong comparison, so the date
        // is sent when the hub offers both. With no validator at all nothing could be checked, and
        // the call starts again from 0.
        std::string if_range = "etag";  // the validator it sends: "etag", "date" or ""
        std::string range = "bytes=1000-";
        bool partial_kept = false;   // after a failure
        bool server_mended = false;  // the server answers as it should from the third call
    };
    // When the file has changed and the hub honours If-Range, it answers with the whole new file:
    // one of the same size replaces the partial file and succeeds, one of 305000 bytes overruns
    // the expected 300000. When the hub ignores If-Range it answers 206 with the rest of the new
    // file. For the same size the range and total then look right, so the refusal has to rest on
    // the answer's own validator.
    const Case cases[] = {
        {.name = "the same file"},
        {.name = "another version of the same size", .changed = &other},
        {.name = "another version, If-Range ignored",
         .keys = {{"if_range", "ignore"}},
         .changed = &other,
         .error = refused_206},
        {.name = "another, larger version", .changed = &larger, .error = too_much},
        {.name = "another, larger version, If-Range ignored",
         .keys = {{"if_range", "ignore"}},
         .changed = &larger,
         .error = refused_206},
        {.name = "only a date", .validators = "date", .changed = &other, .if_range = "date"},
        {.name = "a weak ETag and a date",
         .validators = "weak",
         .changed = &other,
         .if_range = "date"},
        {.name = "no validator",
         .validators = "none",
         .changed = &other,
         .if_range = "",
         .range = "bytes=0-"},
        {.name = "416", .keys = {{"mode", "416"}}, .error = "Téléchargement refusé : 416 Range"},
        {.name = "206 from byte 0", .keys = {{"mode", "misplaced"}}, .error = refused_206},
        {.name = "206 with a wrong total",
         .keys = {{"mode", "wrong_total"}},
         .error = refused_206,
         .server_mended = true},
        {.name = "a byte a second",
         .keys = {{"chunk_ms", "1000"}, {"chunk_bytes", "1"}},
         .limits = {std::chrono::milliseconds(2000), std::chrono::seconds(1)},
         .error = "Téléchargement interrompu : ",
         .partial_kept = true,
         .server_mended = true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DataHome home;
        FakeHub hub;
        hub.set_file("/org/m.gguf", body);
        // Both validators are read before the file is replaced further down, because the second
        // request must carry those of the first answer and not those of the file then being
        // served.
        const std::string first_etag = hub.etag("/org/m.gguf");
        const std::string first_date = hub.last_modified("/org/m.gguf");
        hub.set("validators", c.validators);
        hub.set("mode", "cut");
        hub.set("cut_after", "1000");
        const fs::path dir = home.models_dir();
        const fs::path part = dir / "m.gguf.part";
        const fs::path validator = llm::validator_path(part);
        // No digest, so that a mixture of two files would not be caught by a hash at the end: the
        // validator, the range and the size have to prevent it.
        llm::ModelFile file{"m.gguf", hub.base() + "/org/m.gguf", "", body.size()};
        // Follows the file on the hub. The lambda below captures it by reference, so after a
        // change later calls are compared with the new file.
        const std::string* served = &body;
        // Whatever a call answers, an "ok" holds exactly the server's file.
        auto call = [&] {
            auto r = llm::download_model_file(dir, file, nullptr, c.limits);
            if (r) EXPECT_EQ(slurp(dir / "m.gguf"), *served);
            // The status of the name itself is read, without following a link, so even a dangling
            // link left at the validator's name would be noticed.
            if (r) EXPECT_FALSE(fs::exists(fs::symlink_status(validator)));
            if (!r) EXPECT_FALSE(fs::exists(dir / "m.gguf"));
            return r;
        };

        ASSERT_FALSE(call());
        ASSERT_EQ(slurp(part), body.substr(0, 1000));
        // The validator is stored beside the partial file only when the answer carried one. Its
        // absence is what makes the next call start from 0.
        EXPECT_EQ(fs::exists(validator), c.validators != "none");

        // The order matters: the mode is reset first, then the case's keys are applied, since
        // several of them set "mode" again.
        hub.set("mode", "range");
        for (const auto& [k, v] : c.keys) hub.set(k, v);
        if (c.changed) {
            hub.set_file("/org/m.gguf", *c.changed);
            served = c.changed;
        }
        auto second = call();
        // The count is asserted before indexing, because a call that failed without sending a
        // request would leave no second entry to read.
        ASSERT_EQ(hub.ranges().size(), 2u);
        EXPECT_EQ(hub.ranges()[1], c.range);
        EXPECT_EQ(hub.if_ranges()[1], c.if_range == "etag"   ? first_etag
                                      : c.if_range == "date" ? first_date
                                                             : "");
        if (c.error.empty()) {
            EXPECT_TRUE(second) << second.error();
            continue;
        }
        ASSERT_FALSE(second);
        EXPECT_TRUE(second.error().starts_with(c.error)) << second.error();
        if (c.partial_kept) {
            // The partial file may have grown by the few bytes that came before the time limit.
            // The first check shows that it did not shrink or restart, the second that whatever
            // was added continues the same file exactly.
            EXPECT_TRUE(slurp(part).starts_with(body.substr(0, 1000)));
            EXPECT_EQ(slurp(part), body.substr(0, fs::file_size(part)));
        } else {
            EXPECT_FALSE(fs::exists(part));
            EXPECT_FALSE(fs::exists(validator));
        }

        // Where the hub is not mended its mode stays as it was. The 416 and misplaced cases can
        // still succeed at the third call, because that call asks from byte 0, where these modes
        // no longer stand in the way.
        if (c.server_mended) {
            hub.set("mode", "range");
            hub.set("chunk_ms", "0");
        }
        // From where the second call left the partial file: its end, or 0 when it was dropped.
        const std::string third_range =
            c.partial_kept ? "bytes=" + std::to_string(fs::file_size(part)) + "-" : "bytes=0-";
        // The expected range was worked out before this call because a success renames the partial
        // file, after which its length could not be read.
        auto third = call();
        ASSERT_EQ(hub.ranges().size(), 3u);
        EXPECT_EQ(hub.ranges()[2], third_range);
        if (served->size() == body.size()) {
            EXPECT_TRUE(third) << third.error();
        } else {
            // The server's file is not the one expected: it fails at every call, never "ok".
            EXPECT_FALSE(third);
            // A fourth call guards against the failed third one having left the first 300000 bytes
            // of the larger file on disk: with only the size to go by, they would be accepted as
            // complete.
            EXPECT_FALSE(call());
        }
    }
}

// A resume asks for "bytes=N-": only an answer with the whole rest of the file, as long as its
// range, continues the partial file. Any other 206 is refused as a misplaced one is: the
// partial file and its validator go, nothing of the answer reaches the final file, and the next
// call fetches the file from 0.
TEST(ModelDownload, A206IsTakenOnlyForTheWholeRestOfTheFile) {
    // A size of 1048576 puts the cut at exactly half, 524288, so the rest a resume asks for is
    // also 524288 bytes.
    const std::string file_bytes = sample_bytes(1048576, 21);
    const std::string refused_206 = "Téléchargement refusé : 206 Partial Content";
    struct Case {
        const char* name;
        std::map<std::string, std::string> keys;
        bool refused = true;
    };
    // The length deltas are relative to the whole rest of 524288 bytes. A range from 524288 to
    // 600000 includes both ends and holds 75713 bytes, which is 448575 fewer, hence the delta of
    // -448575 that makes body and range agree. That answer is consistent in itself and is still
    // refused, since it stops before the end of the file.
    const Case cases[] = {
        {"the whole rest", {{"mode", "range"}}, false},
        {"a range ending at byte 600000, the body running to the file's end",
         {{"mode", "short_range"}, {"range_last", "600000"}}},
        {"a range ending at byte 600000, the body as long",
         {{"mode", "short_range"}, {"range_last", "600000"}, {"length_delta", "-448575"}}},
        {"the whole rest announced, 1000 bytes more sent",
         {{"mode", "length_off"}, {"length_delta", "1000"}}},
        {"the whole rest announced, 1000 bytes fewer sent",
         {{"mode", "length_off"}, {"length_delta", "-1000"}}},
    };
    for (const auto& c : cases) {
        // Both runs expect the same result: the refusal comes from the headers of the answer and
        // does not wait for a digest to expose the mistake.
        for (bool digest : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (digest ? ", with a digest" : ""));
            DataHome home;
            FakeHub hub;
            hub.set_file("/org/m.gguf", file_bytes);
            const fs::path dir = home.models_dir();
            const fs::path part = dir / "m.gguf.part";
            llm::ModelFile file{"m.gguf", hub.base() + "/org/m.gguf",
                                digest ? lumova::util::sha256_hex(file_bytes) : "",
                                file_bytes.size()};
            hub.set("mode", "cut");
            hub.set("cut_after", "524288");
            ASSERT_FALSE(llm::download_model_file(dir, file, nullptr));
            ASSERT_EQ(slurp(part), file_bytes.substr(0, 524288));
            ASSERT_TRUE(fs::exists(llm::validator_path(part)));

            // The "mode" entry present in each case replaces the cut mode that produced the
            // partial file.
            for (const auto& [k, v] : c.keys) hub.set(k, v);
            auto second = llm::download_model_file(dir, file, nullptr);
            ASSERT_EQ(hub.ranges().size(), 2u);
            EXPECT_EQ(hub.ranges()[1], "bytes=524288-");
            if (!c.refused) {
                ASSERT_TRUE(second) << second.error();
                EXPECT_EQ(slurp(dir / "m.gguf"), file_bytes);
                continue;
            }
            ASSERT_FALSE(second);
            // The text is compared whole here, so no detail may be appended to the status line.
            EXPECT_EQ(second.error(), refused_206);
            EXPECT_FALSE(fs::exists(dir / "m.gguf"));
            EXPECT_FALSE(fs::exists(part));
            EXPECT_FALSE(fs::exists(llm::validator_path(part)));

            // The length delta is cleared as well as the mode, so that the answer to the third
            // call is an ordinary one.
            hub.set("mode", "range");
            hub.set("length_delta", "0");
            auto third = llm::download_model_file(dir, file, nullptr);
            ASSERT_TRUE(third) << third.error();
            ASSERT_EQ(hub.ranges().size(), 3u);
            EXPECT_EQ(hub.ranges()[2], "bytes=0-");
            EXPECT_EQ(slurp(dir / "m.gguf"), file_bytes);
        }
    }
}

// An early close is reported with the count received, unlike a cut that only names the
// interruption. The mode is left unchanged for the second call: the half sent from byte 150000 is
// 150000 bytes long and reaches the end of the file, so that answer is complete.
TEST(ModelDownload, ABodyEndedByAnEarlyCloseIsKeptAndResumed) {
    DataHome home;
    FakeHub hub;
    hub.set_file("/org/m.gguf", body);
    hub.set("mode", "close");  // each answer: half the file, then the connection closes
    hub.set("cut_after", std::to_string(body.size() / 2));
    llm::ModelFile file{"m.gguf", hub.base() + "/org/m.gguf", lumova::util::sha256_hex(body),
                        body.size()};
    auto first = llm::download_model_file(home.models_dir(), file, nullptr);
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error(),
              "Téléchargement interrompu : le serveur n'a envoyé que 150000 des 300000 octets "
              "attendus.");
    EXPECT_EQ(slurp(home.models_dir() / "m.gguf.part"), body.substr(0, 150000));
    auto second = llm::download_model_file(home.models_dir(), file, nullptr);
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(hub.ranges(), (std::vector<std::string>{"bytes=0-", "bytes=150000-"}));
    EXPECT_EQ(slurp(home.models_dir() / "m.gguf"), body);
}

TEST(ModelDownload, FullDiskKeepsAnExactPrefixThenResumes) {
    DataHome home;
    FakeHub hub;
    hub.set_file("/org/m.gguf", body);
    const fs::path dir = home.models_dir();
    fs::create_directories(dir);
    // The download runs in a child process, with 100000 as its last argument, and hands back the
    // error text on its output. Error 27 is EFBIG on Linux, the result of writing past a file size
    // limit. A limit of that kind belongs to a process, so the writes of the test itself are not
    // affected.
    auto out = lumova::util::run_process(
        {.argv = {LUMOVA_DOWNLOAD_CHILD, dir.string(), hub.base() + "/org/m.gguf",
                  std::to_string(body.size()), lumova::util::sha256_hex(body), "100000"}});
    ASSERT_TRUE(out);
    EXPECT_EQ(out->out, "File too large (os error 27)");
    // The write that hit the limit may have been accepted in part. The bytes that fitted are kept,
    // up to the last one, so that the length of the file is a correct point to resume from.
    EXPECT_EQ(slurp(dir / "m.gguf.part"), body.substr(0, 100000));
    EXPECT_FALSE(fs::exists(dir / "m.gguf"));
    llm::ModelFile file{"m.gguf", hub.base() + "/org/m.gguf", lumova::util::sha256_hex(body),
                        body.size()};
    ASSERT_TRUE(llm::download_model_file(dir, file, nullptr));
    // The child used the same hub, so its request comes first in the list and the one to check is
    // the last.
    EXPECT_EQ(hub.ranges().back(), "bytes=100000-");
    EXPECT_EQ(slurp(dir / "m.gguf"), body);
}

TEST(ModelDownload, AServerSendingPastTheSizeIsStoppedThere) {
    const std::string too_much =
        "Téléchargement interrompu : le serveur envoie plus que les 300000 octets attendus.";
    // The first 300000 bytes are correct in each case and the overrun comes after them. In the
    // resumed one, the head supplies bytes 1000 to 299999, which completes the file, and the
    // endless "x" that follows must never be written.
    struct Case {
        const char* name;
        std::optional<std::string> partial;
        lumova::fakes::HostileAnswer answer;
    } cases[] = {
        {"endless, no length", std::nullopt, {.fill = body, .endless = true}},
        {"ten times the file, no length",
         std::nullopt,
         {.fill = body, .fill_bytes = 10 * body.size()}},
        {"a resumed range that goes on",
         body.substr(0, 1000),
         {.status = 206,
          .headers = {{"Content-Range", "bytes 1000-299999/300000"}},
          .head = body.substr(1000),
          .fill = "x",
          .endless = true}},
    };
    for (const auto& c : cases) {
        for (bool digest : {true, false}) {
            // Without a digest a partial file with no validator is fetched from 0 (above).
            if (!digest && c.partial) continue;
            SCOPED_TRACE(std::string(c.name) + (digest ? "" : ", no digest"));
            DataHome home;
            lumova::fakes::HostileServer server;
            // An endless answer has no end to wait for, so the call returns only if the client
            // stops reading by itself once the expected size is passed.
            server.answer("/org/m.gguf", c.answer);
            const fs::path dir = home.models_dir();
            fs::create_directories(dir);
            if (c.partial) spit(dir / "m.gguf.part", *c.partial);
            llm::ModelFile file{"m.gguf", server.url() + "/org/m.gguf",
                                digest ? lumova::util::sha256_hex(body) : "", body.size()};
            auto r = llm::download_model_file(dir, file, nullptr);
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), too_much);
            if (digest) {
                // Nothing past the size reached the disk; the next start checks what is there.
                EXPECT_EQ(slurp(dir / "m.gguf.part"), body);
                // The first call left a full-length partial file. The second checks it against the
                // digest and renames it without contacting the server, which the request count of
                // 1 confirms.
                ASSERT_TRUE(llm::download_model_file(dir, file, nullptr));
                EXPECT_EQ(slurp(dir / "m.gguf"), body);
                EXPECT_EQ(server.requests().size(), 1u);
            } else {
                // A file larger than the expected one is another file: with only the size to
                // judge them, its first bytes would pass at the next start. They go.
                EXPECT_FALSE(fs::exists(dir / "m.gguf.part"));
                EXPECT_FALSE(llm::download_model_file(dir, file, nullptr));
                EXPECT_FALSE(fs::exists(dir / "m.gguf"));
                // Since nothing was kept, the second call had to ask again, and it failed for the
                // same reason.
                EXPECT_EQ(server.requests().size(), 2u);
            }
        }
    }
}

// What sits at the partial file's name, or at its validator's, may be something other than a
// regular file. The call must neither write through it nor stop because of it, nor destroy what a
// folder holds.
TEST(ModelDownload, APartialFileThatIsNotAFileIsRemovedAndFetchedAgain) {
    enum class Kind { Link, EmptyFolder, FolderWithAFile, FolderAtTheValidator };
    const struct {
        const char* name;
        Kind kind;
    } cases[] = {{"a link to a file of the user", Kind::Link},
                 {"an empty folder", Kind::EmptyFolder},
                 {"a folder holding a file", Kind::FolderWithAFile},
                 {"a folder at the validator's name", Kind::FolderAtTheValidator}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DataHome home;
        FakeHub hub;
        hub.set_file("/org/m.gguf", body);
        const fs::path dir = home.models_dir();
        const fs::path part = dir / "m.gguf.part";
        fs::create_directories(dir);
        const fs::path mine = home.root() / "mes-notes.txt";
        // Lies outside the models folder. Opening the partial file through the link would append
        // model bytes to these notes, or truncate them.
        spit(mine, "notes à garder !!");
        if (c.kind == Kind::Link) fs::create_symlink(mine, part);
        if (c.kind == Kind::EmptyFolder) fs::create_directory(part);
        // The helper creates the missing parent folders, so this line also creates the folder that
        // stands at the partial file's name.
        if (c.kind == Kind::FolderWithAFile) spit(part / "dedans.txt", "à garder aussi");
        if (c.kind == Kind::FolderAtTheValidator)
            spit(llm::validator_path(part) / "dedans.txt", "à garder aussi");
        llm::ModelFile file{"m.gguf", hub.base() + "/org/m.gguf", "", body.size()};
        // Every call, not only the first: nothing is left in the way.
        for (int i = 0; i < 2; ++i) {
            auto r = llm::download_model_file(dir, file, nullptr);
            ASSERT_TRUE(r) << r.error();
            EXPECT_EQ(slurp(dir / "m.gguf"), body);
            // Removed so that the second round has to download again instead of finding the model
            // in place.
            fs::remove(dir / "m.gguf");
        }
        // Both requests start at 0: the length of the linked file is never taken for bytes already
        // downloaded.
        EXPECT_EQ(hub.ranges(), (std::vector<std::string>{"bytes=0-", "bytes=0-"}));
        // Checked without following links, because a link whose target was gone would otherwise
        // pass for an absent file.
        EXPECT_FALSE(fs::exists(fs::symlink_status(part)));
        EXPECT_FALSE(fs::exists(fs::symlink_status(llm::validator_path(part))));
        EXPECT_EQ(slurp(mine), "notes à garder !!");
        // A folder's content is moved aside, not deleted.
        if (c.kind == Kind::FolderWithAFile)
            EXPECT_EQ(slurp(dir / "m.gguf.part.aside" / "dedans.txt"), "à garder aussi");
        if (c.kind == Kind::FolderAtTheValidator)
            EXPECT_EQ(slurp(dir / "m.gguf.part.validator.aside" / "dedans.txt"), "à garder aussi");
    }
}

// Each call that finds a folder with content in the way moves it aside: the folder an earlier
// call moved (and the numbered ones of older versions, up to the hundred that once made every
// call fail) goes first, so one aside folder is left, holding the latest content.
TEST(ModelDownload, FoldersInTheWayLeaveOneAsideFolder) {
    for (const char* target : {"m.gguf.part", "m.gguf.part.validator"}) {
        SCOPED_TRACE(target);
        DataHome home;
        FakeHub hub;
        hub.set_file("/org/m.gguf", body);
        const fs::path dir = home.models_dir();
        const fs::path in_the_way = dir / target;
        const std::string aside = std::string(target) + ".aside";
        // Together with the loop below this gives a hundred aside folders, the plain name and the
        // suffixes -2 to -100.
        spit(dir / aside / "dedans.txt", "1");
        for (int i = 2; i <= 100; ++i)
            spit(dir / (aside + "-" + std::to_string(i)) / "dedans.txt", std::to_string(i));
        // Begins like an aside folder but ends in a word and not a number, so it belongs to the
        // user and the clean-up must leave it alone.
        spit(dir / (aside + "-notes") / "dedans.txt", "à l'utilisateur");
        llm::ModelFile file{"m.gguf", hub.base() + "/org/m.gguf", "", body.size()};
        // The second round meets the aside folder made by the first, which shows that the latest
        // content replaces the earlier one instead of adding a folder.
        for (const char* content : {"101", "102"}) {
            SCOPED_TRACE(content);
            spit(in_the_way / "dedans.txt", content);
            auto r = llm::download_model_file(dir, file, nullptr);
            ASSERT_TRUE(r) << r.error();
            EXPECT_EQ(slurp(dir / "m.gguf"), body);
            fs::remove(dir / "m.gguf");
            // Collects the matching names to compare the whole set, so a leftover numbered folder
            // fails the test just as a missing one does.
            std::set<std::string> asides;
            for (const auto& e : fs::directory_iterator(dir))
                if (e.path().filename().string().starts_with(aside))
                    asides.insert(e.path().filename().string());
            EXPECT_EQ(asides, (std::set<std::string>{aside, aside + "-notes"}));
            EXPECT_EQ(slurp(dir / aside / "dedans.txt"), content);
            EXPECT_EQ(slurp(dir / (aside + "-notes") / "dedans.txt"), "à l'utilisateur");
        }
        EXPECT_EQ(hub.ranges(), (std::vector<std::string>{"bytes=0-", "bytes=0-"}));
    }
}

// A folder that cannot be moved aside ends the call with a text naming it, and stays as it was.
// Here the partial file's name is the longest a folder allows, so its aside folder's cannot be
// made: a limit that holds for root too.
TEST(ModelDownload, AFolderThatCannotBeMovedAsideIsNamed) {
    DataHome home;
    FakeHub hub;
    hub.set_file("/org/m.gguf", body);
    const fs::path dir = home.models_dir();
    // 245 characters and ".gguf" make 250 bytes, and ".part" brings them to the 255 that Linux
    // file systems usually allow. Adding ".aside" would need 261, so the rename fails with error
    // 36, ENAMETOOLONG.
    const std::string name = std::string(245, 'm') + ".gguf";  // with ".part": 255 bytes
    const fs::path part = dir / (name + ".part");
    spit(part / "dedans.txt", "à garder");
    llm::ModelFile file{name, hub.base() + "/org/m.gguf", "", body.size()};
    // Run twice to show that the failure changes nothing on disk: the second call meets the same
    // folder and gives the same text.
    for (int i = 0; i < 2; ++i) {
        auto r = llm::download_model_file(dir, file, nullptr);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "Téléchargement impossible : le dossier " + part.string() +
                                 " ne peut pas être mis de côté (File name too long (os error "
                                 "36)).");
    }
    EXPECT_EQ(slurp(part / "dedans.txt"), "à garder");
    // The obstacle is dealt with before the network is used, so no data is fetched that could not
    // be stored.
    EXPECT_TRUE(hub.ranges().empty());
}

TEST(ModelDownload, AFolderInAReadOnlyFolderIsNamed) {
    if (::geteuid() == 0) GTEST_SKIP() << "root moves folders whatever the permissions say";
    DataHome home;
    FakeHub hub;
    hub.set_file("/org/m.gguf", body);
    const fs::path dir = home.models_dir();
    const fs::path part = dir / "m.gguf.part";
    spit(part / "dedans.txt", "à garder");
    // Read and execute permission still let the folder be listed and entered, but renaming an
    // entry needs write permission on the folder that holds it.
    fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
    llm::ModelFile file{"m.gguf", hub.base() + "/org/m.gguf", "", body.size()};
    auto r = llm::download_model_file(dir, file, nullptr);
    // Restored before the first ASSERT, which returns from the test when it fails and would leave
    // the folder read-only.
    fs::permissions(dir, fs::perms::owner_all);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Téléchargement impossible : le dossier " + part.string() +
                             " ne peut pas être mis de côté (Permission denied (os error 13)).");
    EXPECT_EQ(slurp(part / "dedans.txt"), "à garder");
    EXPECT_TRUE(hub.ranges().empty());
}

TEST(ModelDownload, SelfSignedHubIsRefused) {
    DataHome home;
    // The argument makes the hub serve over TLS with a self-signed certificate. The handshake
    // fails before any status arrives, hence the "impossible" text instead of the "refusé" one.
    FakeHub hub(true);
    hub.set_file("/org/m.gguf", body);
    llm::ModelFile file{"m.gguf", hub.base() + "/org/m.gguf", "", body.size()};
    auto r = llm::download_model_file(home.models_dir(), file, nullptr);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("Téléchargement impossible : ")) << r.error();
    EXPECT_FALSE(fs::exists(home.models_dir() / "m.gguf"));
}

TEST(ModelFiles, BuiltInTable) {
    const auto& t = llm::builtin_model_files();
    EXPECT_EQ(t.main.name, "gemma-4-E2B_q4_0-it.gguf");
    EXPECT_EQ(t.module.name, "mmproj-gemma-4-E2B-it-Q8_0.gguf");
    // The size of this file is above 2147483647, the largest signed 32-bit value, so sizes and
    // progress counts have to stay in 64-bit types.
    EXPECT_EQ(t.main.size, 3349516256ULL);
    EXPECT_EQ(t.module.size, 557368064ULL);
    EXPECT_EQ(t.main.size + t.module.size, 3906884320ULL);
    EXPECT_EQ(t.main.url,
              std::string(LUMOVA_TEST_HUB_URL) +
                  "/google/gemma-4-E2B-it-qat-q4_0-gguf/resolve/main/gemma-4-E2B_q4_0-it.gguf");
    EXPECT_EQ(t.module.url,
              std::string(LUMOVA_TEST_HUB_URL) +
                  "/ggml-org/gemma-4-E2B-it-GGUF/resolve/6938c58e698502037401a5f19f6905f2fb2f7dee/"
                  "mmproj-gemma-4-E2B-it-Q8_0.gguf");
    const std::regex hex("[0-9a-f]{64}");
    // A digest may be empty, in which case downloads are checked by size only. Otherwise it must
    // be the full 64 lowercase hex digits, since regex_match accepts no partial match.
    for (const auto* d : {&t.main.sha256, &t.module.sha256})
        EXPECT_TRUE(d->empty() || std::regex_match(*d, hex)) << *d;
    // Plain http is accepted only when the build points at the local machine.
    EXPECT_TRUE(t.main.url.starts_with("https://") ||
                std::string(LUMOVA_TEST_HUB_URL).starts_with("http://127.0.0.1"));
}

TEST(ModelFiles, RemoveStaleModels) {
    DataHome home;
    const fs::path d = home.models_dir();
    // To std::filesystem a name that is only ".gguf" is a hidden file with no extension, so it
    // must be kept like the text file. Of the four, only the first is a model other than the one
    // to keep.
    for (const char* n : {"ancien.gguf", ".gguf", "notes.txt", "garde.gguf"}) spit(d / n, "x");
    // A model in a subfolder stays, because the removal looks only at the entries of the folder it
    // is given.
    spit(d / "audio" / "module.gguf", "x");
    llm::remove_stale_models(d, d / "garde.gguf");
    EXPECT_FALSE(fs::exists(d / "ancien.gguf"));
    for (const char* n : {".gguf", "notes.txt", "garde.gguf", "audio/module.gguf"})
        EXPECT_TRUE(fs::exists(d / n)) << n;
}

TEST(ModelFiles, DirSize) {
    DataHome home;
    const fs::path d = home.root() / "taille";
    // The folder does not exist yet, and a missing path counts as 0 instead of being an error.
    EXPECT_EQ(llm::get_dir_size(d), 0u);
    spit(d / "a", std::string(100, 'a'));
    spit(d / "sous" / "b", std::string(50, 'b'));
    // Links to folders add nothing. If they were followed, this one would lead back to its own
    // parent without end and the next would count the 50 bytes of "b" twice, where the expected
    // total is 100 + 50 = 150.
    fs::create_directory_symlink(d, d / "sous" / "boucle");  // a cycle
    fs::create_directory_symlink(d / "sous", d / "lien");    // the same folder twice
    EXPECT_EQ(llm::get_dir_size(d), 150u);
    // A path to a single file gives the size of that file.
    EXPECT_EQ(llm::get_dir_size(d / "a"), 100u);
}

// Each bucket includes its lower bound and excludes its upper one, so 59 seconds is still "<1min"
// while 60 already belongs to "1-5min". The values sit on both sides of each limit.
TEST(ModelFiles, DurationBuckets) {
    struct Case {
        std::uint64_t s;
        const char* want;
    } cases[] = {{0, "<1min"},     {59, "<1min"},    {60, "1-5min"},  {299, "1-5min"},
                 {300, "5-15min"}, {899, "5-15min"}, {900, "15min+"}, {100000, "15min+"}};
    for (const auto& c : cases) EXPECT_EQ(llm::duration_bucket(c.s), c.want) << c.s;
}

namespace {
// Wires an engine to a temporary home, a hub and recorders. The member order matters: the engine
// is declared after the sink and the telemetry list its callbacks write to, so it is destroyed
// before them. The telemetry callback keeps a pointer to this object, which must therefore not be
// moved or copied.
struct FetchSetup {
    DataHome home;
    FakeHub hub;
    std::shared_ptr<lumova::test::RecordingSink> sink =
        std::make_shared<lumova::test::RecordingSink>();
    std::vector<std::pair<std::string, nlohmann::ordered_json>> telemetry;
    std::unique_ptr<llm::Engine> engine;
    std::string main = sample_bytes(200000, 1), module = sample_bytes(100000, 2);
    // When module_served is false the hub has no file for the module and answers its request with
    // 404, while the main model downloads normally.
    FetchSetup(bool module_served) {
        hub.set_file("/main.gguf", main);
        if (module_served) hub.set_file("/module.gguf", module);
        // The active table is shared by the process, so each setup replaces it with entries
        // pointing at its own hub. This must happen before a fetch reads the table.
        llm::set_active_model_files(llm::ModelFiles{
            {"main.gguf", hub.base() + "/main.gguf", lumova::util::sha256_hex(main), main.size()},
            {"module.gguf", hub.base() + "/module.gguf", lumova::util::sha256_hex(module),
             module.size()}});
        engine = std::make_unique<llm::Engine>(
            llm::EngineHost{sink, {}, {}, [this](std::string_view e, nlohmann::ordered_json p) {
                                telemetry.emplace_back(e, p);
                            }});
    }
};
}  // namespace

TEST(FetchModelFiles, ProgressModuleAndTelemetry) {
    FetchSetup f(true);
    // Slows the hub down so that the download lasts long enough for several throttled events: at
    // 8192 bytes every 20 ms, the 300000 bytes of both files take roughly three quarters of a
    // second.
    f.hub.set("chunk_ms", "20");
    f.hub.set("chunk_bytes", "8192");
    auto r = llm::fetch_model_files(*f.engine);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(slurp(f.home.models_dir() / "main.gguf"), f.main);
    EXPECT_EQ(slurp(f.home.models_dir() / "audio" / "module.gguf"), f.module);
    auto events = f.sink->events();
    // Asserted first because the checks below index the list. Three is the least that can show the
    // start, a throttled step and a later value.
    ASSERT_GE(events.size(), 3u);
    const std::uint64_t total = f.main.size() + f.module.size();
    // The opening event comes before any byte has arrived and already gives the sum of both sizes,
    // so the total does not jump when the module begins.
    EXPECT_EQ(events[0].payload.dump(),
              R"({"state":"downloading","downloaded":0,"total":)" + std::to_string(total) + "}");
    // The second event may not follow the first sooner than the interval, however quickly the
    // chunks arrive.
    EXPECT_GE(events[1].at - events[0].at, llm::download_progress_interval);
    bool module_progress = false;
    std::uint64_t last = 0;
    for (const auto& e : events) {
        auto d = e.payload["downloaded"].get<std::uint64_t>();
        EXPECT_GE(d, last);
        last = d;
        // The count runs over both files without going back to 0. A value above the model's 200000
        // bytes can therefore only come from the module.
        if (d > f.main.size()) module_progress = true;
    }
    EXPECT_TRUE(module_progress);  // the module continues from the model's end
    // Two files were downloaded but the start is reported once, as a whole.
    ASSERT_EQ(f.telemetry.size(), 1u);
    EXPECT_EQ(f.telemetry[0].first, "modele_local");
    EXPECT_EQ(f.telemetry[0].second.dump(), R"({"issue":"telecharge","duree":"<1min"})");
    // Once the model is there nothing is fetched again.
    auto asked = f.hub.paths().size();
    // The second call must succeed from the files on disk, with the number of paths the hub was
    // asked for unchanged.
    ASSERT_TRUE(llm::fetch_model_files(*f.engine));
    EXPECT_EQ(f.hub.paths().size(), asked);
}

TEST(FetchModelFiles, ModuleFailureIsOnlyLogged) {
    FetchSetup f(false);
    ASSERT_TRUE(llm::fetch_model_files(*f.engine));
    EXPECT_TRUE(fs::exists(f.home.models_dir() / "main.gguf"));
    // The failure is not returned to the caller, so the log is the only place to see it: the text
    // is the download's own error behind a prefix naming the module.
    EXPECT_NE(f.home.log_text().find(
                  "Module de dictée non téléchargé : Téléchargement refusé : 404 Not Found"),
              std::string::npos);
    ASSERT_EQ(f.telemetry.size(), 1u);
    // The start still counts as a successful download, since the outcome depends on the main model
    // alone.
    EXPECT_EQ(f.telemetry[0].second["issue"], "telecharge");
}

TEST(FetchModelFiles, ModelFailureEndsTheStart) {
    FetchSetup f(true);
    // This mode refuses every path, so the main model fails first. Its error is returned unchanged
    // and telemetry records "echec", still with a duration.
    f.hub.set("mode", "404");
    auto r = llm::fetch_model_files(*f.engine);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Téléchargement refusé : 404 Not Found");
    ASSERT_EQ(f.telemetry.size(), 1u);
    EXPECT_EQ(f.telemetry[0].second.dump(), R"({"issue":"echec","duree":"<1min"})");
    EXPECT_EQ(f.hub.paths().size(), 1u);  // the module is not tried
}

TEST(FetchModelFiles, ModuleAlreadyThere) {
    FetchSetup f(true);
    // Placed in the "audio" subfolder with the right bytes, where the fetch looks for it before
    // deciding what to download.
    spit(f.home.models_dir() / "audio" / "module.gguf", f.module);
    ASSERT_TRUE(llm::fetch_model_files(*f.engine));
    // The total counts only what remains to be fetched. Had the module's 100000 bytes been
    // included, progress would stop at 200000 of 300000 and never reach its end.
    EXPECT_EQ(f.sink->events()[0].payload["total"], f.main.size());
    EXPECT_EQ(f.hub.paths(), std::vector<std::string>{"/main.gguf"});
}
