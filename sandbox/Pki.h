// The sandbox's key material in its folder: a CA and a server certificate for 127.0.0.1 and
// localhost signed by it, the gateway's RSA key pair and the demo application's key pair.
// Made on first start, reused afterwards; files holding private keys get mode 0600.
#pragma once

#include <filesystem>
#include <string>

#include "Keys.h"

namespace f2fpay::sandbox {

inline constexpr const char* kDemoAppId = "2021000000000001";

struct TPkiFiles {
    std::filesystem::path dir;
    std::filesystem::path ca_cert() const { return dir / "ca.pem"; }
    std::filesystem::path ca_key() const { return dir / "ca_key.pem"; }
    std::filesystem::path server_cert() const { return dir / "server.pem"; }
    std::filesystem::path server_key() const { return dir / "server_key.pem"; }
    std::filesystem::path gateway_private_key() const { return dir / "gateway_private.pem"; }
    std::filesystem::path gateway_public_key() const { return dir / "gateway_public.pem"; }
    std::filesystem::path app_private_key() const { return dir / "app_private.pem"; }
    std::filesystem::path app_public_key() const { return dir / "app_public.pem"; }
    std::filesystem::path env_file() const { return dir / "sandbox.env"; }
};

struct TPki {
    TPkiFiles files;
    TPKey gateway_private; // signs the answers
    TPKey app_public;      // verifies the demo application's requests
};

// Creates the folder (mode 0700) when missing, then loads every file that is there and sound
// and makes the rest: a missing or unreadable key pair is made anew, and so is the server
// certificate when it is missing, expires within a month, does not match its key or was not
// signed by the CA. Throws std::runtime_error with the file's name on failure.
TPki EnsurePki(const std::filesystem::path& dir);

// Writes sandbox.env: F2FPAY_GATEWAY, F2FPAY_CA_FILE, F2FPAY_APP_ID, F2FPAY_PRIVATE_KEY and
// F2FPAY_PUBLIC_KEY as export lines with single-quoted values, for a shell to source.
void WriteEnvFile(const TPkiFiles& files, const std::string& gateway_url);

// Loads the RSA key pair of an application from private_path (kept at mode 0600), or makes and
// writes it when missing or unreadable; public_path is written whenever it is missing. Returns
// the public key. Throws std::runtime_error with the file's name on failure.
TPKey EnsureAppKeyPair(const std::filesystem::path& private_path, const std::filesystem::path& public_path);

// Writes text to path through a temporary file and a rename; mode applies to the new file.
void WriteFileAtomically(const std::filesystem::path& path, const std::string& text, unsigned mode);

// The PEM text ("BEGIN PUBLIC KEY") of key's public half.
std::string PublicPem(EVP_PKEY* key);

// value between single quotes for a POSIX shell, each quote inside written '\''.
std::string ShellQuote(const std::string& value);

} // namespace f2fpay::sandbox
