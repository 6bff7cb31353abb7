/*
 * Keeps the gateway's certificate state for certificate mode: it checks the SNs a request names,
 * hands out the certificate that signs answers, and serves current and earlier chains by SN. The
 * constructor takes the first certificate out of the pki, and Rotate issues later ones from the
 * same pki. current_ and issued_ change together under mutex_, while apps_ has no lock and must be
 * filled before requests are served.
 */
#include "CertApps.h"

#include <utility>

namespace f2fpay::sandbox {

TCertApps::TCertApps(TCertPki pki) : pki_(std::move(pki)) {
    // pki_.gateway is left moved-from; Rotate needs only the issuer, its key and the file paths in
    // pki_.
    auto first = std::make_shared<TGatewayCert>(std::move(pki_.gateway));
    issued_[first->sn] = first->chain_pem;
    current_ = std::move(first);
}

void TCertApps::RegisterApp(const std::string& app_id, const std::string& app_cert_sn) {
    apps_[app_id] = app_cert_sn;
}

std::optional<TGatewayError> TCertApps::CheckSns(const std::string& app_id, const std::string& app_cert_sn,
                                                 const std::string& root_cert_sn) const {
    const auto app = apps_.find(app_id);
    if (app == apps_.end()) {
        // An application in public key mode that signs as one in certificate mode.
        if (!app_cert_sn.empty()) {
            return InvalidArgument("app-cert-not-exist", "应用公钥证书不存在");
        }
        return std::nullopt;
    }
    // Checked first, so a request with both SNs missing is answered invalid-alipay-root-cert-sn,
    // not isv.missing-app-cert-sn.
    if (root_cert_sn != pki_.root_sn) {
        return InvalidArgument("invalid-alipay-root-cert-sn", "无效支付宝根证书序列号");
    }
    if (app_cert_sn.empty()) {
        return TGatewayError{"40001", "Missing Required Arguments", "isv.missing-app-cert-sn",
                             "缺少应用公钥证书序列号"};
    }
    if (app_cert_sn != app->second) {
        return InvalidArgument("invalid-app-cert-sn", "无效的应用公钥证书序列号");
    }
    return std::nullopt;
}

std::shared_ptr<const TGatewayCert> TCertApps::Current() const {
    // The shared pointer keeps a certificate alive for an answer still being signed while Rotate
    // replaces it.
    std::lock_guard lock(mutex_);
    return current_;
}

TJson TCertApps::DownloadNode(const TJson& biz) const {
    const auto sn = biz.find("alipay_cert_sn");
    if (sn == biz.end() || !sn->is_string() || sn->get<std::string>().empty()) {
        return ErrorNode(BusinessFailed("INVALID_PARAMETER", "缺少必选参数：alipay_cert_sn"));
    }
    std::string chain_pem;
    {
        std::lock_guard lock(mutex_);
        const auto found = issued_.find(sn->get<std::string>());
        if (found == issued_.end()) {
            return ErrorNode(BusinessFailed("CERT_NOT_EXIST", "支付宝公钥证书不存在"));
        }
        chain_pem = found->second;
    }
    TJson node = TJson::object();
    node["code"] = "10000";
    node["msg"] = "Success";
    node["alipay_cert_content"] = Base64Encode(chain_pem);
    return node;
}

std::string TCertApps::Rotate(bool trusted) {
    std::lock_guard lock(mutex_);
    // If issuing throws, both issued_ and current_ stay as they were.
    auto next = std::make_shared<TGatewayCert>(IssueGatewayCert(pki_, trusted));
    issued_[next->sn] = next->chain_pem;
    current_ = next;
    return next->sn;
}

} // namespace f2fpay::sandbox
