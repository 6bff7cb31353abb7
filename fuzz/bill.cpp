// Fuzz target: the bill's CSV reader on the input as a details file and as a summary file (GBK
// bytes), and the archive reader on the input as a zip archive.
//
// Beyond crashes it checks what reconciling relies on: a file is read whole or refused with an
// EAliPayError, and every text of a row read is UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "Bill.h"
#include "Charset.h"
#include "Error.h"

namespace {

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "bill fuzz target: %s\n", what);
    std::abort();
}

void CheckTexts(const f2fpay::TBill& bill) {
    for (const f2fpay::TBillRow& row : bill.rows) {
        for (const f2fpay::TBillText text : {row.trade_no, row.out_trade_no, row.subject, row.buyer, row.memo}) {
            if (!f2fpay::IsValidUtf8(bill.Text(text))) {
                Fail("a row's text is not UTF-8");
            }
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace f2fpay;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    for (const bool summary : {false, true}) {
        TBill bill;
        try {
            ParseBillCsv(bytes, summary, "fuzz.csv", bill);
        } catch (const EAliPayError&) {
            continue;
        }
        CheckTexts(bill);
    }
    try {
        CheckTexts(ParseBillZip(bytes, {.max_entries = 4, .max_inflated = 1 << 20}));
    } catch (const EAliPayError&) {
    }
    return 0;
}
