// Test support: starts an f2fpay-sandbox on a free loopback port in a fresh folder, stops
// it on scope exit, restarts it, and acts as the buyer and as the fault injector.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace f2fpay::testing {

// Where the sandbox keeps its trades: in memory (--memory), which tests use unless they restart
// it, or in its folder's sandbox.sqlite, which a restart keeps.
enum class TSandboxState { Memory, File };

class SandboxProcess {
public:
    // Starts the sandbox (--port 0 --dir <new temporary folder> plus extra_args, and --memory
    // for TSandboxState::Memory) and waits, at most 30 s, for its "gateway:
    // https://127.0.0.1:PORT/gateway.do" line. Throws std::runtime_error when it does not come up.
    explicit SandboxProcess(std::vector<std::string> extra_args = {}, TSandboxState state = TSandboxState::Memory);
    // SIGTERM, a bounded wait, then SIGKILL; removes the temporary folder.
    ~SandboxProcess();
    SandboxProcess(const SandboxProcess&) = delete;
    SandboxProcess& operator=(const SandboxProcess&) = delete;

    // Stops the sandbox (SIGTERM and a bounded wait; with kill, SIGKILL at once, as a crash
    // would) and starts it again in the same folder, on the same port and state, with the same
    // arguments or, when given, with extra_args instead.
    void Restart(bool kill = false, std::optional<std::vector<std::string>> extra_args = std::nullopt);

    // Stops the sandbox with signal (then a bounded wait, then SIGKILL) and returns its wait
    // status; the folder stays until the end of this object.
    int Stop(int signal);

    const std::string& gateway_url() const { return gateway_url_; } // https://127.0.0.1:PORT/gateway.do
    const std::string& base_url() const { return base_url_; }       // https://127.0.0.1:PORT
    const std::string& dir() const { return dir_; }
    std::string ca_file() const { return dir_ + "/ca.pem"; }
    std::string app_private_key_file() const { return dir_ + "/app_private.pem"; }
    std::string app_public_key_file() const { return dir_ + "/app_public.pem"; }
    std::string gateway_public_key_file() const { return dir_ + "/gateway_public.pem"; }
    std::string app_id() const; // the demo application's id, read from sandbox.env
    // A variable of sandbox-cert.env, which points f2fpay at the certificate-mode application
    // ("F2FPAY_APP_CERT"...). Throws std::runtime_error when the file does not set it.
    std::string CertEnv(const std::string& name) const;
    // "NAME=VALUE" entries that point f2fpay at this sandbox as its demo application.
    std::vector<std::string> CliEnvironment() const;

    // The next `count` answers of /gateway.do misbehave: fault is one of "http500", "html",
    // "blank", "unsigned", "bad-signature", "delay" (ms milliseconds, then a normal answer),
    // "close" (connection closed mid-answer), "drop" (carried out, closed before any answer).
    void InjectFault(const std::string& fault, int count = 1, int ms = 0) const;

    // The sandbox issues a new gateway certificate (certificate mode); untrusted: one that does
    // not chain to its root bundle and is not written to its folder.
    void RotateGatewayCert(bool untrusted = false) const;
    // What the sandbox has served so far (POST /sandbox/stats).
    struct Stats {
        long long connections = 0;      // connections accepted
        long long gateway_requests = 0; // requests to /gateway.do
    };
    Stats ReadStats() const;

    // Moves the sandbox's clock forward: trades expire and buyers confirm as if that time had passed.
    void AdvanceClock(std::chrono::seconds by) const;

    // The buyer opens the QR code's page (this creates the trade, as scanning does).
    void BuyerScans(const std::string& qr_code_url) const;
    // The buyer opens the page and presses its pay button (the trade becomes TRADE_SUCCESS).
    void BuyerPays(const std::string& qr_code_url) const;
    // The buyer confirms on the phone a barcode payment that waits for confirmation.
    void BuyerConfirms(const std::string& out_trade_no) const;

    // The service provider application's private key file (its id is 2021000000000003).
    std::string isv_private_key_file() const { return dir_ + "/isv_app_private.pem"; }
    // The merchant's application grants the provider's on the authorisation page (as a browser
    // does: the page, its form, the redirect); returns the app_auth_code of the redirect.
    std::string GrantAppAuth(const std::string& provider_app_id, const std::string& merchant_app_id) const;
    // The merchant withdraws its grant (POST /sandbox/revoke-app-auth).
    void RevokeAppAuth(const std::string& provider_app_id, const std::string& merchant_app_id) const;

    // A GET on the sandbox (path like "/" or "/qr/abc"); returns the body, throws on failure.
    // With status, any HTTP status is returned there instead of thrown for.
    std::string Get(const std::string& path, int* status = nullptr) const;

private:
    // Starts the sandbox on port in dir_ and reads its gateway line.
    void Launch(int port);

    std::vector<std::string> extra_args_;
    TSandboxState state_;
    int pid_ = -1;
    std::string dir_;
    std::string gateway_url_;
    std::string base_url_;
};

} // namespace f2fpay::testing
