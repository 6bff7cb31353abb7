// Reading and verifying the gateway's JSON answers.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace f2fpay {

using TJson = nlohmann::ordered_json;

// How deep a JSON text from outside may nest: far above the gateway's answers (four levels at
// most), far below what a recursive walk (dump, copy, comparison) could take on a thread's stack.
inline constexpr int kMaxJsonDepth = 64;

// The names met in each object open while a JSON text is read, to find a name given twice in
// one object (which a parser would otherwise take silently, the last one winning: what is
// checked and what is used could then differ).
class TDuplicateNames {
public:
    void OpenObject() { open_.emplace_back(); }
    void CloseObject() {
        if (!open_.empty()) {
            open_.pop_back();
        }
    }
    // false when the innermost open object has the name already.
    bool Add(const std::string& name) { return open_.empty() || open_.back().insert(name).second; }

private:
    std::vector<std::set<std::string>> open_;
};

// What ParseBoundedJson does with a name given twice in one object.
enum class TRepeatedNames { LastWins, Refuse };

// Parses a JSON text from outside into BasicJson (Json or nlohmann::json). Nesting is counted
// while parsing, so that a text deeper than kMaxJsonDepth is refused before anything deep is
// built; the parser itself and the destruction of what it built are not recursive. Throws
// BasicJson::parse_error when the text is not JSON or nests too deep, and with
// TRepeatedNames::Refuse when an object names a member twice.
template <class BasicJson = TJson>
BasicJson ParseBoundedJson(std::string_view text, TRepeatedNames repeated = TRepeatedNames::LastWins) {
    using Event = typename BasicJson::parse_event_t;
    TDuplicateNames names;
    return BasicJson::parse(text, [&](int depth, Event event, BasicJson& parsed) {
        // depth counts the arrays and objects open around the one that starts.
        if ((event == Event::object_start || event == Event::array_start) && depth >= kMaxJsonDepth) {
            throw BasicJson::parse_error::create(
                101, 0, "nested deeper than " + std::to_string(kMaxJsonDepth) + " levels", nullptr);
        }
        if (repeated == TRepeatedNames::Refuse) {
            if (event == Event::object_start) {
                names.OpenObject();
            } else if (event == Event::object_end) {
                names.CloseObject();
            } else if (event == Event::key && !names.Add(parsed.template get<std::string>())) {
                throw BasicJson::parse_error::create(
                    101, 0, "the member \"" + parsed.template get<std::string>() + "\" is given twice", nullptr);
            }
        }
        return true;
    });
}

// A member read as text: a string's characters, "" for missing or null, a number's decimal
// text, "true"/"false", an object's or array's compact JSON text.
std::string MemberAsText(const TJson& object, std::string_view name);

// The node re-encoded compactly for verification: members in received order, strings with
// \a \b \t \n \v \f \r \" \\ and \u00xx (lower-case) for the other controls below U+001F;
// U+001F, "/" and non-ASCII raw. A missing node (null) is "null".
std::string VerificationText(const TJson& node);

// The raw texts of every top-level member named name in a JSON object text, each from its
// value's first byte to its last (the braces of an object included), as received.
// Empty when the text is not an object or has no such member. Names are compared after their
// escapes are resolved. With charset "gbk" the text is read as GBK bytes, where the second
// byte of a character may be that of the reverse solidus.
std::vector<std::string_view> RawTopLevelMembers(std::string_view json_text, std::string_view name,
                                                 std::string_view charset = "utf-8");

} // namespace f2fpay
