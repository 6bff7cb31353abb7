#include "SandboxProcess.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>

#include "FormCodec.h"
#include "Pages.h"
#include "Server.h"

namespace f2fpay::testing {

namespace {

constexpr auto kStartTimeout = std::chrono::seconds(30);
constexpr auto kStopTimeout = std::chrono::seconds(10);

// Reads the child's first line from fd, waiting at most until deadline.
std::string ReadFirstLine(int fd, std::chrono::steady_clock::time_point deadline) {
    std::string line;
    while (line.find('\n') == std::string::npos) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            throw std::runtime_error("f2fpay-sandbox did not print its gateway line within 30 s");
        }
        pollfd ready{fd, POLLIN, 0};
        const int polled = poll(&ready, 1, static_cast<int>(left.count()));
        if (polled < 0 && errno == EINTR) {
            continue;
        }
        if (polled <= 0) {
            continue;
        }
        char buffer[256];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            throw std::runtime_error("f2fpay-sandbox ended before printing its gateway line: " + line);
        }
        line.append(buffer, static_cast<std::size_t>(n));
    }
    return line.substr(0, line.find('\n'));
}

// The path of an https://host:port/path address.
std::string PathOf(const std::string& url) {
    const auto scheme = url.find("://");
    const auto slash = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
    return slash == std::string::npos ? "/" : url.substr(slash);
}

// The value of the first attribute `name="..."` after `from` in html, or empty.
std::string AttributeAfter(const std::string& html, std::size_t from, const std::string& name) {
    const std::string marker = name + "=\"";
    const auto start = html.find(marker, from);
    if (start == std::string::npos) {
        return {};
    }
    const auto value = start + marker.size();
    return html.substr(value, html.find('"', value) - value);
}

std::string FormField(const char* name, const std::string& value) {
    return std::string(name) + "=" + f2fpay::FormEncode(value);
}

// SIGTERM (or signal), a bounded wait, SIGKILL (at once with kill_now); the wait status.
int StopProcess(int& pid, bool kill_now = false, int signal = SIGTERM) {
    if (pid <= 0) {
        return -1;
    }
    kill(pid, kill_now ? SIGKILL : signal);
    const auto deadline = std::chrono::steady_clock::now() + kStopTimeout;
    int status = 0;
    pid_t done = 0;
    while ((done = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (done == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    pid = -1;
    return status;
}

// The sandbox stops, then the folder goes.
void StopAndRemove(int& pid, std::string& dir) {
    StopProcess(pid);
    if (!dir.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
        dir.clear();
    }
}

int PortOf(const std::string& base_url) {
    return std::stoi(base_url.substr(base_url.rfind(':') + 1));
}

} // namespace

SandboxProcess::SandboxProcess(std::vector<std::string> extra_args, TSandboxState state)
    : extra_args_(std::move(extra_args)), state_(state) {
    std::string dir_template = (std::filesystem::temp_directory_path() / "f2fpay-sandbox-XXXXXX").string();
    if (mkdtemp(dir_template.data()) == nullptr) {
        throw std::runtime_error(std::string("mkdtemp failed: ") + std::strerror(errno));
    }
    dir_ = dir_template;
    try {
        Launch(0);
    } catch (...) {
        StopAndRemove(pid_, dir_);
        throw;
    }
}

void SandboxProcess::Restart(bool kill, std::optional<std::vector<std::string>> extra_args) {
    StopProcess(pid_, kill);
    if (extra_args) {
        extra_args_ = std::move(*extra_args);
    }
    try {
        Launch(PortOf(base_url_));
    } catch (...) {
        StopAndRemove(pid_, dir_);
        throw;
    }
}

void SandboxProcess::Launch(int port) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        throw std::runtime_error(std::string("pipe failed: ") + std::strerror(errno));
    }
    std::vector<std::string> args = {F2FPAY_SANDBOX_EXE, "--port", std::to_string(port), "--dir", dir_};
    args.insert(args.end(), extra_args_.begin(), extra_args_.end());
    if (state_ == TSandboxState::Memory) {
        args.push_back("--memory");
    }
    std::vector<char*> argv;
    for (std::string& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);

    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
        // The sandbox stops with the test, also when the test dies without running ~SandboxProcess
        // (the signal comes when the forking thread ends, so start sandboxes on lasting threads).
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) {
            _exit(127);
        }
        dup2(out[1], STDOUT_FILENO);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(out[1]);
    if (pid_ < 0) {
        close(out[0]);
        throw std::runtime_error(std::string("fork failed: ") + std::strerror(errno));
    }
    try {
        const std::string line = ReadFirstLine(out[0], std::chrono::steady_clock::now() + kStartTimeout);
        const std::string prefix = "gateway: ";
        if (line.rfind(prefix, 0) != 0) {
            throw std::runtime_error("unexpected first line from f2fpay-sandbox: " + line);
        }
        gateway_url_ = line.substr(prefix.size());
        base_url_ = gateway_url_.substr(0, gateway_url_.rfind("/gateway.do"));
    } catch (...) {
        close(out[0]);
        throw;
    }
    // The sandbox prints nothing more; the pipe is closed so that it never blocks on it.
    close(out[0]);
}

SandboxProcess::~SandboxProcess() {
    StopAndRemove(pid_, dir_);
}

int SandboxProcess::Stop(int signal) {
    return StopProcess(pid_, false, signal);
}

std::vector<std::string> SandboxProcess::CliEnvironment() const {
    return {
        "F2FPAY_GATEWAY=" + gateway_url(),
        "F2FPAY_CA_FILE=" + ca_file(),
        "F2FPAY_APP_ID=" + app_id(),
        "F2FPAY_PRIVATE_KEY=" + app_private_key_file(),
        "F2FPAY_PUBLIC_KEY=" + gateway_public_key_file(),
    };
}

namespace {

// The value of NAME in an environment file of the sandbox, whose lines are export NAME='VALUE'.
std::string EnvFileValue(const std::string& file, const std::string& name) {
    std::ifstream env(file);
    std::string line;
    const std::string marker = name + "='";
    while (std::getline(env, line)) {
        const auto at = line.find(marker);
        if (at != std::string::npos && (at == 0 || line[at - 1] == ' ')) {
            const auto value = at + marker.size();
            return line.substr(value, line.find('\'', value) - value);
        }
    }
    throw std::runtime_error("no " + name + " in " + file);
}

} // namespace

std::string SandboxProcess::app_id() const {
    return EnvFileValue(dir_ + "/sandbox.env", "F2FPAY_APP_ID");
}

std::string SandboxProcess::CertEnv(const std::string& name) const {
    return EnvFileValue(dir_ + "/sandbox-cert.env", name);
}

namespace {

std::unique_ptr<httplib::SSLClient> MakeClient(const std::string& base_url, const std::string& ca_file) {
    auto client = std::make_unique<httplib::SSLClient>("127.0.0.1", PortOf(base_url));
    client->set_ca_cert_path(ca_file.c_str());
    client->enable_server_certificate_verification(true);
    client->set_connection_timeout(10);
    client->set_read_timeout(30);
    return client;
}

std::string Post(const std::string& base_url, const std::string& ca_file, const std::string& path,
                 const std::string& form, int* status = nullptr, const httplib::Headers& headers = {}) {
    const auto client = MakeClient(base_url, ca_file);
    const httplib::Result result = client->Post(path.c_str(), headers, form, "application/x-www-form-urlencoded");
    if (!result) {
        throw std::runtime_error("POST " + path + " failed: " + httplib::to_string(result.error()));
    }
    if (status != nullptr) {
        *status = result->status;
    } else if (result->status >= 400) {
        throw std::runtime_error("POST " + path + " answered HTTP " + std::to_string(result->status) + ": " +
                                 result->body);
    }
    return result->body;
}

// What a control endpoint (/sandbox/...) wants to see before it obeys.
httplib::Headers ControlHeaders() {
    return {{sandbox::kControlHeader, "1"}};
}

} // namespace

std::string SandboxProcess::Get(const std::string& path, int* status) const {
    const auto client = MakeClient(base_url_, ca_file());
    const httplib::Result result = client->Get(path.c_str());
    if (!result) {
        throw std::runtime_error("GET " + path + " failed: " + httplib::to_string(result.error()));
    }
    if (status != nullptr) {
        *status = result->status;
    } else if (result->status != 200) {
        throw std::runtime_error("GET " + path + " answered HTTP " + std::to_string(result->status));
    }
    return result->body;
}

void SandboxProcess::RotateGatewayCert(bool untrusted) const {
    const std::string body = Post(base_url_, ca_file(), "/sandbox/rotate-gateway-cert",
                                  FormField("untrusted", untrusted ? "1" : "0"), nullptr, ControlHeaders());
    if (body != "ok") {
        throw std::runtime_error("certificate rotation refused: " + body);
    }
}

void SandboxProcess::InjectFault(const std::string& fault, int count, int ms) const {
    const std::string form = FormField("fault", fault) + "&" + FormField("count", std::to_string(count)) + "&" +
                             FormField("ms", std::to_string(ms));
    const std::string body = Post(base_url_, ca_file(), "/sandbox/next-answers", form, nullptr, ControlHeaders());
    if (body != "ok") {
        throw std::runtime_error("fault injection refused: " + body);
    }
}

SandboxProcess::Stats SandboxProcess::ReadStats() const {
    const std::string body = Post(base_url_, ca_file(), "/sandbox/stats", "", nullptr, ControlHeaders());
    // {"connections":N,"gateway_requests":M}
    auto number = [&](const std::string& name) {
        const auto at = body.find("\"" + name + "\":");
        if (at == std::string::npos) {
            throw std::runtime_error("the sandbox's stats lack " + name + ": " + body);
        }
        return std::stoll(body.substr(at + name.size() + 3));
    };
    return {number("connections"), number("gateway_requests")};
}

void SandboxProcess::AdvanceClock(std::chrono::seconds by) const {
    const std::string body = Post(base_url_, ca_file(), "/sandbox/clock",
                                  FormField("advance", std::to_string(by.count())), nullptr, ControlHeaders());
    if (body != "ok") {
        throw std::runtime_error("the clock refused to move: " + body);
    }
}

void SandboxProcess::BuyerScans(const std::string& qr_code_url) const {
    Get(PathOf(qr_code_url));
}

std::string SandboxProcess::GrantAppAuth(const std::string& provider_app_id, const std::string& merchant_app_id) const {
    const std::string redirect = "http://127.0.0.1:9/granted?state=s1";
    const std::string page =
        Get("/sandbox/authorize?" + FormField("app_id", provider_app_id) + "&" + FormField("redirect_uri", redirect));
    const std::string csrf = AttributeAfter(page, page.find("name=\"csrf\""), "value");
    const auto client = MakeClient(base_url_, ca_file());
    const httplib::Result result =
        client->Post("/sandbox/authorize",
                     FormField("csrf", csrf) + "&" + FormField("app_id", provider_app_id) + "&" +
                         FormField("redirect_uri", redirect) + "&" + FormField("auth_app_id", merchant_app_id),
                     "application/x-www-form-urlencoded");
    if (!result || result->status != 303) {
        throw std::runtime_error(
            "granting on /sandbox/authorize failed: " +
            (result ? std::to_string(result->status) + " " + result->body : httplib::to_string(result.error())));
    }
    const std::string location = result->get_header_value("Location");
    const std::string start = redirect + "&app_id=" + provider_app_id + "&app_auth_code=";
    if (location.rfind(start, 0) != 0) {
        throw std::runtime_error("unexpected redirect " + location);
    }
    return location.substr(start.size());
}

void SandboxProcess::RevokeAppAuth(const std::string& provider_app_id, const std::string& merchant_app_id) const {
    Post(base_url_, ca_file(), "/sandbox/revoke-app-auth",
         FormField("app_id", provider_app_id) + "&" + FormField("auth_app_id", merchant_app_id), nullptr,
         ControlHeaders());
}

void SandboxProcess::BuyerPays(const std::string& qr_code_url) const {
    const std::string page = Get(PathOf(qr_code_url));
    const auto form = page.find("<form method=\"post\"");
    if (form == std::string::npos) {
        throw std::runtime_error("the QR code's page has no pay button: " + page);
    }
    const std::string action = AttributeAfter(page, form, "action");
    const std::string csrf = AttributeAfter(page, page.find("name=\"csrf\"", form), "value");
    int status = 0;
    Post(base_url_, ca_file(), action, FormField("csrf", csrf), &status);
    if (status != 303) {
        throw std::runtime_error("paying " + action + " answered HTTP " + std::to_string(status));
    }
}

void SandboxProcess::BuyerConfirms(const std::string& out_trade_no) const {
    // The overview shows the newest trades first, a page at a time.
    const std::string mark = "data-out-trade-no=\"" + sandbox::HtmlEscape(out_trade_no) + "\"";
    std::string page = Get("/");
    for (int number = 2;
         page.find(mark) == std::string::npos && page.find("rel=\"next\"") != std::string::npos && number <= 1000;
         ++number) {
        page = Get("/?page=" + std::to_string(number));
    }
    const auto form = page.find(mark);
    if (form == std::string::npos) {
        throw std::runtime_error("no trade " + out_trade_no + " waits for the buyer's confirmation");
    }
    const std::string csrf = AttributeAfter(page, page.find("name=\"csrf\"", form), "value");
    const std::string trade_no = AttributeAfter(page, page.find("name=\"trade_no\"", form), "value");
    int status = 0;
    Post(base_url_, ca_file(), "/confirm", FormField("csrf", csrf) + "&" + FormField("trade_no", trade_no), &status);
    if (status != 303) {
        throw std::runtime_error("confirming " + out_trade_no + " answered HTTP " + std::to_string(status));
    }
}

} // namespace f2fpay::testing
