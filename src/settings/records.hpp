#pragma once
// The records and value sets nested in the settings, with their JSON forms. The same readers
// serve settings.json and the command arguments (Profile, EngineMode, DictationSilence, Register).
#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json_reader.hpp"

namespace lumova::settings {

template <class T>
using Result = util::json_read::Result<T>;

// ---- value sets (stored as their index; written as their name) ------------------------------

enum class DictationSilence : std::uint8_t { Never, Short, Medium, Long };
enum class EngineMode : std::uint8_t { Auto, Local, Remote };
enum class Register : std::uint8_t { Tu, Vous, Auto };

inline constexpr std::array<std::string_view, 4> dictation_silence_names{"never", "short", "medium",
                                                                         "long"};
inline constexpr std::array<std::string_view, 3> engine_mode_names{"auto", "local", "remote"};
inline constexpr std::array<std::string_view, 3> register_names{"tu", "vous", "auto"};

std::string_view name_of(DictationSilence v);
std::string_view name_of(EngineMode v);
std::string_view name_of(Register v);

// A bare name to a member, or the unknown-name failure.
Result<DictationSilence> parse_dictation_silence(std::string_view name);

// Members in their JSON form: the name, or an object whose one key is the name, holding null.
template <class J>
Result<DictationSilence> deserialize_dictation_silence(const J& v);
template <class J>
Result<EngineMode> deserialize_engine_mode(const J& v);
template <class J>
Result<Register> deserialize_register(const J& v);

// ---- records --------------------------------------------------------------------------------

struct Profile {
    std::string job;
    std::string signature;
    std::vector<std::string> sites;
    std::string name;
    std::string company;
    Register register_ = Register::Auto;  // JSON key `register`
    bool operator==(const Profile&) const = default;
};

enum class ProfileField : std::uint8_t { Job, Signature, Sites, Name, Company, Register };
// One of the six keys of Profile, or none (a key to skip).
std::optional<ProfileField> identify_profile_field(std::string_view key);

struct Account {
    std::string email;
    std::string token;
    // Not stored: the token is kept in the desktop's secret store and could not be read yet.
    // The account is still signed in; the token is only unknown for now.
    bool token_unknown = false;
    bool operator==(const Account&) const = default;
};

struct SpeedSample {
    std::optional<double> write;
    std::optional<double> read;
    std::optional<double> load;
    std::uint64_t at_ms = 0;  // JSON key `atMs`
    bool operator==(const SpeedSample&) const = default;
};

struct LocalSpeed {
    double tokens_per_second = 0;                  // `tokensPerSecond`
    std::optional<double> read_tokens_per_second;  // `readTokensPerSecond`
    std::string model;
    std::string machine;
    std::uint64_t measured_at_ms = 0;  // `measuredAtMs`
    std::vector<SpeedSample> samples;
    std::optional<double> load_seconds;  // `loadSeconds`
    bool operator==(const LocalSpeed&) const = default;
};

// Readers (object or array form, the exact messages of the JSON reader).
template <class J>
Result<Profile> deserialize_profile(const J& v);
template <class J>
Result<Account> deserialize_account(const J& v);
template <class J>
Result<SpeedSample> deserialize_speed_sample(const J& v);
template <class J>
Result<LocalSpeed> deserialize_local_speed(const J& v);

// Writers. With nlohmann::ordered_json the keys follow the declaration order (command answers);
// with nlohmann::json they come out sorted (settings.json).
template <class J>
J to_json(const Profile& p);
template <class J>
J to_json(const Account& a);
template <class J>
J to_json(const SpeedSample& s);
template <class J>
J to_json(const LocalSpeed& s);

// A finite number, or null for NaN and the infinities.
template <class J>
J number_or_null(double v);

}  // namespace lumova::settings
