// What the window's header holds, apart from its widgets: the signing mode, the texts of its
// fields and the gateway the client talks to, as the window starts with them or as a profile of
// the configuration file sets them; and the window's title, which names the mode.
#pragma once

#include <optional>
#include <string>

#include <QString>

#include "AliPay.h"
#include "ConfigProfiles.h"

namespace f2fpay::desk {

// 公钥模式 (the gateway's public key) or 公钥证书模式 (the three certificates).
enum class TSignMode { PublicKey, Certificate };

struct THeaderValues {
    TSignMode mode = TSignMode::PublicKey;
    TClientSettings client; // gateway and trusted roots
    QString app_id;
    QString private_key;
    QString public_key;
    QString app_cert;
    QString gateway_cert;
    QString root_cert;
    QString app_auth_token;             // a service provider's application: the merchant's token
    QString auth_app_id;                // the merchant's app id, which the journal records instead of the token
    std::optional<QString> charset{};   // nullopt: the list's item at start
    std::optional<QString> sign_type{}; // nullopt: the list's item at start
    QString shop_name{};                // printed on receipts; the profile's shop-name
};

// The header as a profile sets it: each setting the profile holds replaces the one of start.
// A profile with a certificate setting selects certificate mode, one with public-key and no
// certificate public key mode; one with neither keeps the mode of start.
THeaderValues ProfileValues(const TProfile& profile, THeaderValues start);

// The profiles of the configuration file the environment names now.
std::vector<std::string> ListProfiles();
// The profile of that name, read now. Throws EProfileError as LoadProfile does.
TProfile ReadProfile(const std::string& name);

// "f2fpay 当面付 — 公钥模式", and the gateway after it when it is not the production one.
QString WindowTitle(TSignMode mode, const std::string& gateway_url);

} // namespace f2fpay::desk
