// The authorisation page of the sandbox, where a merchant's application grants a service
// provider's application (as on the platform's appToAppAuth page), and the control endpoint
// that withdraws a grant.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <httplib.h>

#include "HttpsServer.h"
#include "Pages.h"
#include "Server.h"

namespace f2fpay::sandbox {

namespace {

// The page's form posts here and is redirected to the provider's loopback address.
constexpr const char* kAuthorizePolicy =
    "default-src 'none'; style-src 'unsafe-inline'; form-action 'self' http://127.0.0.1:* https://127.0.0.1:* "
    "http://localhost:* https://localhost:* http://[::1]:* https://[::1]:*; frame-ancestors 'none'; base-uri 'none'";

// The page's own policy, and no referrer: the provider's address must not learn the page's.
void SetAuthorizePage(httplib::Response& res, int status, const std::string& html) {
    SetPage(res, status, html, kAuthorizePolicy, "no-referrer");
}

// http or https to 127.0.0.1, localhost or [::1], any port and path; no user part, no fragment.
bool IsLoopbackRedirect(const std::string& uri) {
    std::string rest;
    for (const char* scheme : {"http://", "https://"}) {
        if (uri.rfind(scheme, 0) == 0) {
            rest = uri.substr(std::string(scheme).size());
        }
    }
    if (rest.empty() || uri.find('#') != std::string::npos || uri.size() > 1024) {
        return false;
    }
    for (const char c : uri) {
        if (static_cast<unsigned char>(c) <= 0x20 || c == '"' || c == '<' || c == '>' || c == '\\' || c == 0x7f) {
            return false;
        }
    }
    const std::size_t end = rest.find_first_of("/?");
    const std::string authority = rest.substr(0, end);
    for (const char* host : {"127.0.0.1", "localhost", "[::1]"}) {
        const std::string name = host;
        if (authority == name) {
            return true;
        }
        if (authority.rfind(name + ":", 0) == 0) {
            const std::string port = authority.substr(name.size() + 1);
            return !port.empty() && port.size() <= 5 && port.find_first_not_of("0123456789") == std::string::npos;
        }
    }
    return false;
}

std::string FormField(const std::string& body, const std::string& name) {
    if (const std::optional<TFormFields> fields = ParseForm(body)) {
        for (const auto& [field, value] : *fields) {
            if (field == name) {
                return value;
            }
        }
    }
    return {};
}

std::string QueryEncode(const std::string& value) {
    return EncodeForm({{"v", value}}, "utf-8").substr(2);
}

std::string RenderAuthorize(const std::string& provider, const std::string& redirect_uri,
                            const std::vector<std::string>& merchants, const std::string& csrf) {
    std::string options;
    for (const std::string& merchant : merchants) {
        options += "<option value=\"" + HtmlEscape(merchant) + "\">" + HtmlEscape(merchant) + "</option>";
    }
    return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>应用授权</title></head><body>"
           "<h1>应用授权</h1><p>服务商应用 <b>" +
           HtmlEscape(provider) +
           "</b> 请求代商户调用接口（当面付）。</p>"
           "<form method=\"post\" action=\"/sandbox/authorize\">"
           "<input type=\"hidden\" name=\"csrf\" value=\"" +
           HtmlEscape(csrf) + "\"><input type=\"hidden\" name=\"app_id\" value=\"" + HtmlEscape(provider) +
           "\"><input type=\"hidden\" name=\"redirect_uri\" value=\"" + HtmlEscape(redirect_uri) +
           "\"><label>商户应用 <select name=\"auth_app_id\">" + options +
           "</select></label> <button type=\"submit\">授权</button></form>"
           "<p>授权后浏览器转到 " +
           HtmlEscape(redirect_uri) + "，带上 app_auth_code。</p></body></html>\n";
}

} // namespace

void TSandboxServer::RouteAppAuth() {
    // Checks the page's parameters; an empty text when they are sound.
    auto problem = [this](const std::string& provider, const std::string& redirect_uri) -> std::string {
        if (provider.empty() || !gateway_->HasApp(provider)) {
            return "app_id 不是沙箱中的应用。";
        }
        if (!IsLoopbackRedirect(redirect_uri)) {
            return "redirect_uri 只能是本机地址（http(s)://127.0.0.1、localhost 或 [::1]）。";
        }
        return {};
    };
    auto merchants_of = [this](const std::string& provider) {
        std::vector<std::string> merchants;
        for (const std::string& app_id : gateway_->AppIds()) {
            if (app_id != provider) {
                merchants.push_back(app_id);
            }
        }
        return merchants;
    };

    server_->Get(
        "/sandbox/authorize", [this, problem, merchants_of](const httplib::Request& req, httplib::Response& res) {
            const std::string provider = req.get_param_value("app_id");
            const std::string redirect_uri = req.get_param_value("redirect_uri");
            if (const std::string wrong = problem(provider, redirect_uri); !wrong.empty()) {
                SetAuthorizePage(res, 400, RenderMessage("应用授权", wrong, "/"));
                return;
            }
            SetAuthorizePage(res, 200, RenderAuthorize(provider, redirect_uri, merchants_of(provider), csrf_.Issue()));
        });

    server_->Post(
        "/sandbox/authorize", [this, problem, merchants_of](const httplib::Request& req, httplib::Response& res) {
            const bool foreign = (req.has_header("Origin") && req.get_header_value("Origin") != "null" &&
                                  !SameSite(req.get_header_value("Origin"), false)) ||
                                 (req.has_header("Referer") && !SameSite(req.get_header_value("Referer"), true));
            if (foreign || !csrf_.Redeem(FormField(req.body, "csrf"))) {
                SetAuthorizePage(res, 403,
                                 RenderMessage("请求被拒绝", "页面已过期或来自其他网站，请刷新页面后重试。", "/"));
                return;
            }
            const std::string provider = FormField(req.body, "app_id");
            const std::string redirect_uri = FormField(req.body, "redirect_uri");
            const std::string merchant = FormField(req.body, "auth_app_id");
            std::string wrong = problem(provider, redirect_uri);
            const std::vector<std::string> merchants = merchants_of(provider);
            if (wrong.empty() && std::find(merchants.begin(), merchants.end(), merchant) == merchants.end()) {
                wrong = "auth_app_id 不是可以授权的商户应用。";
            }
            if (!wrong.empty()) {
                SetAuthorizePage(res, 400, RenderMessage("应用授权", wrong, "/"));
                return;
            }
            const std::string code = app_auth_->Grant(provider, merchant);
            res.status = 303;
            res.set_header("Location", redirect_uri + (redirect_uri.find('?') == std::string::npos ? "?" : "&") +
                                           "app_id=" + QueryEncode(provider) + "&app_auth_code=" + code);
            res.set_header("Cache-Control", "no-store");
            res.set_header("Referrer-Policy", "no-referrer");
        });

    // The merchant withdraws its grant: auth_app_id=MERCHANT&app_id=PROVIDER.
    RouteControl("/sandbox/revoke-app-auth", [this](const std::string& form) {
        if (!app_auth_->Revoke(FormField(form, "app_id"), FormField(form, "auth_app_id"))) {
            return std::string("no grant of auth_app_id to app_id");
        }
        return std::string();
    });
}

} // namespace f2fpay::sandbox
