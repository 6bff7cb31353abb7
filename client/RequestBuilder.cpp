#include "RequestBuilder.h"

#include <algorithm>

#include "JsonString.h"

namespace f2fpay {
namespace {

void AppendPairs(std::string& out, const std::vector<TBizPair>& pairs) {
    bool first = true;
    for (const TBizPair& pair : pairs) {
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
    std::string out;
    AppendJsonString(out, text, TJsonEscapes::Request);
    return out;
}

std::string BuildBizContent(const std::vector<TBizPair>& pairs) {
    std::string out = "{";
    AppendPairs(out, pairs);
    out += '}';
    return out;
}

std::string BuildNestedArray(const std::vector<TBizPair>& pairs) {
    if (std::all_of(pairs.begin(), pairs.end(), [](const TBizPair& p) { return p.value.empty(); })) {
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
