#include "AppAuth.h"

#include <algorithm>

#include "BizFields.h"
#include "NotifyFields.h"
#include "Pages.h"
#include "Pki.h"
#include "SandboxDb.h"
#include "Sqlite.h"

namespace f2fpay::sandbox {

namespace {

namespace fs = std::filesystem;
using journal::TDatabase;
using journal::TStatement;

std::int64_t Ns(TTimePoint when) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
}

TTimePoint FromNs(std::int64_t ns) {
    return TTimePoint(std::chrono::duration_cast<TTimePoint::duration>(std::chrono::nanoseconds(ns)));
}

// "yyyymmBB" and 32 hex digits, as the platform's tokens look.
std::string NewToken(TTimePoint now) {
    return BeijingStamp(now).substr(0, 4) + BeijingStamp(now).substr(5, 2) + "BB" + RandomHex(16);
}

[[noreturn]] void FailArgument(std::string what, std::string sub_msg) {
    throw TBusinessError{InvalidArgument(what, std::move(sub_msg))};
}

std::string Seconds(std::chrono::seconds lifetime) {
    return std::to_string(lifetime.count());
}

} // namespace

TGatewayError InvalidAppAuthToken() {
    return {"20001", "Insufficient Token Permissions", "aop.invalid-app-auth-token", "无效的应用授权令牌"};
}

TPKey EnsureIsvKeys(const fs::path& dir) {
    return EnsureAppKeyPair(dir / "isv_app_private.pem", dir / "isv_app_public.pem");
}

void WriteIsvEnvFile(const fs::path& dir, const std::string& gateway_url) {
    std::string text = "# The f2fpay sandbox's service provider application: . ./sandbox-isv.env\n";
    auto line = [&text](const char* name, const std::string& value) {
        text += std::string("export ") + name + "=" + ShellQuote(value) + "\n";
    };
    const TPkiFiles files{dir};
    line("F2FPAY_GATEWAY", gateway_url);
    line("F2FPAY_CA_FILE", fs::absolute(files.ca_cert()).string());
    line("F2FPAY_APP_ID", kIsvAppId);
    line("F2FPAY_PRIVATE_KEY", fs::absolute(dir / "isv_app_private.pem").string());
    line("F2FPAY_PUBLIC_KEY", fs::absolute(files.gateway_public_key()).string());
    WriteFileAtomically(dir / "sandbox-isv.env", text, 0644);
}

TAppAuth::TAppAuth(TClock clock, TSandboxDb* db) : clock_(std::move(clock)), db_(db) {
    if (db_ == nullptr) {
        return;
    }
    db_->Use("read", [&](TDatabase& sql) {
        TStatement codes(sql, "SELECT code, provider_app_id, auth_app_id, expires_at_ns FROM app_auth_code");
        while (codes.Step()) {
            codes_[codes.Text(0)] = {codes.Text(0), codes.Text(1), codes.Text(2), FromNs(codes.Int(3))};
        }
        TStatement tokens(sql, "SELECT app_auth_token, app_refresh_token, provider_app_id, auth_app_id, user_id,"
                               " expires_at_ns, refresh_expires_at_ns, state FROM app_auth_token");
        while (tokens.Step()) {
            TAuthGrant grant{tokens.Text(0), tokens.Text(1),        tokens.Text(2),        tokens.Text(3),
                             tokens.Text(4), FromNs(tokens.Int(5)), FromNs(tokens.Int(6)), tokens.Text(7)};
            by_refresh_[grant.app_refresh_token] = grant.app_auth_token;
            grants_[grant.app_auth_token] = std::move(grant);
        }
    });
}

void TAppAuth::Keep(const TAuthGrant& grant) {
    if (db_ == nullptr) {
        return;
    }
    db_->Use("write", [&](TDatabase& sql) {
        TStatement save(sql, "INSERT OR REPLACE INTO app_auth_token (app_auth_token, app_refresh_token,"
                             " provider_app_id, auth_app_id, user_id, expires_at_ns, refresh_expires_at_ns, state)"
                             " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
        save.BindAll(grant.app_auth_token, grant.app_refresh_token, grant.provider_app_id, grant.auth_app_id,
                     grant.user_id, Ns(grant.expires_at), Ns(grant.refresh_expires_at), grant.state);
        save.Run();
    });
}

std::string TAppAuth::Grant(const std::string& provider_app_id, const std::string& auth_app_id) {
    std::lock_guard lock(mutex_);
    const TTimePoint now = clock_();
    // Codes past their day go; when too many still wait, the one that expires first goes too.
    std::erase_if(codes_, [&](const auto& entry) { return entry.second.expires_at <= now; });
    if (codes_.size() >= kMaxAuthCodes) {
        codes_.erase(std::min_element(codes_.begin(), codes_.end(), [](const auto& a, const auto& b) {
            return a.second.expires_at < b.second.expires_at;
        }));
    }
    TAuthCode code{RandomHex(16), provider_app_id, auth_app_id, now + kAuthCodeLifetime};
    if (db_ != nullptr) {
        db_->Use("write", [&](TDatabase& sql) {
            journal::WriteTransaction(sql, [&] {
                TStatement forget(sql, "DELETE FROM app_auth_code WHERE expires_at_ns <= ?1");
                forget.BindAll(Ns(now));
                forget.Run();
                TStatement save(sql, "INSERT INTO app_auth_code (code, provider_app_id, auth_app_id, expires_at_ns)"
                                     " VALUES (?1, ?2, ?3, ?4)");
                save.BindAll(code.code, code.provider_app_id, code.auth_app_id, Ns(code.expires_at));
                save.Run();
            });
        });
    }
    codes_[code.code] = code;
    return code.code;
}

TJson TAppAuth::Issue(const std::string& provider_app_id, const std::string& auth_app_id, TTimePoint now) {
    if (grants_.size() >= kMaxAuthTokens) {
        FailBusiness("ACQ.SANDBOX_LIMIT_REACHED", "沙箱保存的应用授权令牌已达上限");
    }
    TAuthGrant grant{NewToken(now),
                     NewToken(now),
                     provider_app_id,
                     auth_app_id,
                     SellerId(auth_app_id),
                     now + kAuthTokenLifetime,
                     now + kRefreshTokenLifetime};
    Keep(grant);
    TJson token = {{"app_auth_token", grant.app_auth_token},
                   {"app_refresh_token", grant.app_refresh_token},
                   {"auth_app_id", grant.auth_app_id},
                   {"expires_in", Seconds(kAuthTokenLifetime)},
                   {"re_expires_in", Seconds(kRefreshTokenLifetime)},
                   {"user_id", grant.user_id}};
    by_refresh_[grant.app_refresh_token] = grant.app_auth_token;
    grants_[grant.app_auth_token] = std::move(grant);
    TJson node = {{"code", "10000"}, {"msg", "Success"}};
    for (const auto& [name, value] : token.items()) {
        node[name] = value;
    }
    node["tokens"] = TJson::array({token});
    return node;
}

TJson TAppAuth::Exchange(const std::string& provider_app_id, const TJson& biz) {
    const std::string grant_type = BizText(biz, "grant_type");
    const TTimePoint now = clock_();
    std::lock_guard lock(mutex_);
    if (grant_type == "authorization_code") {
        const std::string code = BizText(biz, "code");
        const auto found = codes_.find(code);
        // A code is another provider's, used, expired or unknown alike.
        if (code.empty() || found == codes_.end() || found->second.provider_app_id != provider_app_id ||
            found->second.expires_at <= now) {
            FailArgument("code-invalid", "授权码code无效");
        }
        const std::string merchant = found->second.auth_app_id;
        TJson node = Issue(provider_app_id, merchant, now);
        codes_.erase(found);
        if (db_ != nullptr) {
            db_->Use("write", [&](TDatabase& sql) {
                TStatement forget(sql, "DELETE FROM app_auth_code WHERE code = ?1");
                forget.BindAll(code);
                forget.Run();
            });
        }
        return node;
    }
    if (grant_type == "refresh_token") {
        const auto refresh = by_refresh_.find(BizText(biz, "refresh_token"));
        TAuthGrant* old = refresh == by_refresh_.end() ? nullptr : &grants_.at(refresh->second);
        if (old == nullptr || old->provider_app_id != provider_app_id || old->state != "valid" ||
            old->refresh_expires_at <= now) {
            FailArgument("refresh-token-invalid", "刷新令牌refresh_token无效");
        }
        const std::string merchant = old->auth_app_id;
        TAuthGrant before = *old;
        old->state = "refreshed";
        old->expires_at = std::min(old->expires_at, now + std::chrono::seconds(kRefreshedTokenGrace));
        Keep(*old);
        try {
            return Issue(provider_app_id, merchant, now);
        } catch (...) {
            *old = before;
            throw;
        }
    }
    FailArgument("invalid-parameter", "grant_type只能是authorization_code或refresh_token");
}

std::variant<std::string, TGatewayError> TAppAuth::Resolve(const std::string& provider_app_id,
                                                           const std::string& token) {
    std::lock_guard lock(mutex_);
    const auto found = grants_.find(token);
    // The platform names every cause alike: unknown, another provider's, withdrawn or expired.
    if (found == grants_.end() || found->second.provider_app_id != provider_app_id ||
        found->second.state == "revoked" || found->second.expires_at <= clock_()) {
        return InvalidAppAuthToken();
    }
    return found->second.auth_app_id;
}

bool TAppAuth::Revoke(const std::string& provider_app_id, const std::string& auth_app_id) {
    std::lock_guard lock(mutex_);
    bool any = false;
    for (auto& [token, grant] : grants_) {
        if (grant.provider_app_id == provider_app_id && grant.auth_app_id == auth_app_id && grant.state != "revoked") {
            grant.state = "revoked";
            Keep(grant);
            any = true;
        }
    }
    return any;
}

} // namespace f2fpay::sandbox
