#include "RequestBuilder.h"

#include <algorithm>

namespace f2fpay {
namespace {

void AppendPairs(std::string& out, const std::vector<BizPair>& pairs) {
    bool first = true;
    for (const BizPair& pair : pairs) {
        if (pair.value.empty()) {
            continue;
        }
        if (!first) {
            out += ',';
        }
        first = false;
        out += JsonStringForm(pair.name);
        out += ':';
        out += pair.nested ? pair.value : JsonStringForm(pair.value);
    }
}

} // namespace

std::string JsonStringForm(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            if (c < 0x20) {
                out += "\\u00";
                out += kHex[c >> 4];
                out += kHex[c & 0x0F];
            } else {
                out += ch;
            }
        }
    }
    out += '"';
    return out;
}

std::string BuildBizContent(const std::vector<BizPair>& pairs) {
    std::string out = "{";
    AppendPairs(out, pairs);
    out += '}';
    return out;
}

std::string BuildNestedArray(const std::vector<BizPair>& pairs) {
    if (std::all_of(pairs.begin(), pairs.end(), [](const BizPair& p) { return p.value.empty(); })) {
        return {};
    }
    std::string out = "[{";
    AppendPairs(out, pairs);
    out += "}]";
    return out;
}

std::string BuildSignContent(std::vector<std::pair<std::string, std::string>> params) {
    std::erase_if(params, [](const auto& p) { return p.first == "sign" || p.second.empty(); });
    std::stable_sort(params.begin(), params.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string out;
    bool first = true;
    for (const auto& [name, value] : params) {
        if (!first) {
            out += '&';
        }
        first = false;
        out += name;
        out += '=';
        out += value;
    }
    return out;
}

} // namespace f2fpay
