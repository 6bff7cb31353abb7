#include "ThreadRsa.h"

#include <algorithm>
#include <memory>
#include <vector>

#include <openssl/err.h>
#include <openssl/rsa.h>

#include "Keys.h"
#include "OpenSslHandles.h"

namespace f2fpay::sandbox {

namespace {

enum class TOperation { Sign, Verify };

// A context prepared for one key, digest and operation.
struct TPrepared {
    // A reference on the caller's key, so that its address names no other key while the
    // context is kept; the context itself works on a copy of the key of this thread's own.
    TPKey key;
    TDigest digest;
    TOperation operation;
    TPKeyCtxHandle ctx;
};

// Keys a thread meets are few (the gateway's, the applications'); past this many, for
// instance after many rotations of the gateway certificate, the thread starts afresh.
constexpr std::size_t kMaxPrepared = 16;

struct TThreadState {
    TMdHandle sha1{EVP_MD_fetch(nullptr, "SHA1", nullptr)};
    TMdHandle sha256{EVP_MD_fetch(nullptr, "SHA256", nullptr)};
    TMdCtxHandle md_ctx{EVP_MD_CTX_new()};
    std::vector<TPrepared> prepared;

    const EVP_MD* Md(TDigest digest) const { return digest == TDigest::Sha1 ? sha1.get() : sha256.get(); }
};

TThreadState& State() {
    thread_local TThreadState state;
    return state;
}

EVP_PKEY_CTX* Prepared(EVP_PKEY* key, TDigest digest, TOperation operation) {
    TThreadState& state = State();
    for (const TPrepared& prepared : state.prepared) {
        if (prepared.key.get() == key && prepared.digest == digest && prepared.operation == operation) {
            return prepared.ctx.get();
        }
    }
    if (state.prepared.size() >= kMaxPrepared) {
        state.prepared.clear();
    }
    const TPKey copy(EVP_PKEY_dup(key));
    TPKeyCtxHandle ctx(copy ? EVP_PKEY_CTX_new_from_pkey(nullptr, copy.get(), nullptr) : nullptr);
    const EVP_MD* md = state.Md(digest);
    const bool ok =
        ctx && md != nullptr &&
        (operation == TOperation::Sign ? EVP_PKEY_sign_init(ctx.get()) : EVP_PKEY_verify_init(ctx.get())) == 1 &&
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) == 1 &&
        EVP_PKEY_CTX_set_signature_md(ctx.get(), md) == 1 && EVP_PKEY_up_ref(key) == 1;
    if (!ok) {
        return nullptr;
    }
    state.prepared.push_back({TPKey(key), digest, operation, std::move(ctx)});
    return state.prepared.back().ctx.get();
}

// The digest of data into hash; its length, 0 on failure.
unsigned Digest(TDigest digest, std::string_view data, unsigned char (&hash)[EVP_MAX_MD_SIZE]) {
    TThreadState& state = State();
    unsigned length = 0;
    const bool ok = state.md_ctx && EVP_DigestInit_ex2(state.md_ctx.get(), state.Md(digest), nullptr) == 1 &&
                    EVP_DigestUpdate(state.md_ctx.get(), data.data(), data.size()) == 1 &&
                    EVP_DigestFinal_ex(state.md_ctx.get(), hash, &length) == 1;
    return ok ? length : 0;
}

} // namespace

std::string ThreadRsaSign(EVP_PKEY* private_key, TDigest digest, std::string_view data) {
    if (private_key == nullptr) {
        return {};
    }
    EVP_PKEY_CTX* ctx = Prepared(private_key, digest, TOperation::Sign);
    unsigned char hash[EVP_MAX_MD_SIZE];
    const unsigned hash_length = ctx != nullptr ? Digest(digest, data, hash) : 0;
    std::string signature(static_cast<std::size_t>(std::max(EVP_PKEY_get_size(private_key), 0)), '\0');
    std::size_t length = signature.size();
    const bool ok = hash_length != 0 && EVP_PKEY_sign(ctx, reinterpret_cast<unsigned char*>(signature.data()), &length,
                                                      hash, hash_length) == 1;
    ERR_clear_error();
    if (!ok) {
        return {};
    }
    signature.resize(length);
    return signature;
}

bool ThreadRsaVerify(EVP_PKEY* public_key, TDigest digest, std::string_view data, std::string_view signature) {
    if (public_key == nullptr) {
        return false;
    }
    EVP_PKEY_CTX* ctx = Prepared(public_key, digest, TOperation::Verify);
    unsigned char hash[EVP_MAX_MD_SIZE];
    const unsigned hash_length = ctx != nullptr ? Digest(digest, data, hash) : 0;
    const bool ok = hash_length != 0 && EVP_PKEY_verify(ctx, reinterpret_cast<const unsigned char*>(signature.data()),
                                                        signature.size(), hash, hash_length) == 1;
    ERR_clear_error();
    return ok;
}

} // namespace f2fpay::sandbox
