// Pieces of a gateway request: the JSON string form, biz_content, the sign content.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace f2fpay {

// A value between double quotes with '"', '\' and every character below U+0020 escaped
// (\b \t \n \f \r, else \u00XX); "/" and non-ASCII stay as they are.
std::string JsonStringForm(std::string_view text);

// One business pair; nested pairs carry JSON text that is written as it stands.
struct TBizPair {
    std::string name;
    std::string value;
    bool nested = false;
};

// "{...}" of the pairs whose value is not empty, in order, no white space.
std::string BuildBizContent(const std::vector<TBizPair>& pairs);
// "[{...}]" of the pairs whose value is not empty; empty when all are empty.
std::string BuildNestedArray(const std::vector<TBizPair>& pairs);

// The text a request's signature covers: every parameter but "sign" whose value is not
// empty, sorted by name, written name=value and joined by "&", values raw.
std::string BuildSignContent(std::vector<std::pair<std::string, std::string>> params);

} // namespace f2fpay
