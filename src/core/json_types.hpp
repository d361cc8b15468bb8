#pragma once
// Typed reads of parsed JSON values: the one rule for what counts as a string, a flag, an integer, an
// object... wherever a JSON value is taken apart (the application context, command arguments). Each
// type names itself in Russian in the two forms refusals use: `name` ("ключ X должен быть таким:
// строка") and `complement` ("X должен быть строкой").
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace orv {

// A JSON object taken whole (`settings`, `query`, `action`).
struct JsonObject {
    nlohmann::ordered_json value;
};

// A record taken whole in either of its forms, an object or an array of its values in order (`settings`).
struct JsonRecord {
    nlohmann::ordered_json value;
};

// JsonType<T>: static bool matches(const json&) checks without copying; static std::optional<T>
// read(const json&) gives the value, none when it does not match.
template <class T>
struct JsonType;

template <>
struct JsonType<std::string> {
    static constexpr std::string_view name = "строка";
    static constexpr std::string_view complement = "строкой";
    static bool matches(const nlohmann::ordered_json& j) { return j.is_string(); }
    static std::optional<std::string> read(const nlohmann::ordered_json& j) {
        if (!matches(j)) return std::nullopt;
        return j.get<std::string>();
    }
};

template <>
struct JsonType<bool> {
    static constexpr std::string_view name = "логическое значение";
    static constexpr std::string_view complement = "true или false";
    static bool matches(const nlohmann::ordered_json& j) { return j.is_boolean(); }
    static std::optional<bool> read(const nlohmann::ordered_json& j) {
        if (!matches(j)) return std::nullopt;
        return j.get<bool>();
    }
};

// Any integer that fits; a fraction or a value out of range is not one.
template <>
struct JsonType<std::int64_t> {
    static constexpr std::string_view name = "целое число";
    static constexpr std::string_view complement = "целым числом";
    static bool matches(const nlohmann::ordered_json& j) { return read(j).has_value(); }
    static std::optional<std::int64_t> read(const nlohmann::ordered_json& j) {
        if (j.is_number_unsigned()) {
            auto u = j.get<std::uint64_t>();
            if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
            return static_cast<std::int64_t>(u);
        }
        if (j.is_number_integer()) return j.get<std::int64_t>();
        return std::nullopt;
    }
};

template <>
struct JsonType<int> {
    static constexpr std::string_view name = JsonType<std::int64_t>::name;
    static constexpr std::string_view complement = JsonType<std::int64_t>::complement;
    static bool matches(const nlohmann::ordered_json& j) { return read(j).has_value(); }
    static std::optional<int> read(const nlohmann::ordered_json& j) {
        auto v = JsonType<std::int64_t>::read(j);
        if (!v || *v < std::numeric_limits<int>::min() || *v > std::numeric_limits<int>::max()) return std::nullopt;
        return static_cast<int>(*v);
    }
};

template <>
struct JsonType<std::uint64_t> {
    static constexpr std::string_view name = "неотрицательное целое число";
    static constexpr std::string_view complement = "неотрицательным целым числом";
    static bool matches(const nlohmann::ordered_json& j) { return read(j).has_value(); }
    static std::optional<std::uint64_t> read(const nlohmann::ordered_json& j) {
        if (j.is_number_unsigned()) return j.get<std::uint64_t>();
        if (j.is_number_integer() && j.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(j.get<std::int64_t>());
        return std::nullopt;
    }
};

// 0 to 4294967295: a negative number, a fraction or a larger value is not one.
template <>
struct JsonType<std::uint32_t> {
    static constexpr std::string_view name = "целое число от 0 до 4294967295";
    static constexpr std::string_view complement = "целым числом от 0 до 4294967295";
    static bool matches(const nlohmann::ordered_json& j) { return read(j).has_value(); }
    static std::optional<std::uint32_t> read(const nlohmann::ordered_json& j) {
        auto v = JsonType<std::uint64_t>::read(j);
        if (!v || *v > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
        return static_cast<std::uint32_t>(*v);
    }
};

template <>
struct JsonType<double> {
    static constexpr std::string_view name = "число";
    static constexpr std::string_view complement = "числом";
    static bool matches(const nlohmann::ordered_json& j) { return j.is_number(); }
    static std::optional<double> read(const nlohmann::ordered_json& j) {
        if (!matches(j)) return std::nullopt;
        return j.get<double>();
    }
};

template <>
struct JsonType<JsonObject> {
    static constexpr std::string_view name = "объект";
    static constexpr std::string_view complement = "объектом";
    static bool matches(const nlohmann::ordered_json& j) { return j.is_object(); }
    static std::optional<JsonObject> read(const nlohmann::ordered_json& j) {
        if (!matches(j)) return std::nullopt;
        return JsonObject{j};
    }
};

template <>
struct JsonType<JsonRecord> {
    static constexpr std::string_view name = "объект или список";
    static constexpr std::string_view complement = "объектом или списком";
    static bool matches(const nlohmann::ordered_json& j) { return j.is_object() || j.is_array(); }
    static std::optional<JsonRecord> read(const nlohmann::ordered_json& j) {
        if (!matches(j)) return std::nullopt;
        return JsonRecord{j};
    }
};

// Any value at all.
template <>
struct JsonType<nlohmann::ordered_json> {
    static constexpr std::string_view name = "значение";
    static constexpr std::string_view complement = "значением";
    static bool matches(const nlohmann::ordered_json&) { return true; }
    static std::optional<nlohmann::ordered_json> read(const nlohmann::ordered_json& j) { return j; }
};

template <>
struct JsonType<std::vector<std::string>> {
    static constexpr std::string_view name = "список строк";
    static constexpr std::string_view complement = "списком строк";
    static bool matches(const nlohmann::ordered_json& j) {
        if (!j.is_array()) return false;
        for (const auto& e : j)
            if (!e.is_string()) return false;
        return true;
    }
    static std::optional<std::vector<std::string>> read(const nlohmann::ordered_json& j) {
        if (!matches(j)) return std::nullopt;
        std::vector<std::string> out;
        out.reserve(j.size());
        for (const auto& e : j) out.push_back(e.get<std::string>());
        return out;
    }
};

}  // namespace orv
