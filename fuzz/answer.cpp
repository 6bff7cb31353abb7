// Fuzz target: the gateway's answer as the client reads it — the raw scan for the answer node,
// the JSON parse, the verification text and the signature check — with the request charset
// F2FPAY_FUZZ_CHARSET ("utf-8" or "gbk"). The input is the answer body as received; it is read
// as a precreate answer when it names that node (whose verification also escapes "/"), else as
// a query answer.
//
// Beyond crashes it checks what must hold for every answer: the client never reports success
// (the input cannot be signed with a key made after it was written), and the answer it keeps
// for the caller is UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "AliPay.h"
#include "AnswerReader.h"
#include "Charset.h"
#include "FuzzKeys.h"

namespace {

using namespace f2fpay;

class TCannedTransport : public ITransport {
public:
    std::string answer;
    std::string Post(const std::string&, const std::string&, const std::string&) override { return answer; }
};

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "answer fuzz target: %s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string charset = F2FPAY_FUZZ_CHARSET;
    static const auto transport = std::make_shared<TCannedTransport>();
    static TAliPay client("2021000000000001", fuzz::AppKeys().private_pem, fuzz::GatewayKeys().public_pem, charset,
                          "RSA2", "1.0", TClientSettings{}, transport);

    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const bool precreate = input.find("alipay_trade_precreate_response") != std::string_view::npos;
    for (const std::string_view raw : RawTopLevelMembers(input, "alipay_trade_query_response", charset)) {
        if (raw.data() < input.data() || raw.data() + raw.size() > input.data() + input.size()) {
            Fail("a raw member lies outside the answer");
        }
    }

    transport->answer.assign(input);
    bool success = false;
    try {
        success = precreate ? client.precreate({.timestamp = "2024-01-31 23:59:59",
                                                .out_trade_no = "F1",
                                                .total_amount = "0.01",
                                                .subject = "fuzz"})
                            : client.query("2024-01-31 23:59:59", "F1", "");
    } catch (const EAliPayError&) {
    }
    if (success) {
        Fail("an answer nobody could sign was accepted as success");
    }
    if (!IsValidUtf8(client.PayResult().response)) {
        Fail("the answer kept for the caller is not UTF-8");
    }
    return 0;
}
