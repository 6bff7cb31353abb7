// Tables of an enum's values and the names the database stores them under, read both ways.
#pragma once

#include <cstddef>
#include <string_view>
#include <utility>

namespace f2fpay::sandbox {

template <class E> using TNameTable = std::pair<E, const char*>;

// The name of value in table; fallback when the table does not hold it.
template <class E, std::size_t N> const char* NameIn(const TNameTable<E> (&table)[N], E value, const char* fallback) {
    for (const auto& [known, name] : table) {
        if (known == value) {
            return name;
        }
    }
    return fallback;
}

// The value named name in table; fallback for any other name (the schema's CHECK constraints
// keep other names out of the file).
template <class E, std::size_t N> E ValueIn(const TNameTable<E> (&table)[N], std::string_view name, E fallback) {
    for (const auto& [value, known] : table) {
        if (name == known) {
            return value;
        }
    }
    return fallback;
}

} // namespace f2fpay::sandbox
