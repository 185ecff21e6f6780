/*
 * Answers the sign-in and profile routes from scripted keys. Each handler passes its key prefix
 * and a default JSON body to scripted, which records the request before it reads any key, so a
 * test can change the answer between two requests. The handlers hold a reference to cloud, which
 * owns the server that runs them.
 */
#include "fakes/cloud/fake_cloud.hpp"

namespace lumova::fakes {

namespace {

// One scripted route: "<key>.status" (default 200), "<key>.body" (default `fallback`, sent as
// JSON), "date" (a Date header for every answer of these routes, when set).
void scripted(FakeCloud& cloud, const std::string& key, std::string fallback,
              const httplib::Request& req, httplib::Response& res) {
    cloud.record(req);
    res.status = cloud.get_int(key + ".status", 200);
    if (auto date = cloud.get("date")) res.set_header("Date", *date);
    // A 204 carries no body, so a scripted body is ignored too; the Date header set above still
    // goes out.
    if (res.status == 204) return;
    res.set_content(cloud.get(key + ".body").value_or(std::move(fallback)), "application/json");
}

}  // namespace

void install_account_routes(FakeCloud& cloud) {
    auto& s = cloud.server();
    s.Post("/v1/auth/code", [&cloud](const httplib::Request& req, httplib::Response& res) {
        scripted(cloud, "auth_code", R"({"sent":true})", req, res);
    });
    s.Post("/v1/auth/verify", [&cloud](const httplib::Request& req, httplib::Response& res) {
        scripted(
            cloud, "auth_verify",
            R"({"token":"tok-verified-123456","me":{"email":"marie@example.org","plan":"free"}})",
            req, res);
    });
    s.Post("/v1/auth/logout", [&cloud](const httplib::Request& req, httplib::Response& res) {
        scripted(cloud, "auth_logout", "{}", req, res);
    });
    s.Get("/v1/me", [&cloud](const httplib::Request& req, httplib::Response& res) {
        scripted(cloud, "me", R"({"email":"marie@example.org","plan":"free","usage":3})", req, res);
    });
}

}  // namespace lumova::fakes
