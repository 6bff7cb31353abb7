// The sandbox's HTTPS server on 127.0.0.1: the gateway endpoint, the buyer's pages and the
// endpoints that tests steer it with (fault injection, the clock), on the sandbox's THttpsServer.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "AppAuth.h"
#include "Bills.h"
#include "CertApps.h"
#include "Faults.h"
#include "FolderLock.h"
#include "Gateway.h"
#include "Notifier.h"
#include "Pages.h"
#include "Pki.h"
#include "RequestLog.h"
#include "SandboxDb.h"
#include "SandboxTime.h"
#include "TimestampRule.h"
#include "TradeRules.h"
#include "TradeStore.h"

namespace httplib {
struct Request;
struct Response;
} // namespace httplib

namespace f2fpay::sandbox {

class THttpsServer;

inline constexpr std::size_t kMaxBodyBytes = 1024 * 1024;

// The header that every request to a control endpoint (/sandbox/...) carries, with the value
// "1". A page of another site cannot send it: the browser would first ask the sandbox's
// consent with a preflight request, which the sandbox never gives.
inline constexpr const char* kControlHeader = "X-F2fpay-Sandbox";

struct TServerOptions {
    // The key material and sandbox.sqlite, which keeps the trades, refunds, applications, the
    // clock and the notifications (their tries and retries) across restarts.
    std::filesystem::path dir;
    // Keeps trades, refunds, applications, the clock and the notifications in memory only: no
    // sandbox.sqlite.
    bool memory = false;
    int port = 0; // 0: a free port
    // Further applications: app id and the public key text (a PEM file's path, PEM or Base64).
    std::vector<std::pair<std::string, std::string>> apps;
    // Further applications in certificate mode: app id and the application certificate's file.
    std::vector<std::pair<std::string, std::string>> cert_apps;
    // How long a kept-alive connection waits for its next request before the sandbox closes it.
    std::chrono::milliseconds idle_timeout{5000};
    // Send notifications to any host, not only to loopback addresses.
    bool notify_any_host = false;
    // Refuse (isv.invalid-timestamp) a request whose timestamp is more than kTimestampTolerance
    // from Beijing time now, rather than only warn.
    bool strict_timestamp = false;
    // How long after its payment a trade can be refunded (sandbox time); then it is TRADE_FINISHED.
    std::chrono::seconds refund_period = kDefaultRefundPeriod;
};

class TSandboxServer {
public:
    // Makes or loads the key material, binds the port and registers the applications.
    // Throws std::runtime_error.
    explicit TSandboxServer(const TServerOptions& options);
    ~TSandboxServer();
    TSandboxServer(const TSandboxServer&) = delete;
    TSandboxServer& operator=(const TSandboxServer&) = delete;

    int port() const { return port_; }
    std::string site() const { return "https://127.0.0.1:" + std::to_string(port_); }
    std::string gateway_url() const { return site() + "/gateway.do"; }
    const TPkiFiles& files() const { return pki_.files; }
    const TCertPkiFiles& cert_files() const { return cert_files_; }

    // Serves until Stop; false when listening failed.
    bool Run();
    // Thread-safe; ends Run, cuts delayed answers short and stops the notifications' worker.
    void Stop();

private:
    void Route();
    // The authorisation page (GET and POST /sandbox/authorize) and the control endpoint that
    // withdraws a grant (POST /sandbox/revoke-app-auth); see AppAuthPages.cpp.
    void RouteAppAuth();
    // Registers the applications: those kept from earlier starts, then this start's (the demo
    // applications, --app and --cert-app), which replace kept ones of the same id; all of them
    // are kept for the next start. Makes or loads the certificate-mode material.
    void RegisterApps(const TServerOptions& options);
    // POST /gateway.do: the planned fault, if any, then the gateway's answer.
    void ServeGateway(const httplib::Request& req, httplib::Response& res);
    bool SameSite(const std::string& origin_or_referer, bool is_referer) const;
    // Whether req may use a control endpoint (a loopback peer, kControlHeader, no other site's
    // Origin); otherwise res is the 403 refusal.
    bool ControlAllowed(const httplib::Request& req, httplib::Response& res) const;
    // Registers the control endpoint POST path: a request from a loopback peer that carries
    // kControlHeader and no other site's Origin has its form applied (apply returns an error
    // text, empty on success); every other request is refused with 403.
    void RouteControl(const std::string& path, std::function<std::string(const std::string& form)> apply);
    // Waits ms milliseconds or until Stop.
    void Pause(int ms);

    TPki pki_;
    TFolderLock folder_lock_; // before anything is written to the folder beyond its key material
    std::unique_ptr<THttpsServer> server_;
    int port_ = 0;
    TSandboxClock clock_;
    std::unique_ptr<TSandboxDb> db_; // null with --memory
    std::unique_ptr<TTradeStore> store_;
    std::unique_ptr<TGateway> gateway_;
    std::unique_ptr<TAppAuth> app_auth_;
    std::unique_ptr<TBills> bills_;
    TCertPkiFiles cert_files_;
    std::unique_ptr<TCertApps> certs_;
    std::unique_ptr<TNotifier> notifier_; // after the store and certs_: it is stopped before them
    TRequestLog request_log_;
    std::unique_ptr<TTimestampRule> timestamp_rule_;
    TFaultPlan faults_;
    TCsrfTokens csrf_;
    std::mutex stop_mutex_;
    std::condition_variable stop_signal_;
    bool stopping_ = false;
    std::atomic<std::uint64_t> gateway_requests_{0}; // POSTs to /gateway.do, faults included
};

} // namespace f2fpay::sandbox
