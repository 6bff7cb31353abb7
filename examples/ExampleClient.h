// What the examples share: the application's texts from the environment, as sandbox.env (or a
// shop's own set-up) exports them.
#pragma once

#include <cstdlib>
#include <string>

#include <f2fpay/AliPay.h>

namespace example {

inline std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

inline f2fpay::TClientTexts TextsFromEnvironment() {
    return {.app_id = Environment("F2FPAY_APP_ID"),
            .private_key = Environment("F2FPAY_PRIVATE_KEY"),
            .public_key = Environment("F2FPAY_PUBLIC_KEY")};
}

inline f2fpay::TClientSettings SettingsFromEnvironment() {
    f2fpay::TClientSettings settings;
    if (const std::string gateway = Environment("F2FPAY_GATEWAY"); !gateway.empty()) {
        settings.gateway_url = gateway;
    }
    settings.ca_file = Environment("F2FPAY_CA_FILE");
    return settings;
}

} // namespace example
