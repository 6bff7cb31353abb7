// A window wired to a real f2fpay-sandbox on loopback, with a transport that records every
// request it posts, the answer it got and the thread it came from, and gates at which the
// window's calls and the waits of its flows stop while a test looks at the window.
#pragma once

#include <chrono>
#include <climits>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>

#include <QCoreApplication>
#include <QThread>
#include <nlohmann/json.hpp>

#include "DeskFixture.h"
#include "FormCodec.h"
#include "SandboxProcess.h"
#include "Transport.h"

namespace f2fpay::desk::testing {

// Where threads of the window stop while a test holds it: each passage takes a permit, and an
// open gate has permits without end. Nobody waits longer than 20 s, so that a test that
// forgets to open it fails instead of hanging.
class Gate {
public:
    explicit Gate(bool open) : permits_(open ? kOpen : 0) {}

    void Hold() {
        std::lock_guard lock(mutex_);
        permits_ = 0;
    }
    void Open() { Give(kOpen); }
    // Lets `count` more through, then holds again.
    void Pass(int count) { Give(count); }
    // Waits for a permit.
    void Wait() {
        std::unique_lock lock(mutex_);
        ++waiting_;
        opened_.wait_for(lock, std::chrono::seconds(20), [this] { return permits_ > 0; });
        if (permits_ > 0 && permits_ != kOpen)
            --permits_;
        --waiting_;
    }
    // How many wait now.
    int Waiting() const {
        std::lock_guard lock(mutex_);
        return waiting_;
    }

private:
    static constexpr int kOpen = INT_MAX;
    void Give(int count) {
        {
            std::lock_guard lock(mutex_);
            permits_ = count == kOpen || permits_ == kOpen ? kOpen : permits_ + count;
        }
        opened_.notify_all();
    }

    mutable std::mutex mutex_;
    std::condition_variable opened_;
    int permits_;
    int waiting_ = 0;
};

class RecordingTransport : public ITransport {
public:
    struct Call {
        TFormFields form;
        std::string answer;
        bool gui_thread = false; // posted from the window's thread
    };

    // The window's threads post through this one transport at once: a new connection per post,
    // since a kept one belongs to one thread.
    explicit RecordingTransport(const std::string& caFile)
        : inner_(TCurlSettings{.ca_file = caFile, .keep_alive = false}) {}

    std::string Post(const std::string& url, const std::string& contentType, const std::string& body) override {
        Call call;
        call.form = ParseForm(body).value_or(TFormFields{});
        call.gui_thread = QThread::currentThread() == QCoreApplication::instance()->thread();
        gate.Wait();
        std::size_t index = 0;
        {
            std::lock_guard lock(mutex_);
            index = calls_.size();
            calls_.push_back(call);
        }
        std::string answer = inner_.Post(url, contentType, body);
        std::lock_guard lock(mutex_);
        calls_[index].answer = answer;
        return answer;
    }

    // The calls so far; calls of the window's threads may be added meanwhile.
    std::vector<Call> Calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    std::string Field(std::size_t call, const std::string& name) const {
        const std::vector<Call> calls = Calls();
        for (const auto& [key, value] : calls.at(call).form)
            if (key == name)
                return value;
        return {};
    }
    nlohmann::json Biz(std::size_t call) const { return nlohmann::json::parse(Field(call, "biz_content")); }

    Gate gate{true}; // before a request is sent

private:
    mutable std::mutex mutex_;
    std::vector<Call> calls_;
    TCurlTransport inner_;
};

class SandboxTest : public DeskTest {
protected:
    static void SetUpTestSuite() { sandbox = new f2fpay::testing::SandboxProcess(); }
    static void TearDownTestSuite() {
        delete sandbox;
        sandbox = nullptr;
    }

    void SetUp() override {
        transport = std::make_shared<RecordingTransport>(sandbox->ca_file());
        MakeForm(Settings());
    }
    // The window goes first: ending it cancels what still waits, through the open gates.
    void TearDown() override {
        sleeps->Open();
        transport->gate.Open();
        form.reset();
    }

    TDeskSettings Settings() const {
        TDeskSettings settings;
        settings.client.gateway_url = sandbox->gateway_url();
        settings.client.ca_file = sandbox->ca_file();
        settings.transport = transport;
        settings.app_id = QString::fromStdString(sandbox->app_id());
        settings.private_key = QString::fromStdString(sandbox->app_private_key_file());
        settings.public_key = QString::fromStdString(sandbox->gateway_public_key_file());
        // A query a second after the pay or the last query, and time enough for the sandbox's
        // buyer who confirms by themself 10 s later; each second of waiting passes the gate
        // `sleeps` and moves the sandbox's clock.
        settings.wait = {.query_interval = std::chrono::seconds(1),
                         .max_queries = 15,
                         .cancel_attempts = 3,
                         .cancel_spacing = std::chrono::seconds(1)};
        settings.sleep = [sleeps = sleeps](std::chrono::milliseconds duration) {
            sleeps->Wait();
            if (const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(duration); seconds.count() > 0)
                sandbox->AdvanceClock(seconds);
            return true;
        };
        return settings;
    }

    static std::string ReadFile(const std::string& path) {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // A barcode payment that succeeds; returns its order number.
    QString PayOnce(const QString& amount = "88.88") {
        SetText("Edit_auth_code", "287654321098765432");
        SetText("Edit_subject", "测试商品");
        SetText("Edit_total_amount", amount);
        Click("Button1");
        EXPECT_TRUE(Text("Memo_out").contains(R"("code":"10000")")) << Text("Memo_out").toStdString();
        return Text("Edit_out_trade_no");
    }
    // A precreate that succeeds; returns the answer's qr_code.
    std::string Precreate() {
        SetText("Edit_2vm_subject", "扫码测试");
        SetText("Edit_2vm_total_amount", "0.01");
        Click("Button4");
        const auto answer = nlohmann::json::parse(Text("Memo_2vm_out").toStdString());
        return answer["alipay_trade_precreate_response"].value("qr_code", "");
    }
    // The value of the first row with this label, or "<none>".
    QString RowValue(const char* list, const QString& label) const {
        for (const auto& [l, v] : ListRows(list))
            if (l == label)
                return v;
        return "<none>";
    }

    // A method of the calls so far, "alipay.trade.query"...
    std::vector<std::string> Methods() const {
        std::vector<std::string> methods;
        for (const auto& call : transport->Calls())
            for (const auto& [key, value] : call.form)
                if (key == "method")
                    methods.push_back(value);
        return methods;
    }

    static inline f2fpay::testing::SandboxProcess* sandbox = nullptr;
    std::shared_ptr<RecordingTransport> transport;
    // The waits of the pay and QR flows: held, so a QR order waits for the buyer until a test
    // lets its queries go.
    std::shared_ptr<Gate> sleeps = std::make_shared<Gate>(false);
};

} // namespace f2fpay::desk::testing
