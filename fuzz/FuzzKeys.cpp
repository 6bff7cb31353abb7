#include "FuzzKeys.h"

#include <cstdlib>
#include <memory>

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include "OpenSslHandles.h"

namespace f2fpay::fuzz {
namespace {

template <typename Write> std::string Pem(Write write) {
    TBioHandle bio(BIO_new(BIO_s_mem()));
    if (!bio || write(bio.get()) != 1) {
        std::abort();
    }
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

TFuzzKeyPair MakePair() {
    TFuzzKeyPair pair;
    pair.private_key.reset(EVP_RSA_gen(1024));
    if (!pair.private_key) {
        std::abort();
    }
    EVP_PKEY* key = pair.private_key.get();
    pair.private_pem =
        Pem([key](BIO* bio) { return PEM_write_bio_PKCS8PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr); });
    pair.public_pem = Pem([key](BIO* bio) { return PEM_write_bio_PUBKEY(bio, key); });
    pair.public_key = LoadKey(TKeyKind::Public, pair.public_pem);
    if (!pair.public_key) {
        std::abort();
    }
    return pair;
}

} // namespace

const TFuzzKeyPair& AppKeys() {
    static const TFuzzKeyPair pair = MakePair();
    return pair;
}

const TFuzzKeyPair& GatewayKeys() {
    static const TFuzzKeyPair pair = MakePair();
    return pair;
}

} // namespace f2fpay::fuzz
