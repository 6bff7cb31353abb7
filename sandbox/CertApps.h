// Certificate mode at the gateway: which applications use it and with which application
// certificate, the SN checks of their requests, the gateway certificate that signs their
// answers, its download by SN (alipay.open.app.alipaycert.download) and its rotation.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "CertPki.h"
#include "Protocol.h"

namespace f2fpay::sandbox {

inline constexpr const char* kCertDownloadMethod = "alipay.open.app.alipaycert.download";

class TCertApps {
public:
    explicit TCertApps(TCertPki pki);

    // Registers an application in certificate mode by its certificate's SN. Not safe to call
    // while requests are served.
    void RegisterApp(const std::string& app_id, const std::string& app_cert_sn);
    bool IsCertApp(const std::string& app_id) const { return apps_.count(app_id) != 0; }

    // The refusal of a request whose SN parameters (UTF-8 texts, empty when absent) do not fit
    // the application, as the gateway words it; nullopt when they fit.
    std::optional<TGatewayError> CheckSns(const std::string& app_id, const std::string& app_cert_sn,
                                          const std::string& root_cert_sn) const;

    // The gateway certificate that signs the answers now.
    std::shared_ptr<const TGatewayCert> Current() const;

    // The answer node of alipay.open.app.alipaycert.download for its biz_content.
    TJson DownloadNode(const TJson& biz) const;

    // Issues a new gateway certificate and makes it the current one; returns its SN.
    // trusted false: one that does not chain to the root bundle (see IssueGatewayCert).
    std::string Rotate(bool trusted);

    const std::string& root_sn() const { return pki_.root_sn; }

private:
    TCertPki pki_;
    std::map<std::string, std::string> apps_; // app id -> application certificate SN
    mutable std::mutex mutex_;
    std::shared_ptr<const TGatewayCert> current_;
    std::map<std::string, std::string> issued_; // SN -> certificate chain PEM, every one of this run
};

} // namespace f2fpay::sandbox
