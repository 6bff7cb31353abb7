// f2fpay batch's line reader: lines numbered as in the input, blank ones skipped, and a line
// over the limit cut off as too long without being kept, the next line read as usual.
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "BatchInput.h"

namespace f2fpay::cli {
namespace {

struct TReadLine {
    std::size_t number;
    std::size_t size;
    bool too_long;
    bool operator==(const TReadLine&) const = default;
};

TEST(BatchLineReader, ReadsOneLineAtATimeWithinTheLimit) {
    const std::string at_limit(kMaxBatchLine, 'x');
    struct Case {
        const char* what;
        std::string input;
        std::vector<TReadLine> lines;
    };
    const std::vector<Case> cases = {
        {"empty", "", {}},
        {"blank lines skipped, counted", "a\n\n \t\r\nbc", {{1, 1, false}, {4, 2, false}}},
        {"line ends kept out, carriage returns in", "a\r\nb\r\n", {{1, 2, false}, {2, 2, false}}},
        {"only blanks", " \n\t\n", {}},
        {"at the limit", at_limit + "\nz", {{1, kMaxBatchLine, false}, {2, 1, false}}},
        {"over the limit", at_limit + "y\nz\n", {{1, 0, true}, {2, 1, false}}},
        {"far over, at the end", "a\n" + std::string(5 * kMaxBatchLine, ' ') + "x", {{1, 1, false}, {2, 0, true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::istringstream in(c.input);
        TLineReader reader(in);
        std::vector<TReadLine> lines;
        while (const std::optional<TBatchLine> line = reader.Next()) {
            lines.push_back({line->number, line->text.size(), line->too_long});
        }
        EXPECT_EQ(lines, c.lines);
        EXPECT_FALSE(reader.Next());
        EXPECT_FALSE(reader.failed());
        EXPECT_EQ(reader.bytes_read(), c.input.size());
    }
}

} // namespace
} // namespace f2fpay::cli
