// Fuzz target: the sandbox's gateway endpoint reading a request — the form decoder, the
// charset checks, the common parameters and the signature check — up to the answer it writes.
// The input's text before its first line break is the URL's query string, the rest the body
// (without a line break, all of it is the body). One application is registered, 2021000000000001.
//
// Beyond crashes it checks that every answer is HTTP 400 for a broken form, else HTTP 200 with
// a JSON object in the charset the Content-Type names.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "Charset.h"
#include "FuzzKeys.h"
#include "Gateway.h"
#include "TradeStore.h"

namespace {

using namespace f2fpay;
using namespace f2fpay::sandbox;

[[noreturn]] void Fail(const char* what, const THttpAnswer& answer) {
    std::fprintf(stderr, "form fuzz target: %s (status %d, %s)\n%s\n", what, answer.status, answer.content_type.c_str(),
                 answer.body.c_str());
    std::abort();
}

TGateway& TheGateway() {
    static TTradeStore store("https://127.0.0.1:8443", [] { return std::chrono::system_clock::time_point{}; });
    static TGateway gateway(LoadKey(TKeyKind::Private, fuzz::GatewayKeys().private_pem), store);
    static const bool registered =
        (gateway.RegisterApp("2021000000000001", LoadKey(TKeyKind::Public, fuzz::AppKeys().public_pem)), true);
    (void)registered;
    return gateway;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t line_end = input.find('\n');
    const std::string_view query = line_end == std::string_view::npos ? std::string_view{} : input.substr(0, line_end);
    const std::string_view body = line_end == std::string_view::npos ? input : input.substr(line_end + 1);

    const THttpAnswer answer = TheGateway().Handle(query, body);
    if (answer.status == 400) {
        return 0;
    }
    if (answer.status != 200) {
        Fail("unexpected status", answer);
    }
    constexpr std::string_view kGbk = "text/html;charset=gbk";
    const std::string text = answer.content_type == kGbk ? GbkToUtf8(answer.body) : answer.body;
    if (!nlohmann::json::accept(text) || !nlohmann::json::parse(text).is_object()) {
        Fail("the answer is not a JSON object", answer);
    }
    return 0;
}
