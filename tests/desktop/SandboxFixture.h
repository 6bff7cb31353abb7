// A window wired to a real f2fpay-sandbox on loopback, with a transport that records every
// request it posts, the answer it got and whether the busy cursor showed meanwhile.
#pragma once

#include <fstream>
#include <memory>
#include <sstream>

#include <QGuiApplication>
#include <nlohmann/json.hpp>

#include "DeskFixture.h"
#include "FormCodec.h"
#include "SandboxProcess.h"
#include "Transport.h"

namespace f2fpay::desk::testing {

class RecordingTransport : public ITransport {
public:
    struct Call {
        TFormFields form;
        std::string answer;
        bool busyCursor = false;
    };

    explicit RecordingTransport(const std::string& caFile) : inner_(TCurlSettings{.ca_file = caFile}) {}

    std::string Post(const std::string& url, const std::string& contentType, const std::string& body) override {
        Call call;
        call.form = ParseForm(body).value_or(TFormFields{});
        const QCursor* cursor = QGuiApplication::overrideCursor();
        call.busyCursor = cursor && cursor->shape() == Qt::WaitCursor;
        calls.push_back(call);
        calls.back().answer = inner_.Post(url, contentType, body);
        return calls.back().answer;
    }

    std::string Field(std::size_t call, const std::string& name) const {
        for (const auto& [key, value] : calls.at(call).form)
            if (key == name)
                return value;
        return {};
    }
    nlohmann::json Biz(std::size_t call) const { return nlohmann::json::parse(Field(call, "biz_content")); }

    std::vector<Call> calls;

private:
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

    TDeskSettings Settings() const {
        TDeskSettings settings;
        settings.client.gateway_url = sandbox->gateway_url();
        settings.client.ca_file = sandbox->ca_file();
        settings.transport = transport;
        settings.app_id = QString::fromStdString(sandbox->app_id());
        settings.private_key = QString::fromStdString(sandbox->app_private_key_file());
        settings.public_key = QString::fromStdString(sandbox->gateway_public_key_file());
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

    static inline f2fpay::testing::SandboxProcess* sandbox = nullptr;
    std::shared_ptr<RecordingTransport> transport;
};

} // namespace f2fpay::desk::testing
