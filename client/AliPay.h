// The gateway client: TAliPay runs the seven face-to-face trade operations of the
// Alipay Open Platform gateway and keeps the last exchange in PayResult.
//
// Texts are UTF-8 std::string. With charset "gbk" the bytes that are signed,
// verified and form-encoded are GBK; everything the caller sees stays UTF-8.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "AnswerReader.h"
#include "Catalogue.h"
#include "Clock.h"
#include "Error.h"
#include "ExchangeObserver.h"
#include "Keys.h"
#include "Transport.h"

namespace f2fpay {

// The record of a client's last exchange.
struct TPayResult {
    std::string sign{}; // signature text of the request
    // sign content + "&sign=" + signature text, not URL-encoded; an app_auth_token in it is
    // shortened (ShortSecret), so that no record of the client holds the token.
    std::string request{};
    std::string response{}; // the gateway's answer text (UTF-8)
};

inline constexpr const char* kProductionGateway = "https://openapi.alipay.com/gateway.do";

// Settings of the client beyond the six constructor texts.
struct TClientSettings {
    std::string gateway_url = kProductionGateway;
    std::string ca_file{}; // PEM bundle of trusted roots; empty: the system's trusted roots
    std::chrono::milliseconds connect_timeout{15000};
    std::chrono::milliseconds total_timeout{60000};
    // Keep the HTTPS connection open from one call to the next (its TLS session and loaded CA
    // store with it); false: a new connection for every call. A request is never sent twice:
    // see TCurlTransport.
    bool keep_alive = true;
    // The clock of Timestamp(): the time a caller stamps on its requests.
    TClock clock = SystemClock();
};

// The common texts of an application, by name; what the six-text constructor takes in order.
struct TClientTexts {
    std::string app_id{};
    std::string private_key{}; // a PEM file path, a PEM text or a bare Base64 key body
    std::string public_key{};  // the gateway's public key, likewise; empty in certificate mode
    std::string charset = "utf-8";
    std::string sign_type = "RSA2";
    std::string version = "1.0";
};

// The three certificate texts of certificate mode (公钥证书模式), each the path of a PEM file
// or a PEM text; a file may hold a chain, whose first certificate is the one meant.
struct TCertificateTexts {
    std::string app_cert{};     // the application's public key certificate (应用公钥证书)
    std::string gateway_cert{}; // the gateway's public key certificate (支付宝公钥证书)
    std::string root_cert{};    // the platform's root certificate bundle (支付宝根证书)
};

// A certificate-mode client's SNs; all empty in public key mode.
struct TCertificateSns {
    std::string app_cert_sn{};     // sent as app_cert_sn
    std::string root_cert_sn{};    // sent as alipay_root_cert_sn
    std::string gateway_cert_sn{}; // the gateway certificate that verifies answers now
};

class TCertificateMode;
class TAliPay;
class TRequestSigner;

// A request that TAliPay::Prepare (or its TRequestSigner) has checked and signed and that has
// not been sent: what TAliPay::Run(const TPreparedCall&) of the same client posts. Its
// timestamp is the one its arguments gave, whenever it is sent.
class TPreparedCall {
public:
    const TOperation& operation() const { return *FOperation; }
    const std::string& sign() const { return FSign; }
    // The request text, as PayResult().request records it once the call is sent.
    std::string request() const { return FSign_Content + "&sign=" + FSign; }

private:
    friend class TAliPay;
    friend class TRequestSigner;
    TPreparedCall() = default;

    const TRequestSigner* FSigner = nullptr; // the signer of the client that may run it
    const TOperation* FOperation = nullptr;
    std::string FTimestamp{};
    std::string FBiz_Content{};
    std::string FSign_Content{}; // its app_auth_token shortened
    std::string FMerchant{};     // the merchant it is for (TAliPay::Merchant when signed)
    std::string FSign{};
    std::string FBody{}; // the form body as posted
};

// One thread at a time: a TAliPay keeps its connection and its last exchange, so each thread
// that runs operations has a client of its own. What may run beside it is its TRequestSigner
// (Signer()), which holds only what is fixed once the client is built (and SetAppAuthToken
// makes anew).
class TAliPay {
public:
    // Checks the four common texts (emptiness, then sign type and charset) and that the gateway
    // is an https:// address, then reads both keys.
    // A key text is a PEM file path, a PEM text or a bare Base64 key body. Throws EAliPayError.
    // transport: where requests go; nullptr uses HTTPS through libcurl with the settings.
    TAliPay(const std::string& App_Id, const std::string& Private_Key, const std::string& Public_Key,
            const std::string& Charset, const std::string& Sign_Type, const std::string& Version,
            TClientSettings settings = {}, std::shared_ptr<ITransport> transport = nullptr);
    // Certificate mode: the same checks and the private key, then the three certificates
    // instead of the gateway's public key (see TCertificateTexts). Their SNs are computed here;
    // a text that holds no certificate, a gateway certificate that does not chain to the root
    // bundle, or an application certificate whose key is not the private key's throws
    // EAliPayError naming the certificate, the file and what is wrong.
    TAliPay(const std::string& App_Id, const std::string& Private_Key, const TCertificateTexts& Certificates,
            const std::string& Charset, const std::string& Sign_Type, const std::string& Version,
            TClientSettings settings = {}, std::shared_ptr<ITransport> transport = nullptr);
    // The same two, from the texts by name.
    explicit TAliPay(const TClientTexts& texts, TClientSettings settings = {},
                     std::shared_ptr<ITransport> transport = nullptr);
    TAliPay(const TClientTexts& texts, const TCertificateTexts& certificates, TClientSettings settings = {},
            std::shared_ptr<ITransport> transport = nullptr);
    ~TAliPay();
    TAliPay(const TAliPay&) = delete;
    TAliPay& operator=(const TAliPay&) = delete;

    const TPayResult& PayResult() const { return FPayResult; }
    // The answer node of PayResult().response once it was read and its signature accepted
    // (whatever its code); null when there is none (blank, not JSON, refused, not yet sent).
    const TJson& LastAnswer() const { return FLastAnswer; }
    TCertificateSns CertificateSns() const;

    // Each returns true when the answer was read and its code was "10000", false when the
    // answer was blank; every other outcome throws EAliPayError with the message to show.
    bool Pay(const TPayArgs& args);
    bool precreate(const TPrecreateArgs& args);
    bool query(const std::string& timestamp, const std::string& out_trade_no, const std::string& trade_no);
    bool cancel(const std::string& timestamp, const std::string& out_trade_no, const std::string& trade_no);
    bool close(const std::string& timestamp, const std::string& out_trade_no, const std::string& trade_no,
               const std::string& operator_id = {});
    bool refund(const TRefundArgs& args);
    bool fastpay_refund_query(const std::string& timestamp, const std::string& out_trade_no,
                              const std::string& trade_no, const std::string& out_request_no,
                              const std::string& org_pid = {});
    // alipay.open.auth.token.app: grant_type "authorization_code" with code, or "refresh_token"
    // with refresh_token. The answer (LastAnswer) holds app_auth_token, app_refresh_token,
    // auth_app_id, user_id, expires_in and re_expires_in. Returns and throws as the others.
    bool auth_token(const TAuthTokenArgs& args);
    // Any operation, chosen by its arguments' type: Prepare, then Run of the prepared call.
    bool Run(const TTradeArgs& args);

    // The first half of Run(args): Signer()->Prepare(args).
    TPreparedCall Prepare(const TTradeArgs& args) const;
    // What signs this client's requests; it outlives the client and may be used from another
    // thread while the client runs.
    std::shared_ptr<const TRequestSigner> Signer() const { return FSigner; }
    // The second half: records the call in PayResult, refuses it without a key to verify the
    // answer, tells the observer, posts, reads and verifies the answer, as Run(args) does after
    // signing. A call prepared by another client is refused with std::invalid_argument. A
    // prepared call may be run more than once; each run is a request of its own to the gateway
    // with the same signed text (the gateway refuses a repeated out_request_no or order number
    // as it would anyway).
    bool Run(const TPreparedCall& call);

    // The observer told of every exchange from now on (nullptr: none). What is sent stays the same.
    void SetObserver(std::shared_ptr<IExchangeObserver> observer) { FObserver = std::move(observer); }
    const std::string& AppId() const { return FApp_Id; }
    // The time of the client's clock (TClientSettings::clock) as a request's timestamp.
    std::string Timestamp() const;
    // The app_auth_token sent with every request from now on (empty: none, the requests are
    // exactly as without this call), for a service provider's application acting for the
    // merchant that granted it. merchant: that merchant's auth_app_id when known (from the token
    // exchange), which observers record in place of the token; else a fingerprint of the token
    // (TokenFingerprint) stands for it. Set it as SetObserver is set: with no call running.
    void SetAppAuthToken(std::string token, std::string merchant = {});
    bool HasAppAuthToken() const { return !FApp_Auth_Token.empty(); }
    // The merchant the requests are for: see SetAppAuthToken; app_id without a token.
    const std::string& Merchant() const { return FApp_Auth_Token.empty() ? FApp_Id : FMerchant; }
    const std::string& GatewayUrl() const { return FSettings.gateway_url; }

private:
    struct TExchange;     // one operation's values for the gateway exchange (Exchange.h)
    struct TParsedAnswer; // what an answer says before its signature is checked (AliPay.cpp)
    // The answer text read as JSON; nullopt when it is blank. Throws NotJson.
    static std::optional<TParsedAnswer> ParseAnswer(const std::string& text, const TOperation& operation);
    // Checks an operation's arguments and writes its exchange. Throws EAliPayError.
    template <class Args> static TExchange ExchangeOf(const Args& args);
    template <class Args> bool RunOperation(const Args& args);
    friend class TRequestSigner;
    // Makes FSigner from the common texts, the private key and certificate mode's SNs.
    void MakeSigner();
    // Sign, then Send; an empty signature is recorded in PayResult before "获取签名失败！".
    bool RunExchange(const TExchange& exchange);
    // Everything of an operation's exchange after its signature: posts, reads the answer into
    // PayResult and LastAnswer, verifies it. In certificate mode a gateway certificate that the
    // answer names and the client does not hold is fetched first (FetchGatewayCert).
    bool Send(const TPreparedCall& call);
    // Tells the observer of a request about to be sent; returns the exchange's new id.
    std::uint64_t TellBefore(const TPreparedCall& call);
    // Tells the observer how the exchange id ended.
    void TellEnd(std::uint64_t id, const std::string& response, const TJson& answer, const EAliPayError* error);
    // Verifies a parsed answer with key and takes its node into answer; returns true for
    // "10000", throws the gateway's code otherwise.
    bool TakeAnswer(const TPreparedCall& call, const TParsedAnswer& parsed, const std::string& raw_body, EVP_PKEY* key,
                    TJson& answer);
    // Certificate mode: downloads the gateway certificate cert_sn in an exchange of its own
    // (PayResult and LastAnswer untouched), checks it (TCertificateMode::CheckDownloaded) and
    // keeps it; returns its key. Throws BadSignature when it cannot be had or is refused.
    EVP_PKEY* FetchGatewayCert(const std::string& cert_sn, const std::string& timestamp);
    // Posts the form-encoded body; returns the answer body's bytes as received.
    std::string PostToGateway(const std::string& url, const std::string& body);
    // Whether sign is a valid signature of bytes (already in the charset) under key.
    bool VerifyContent(EVP_PKEY* key, const std::string& sign, const std::string& bytes);
    // Verifies the answer's sign over the answer node with key (the gateway's public key, or in
    // certificate mode the key of the certificate the answer names); throws when it does not verify.
    void VerifyAnswer(EVP_PKEY* key, const TPreparedCall& call, const std::string& sign, const std::string& raw_body,
                      const TJson& node);

    std::string FApp_Id{};
    std::string FCharset{};
    std::string FSign_type{};
    std::string FVersion{};
    std::string FApp_Auth_Token{}; // a secret: only ever in the signed form and its signature
    std::string FMerchant{};
    TPKey FPrivate_Key;
    TPKey FPublic_Key;
    std::string FPrivate_Key_Problem{}; // what was wrong when FPrivate_Key could not be read
    std::string FPublic_Key_Problem{};
    TPayResult FPayResult;
    TJson FLastAnswer;
    TClientSettings FSettings;
    std::shared_ptr<ITransport> FTransport;
    std::unique_ptr<TCertificateMode> FCertificates; // certificate mode only
    std::shared_ptr<IExchangeObserver> FObserver;
    std::shared_ptr<const TRequestSigner> FSigner;
};

// Signs the requests of the client it came from (TAliPay::Signer) with what is fixed when the
// client is built: the common texts, the private key (only read; each signature has its own
// OpenSSL context) and certificate mode's application and root SNs. Nothing in it changes
// once it is made, so any number of threads may Prepare at once, beside the client's Run.
class TRequestSigner {
public:
    // Checks the arguments, writes biz_content, the sign content, the signature and the form
    // body. Throws the EAliPayError TAliPay::Run(args) would throw for them (an argument, the
    // private key, "获取签名失败！"). Sends nothing and tells no observer.
    TPreparedCall Prepare(const TTradeArgs& args) const;

    TRequestSigner(const TRequestSigner&) = delete;
    TRequestSigner& operator=(const TRequestSigner&) = delete;
    ~TRequestSigner();

private:
    friend class TAliPay;
    struct TTexts {
        std::string app_id, charset, sign_type, version;
        std::string private_key_problem;       // what was wrong when there is no private key
        std::string app_cert_sn, root_cert_sn; // certificate mode only
        std::string app_auth_token;            // a secret: only in the signed form and its signature
        std::string merchant;                  // the merchant the requests are for (TAliPay::Merchant)
    };
    TRequestSigner(TTexts texts, TPKey private_key);
    // Signs the exchange and writes the form body; the signature is empty when signing failed.
    TPreparedCall Sign(const TAliPay::TExchange& exchange) const;
    // The signature text of content's bytes in the charset; empty when signing fails.
    std::string SignContent(const std::string& content) const;

    TTexts FTexts;            // never changed once made; not const so that the token can be wiped at the end
    const TPKey FPrivate_Key; // null when it could not be read
};

} // namespace f2fpay
