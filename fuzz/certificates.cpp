// Fuzz target: the sandbox loading the certificates of its folder. The folder is made once:
// small keys written here (a start loads every key of the folder, and 2048-bit keys would make
// that most of the time spent), certificates made by a first start. Each input then stands in
// for the CA certificate and, in a second start, for the server certificate, the other file
// kept as made. A certificate that does not load or does not fit is made anew, as on a real
// start.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "FuzzKeys.h"
#include "Pki.h"

namespace {

namespace fs = std::filesystem;
using f2fpay::sandbox::EnsurePki;
using f2fpay::sandbox::PkiFiles;

std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteText(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

void WriteKey(const fs::path& path, const std::string& pem) {
    WriteText(path, pem);
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
}

// The sandbox's folder in the temporary folder, removed when the process ends.
struct Folder {
    PkiFiles files;
    std::string ca_pem;
    std::string server_pem;

    Folder() {
        std::string templ = (fs::temp_directory_path() / "f2fpay-fuzz-XXXXXX").string();
        if (mkdtemp(templ.data()) == nullptr) {
            std::abort();
        }
        files.dir = fs::path(templ) / "sandbox";
        fs::create_directory(files.dir);
        fs::permissions(files.dir, fs::perms::owner_all, fs::perm_options::replace);
        for (const fs::path& key : {files.ca_key(), files.server_key(), files.app_private_key()}) {
            WriteKey(key, f2fpay::fuzz::AppKeys().private_pem);
        }
        WriteKey(files.gateway_private_key(), f2fpay::fuzz::GatewayKeys().private_pem);
        EnsurePki(files.dir);
        ca_pem = ReadText(files.ca_cert());
        server_pem = ReadText(files.server_cert());
    }
    ~Folder() {
        std::error_code error;
        fs::remove_all(files.dir.parent_path(), error);
    }

    void Start(const std::string& ca, const std::string& server) {
        WriteText(files.ca_cert(), ca);
        WriteText(files.server_cert(), server);
        try {
            EnsurePki(files.dir);
        } catch (const std::runtime_error&) {
            // A start that fails names the file; not crashing is what matters here.
        }
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Folder folder;
    const std::string text(reinterpret_cast<const char*>(data), size);
    folder.Start(text, folder.server_pem);
    folder.Start(folder.ca_pem, text);
    return 0;
}
