/*
 * Turns one RunUpdate into the JSON text sent to the page. encode_run_update visits the variant
 * and fills an object with a `type` tag and the fields of the alternative held;
 * serialize_run_update dumps that object as text. Both work from their argument alone and keep no
 * state. A new alternative in the variant needs its own lambda in the visit, or the code does not
 * compile.
 */
#include "llm_wire/run_update.hpp"

#include <cmath>

#include "util/encoding.hpp"

namespace lumova::llm {

namespace {

// Merges several lambdas into one callable: it inherits from each, and the using line puts their
// call operators in one overload set, so std::visit picks the lambda by the type of the
// alternative.
template <class... F>
struct overloaded : F... {
    using F::operator()...;
};
// clang 16 does not deduce aggregate template arguments by itself.
template <class... F>
overloaded(F...) -> overloaded<F...>;

}  // namespace

nlohmann::ordered_json encode_run_update(const RunUpdate& update) {
    // An ordered object keeps insertion order, while the default json type sorts its keys. That is
    // why each branch must set `type` before its other fields.
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    std::visit(overloaded{
                   [&](const run_update::Engine& e) {
                       j["type"] = "engine";
                       j["kind"] = e.kind;
                   },
                   [&](const run_update::Notice& n) {
                       j["type"] = "notice";
                       j["message"] = n.message;
                   },
                   [&](const run_update::Delta& d) {
                       j["type"] = "delta";
                       j["text"] = d.text;
                   },
                   [&](const run_update::Checks& c) {
                       j["type"] = "checks";
                       j["messages"] = c.messages;
                       j["missing"] = c.missing;
                   },
                   [&](const run_update::Fixes& f) {
                       j["type"] = "fixes";
                       // Created as an array up front, so an empty list of fixes goes out as []
                       // and not as null.
                       auto list = nlohmann::ordered_json::array();
                       for (const auto& x : f.fixes) {
                           nlohmann::ordered_json o = nlohmann::ordered_json::object();
                           o["from"] = x.from;
                           o["to"] = x.to;
                           o["alternative"] = x.alternative;
                           o["reason"] = x.reason;
                           list.push_back(std::move(o));
                       }
                       j["fixes"] = std::move(list);
                   },
                   [&](const run_update::Progress& p) {
                       j["type"] = "progress";
                       j["label"] = p.label;
                       // The ratio key is present either way, so a reader has to accept null as
                       // well as a number.
                       if (std::isfinite(p.ratio))
                           j["ratio"] = util::shortest_double(p.ratio);
                       else
                           j["ratio"] = nullptr;
                   },
                   [&](const run_update::Detail& d) {
                       j["type"] = "detail";
                       j["text"] = d.text;
                   },
                   [&](const run_update::Reset& r) {
                       j["type"] = "reset";
                       j["text"] = r.text;
                   },
                   [&](const run_update::Done&) { j["type"] = "done"; },
               },
               update);
    return j;
}

std::string serialize_run_update(const RunUpdate& update) {
    // The replace handler matters because strings are checked for UTF-8 only here, at the dump:
    // the default handler would throw on a bad byte, where this one writes U+FFFD. The false
    // leaves accented letters unescaped.
    return encode_run_update(update).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace lumova::llm
