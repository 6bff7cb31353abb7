// The nearest known name to a mistyped one, for "did you mean".
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace f2fpay::cli {

// The candidate nearest to word when it looks like a typo of it (at most two edits, and
// fewer than half of word's letters); "" when no candidate is that near.
std::string Nearest(std::string_view word, const std::vector<std::string>& candidates);

} // namespace f2fpay::cli
