// Names on the command line beyond the catalogue's own: the operations' friendly aliases,
// and the nearest known name to a mistyped one.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "Catalogue.h"

namespace f2fpay::cli {

// The operation of a command line name or of its alias ("refund-query"); nullptr when none.
const TOperation* FindCliOperation(std::string_view name);
// The alias of an operation, "" when it has none.
std::string_view AliasOf(const TOperation& operation);
// Every word that can stand first: the operations, their aliases and the other commands.
std::vector<std::string> CommandWords();

// The candidate nearest to word when it looks like a typo of it (at most two edits, and
// fewer than half of word's letters); "" when no candidate is that near.
std::string Nearest(std::string_view word, const std::vector<std::string>& candidates);

} // namespace f2fpay::cli
