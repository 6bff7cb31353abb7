// Fuzz target: the client verifying an asynchronous notification the gateway POSTs to a shop.
// The input's text before its first line break is the request's Content-Type, the rest the body
// (without a line break, all of it is the body).
//
// Beyond crashes it checks that no notification is accepted: the input cannot be signed with a
// key made after it was written.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "Error.h"
#include "FuzzKeys.h"
#include "Notification.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace f2fpay;
    static const TNotificationVerifier verifier("2021000000000001", fuzz::GatewayKeys().public_pem);
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t line_end = input.find('\n');
    const std::string_view content_type =
        line_end == std::string_view::npos ? std::string_view{} : input.substr(0, line_end);
    const std::string_view body = line_end == std::string_view::npos ? input : input.substr(line_end + 1);
    try {
        verifier.Verify(body, content_type);
    } catch (const EAliPayError&) {
        return 0;
    }
    std::fprintf(stderr, "notification fuzz target: a notification nobody could sign was accepted\n");
    std::abort();
}
