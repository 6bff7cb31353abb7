// Queries a trade with the installed client library, configured from sandbox.env's variables.
//   consumer OUT_TRADE_NO
#include <cstdio>
#include <cstdlib>
#include <exception>

#include <f2fpay/AliPay.h>
#include <f2fpay/Version.h>

int main(int argc, char** argv) {
    auto env = [](const char* name) {
        const char* value = std::getenv(name);
        return std::string(value ? value : "");
    };
    if (argc != 2) {
        return 2;
    }
    try {
        f2fpay::TAliPay client(f2fpay::TClientTexts{.app_id = env("F2FPAY_APP_ID"),
                                                    .private_key = env("F2FPAY_PRIVATE_KEY"),
                                                    .public_key = env("F2FPAY_PUBLIC_KEY")},
                               {.gateway_url = env("F2FPAY_GATEWAY"), .ca_file = env("F2FPAY_CA_FILE")});
        const bool ok = client.Run(f2fpay::TQueryArgs{.timestamp = client.Timestamp(), .out_trade_no = argv[1]});
        std::printf("f2fpay %s: %s\n", f2fpay::kVersion, client.PayResult().response.c_str());
        return ok ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "consumer: %s\n", e.what());
        return 1;
    }
}
