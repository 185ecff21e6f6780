// Reports: when they are due, what they hold (no secret, no user text), and their upload.
#include "diagnostics/diagnostics.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <thread>

#include "fakes/cloud/fake_cloud.hpp"
#include "fakes/hostile/hostile_server.hpp"
#include "log/log.hpp"
#include "settings/settings.hpp"
#include "settings/token_vault.hpp"
#include "telemetry/state_store.hpp"
#include "util/paths.hpp"

namespace {

using namespace lumova;
using namespace lumova::diagnostics;

class DiagnosticsTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/lumova-diag-XXXXXX";
        root = mkdtemp(tmpl);
        ::setenv("HOME", root.c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
        ::unsetenv("LUMOVA_TELEMETRY");
        ::setenv("LUMOVA_API_TOKEN", "cle-api-env-77777777", 1);
        ::setenv("LUMOVA_API_URL", (cloud.url() + "/v1").c_str(), 1);
        settings::set_token_vault(nullptr);
        ASSERT_TRUE(settings::update_settings([](settings::Settings& s) {
            s.account = settings::Account{"m@e.fr", "tok-compte-reel-123456", false};
        }));
        telemetry::State st;
        st.install = "3f2b8c1e-9d4a-4b6f-8e2d-1a2b3c4d5e6f";
        telemetry::save_telemetry_state(st);
        src.version = "1.2.3";
        src.microphones = [] { return std::vector<std::string>{"Micro USB"}; };
        src.extra_secrets = [] { return std::vector<std::string>{"cle-serveur-local-42"}; };
        src.now_seconds = [this] { return now; };
        src.today = [this] { return day; };
        sys = root / "sys";
        fs::create_directories(sys / "proc");
        fs::create_directories(sys / "etc");
        std::ofstream(sys / "proc/meminfo") << "MemTotal:       16777216 kB\nMemFree: 1048576 kB\n"
                                               "Buffers: 0 kB\nCached: 1048576 kB\n";
        std::ofstream(sys / "proc/cpuinfo")
            << "processor\t: 0\nmodel name\t:  Processeur Test  \nphysical id\t: 0\ncore id\t: "
               "0\n\n"
               "processor\t: 1\nmodel name\t: Processeur Test\nphysical id\t: 0\ncore id\t: 0\n";
        std::ofstream(sys / "etc/os-release") << "NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n";
        set_system_root(sys);
    }
    void TearDown() override {
        set_system_root("/");
        ::unsetenv("LUMOVA_API_TOKEN");
        ::unsetenv("LUMOVA_API_URL");
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    fs::path logs() const { return root / "data" / "io.lumova.desktop" / "logs"; }
    fs::path reports() const { return root / "data" / "io.lumova.desktop" / "diagnostics"; }

    fs::path root, sys;
    ReportSources src;
    std::int64_t now = 1'800'000'000;
    std::string day = "2027-01-15";
    fakes::FakeCloud cloud;
};

TEST_F(DiagnosticsTest, TheReportHoldsNoSecretNorUserText) {
    fs::create_directories(logs());
    const std::string home = root.string();
    std::ofstream(logs() / "lumova.log")
        << "requête envoyée Authorization: Bearer eyJhbGciOiJIUzI1NiJ9.payload.sig\n"
        << "corps {\"token\":\"jeton-json-abcdef\"}\n"
        << "fichier " << home << "/Documents/contrat.pdf\n"
        << "le jeton tok-compte-reel-123456 a été refusé\n";
    std::ofstream(logs() / "llama-server.log")
        << "main: llama-server --api-key cle-serveur-local-42 --port 8081\n"
        << R"(request {"messages":[{"role":"user","content":"Mon secret de Marie"}]})"
           "\n"
        << "ligne " << std::string(450, 'x') << "\n";
    std::ofstream(logs() / "llama-server.log.1") << "x-lumova-install: install:3f2b8c1e-9d4a\n";
    auto file =
        collect_diagnostics(src, "app:plantage", "plantage avec cle-api-env-77777777 dans " + home);
    ASSERT_TRUE(file);
    std::string text = *util::read_file(*file);
    for (const char* secret :
         {"eyJhbGci", "jeton-json-abcdef", "tok-compte-reel", "cle-serveur-local-42",
          "cle-api-env-77777777", "Mon secret de Marie", "/tmp/lumova-diag"})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    auto r = Json::parse(text);
    EXPECT_EQ(r["llama_precedent"].get<std::string>().find("3f2b8c1e"), std::string::npos);
    EXPECT_EQ(r["code"], "plantage");
    EXPECT_EQ(r["etape"], "app");
    EXPECT_EQ(r["install"], "3f2b8c1e-9d4a-4b6f-8e2d-1a2b3c4d5e6f");
    EXPECT_NE(r["journal"].get<std::string>().find("~/Documents/contrat.pdf"), std::string::npos);
    EXPECT_NE(r["llama"].get<std::string>().find("…"), std::string::npos);
    EXPECT_EQ(r["poste"]["systeme"], "Linux (Debian GNU/Linux 12)");
    EXPECT_EQ(r["poste"]["ram_go"].dump(), "16.0");
    EXPECT_EQ(r["poste"]["ram_libre_go"].dump(), "2.0");
    EXPECT_EQ(r["poste"]["coeurs"], 1);
    EXPECT_EQ(r["poste"]["processeur"], "Processeur Test");
    EXPECT_EQ(r["poste"]["micros"], Json::array({"Micro USB"}));
    EXPECT_EQ(file->filename(), "1800000000-app-plantage.json");
}

TEST_F(DiagnosticsTest, MachineTextsOutsideUtf8StillMakeAReport) {
    std::ofstream(sys / "etc/os-release") << "NAME=\"Distrib\xE9\"\nVERSION_ID=\"12\xFF\"\n";
    std::ofstream(sys / "proc/cpuinfo") << "processor\t: 0\nmodel name\t: Proc\xE9sseur\n";
    src.kernel_release = [] { return std::string("6.1.0-\xE9\x80"); };
    src.microphones = [] { return std::vector<std::string>{"Micro \xFF"}; };
    const auto file = collect_diagnostics(src, "app:plantage", std::string("d\xC3\xA9tail \xC3"));
    ASSERT_TRUE(file);
    const auto r = Json::parse(*util::read_file(*file));
    EXPECT_EQ(r["poste"]["noyau"], "6.1.0-\u00E9\u0080");  // each byte one character
    EXPECT_EQ(r["poste"]["systeme"], "Linux (Distrib\uFFFD 12\uFFFD)");
    EXPECT_EQ(r["poste"]["processeur"], "Proc\uFFFDsseur");
    EXPECT_EQ(r["poste"]["micros"], Json::array({"Micro \uFFFD"}));
    EXPECT_EQ(r["detail"], "d\u00E9tail \uFFFD");

    // The same on the report's own thread: written and sent, the program still up.
    fs::remove(*file);
    trigger_diagnostics(src, "app:plantage", std::nullopt);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (cloud.count("/v1/diagnostics") == 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(cloud.count("/v1/diagnostics"), 1u);
    EXPECT_NE(cloud.requests().back().body.find("Distrib\xEF\xBF\xBD"), std::string::npos);
}

TEST_F(DiagnosticsTest, WhenAReportIsDueAsATable) {
    struct Step {
        std::string code;
        std::int64_t at;
        std::string day;
        bool report;
    };
    const std::vector<Step> steps = {
        {"modele:arret", 1000, "2027-01-15", false},               // first occurrence
        {"modele:arret", 1000 + 86399, "2027-01-15", true},        // second within 24 h
        {"modele:arret", 1000 + 86399 + 10, "2027-01-15", false},  // same day
        {"app:plantage", 2000, "2027-01-15", true},                // first occurrence is enough
        {"app:plantage", 2001, "2027-01-16", true},                // a new day
        {"dictee:micro", 5000, "2027-01-16", false},
        {"dictee:micro", 5000 + 86400, "2027-01-17", false},  // exactly 24 h: the first is gone
    };
    fs::path dir = root / "data" / "io.lumova.desktop";
    // Only the bookkeeping here: the report work refuses while telemetry is off.
    ::setenv("LUMOVA_TELEMETRY", "0", 1);
    for (const auto& s : steps) {
        now = s.at;
        day = s.day;
        auto before = load_diagnostics_state(dir).sent;
        trigger_diagnostics(src, s.code, std::nullopt);
        auto after = load_diagnostics_state(dir).sent;
        EXPECT_EQ(after != before, s.report) << s.code << " " << s.at;
    }
    ::unsetenv("LUMOVA_TELEMETRY");
}

TEST_F(DiagnosticsTest, TheThirdEmptyDictationInARowTriggersOnce) {
    fs::path dir = root / "data" / "io.lumova.desktop";
    for (bool e : {true, true, false, true, true}) report_empty_dictation(src, e);
    EXPECT_EQ(load_diagnostics_state(dir).empty_run, 2u);
    EXPECT_FALSE(load_diagnostics_state(dir).sent.contains("dictee:vide"));
    report_empty_dictation(src, true);
    EXPECT_TRUE(load_diagnostics_state(dir).sent.contains("dictee:vide"));
    ::setenv("LUMOVA_TELEMETRY", "0", 1);
    report_empty_dictation(src, true);  // opted out: not counted
    ::unsetenv("LUMOVA_TELEMETRY");
    EXPECT_EQ(load_diagnostics_state(dir).empty_run, 3u);
    // Let the report of the third one finish before the home goes.
    for (int i = 0; i < 300 && !fs::exists(reports()); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    for (int i = 0; i < 300 && cloud.count("/v1/diagnostics") == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(cloud.count("/v1/diagnostics"), 1u);
}

TEST_F(DiagnosticsTest, StateFileReadingIsStrict) {
    fs::path dir = root / "data" / "io.lumova.desktop";
    for (const char* bad : {R"({"seen":{"a":[1]},"seen":{}})", R"({"empty_run":-1})",
                            R"({"sent":{"a":1}})", "pas du json"}) {
        std::ofstream(dir / "diagnostics.json") << bad;
        EXPECT_EQ(load_diagnostics_state(dir), DiagnosticsState{}) << bad;
    }
}

TEST_F(DiagnosticsTest, UploadDeletesAnsweredReportsAndKeepsTheFiveNewest) {
    fs::create_directories(reports());
    for (int i = 0; i < 7; ++i)
        std::ofstream(reports() / (std::to_string(1'700'000'000 + i) + "-app-plantage.json"))
            << R"({"n":)" << i << "}";
    cloud.set("diagnostics.status", "503");
    send_diagnostics();
    EXPECT_EQ(std::distance(fs::directory_iterator(reports()), {}), 5);
    EXPECT_EQ(cloud.count("/v1/diagnostics"), 1u);
    EXPECT_EQ(cloud.requests()[0].body, R"({"n":2})");
    EXPECT_EQ(cloud.requests()[0].header("Authorization"), "Bearer tok-compte-reel-123456");
    cloud.set("diagnostics.status", "400");
    send_diagnostics();
    EXPECT_EQ(std::distance(fs::directory_iterator(reports()), {}), 0);

    // The temporary of a report whose write was killed is no report: never sent, and gone.
    std::ofstream(reports() / ".1700000009-app-plantage.json.tmp-Ab12Cd") << R"({"n":)";
    std::ofstream(reports() / "1700000009-app-plantage.json") << R"({"n":9})";
    cloud.clear_requests();
    send_diagnostics();
    ASSERT_EQ(cloud.count("/v1/diagnostics"), 1u);
    EXPECT_EQ(cloud.requests()[0].body, R"({"n":9})");
    EXPECT_EQ(std::distance(fs::directory_iterator(reports()), {}), 0);
}

// A port that takes connections and never answers: the kernel completes them, nobody reads.
struct SilentPort {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int port = 0;
    SilentPort() {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        EXPECT_EQ(::listen(fd, 8), 0);
        EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
        port = ntohs(a.sin_port);
    }
    ~SilentPort() { ::close(fd); }
};

TEST_F(DiagnosticsTest, TheRelaysAnswerCountsByItsStatusWhateverItsBody) {
    constexpr std::uint64_t MiB = 1ull << 20;
    fakes::HostileServer hostile;
    SilentPort silent;
    log::set_log_path(root / "journal.log");
    const Limits before = limits();
    Limits quick = before;
    quick.request_timeout = std::chrono::milliseconds(500);
    set_limits(quick);
    fs::create_directories(reports());
    const fs::path report = reports() / "1700000000-app-plantage.json";
    struct Case {
        const char* name;
        std::optional<fakes::HostileAnswer> answer;  // none: a relay that never answers
        bool kept;
        std::string logged;
    } cases[] = {
        {"2xx endless, compressed", fakes::HostileAnswer{.endless = true, .gzip = true}, false,
         "diagnostic : envoyé au relais"},
        {"2xx of 1 GiB announced",
         fakes::HostileAnswer{.status = 202, .fill_bytes = 1024 * MiB, .length = 1024 * MiB}, false,
         "diagnostic : envoyé au relais"},
        {"2xx, a drip past the time-out",
         fakes::HostileAnswer{.endless = true, .piece_bytes = 1, .pace_ms = 20}, false,
         "diagnostic : envoyé au relais"},
        {"400 endless", fakes::HostileAnswer{.status = 400, .endless = true}, false,
         "diagnostic : refusé par le relais (400)"},
        {"503 endless", fakes::HostileAnswer{.status = 503, .endless = true, .gzip = true}, true,
         ""},
        {"no answer within the time-out", std::nullopt, true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(report) << R"({"n":1})";
        if (c.answer) {
            hostile.answer("/v1/diagnostics", *c.answer);
            ::setenv("LUMOVA_API_URL", (hostile.url() + "/v1").c_str(), 1);
        } else {
            ::setenv("LUMOVA_API_URL",
                     ("http://127.0.0.1:" + std::to_string(silent.port) + "/v1").c_str(), 1);
        }
        std::ofstream(root / "journal.log", std::ios::trunc).flush();
        fakes::PeakMemory peak;
        peak.start();
        send_diagnostics();
        EXPECT_LT(peak.growth(), fakes::bounded_growth);
        EXPECT_EQ(fs::exists(report), c.kept);
        std::ifstream in(root / "journal.log");
        std::string log((std::istreambuf_iterator<char>(in)), {});
        if (!c.logged.empty()) EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    }
    EXPECT_EQ(hostile.requests().size(), 5u);
    ::setenv("LUMOVA_API_URL", (cloud.url() + "/v1").c_str(), 1);
    send_diagnostics();
    EXPECT_FALSE(fs::exists(report));
    EXPECT_EQ(cloud.count("/v1/diagnostics"), 1u);
    set_limits(before);
    log::set_log_path({});
}

}  // namespace
