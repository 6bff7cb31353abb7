#include "HeaderValues.h"

namespace f2fpay::desk {

THeaderValues ProfileValues(const TProfile& profile, THeaderValues start) {
    THeaderValues values = std::move(start);
    const auto set = [&profile](const char* name, auto& member) {
        const auto found = profile.values.find(name);
        if (found == profile.values.end())
            return false;
        member = QString::fromStdString(found->second);
        return true;
    };
    set("app-id", values.app_id);
    set("private-key", values.private_key);
    const bool public_key = set("public-key", values.public_key);
    bool certificate = set("app-cert", values.app_cert);
    certificate = set("gateway-cert", values.gateway_cert) || certificate;
    certificate = set("root-cert", values.root_cert) || certificate;
    if (certificate)
        values.mode = TSignMode::Certificate;
    else if (public_key)
        values.mode = TSignMode::PublicKey;
    set("app_auth_token", values.app_auth_token);
    set("auth_app_id", values.auth_app_id);
    set("charset", values.charset);
    set("sign-type", values.sign_type);
    set(kShopNameSetting, values.shop_name);
    if (const auto gateway = profile.values.find("gateway"); gateway != profile.values.end())
        values.client.gateway_url = gateway->second;
    if (const auto ca = profile.values.find("ca-file"); ca != profile.values.end())
        values.client.ca_file = ca->second;
    return values;
}

std::vector<std::string> ListProfiles() {
    // The window reads the settings it knows and passes over the others (timeouts, colour...),
    // which the command line checks.
    return ProfileNames(ProcessEnv, {});
}

TProfile ReadProfile(const std::string& name) {
    return LoadProfile(name, ProcessEnv, {});
}

QString WindowTitle(TSignMode mode, const std::string& gateway_url) {
    QString title = QStringLiteral("f2fpay 当面付 — ");
    title += mode == TSignMode::Certificate ? QStringLiteral("公钥证书模式") : QStringLiteral("公钥模式");
    if (gateway_url != kProductionGateway)
        title += QStringLiteral(" — ") + QString::fromStdString(gateway_url);
    return title;
}

} // namespace f2fpay::desk
