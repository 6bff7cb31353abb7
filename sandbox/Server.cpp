#include "Server.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <stdexcept>

#include <httplib.h>

#include "HttpsServer.h"

namespace f2fpay::sandbox {

namespace {

constexpr const char* kTokenPattern = "([0-9a-z]{1,64})";

const char* kHttp500Page = "<html><head><title>500 Internal Server Error</title></head><body>"
                           "<h1>500 Internal Server Error</h1></body></html>\n";
const char* kHtmlPage = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>系统维护</title></head>"
                        "<body><h1>系统维护中</h1><p>请稍后再试。</p></body></html>\n";

void SeeOther(httplib::Response& res, const std::string& location) {
    res.status = 303;
    res.set_header("Location", location);
    res.set_header("Cache-Control", "no-store");
}

std::string FormValue(const std::string& body, const std::string& name) {
    const std::optional<TFormFields> fields = ParseForm(body);
    if (fields) {
        for (const auto& [field, value] : *fields) {
            if (field == name) {
                return value;
            }
        }
    }
    return {};
}

bool IsLoopback(const std::string& address) {
    return address.rfind("127.", 0) == 0 || address == "::1" || address.rfind("::ffff:127.", 0) == 0;
}

std::string QueryOf(const std::string& target) {
    const auto mark = target.find('?');
    return mark == std::string::npos ? std::string{} : target.substr(mark + 1);
}

} // namespace

TSandboxServer::TSandboxServer(const TServerOptions& options)
    : pki_(EnsurePki(options.dir)), folder_lock_(options.dir) {
    THttpLimits limits;
    limits.max_body_bytes = kMaxBodyBytes;
    limits.idle_timeout = options.idle_timeout;
    server_ =
        std::make_unique<THttpsServer>(pki_.files.server_cert().string(), pki_.files.server_key().string(), limits);
    port_ = server_->Bind(options.port);
    if (port_ <= 0) {
        throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(options.port));
    }

    if (!options.memory) {
        db_ = std::make_unique<TSandboxDb>(options.dir / kSandboxDbName);
        clock_.Advance(std::chrono::seconds(db_->LoadClockOffset()));
    }
    store_ = std::make_unique<TTradeStore>(site(), clock_.Reader(), db_.get());
    store_->SetRefundPeriod(options.refund_period);
    TPKey notify_key(EVP_PKEY_dup(pki_.gateway_private.get()));
    gateway_ = std::make_unique<TGateway>(std::move(pki_.gateway_private), *store_);
    timestamp_rule_ = std::make_unique<TTimestampRule>(SystemClock(), options.strict_timestamp, request_log_);
    gateway_->UseTimestampRule(*timestamp_rule_);
    bills_ = std::make_unique<TBills>(site(), clock_.Reader(), *store_);
    gateway_->UseBills(*bills_);
    RegisterApps(options);
    app_auth_ = std::make_unique<TAppAuth>(clock_.Reader(), db_.get());
    gateway_->UseAppAuth(*app_auth_);

    TNotifierOptions notify_options;
    notify_options.any_host = options.notify_any_host;
    notifier_ =
        std::make_unique<TNotifier>(notify_options, clock_.Reader(), std::move(notify_key), certs_.get(), db_.get());
    store_->Observe([notifier = notifier_.get()](const TTradeChange& change) { notifier->OnChange(change); });
    gateway_->UseNotifier(*notifier_);
    // Trades whose time runs out close (and notify) without waiting for someone to look at them.
    notifier_->Start([store = store_.get()] { store->SettleAll(); });
    Route();
}

void TSandboxServer::RegisterApps(const TServerOptions& options) {
    std::map<std::string, TStoredApp> apps;
    if (db_) {
        for (auto& [app_id, app] : db_->LoadApps()) {
            apps[app_id] = std::move(app);
        }
    }
    apps[kDemoAppId] = {PublicPem(pki_.app_public.get()), std::nullopt};
    apps[kIsvAppId] = {PublicPem(EnsureIsvKeys(options.dir).get()), std::nullopt};
    for (const auto& [app_id, key_text] : options.apps) {
        TPKey key = LoadKey(TKeyKind::Public, key_text);
        if (!key) {
            throw std::runtime_error("cannot read the public key of application " + app_id + " from " + key_text);
        }
        apps[app_id] = {PublicPem(key.get()), std::nullopt};
    }
    TCertPki cert_pki = EnsureCertPki(options.dir);
    cert_files_ = cert_pki.files;
    apps[kCertDemoAppId] = {PublicPem(cert_pki.app_public.get()), cert_pki.app_cert_sn};
    for (const auto& [app_id, cert_file] : options.cert_apps) {
        TCertificateList certs;
        try {
            certs = LoadCertificates(cert_file);
        } catch (const std::exception& e) {
            throw std::runtime_error("application " + app_id + ": " + e.what());
        }
        TPKey key(X509_get_pubkey(certs[0].get()));
        if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) {
            throw std::runtime_error("application " + app_id + ": the certificate " + cert_file + " holds no RSA key");
        }
        apps[app_id] = {PublicPem(key.get()), CertificateSn(certs[0].get())};
    }
    certs_ = std::make_unique<TCertApps>(std::move(cert_pki));
    for (const auto& [app_id, app] : apps) {
        TPKey key = LoadKey(TKeyKind::Public, app.public_key_pem);
        if (!key) {
            throw std::runtime_error("the public key of application " + app_id + " kept in " +
                                     (db_ ? db_->path().string() : kSandboxDbName) + " cannot be read");
        }
        gateway_->RegisterApp(app_id, std::move(key));
        if (app.app_cert_sn) {
            certs_->RegisterApp(app_id, *app.app_cert_sn);
        }
    }
    gateway_->UseCertApps(*certs_);
    if (db_) {
        db_->SaveApps({apps.begin(), apps.end()});
    }
}

TSandboxServer::~TSandboxServer() = default;

bool TSandboxServer::Run() {
    return server_->Run();
}

void TSandboxServer::Stop() {
    {
        std::lock_guard lock(stop_mutex_);
        stopping_ = true;
    }
    stop_signal_.notify_all();
    server_->Stop();
    notifier_->Stop();
}

void TSandboxServer::Pause(int ms) {
    std::unique_lock lock(stop_mutex_);
    stop_signal_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping_; });
}

bool TSandboxServer::SameSite(const std::string& value, bool is_referer) const {
    for (const char* host : {"127.0.0.1", "localhost"}) {
        const std::string origin = "https://" + std::string(host) + ":" + std::to_string(port_);
        if (value == origin || (is_referer && value.rfind(origin + "/", 0) == 0)) {
            return true;
        }
    }
    return false;
}

void TSandboxServer::ServeGateway(const httplib::Request& req, httplib::Response& res) {
    ++gateway_requests_;
    const std::optional<TFault> fault = faults_.Take();
    // The gateway's time, as a client compares its clock with it (the sandbox's time, moved or not).
    res.set_header("Date", HttpDate(clock_.Now()));
    if (req.is_multipart_form_data()) {
        res.status = 415;
        res.set_header("Connection", "close");
        res.set_content("Unsupported Media Type: the gateway takes application/x-www-form-urlencoded\n", "text/plain");
        return;
    }
    TAnswerDamage damage = TAnswerDamage::None;
    if (fault) {
        switch (fault->kind) {
        case TFaultKind::Http500:
            res.status = 500;
            res.set_content(kHttp500Page, "text/html");
            return;
        case TFaultKind::Html:
            res.set_content(kHtmlPage, "text/html;charset=utf-8");
            return;
        case TFaultKind::Blank:
            res.set_content("", "text/html;charset=utf-8");
            return;
        case TFaultKind::Unsigned:
            damage = TAnswerDamage::Unsigned;
            break;
        case TFaultKind::BadSignature:
            damage = TAnswerDamage::BadSignature;
            break;
        case TFaultKind::Delay:
            Pause(fault->ms);
            break;
        case TFaultKind::Close:
        case TFaultKind::Drop:
            break;
        }
    }
    THttpAnswer answer = gateway_->Handle(QueryOf(req.target), req.body, damage);
    if (fault && fault->kind == TFaultKind::Drop) {
        res.status = kNoAnswer;
        return;
    }
    if (fault && fault->kind == TFaultKind::Close) {
        // The whole length is announced, half is sent, then the connection is dropped.
        auto text = std::make_shared<std::string>(std::move(answer.body));
        res.set_content_provider(text->size(), answer.content_type,
                                 [text](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                     if (offset == 0) {
                                         sink.write(text->data(), text->size() / 2);
                                     }
                                     return false;
                                 });
        return;
    }
    res.status = answer.status;
    res.set_content(answer.body, answer.content_type);
}

bool TSandboxServer::ControlAllowed(const httplib::Request& req, httplib::Response& res) const {
    if (!IsLoopback(req.remote_addr) || req.get_header_value_count(kControlHeader) != 1 ||
        req.get_header_value(kControlHeader) != "1" ||
        (req.has_header("Origin") && !SameSite(req.get_header_value("Origin"), false))) {
        res.status = 403;
        res.set_content(std::string("loopback peers only, with the header ") + kControlHeader +
                            ": 1 and no other site's Origin\n",
                        "text/plain");
        return false;
    }
    return true;
}

void TSandboxServer::RouteControl(const std::string& path, std::function<std::string(const std::string&)> apply) {
    server_->Post(path, [this, apply = std::move(apply)](const httplib::Request& req, httplib::Response& res) {
        if (!ControlAllowed(req, res)) {
            return;
        }
        const std::string error = apply(req.body);
        res.status = error.empty() ? 200 : 400;
        res.set_content(error.empty() ? "ok" : error + "\n", "text/plain");
    });
}

void TSandboxServer::Route() {
    server_->Post("/gateway.do",
                  [this](const httplib::Request& req, httplib::Response& res) { ServeGateway(req, res); });

    RouteControl("/sandbox/next-answers", [this](const std::string& form) { return ApplyFaultForm(faults_, form); });
    // What the sandbox has served so far, for tests of clients that keep their connections.
    server_->Post("/sandbox/stats", [this](const httplib::Request& req, httplib::Response& res) {
        if (ControlAllowed(req, res)) {
            res.set_content("{\"connections\":" + std::to_string(server_->ConnectionsAccepted()) +
                                ",\"gateway_requests\":" + std::to_string(gateway_requests_.load()) + "}",
                            "application/json");
        }
    });
    // Moves the sandbox's time forward (advance=SECONDS), so that expiry and the buyers' delays
    // are tested without waiting.
    // Trades that this closes or pays notify at once, and notifications whose next try is now due go out.
    RouteControl("/sandbox/clock", [this](const std::string& form) {
        std::string error = ApplyClockForm(clock_, form);
        if (error.empty()) {
            if (db_) {
                db_->SaveClockOffset(clock_.Offset().count());
            }
            store_->SettleAll();
            notifier_->Wake();
        }
        return error;
    });
    // The next notifications go out with a signature that does not verify, or twice.
    RouteControl("/sandbox/next-notifications",
                 [this](const std::string& form) { return notifier_->ApplyPlanForm(form); });

    // A new gateway certificate, as when the platform rotates it. untrusted=1 issues one that
    // does not chain to the root bundle, for clients' tests.
    RouteControl("/sandbox/rotate-gateway-cert", [this](const std::string& form) {
        const std::string untrusted = FormValue(form, "untrusted");
        if (untrusted != "" && untrusted != "0" && untrusted != "1") {
            return std::string("untrusted must be 0 or 1");
        }
        certs_->Rotate(untrusted != "1");
        return std::string();
    });

    RouteAppAuth();

    server_->Get("/", [this](const httplib::Request& req, httplib::Response& res) {
        // ?page=N, counted from 1; anything else is the first page.
        const std::string asked = req.get_param_value("page");
        std::size_t page = 1;
        if (!asked.empty() && asked.size() <= 6 && asked.find_first_not_of("0123456789") == std::string::npos) {
            page = std::max<std::size_t>(1, std::stoul(asked));
        }
        const TTradePage trades = store_->Trades((page - 1) * kTradesPerPage, kTradesPerPage);
        SetPage(
            res, 200,
            RenderIndex(trades, page, store_->PendingTokens(kTradesPerPage), csrf_.Issue(),
                        RenderRequestLog(request_log_.Recent()) + RenderNotifyLogs(notifier_->Recent(kTradesPerPage)),
                        db_ ? db_->path().string() : std::string()));
    });

    // The bills whose addresses the gateway gave out (see TBills).
    server_->Get(std::string("/bill/") + kTokenPattern, [this](const httplib::Request& req, httplib::Response& res) {
        const THttpAnswer answer = bills_->Fetch(req.matches[1]);
        res.status = answer.status;
        res.set_header("Cache-Control", "no-store");
        res.set_content(answer.body, answer.content_type);
    });

    server_->Get(std::string("/qr/") + kTokenPattern, [this](const httplib::Request& req, httplib::Response& res) {
        const TScanResult scan = store_->Scan(req.matches[1]);
        if (scan.result == TBuyerResult::Expired) {
            SetPage(res, 410, RenderMessage("扫码付款", "二维码已过期，无法付款，请商家重新下单。", "/"));
            return;
        }
        if (scan.result != TBuyerResult::Done) {
            SetPage(res, 404, RenderMessage("扫码付款", "二维码无效或已过期。", "/"));
            return;
        }
        SetPage(res, 200,
                RenderQrPage(scan.trade, req.matches[1], csrf_.Issue(),
                             RenderNotifyLogs(notifier_->LogsOf(scan.trade.app_id, scan.trade.out_trade_no))));
    });

    // The buyer's buttons: a fresh token from the page, and no other site's origin.
    auto accept_post = [this](const httplib::Request& req, httplib::Response& res, const std::string& back) {
        const bool foreign = (req.has_header("Origin") && !SameSite(req.get_header_value("Origin"), false)) ||
                             (req.has_header("Referer") && !SameSite(req.get_header_value("Referer"), true));
        if (foreign || !csrf_.Redeem(FormValue(req.body, "csrf"))) {
            SetPage(res, 403, RenderMessage("请求被拒绝", "页面已过期或来自其他网站，请刷新页面后重试。", back));
            return false;
        }
        return true;
    };
    auto show_result = [](httplib::Response& res, TBuyerResult result, const std::string& back) {
        if (result == TBuyerResult::Done) {
            SeeOther(res, back);
        } else if (result == TBuyerResult::NotFound) {
            SetPage(res, 404, RenderMessage("付款", "交易不存在。", back));
        } else if (result == TBuyerResult::Expired) {
            SetPage(res, 410, RenderMessage("付款", "订单已超时关闭，无法付款。", back));
        } else {
            SetPage(res, 409, RenderMessage("付款", "交易状态不合法，无法付款。", back));
        }
    };

    server_->Post(std::string("/qr/") + kTokenPattern + "/pay",
                  [this, accept_post, show_result](const httplib::Request& req, httplib::Response& res) {
                      const std::string token = req.matches[1];
                      const std::string back = "/qr/" + token;
                      if (accept_post(req, res, back)) {
                          show_result(res, store_->PayByQr(token), back);
                      }
                  });

    server_->Post("/confirm", [this, accept_post, show_result](const httplib::Request& req, httplib::Response& res) {
        if (accept_post(req, res, "/")) {
            show_result(res, store_->Confirm(FormValue(req.body, "trade_no")), "/");
        }
    });
}

} // namespace f2fpay::sandbox
