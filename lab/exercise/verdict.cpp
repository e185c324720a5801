// The verdict record: see verdict.h.
#include "exercise/verdict.h"

#include <nlohmann/json.hpp>

namespace lab {

namespace {

// Every Result once, in enum order; read_verdict walks it to map a record's word back to a Result.
const Result kResults[] = {Result::Met, Result::NotMet, Result::Missing, Result::Refused, Result::Error};

}  // namespace

const char *result_word(Result r)
{
    // Error, and any value outside the enum, falls through to "error".
    switch (r) {
    case Result::Met:
        return "met";
    case Result::NotMet:
        return "not met";
    case Result::Missing:
        return "missing";
    case Result::Refused:
        return "refused";
    case Result::Error:
        break;
    }
    return "error";
}

bool fault_kind(const std::string &kind)
{
    // One to 40 characters, each a lowercase letter, digit or '-': "wrong-line" passes, "" and
    // "Wrong" do not.
    return !kind.empty() && kind.size() <= 40 &&
           kind.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-") == std::string::npos;
}

// Missing, Refused and Error all give 2, as does any value that is neither Met nor NotMet.
int exit_status(Result r) { return r == Result::Met ? 0 : r == Result::NotMet ? 1 : 2; }

std::string verdict_json(const Verdict &v)
{
    nlohmann::json j = {{"task", v.task},           {"result", result_word(v.result)}, {"points", v.points},
                        {"feedback", v.feedback},   {"teacher", v.teacher},            {"printed", v.printed},
                        {"faults", v.faults}};
    // dump(-1) writes the object on one line; the replace handler turns invalid UTF-8 in the texts
    // into U+FFFD instead of throwing, and non-ASCII is kept as is.
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

std::optional<Verdict> read_verdict(const std::string &text, std::string *why)
{
    // With exceptions off, malformed JSON yields a discarded value rather than a throw, which the
    // next line turns into *why.
    nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_object()) {
        *why = "not one JSON object";
        return std::nullopt;
    }
    // Where a float is asked for, any JSON number passes, so "points": 1 written as an integer is
    // read.
    auto has = [&](const char *key, nlohmann::json::value_t type) {
        auto it = j.find(key);
        return it != j.end() && (it->type() == type || (type == nlohmann::json::value_t::number_float &&
                                                        it->is_number()));
    };
    using T = nlohmann::json::value_t;
    for (const char *key : {"result", "feedback", "teacher", "printed"})
        if (!has(key, T::string)) {
            *why = std::string("no text field \"") + key + "\"";
            return std::nullopt;
        }
    // task must be a JSON integer: 1.0 is refused.
    if (!j.contains("task") || !j["task"].is_number_integer() || !has("points", T::number_float)) {
        *why = "no number field \"task\" or \"points\"";
        return std::nullopt;
    }
    if (!j.contains("faults") || !j["faults"].is_array()) {
        *why = "no list field \"faults\"";
        return std::nullopt;
    }
    Verdict v;
    // Each fault must be a string of a well-formed kind; one bad entry refuses the whole record.
    for (const nlohmann::json &kind : j["faults"]) {
        if (!kind.is_string() || !fault_kind(kind.get<std::string>())) {
            *why = "a fault's kind that is not one";
            return std::nullopt;
        }
        v.faults.push_back(kind.get<std::string>());
    }
    v.task = j["task"].get<int>();
    v.points = j["points"].get<double>();
    v.feedback = j["feedback"].get<std::string>();
    v.teacher = j["teacher"].get<std::string>();
    v.printed = j["printed"].get<std::string>();
    std::string word = j["result"].get<std::string>();
    for (Result r : kResults)
        if (word == result_word(r)) {
            v.result = r;
            return v;
        }
    *why = "no result \"" + word.substr(0, 40) + "\"";
    return std::nullopt;
}

}  // namespace lab
