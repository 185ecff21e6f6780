/*
 * Converts the settings records and enums to and from JSON through one table of field descriptions
 * per record, so reading and writing share the same keys. A reader hands its table to the JSON
 * reader, which parses each member with the function named there and reports failures as a Result;
 * a writer walks the same table to build an object. Enums go through name arrays indexed by their
 * numeric value. The templates are defined here rather than in the header, so the explicit
 * instantiations at the end are what other sources link against.
 */
#include "settings/records.hpp"

#include <cmath>

namespace lumova::settings {
namespace jr = util::json_read;
using jr::IfAbsent;

// The enum value is the array index, with no range check: members and names must keep the same
// order, and a value cast from outside the enum would read past the array.
std::string_view name_of(DictationSilence v) {
    return dictation_silence_names[static_cast<std::size_t>(v)];
}
std::string_view name_of(EngineMode v) { return engine_mode_names[static_cast<std::size_t>(v)]; }
std::string_view name_of(Register v) { return register_names[static_cast<std::size_t>(v)]; }

Result<DictationSilence> parse_dictation_silence(std::string_view name) {
    // The comparison is exact and case-sensitive. "medium" matches at index 2, which becomes
    // DictationSilence::Medium, while "Medium" falls through to the failure.
    for (std::size_t i = 0; i < dictation_silence_names.size(); ++i)
        if (dictation_silence_names[i] == name) return static_cast<DictationSilence>(i);
    return std::unexpected(jr::unknown_variant(name, dictation_silence_names));
}

template <class J>
Result<DictationSilence> deserialize_dictation_silence(const J& v) {
    return jr::as_enum<DictationSilence>(v, dictation_silence_names);
}
template <class J>
Result<EngineMode> deserialize_engine_mode(const J& v) {
    return jr::as_enum<EngineMode>(v, engine_mode_names);
}
template <class J>
Result<Register> deserialize_register(const J& v) {
    return jr::as_enum<Register>(v, register_names);
}

// These spellings repeat the keys of Fields::profile; a key added to one list must be added to the
// other, or it is skipped here while the record reader accepts it.
std::optional<ProfileField> identify_profile_field(std::string_view key) {
    if (key == "job") return ProfileField::Job;
    if (key == "signature") return ProfileField::Signature;
    if (key == "sites") return ProfileField::Sites;
    if (key == "name") return ProfileField::Name;
    if (key == "company") return ProfileField::Company;
    if (key == "register") return ProfileField::Register;
    return std::nullopt;
}

namespace {

// An absent measure is written as an explicit null, so the key stays in the object. Samples use
// present_number instead, which drops the key.
template <class J>
J optional_number(const std::optional<double>& v) {
    return v ? number_or_null<J>(*v) : J(nullptr);
}

// A sample leaves out the measures it lacks.
template <class J>
std::optional<J> present_number(const std::optional<double>& v) {
    if (!v) return std::nullopt;
    // Absence and a non-finite value differ here: no value omits the key, but a NaN that is
    // present still yields null.
    return number_or_null<J>(*v);
}

template <class J>
J register_name(const Register& r) {
    return J(name_of(r));
}

template <class J>
J samples_json(const std::vector<SpeedSample>& samples) {
    // Starting from an array makes an empty vector come out as [] rather than as null, which is
    // what a default-built J would be.
    J out = J::array();
    for (const auto& sample : samples) out.push_back(to_json<J>(sample));
    return out;
}

// Templated on the JSON type because the entries hold function pointers that take or return J. The
// order of entries sets the key order written with ordered_json, so moving one changes that
// output.
template <class J>
struct Fields {
    static constexpr std::array<jr::Field<Profile, J>, 6> profile{
        jr::field<Profile, J, &Profile::job, jr::as_string<J>>("job"),
        jr::field<Profile, J, &Profile::signature, jr::as_string<J>>("signature"),
        jr::field<Profile, J, &Profile::sites, jr::as_string_list<J>>("sites"),
        jr::field<Profile, J, &Profile::name, jr::as_string<J>>("name"),
        jr::field<Profile, J, &Profile::company, jr::as_string<J>>("company"),
        jr::field<Profile, J, &Profile::register_, deserialize_register<J>, register_name<J>>(
            "register"),
    };
    // token_unknown has no entry, so it is neither read nor written and a parsed account starts
    // with it false. Both keys are required, yet the token may be an empty string.
    static constexpr std::array<jr::Field<Account, J>, 2> account{
        jr::field<Account, J, &Account::email, jr::as_string<J>>("email", IfAbsent::required),
        jr::field<Account, J, &Account::token, jr::as_string<J>>("token", IfAbsent::required),
    };
    // A sample must carry its time, but it may lack some or all of its measures.
    static constexpr std::array<jr::Field<SpeedSample, J>, 4> sample{
        jr::field<SpeedSample, J, &SpeedSample::write, jr::as_optional_f64<J>, present_number<J>>(
            "write"),
        jr::field<SpeedSample, J, &SpeedSample::read, jr::as_optional_f64<J>, present_number<J>>(
            "read"),
        jr::field<SpeedSample, J, &SpeedSample::load, jr::as_optional_f64<J>, present_number<J>>(
            "load"),
        jr::field<SpeedSample, J, &SpeedSample::at_ms, jr::as_u64<J>>("atMs", IfAbsent::required),
    };
    static constexpr std::array<jr::Field<LocalSpeed, J>, 7> speed{
        jr::field<LocalSpeed, J, &LocalSpeed::tokens_per_second, jr::as_f64<J>, number_or_null<J>>(
            "tokensPerSecond", IfAbsent::required),
        jr::field<LocalSpeed, J, &LocalSpeed::read_tokens_per_second, jr::as_optional_f64<J>,
                  optional_number<J>>("readTokensPerSecond"),
        jr::field<LocalSpeed, J, &LocalSpeed::model, jr::as_string<J>>("model", IfAbsent::required),
        jr::field<LocalSpeed, J, &LocalSpeed::machine, jr::as_string<J>>("machine"),
        jr::field<LocalSpeed, J, &LocalSpeed::measured_at_ms, jr::as_u64<J>>("measuredAtMs"),
        jr::field<LocalSpeed, J, &LocalSpeed::samples, jr::as_list<deserialize_speed_sample<J>, J>,
                  samples_json<J>>("samples"),
        jr::field<LocalSpeed, J, &LocalSpeed::load_seconds, jr::as_optional_f64<J>,
                  optional_number<J>>("loadSeconds"),
    };
};

}  // namespace

// JSON has no spelling for NaN or infinity. 12.5 stays 12.5, while a rate from a division by zero
// becomes null.
template <class J>
J number_or_null(double v) {
    return std::isfinite(v) ? J(v) : J(nullptr);
}

template <class J>
Result<Profile> deserialize_profile(const J& v) {
    return jr::as_record(v, "Profile", Fields<J>::profile);
}
template <class J>
Result<Account> deserialize_account(const J& v) {
    return jr::as_record(v, "Account", Fields<J>::account);
}
template <class J>
Result<SpeedSample> deserialize_speed_sample(const J& v) {
    return jr::as_record(v, "SpeedSample", Fields<J>::sample);
}
template <class J>
Result<LocalSpeed> deserialize_local_speed(const J& v) {
    return jr::as_record(v, "LocalSpeed", Fields<J>::speed);
}

template <class J>
J to_json(const Profile& p) {
    return jr::to_object(p, Fields<J>::profile);
}

template <class J>
J to_json(const Account& a) {
    return jr::to_object(a, Fields<J>::account);
}

template <class J>
J to_json(const SpeedSample& s) {
    return jr::to_object(s, Fields<J>::sample);
}

template <class J>
J to_json(const LocalSpeed& s) {
    return jr::to_object(s, Fields<J>::speed);
}

// A template added to this file and used elsewhere needs a line here; without it the other source
// compiles and then fails at link time.
#define LUMOVA_RECORDS_FOR(J)                                                     \
    template Result<DictationSilence> deserialize_dictation_silence<J>(const J&); \
    template Result<EngineMode> deserialize_engine_mode<J>(const J&);             \
    template Result<Register> deserialize_register<J>(const J&);                  \
    template Result<Profile> deserialize_profile<J>(const J&);                    \
    template Result<Account> deserialize_account<J>(const J&);                    \
    template Result<SpeedSample> deserialize_speed_sample<J>(const J&);           \
    template Result<LocalSpeed> deserialize_local_speed<J>(const J&);             \
    template J to_json<J>(const Profile&);                                        \
    template J to_json<J>(const Account&);                                        \
    template J to_json<J>(const SpeedSample&);                                    \
    template J to_json<J>(const LocalSpeed&);                                     \
    template J number_or_null<J>(double);

// Both JSON types are needed: the sorted one for the settings file, the ordered one for command
// answers. Another J would need its own line.
LUMOVA_RECORDS_FOR(nlohmann::json)
LUMOVA_RECORDS_FOR(nlohmann::ordered_json)
#undef LUMOVA_RECORDS_FOR

}  // namespace lumova::settings
