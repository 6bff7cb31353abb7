// Applications acting for other merchants (应用授权): a merchant's application grants a service
// provider's application on the authorisation page, which hands the provider a one-time
// app_auth_code; the provider exchanges it (alipay.open.auth.token.app) for an app_auth_token
// and app_refresh_token, and sends the token with its requests, which then belong to the
// merchant. Codes and tokens expire on the sandbox's clock; with a TSandboxDb they are kept
// across restarts.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <variant>

#include "Keys.h"
#include "Protocol.h"
#include "SandboxTime.h"

namespace f2fpay::sandbox {

class TSandboxDb;

// The sandbox's service provider application (服务商应用), beside the merchants' applications.
inline constexpr const char* kIsvAppId = "2021000000000003";
inline constexpr const char* kAuthTokenMethod = "alipay.open.auth.token.app";

// An app_auth_code is good for one exchange within a day; a token for a year, its refresh token
// a week longer; a token that has been refreshed stays good for ten more minutes.
inline constexpr std::chrono::hours kAuthCodeLifetime{24};
inline constexpr std::chrono::seconds kAuthTokenLifetime{365 * 24 * 3600};
inline constexpr std::chrono::seconds kRefreshTokenLifetime{372 * 24 * 3600};
inline constexpr std::chrono::minutes kRefreshedTokenGrace{10};
// Bounds of what the sandbox keeps: codes not yet exchanged, and tokens.
inline constexpr std::size_t kMaxAuthCodes = 1000;
inline constexpr std::size_t kMaxAuthTokens = 10000;

// One token as the provider holds it; state "valid", "refreshed" (a newer one replaces it) or
// "revoked" (the merchant withdrew the grant).
struct TAuthGrant {
    std::string app_auth_token;
    std::string app_refresh_token;
    std::string provider_app_id;
    std::string auth_app_id; // the merchant's application
    std::string user_id;     // the merchant's partner id
    TTimePoint expires_at;
    TTimePoint refresh_expires_at;
    std::string state = "valid";
};

struct TAuthCode {
    std::string code;
    std::string provider_app_id;
    std::string auth_app_id;
    TTimePoint expires_at;
};

// The key pair of the provider application in the sandbox's folder (isv_app_private.pem mode
// 0600, isv_app_public.pem), made on first start; returns the public key.
TPKey EnsureIsvKeys(const std::filesystem::path& dir);
// Writes sandbox-isv.env: the provider application's settings, as sandbox.env has the merchant's.
void WriteIsvEnvFile(const std::filesystem::path& dir, const std::string& gateway_url);

class TAppAuth {
public:
    // With db (which must outlive it), starts with the codes and tokens it holds and writes every
    // change through to it.
    TAppAuth(TClock clock, TSandboxDb* db);

    // The merchant auth_app_id grants provider_app_id: a new app_auth_code.
    std::string Grant(const std::string& provider_app_id, const std::string& auth_app_id);
    // alipay.open.auth.token.app of provider_app_id: the answer node, or throws TBusinessError.
    TJson Exchange(const std::string& provider_app_id, const TJson& biz);
    // The merchant's application that token lets provider_app_id act for, or the refusal.
    std::variant<std::string, TGatewayError> Resolve(const std::string& provider_app_id, const std::string& token);
    // The merchant withdraws every token it granted provider_app_id; false when there was none.
    bool Revoke(const std::string& provider_app_id, const std::string& auth_app_id);

private:
    TJson Issue(const std::string& provider_app_id, const std::string& auth_app_id, TTimePoint now);
    void Keep(const TAuthGrant& grant);

    const TClock clock_;
    TSandboxDb* const db_;
    std::mutex mutex_;
    std::map<std::string, TAuthCode> codes_;        // by code
    std::map<std::string, TAuthGrant> grants_;      // by app_auth_token
    std::map<std::string, std::string> by_refresh_; // app_refresh_token -> app_auth_token
};

// The refusal of a request whose app_auth_token is unknown, expired, revoked or another
// provider's: 20001 aop.invalid-app-auth-token.
TGatewayError InvalidAppAuthToken();

} // namespace f2fpay::sandbox
