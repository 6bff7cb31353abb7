// The bill's zip archive, through libzip: reading its entries in chunks with caps on what an
// archive may hold (so that a small file that inflates without end is refused as it is read),
// and writing one (the sandbox's bills, and test fixtures).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace f2fpay {

struct TZipLimits {
    std::size_t max_entries = 16;
    // Inflated bytes of all entries together; past it the archive is refused.
    std::uint64_t max_inflated = 2ULL * 1024 * 1024 * 1024;
};

// Called with each entry's name (UTF-8; a name in GBK is decoded) and its inflated bytes in
// chunks, then once more with last set and an empty chunk.
using TZipSink = std::function<void(const std::string& name, std::string_view chunk, bool last)>;

// Reads every file entry of the archive in zip. Throws EAliPayError (kind Other) naming what is
// wrong: not a zip archive or cut short, too many entries, an entry that inflates past the cap,
// a damaged entry (its checksum).
void ReadZipEntries(std::string_view zip, const TZipLimits& limits, const TZipSink& sink);

// An archive of the entries (name in UTF-8, bytes), deflated; the same entries give the same bytes.
std::string WriteZip(const std::vector<std::pair<std::string, std::string>>& entries);

} // namespace f2fpay
