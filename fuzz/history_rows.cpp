// Fuzz target: history's rendering of journal rows whose texts came from the network (an
// unsigned error answer's sub_code and sub_msg, an answer that is not JSON). The input is split
// at NUL bytes into the texts of rows (operation, order number, amount, code, sub_code,
// sub_msg, trade_status, error, answer; then the next row), each rendered as a table, JSON and
// CSV, for a terminal and piped.
//
// Beyond crashes it checks that on a terminal no control character but the layout's line ends
// and tabs comes out raw (no ESC, DEL or C1 control), that a table has one line per row, and
// that the JSON is valid.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "History.h"

namespace {

void Fail(const char* what) {
    std::fprintf(stderr, "history_rows fuzz target: %s\n", what);
    std::abort();
}

// Whether text holds a control a terminal acts on, besides line ends and tabs.
bool HasRawControl(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if ((c < 0x20 && c != '\n' && c != '\t' && c != '\r') || c == 0x7f) {
            return true;
        }
        if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
            static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
            return true;
        }
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace f2fpay;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> texts;
    for (std::size_t start = 0; start <= input.size() && texts.size() < 90;) {
        const std::size_t end = std::min(input.find('\0', start), input.size());
        texts.emplace_back(input.substr(start, end - start));
        start = end + 1;
    }
    std::vector<journal::TRow> rows;
    for (std::size_t i = 0; i < texts.size(); i += 9) {
        journal::TRow row;
        row.time = "2024-03-05 06:07:08.000";
        std::string* fields[] = {&row.operation, &row.out_trade_no, &row.amount, &row.code,  &row.sub_code,
                                 &row.sub_msg,   &row.trade_status, &row.error,  &row.answer};
        for (std::size_t f = 0; f < 9 && i + f < texts.size(); ++f) {
            *fields[f] = texts[i + f];
        }
        row.state = static_cast<journal::EState>(row.code.size() % 4);
        row.unsettled = row.amount.size() % 2 == 1;
        rows.push_back(std::move(row));
    }
    for (const auto format : {cli::THistoryFormat::Table, cli::THistoryFormat::Json, cli::THistoryFormat::Csv}) {
        const std::string shown = cli::RenderHistory(rows, format, true);
        if (format != cli::THistoryFormat::Csv && HasRawControl(shown)) {
            Fail("a raw control character on a terminal");
        }
        if (format == cli::THistoryFormat::Table) {
            std::size_t lines = 0;
            for (const char c : shown) {
                lines += c == '\n' ? 1 : 0;
            }
            bool unsettled = false;
            for (const auto& row : rows) {
                unsettled = unsettled || row.unsettled;
            }
            if (lines != rows.size() + 1 + (unsettled ? 1 : 0)) {
                Fail("a table with more lines than rows");
            }
        }
        if (format == cli::THistoryFormat::Json) {
            for (const bool terminal : {true, false}) {
                const std::string text = terminal ? shown : cli::RenderHistory(rows, format, false);
                if (!nlohmann::json::accept(text)) {
                    Fail("history --json is not JSON");
                }
            }
        }
        if (format == cli::THistoryFormat::Csv) {
            (void)cli::RenderHistory(rows, format, false);
        }
    }
    return 0;
}
