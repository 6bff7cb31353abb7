// Owned OpenSSL handles, for the client and for the other parts that work with keys and
// certificates (the CLI's key tools, the sandbox's PKI, the fuzz targets). Internal: not
// installed. The key handle TPKey is in Keys.h, which is part of the installed interface.
#pragma once

#include <memory>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

namespace f2fpay {

// A deleter that hands the pointer to OpenSSL's function Free.
template <auto Free> struct TOpenSslFree {
    template <class T> void operator()(T* handle) const noexcept { Free(handle); }
};

using TBioHandle = std::unique_ptr<BIO, TOpenSslFree<BIO_free>>;
using TBignumHandle = std::unique_ptr<BIGNUM, TOpenSslFree<BN_free>>;
using TMdHandle = std::unique_ptr<EVP_MD, TOpenSslFree<EVP_MD_free>>;
using TMdCtxHandle = std::unique_ptr<EVP_MD_CTX, TOpenSslFree<EVP_MD_CTX_free>>;
using TPKeyCtxHandle = std::unique_ptr<EVP_PKEY_CTX, TOpenSslFree<EVP_PKEY_CTX_free>>;
// An owned OpenSSL certificate handle.
using TX509Handle = std::unique_ptr<X509, TOpenSslFree<X509_free>>;
using TX509StoreHandle = std::unique_ptr<X509_STORE, TOpenSslFree<X509_STORE_free>>;
using TX509StoreCtxHandle = std::unique_ptr<X509_STORE_CTX, TOpenSslFree<X509_STORE_CTX_free>>;

// A stack of certificates that owns the stack only, not the certificates on it (sk_X509_free
// is a macro, so it cannot be a template argument).
struct TX509StackFree {
    void operator()(STACK_OF(X509) * stack) const noexcept { sk_X509_free(stack); }
};
using TX509StackHandle = std::unique_ptr<STACK_OF(X509), TX509StackFree>;

} // namespace f2fpay
