// Every tab's button end to end against a real f2fpay-sandbox: what each memo and list
// shows, the messages and their order, the fields that reach the request, and the
// sandbox's faults.
#include <algorithm>

#include <QLineEdit>
#include <QRegularExpression>
#include <QTabWidget>

#include "QrDecode.h"
#include "QrView.h"
#include "SandboxFixture.h"

namespace f2fpay::desk::testing {
namespace {

using HandlerTest = SandboxTest;

// Whether the JSON holds, at any depth, a member `name` with the string `value`.
bool HasMember(const nlohmann::json& node, const std::string& name, const std::string& value) {
    if (node.is_array())
        return std::any_of(node.begin(), node.end(), [&](const auto& e) { return HasMember(e, name, value); });
    if (!node.is_object())
        return false;
    for (const auto& [key, member] : node.items())
        if ((key == name && member == value) || HasMember(member, name, value))
            return true;
    return false;
}

TEST_F(HandlerTest, PayQueryRefundRefundQueryCancel) {
    SetText("Edit_auth_code", "  287654321098765432 ");
    SetText("Edit_subject", "\t测试商品\n");
    SetText("Edit_total_amount", "88.88 ");
    Click("Button1");
    EXPECT_EQ(messages, std::vector<QString>{});
    ASSERT_EQ(transport->Calls().size(), 1u);
    EXPECT_FALSE(transport->Calls()[0].gui_thread);
    // The memo shows the answer exactly as it came; the order number shown is the one sent.
    EXPECT_EQ(Text("Memo_out"), QString::fromStdString(transport->Calls()[0].answer));
    const QString order = Text("Edit_out_trade_no");
    EXPECT_TRUE(QRegularExpression("^\\d{17}$").match(order).hasMatch()) << order.toStdString();
    EXPECT_TRUE(
        QRegularExpression("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$").match(Text("Edit_timestamp")).hasMatch());
    EXPECT_EQ(transport->Field(0, "timestamp"), Text("Edit_timestamp").toStdString());
    EXPECT_EQ(transport->Field(0, "version"), "1.0");
    const auto biz = transport->Biz(0);
    EXPECT_EQ(biz["out_trade_no"], order.toStdString());
    EXPECT_EQ(biz["auth_code"], "287654321098765432");
    EXPECT_EQ(biz["subject"], "测试商品");
    EXPECT_EQ(biz["total_amount"], "88.88");

    SetText("Edit_cx_out_trade_no", order);
    Click("Button2");
    EXPECT_EQ(messages, std::vector<QString>{});
    EXPECT_EQ(Text("Memo_cx_out"), QString::fromStdString(transport->Calls()[1].answer));
    EXPECT_EQ(ListRows("ListView_cx").front(), std::pair(QString("网关返回码"), QString("10000")));
    EXPECT_EQ(RowValue("ListView_cx", "交易状态"), "TRADE_SUCCESS");
    EXPECT_EQ(RowValue("ListView_cx", "商家订单号"), order);
    EXPECT_EQ(RowValue("ListView_cx", "交易使用的资金渠道"), "ALIPAYACCOUNT");

    SetText("Edit_tk_out_trade_no", order);
    SetText("Edit_tk_refund_amount", "8.88");
    SetText("Edit_tk_out_request_no", "R1");
    Click("Button3");
    EXPECT_EQ(messages, std::vector<QString>{});
    EXPECT_TRUE(Text("Memo_tk_out").contains("alipay_trade_refund_response"));
    EXPECT_TRUE(Text("Memo_tk_out").contains(R"("code":"10000")"));

    SetText("Edit_tkcx_out_trade_no", order);
    SetText("Edit_tkcx_out_request_no", "R1");
    Click("Button5");
    EXPECT_EQ(messages, std::vector<QString>{});
    EXPECT_EQ(RowValue("ListView_tkcx", "网关返回码"), "10000");
    EXPECT_EQ(RowValue("ListView_tkcx", "本次退款金额"), "8.88");
    EXPECT_EQ(RowValue("ListView_tkcx", "退款标识号"), "R1");

    // A refunded trade cannot be cancelled: the gateway's refusal is shown.
    SetText("Edit_qx_out_trade_no", order);
    Click("Button7");
    EXPECT_EQ(messages, std::vector<QString>{QString::fromUtf8("退款金额无效(ACQ.REASON_TRADE_REFUND_FEE_ERR)")});
    EXPECT_TRUE(Text("Memo_qx_out").contains("alipay_trade_cancel_response"));
    EXPECT_TRUE(Text("Memo_qx_out").contains(R"("sub_code":"ACQ.REASON_TRADE_REFUND_FEE_ERR")"));
    EXPECT_EQ(transport->Calls().size(), 5u);
}

TEST_F(HandlerTest, AProviderPaysForTheMerchantWhoseTokenTheHeaderHolds) {
    // The provider's application is granted by the demo merchant and exchanges the code.
    const std::string isv = "2021000000000003";
    TClientSettings client;
    client.gateway_url = sandbox->gateway_url();
    client.ca_file = sandbox->ca_file();
    TAliPay provider(isv, sandbox->isv_private_key_file(), sandbox->gateway_public_key_file(), "utf-8", "RSA2", "1.0",
                     client);
    ASSERT_TRUE(provider.auth_token({.timestamp = FormatTimestamp(std::chrono::system_clock::now()),
                                     .grant_type = "authorization_code",
                                     .code = sandbox->GrantAppAuth(isv, sandbox->app_id())}));
    const std::string token = MemberAsText(provider.LastAnswer(), "app_auth_token");

    // The token as the environment gives it fills the field, which shows it only while typed.
    TDeskSettings settings = Settings();
    settings.app_id = QString::fromStdString(isv);
    settings.private_key = QString::fromStdString(sandbox->isv_private_key_file());
    settings.app_auth_token = QString::fromStdString(token);
    settings.auth_app_id = QString::fromStdString(sandbox->app_id());
    MakeForm(std::move(settings));
    auto* field = Find<QLineEdit>("Edit_app_auth_token");
    EXPECT_EQ(field->text().toStdString(), token);
    EXPECT_EQ(field->echoMode(), QLineEdit::PasswordEchoOnEdit);
    EXPECT_TRUE(field->isVisible());
    EXPECT_TRUE(form->rect().contains(QRect(field->mapTo(form.get(), QPoint(0, 0)), field->size())));

    SetText("Edit_auth_code", "287654321098765432");
    SetText("Edit_subject", "代收");
    SetText("Edit_total_amount", "2.00");
    Click("Button1");
    EXPECT_EQ(messages, std::vector<QString>{});
    ASSERT_EQ(transport->Calls().size(), 1u);
    EXPECT_EQ(transport->Field(0, "app_id"), isv);
    EXPECT_EQ(transport->Field(0, "app_auth_token"), token);
    // The trade is the merchant's: its own application finds it.
    const std::string order = Text("Edit_out_trade_no").toStdString();
    TAliPay merchant(sandbox->app_id(), sandbox->app_private_key_file(), sandbox->gateway_public_key_file(), "utf-8",
                     "RSA2", "1.0", client);
    EXPECT_TRUE(merchant.query(FormatTimestamp(std::chrono::system_clock::now()), order, ""));

    // Emptied, the next request acts for the provider itself again.
    SetText("Edit_app_auth_token", "");
    SetText("Edit_cx_out_trade_no", QString::fromStdString(order));
    Click("Button2");
    ASSERT_EQ(transport->Calls().size(), 2u);
    EXPECT_EQ(transport->Field(1, "app_auth_token"), "");
}

TEST_F(HandlerTest, PrecreateDrawsACodeTheBuyerScansAndPays) {
    const std::string qr = Precreate();
    EXPECT_EQ(messages, std::vector<QString>{});
    ASSERT_FALSE(qr.empty());
    auto* view = Find<TQrView>("PaintBox1");
    ASSERT_TRUE(view->isVisible());
    EXPECT_EQ(view->width(), 3 * form->Bitmap().width());
    const std::string scanned = DecodeQr(view->grab().toImage());
    EXPECT_EQ(scanned, qr);

    sandbox->BuyerPays(scanned);
    SetText("Edit_cx_out_trade_no", Text("Edit_2vm_out_trade_no"));
    Click("Button2");
    EXPECT_EQ(messages, std::vector<QString>{});
    EXPECT_EQ(RowValue("ListView_cx", "交易状态"), "TRADE_SUCCESS");

    // A second precreate: a new order and a new code in place of the first.
    const QString firstOrder = Text("Edit_2vm_out_trade_no");
    const std::string second = Precreate();
    EXPECT_NE(Text("Edit_2vm_out_trade_no"), firstOrder);
    EXPECT_NE(second, qr);
    ASSERT_TRUE(view->isVisible());
    EXPECT_EQ(DecodeQr(view->grab().toImage()), second);
}

TEST_F(HandlerTest, ScannedTradeIsClosedWithTheOperator) {
    const std::string qr = Precreate();
    sandbox->BuyerScans(qr);
    SetText("Edit_gb_out_trade_no", Text("Edit_2vm_out_trade_no"));
    SetText("Edit_gb_operator_id", " op1 ");
    Click("Button8");
    EXPECT_EQ(messages, std::vector<QString>{});
    EXPECT_TRUE(Text("Memo_gb_out").contains(R"("code":"10000")")) << Text("Memo_gb_out").toStdString();
    EXPECT_EQ(transport->Biz(transport->Calls().size() - 1)["operator_id"], "op1");

    SetText("Edit_cx_out_trade_no", Text("Edit_2vm_out_trade_no"));
    Click("Button2");
    EXPECT_EQ(RowValue("ListView_cx", "交易状态"), "TRADE_CLOSED");
}

// The optional fields of each tab reach the request, trimmed; currency lists send the code;
// a field of blanks is sent as empty.
TEST_F(HandlerTest, EveryFieldOfTheTabReachesTheRequest) {
    struct Case {
        const char* button;
        std::vector<std::pair<const char*, QString>> texts;
        std::vector<std::pair<const char*, QString>> choices;
        std::vector<std::pair<std::string, std::string>> sent; // "name":"value" in biz_content
        std::vector<std::string> empty;                        // members sent empty or left out
    };
    const std::vector<Case> cases{
        {"Button1",
         {{"Edit_auth_code", "287654321098765432"},
          {"Edit_subject", "s"},
          {"Edit_total_amount", "10.00"},
          {"Edit_product_code", " FACE_TO_FACE_PAYMENT "},
          {"Edit_buyer_id", "   "},
          {"Edit_seller_id", "2088102146225135"},
          {"Edit_discountable_amount", "1.00"},
          {"Edit_body", "订单描述"},
          {"Edit_goods_id", "apple-01"},
          {"Edit_goods_name", "ipad"},
          {"Edit_quantity", "1"},
          {"Edit_price", "10.00"},
          {"Edit_goods_category", "34543238"},
          {"Edit_categories_tree", "124868003|126232002"},
          {"Edit_goods_body", "特价"},
          {"Edit_show_url", "http://www.alipay.com/xxx.jpg"},
          {"Edit_operator_id", "yx_001"},
          {"Edit_store_id", "NJ_001"},
          {"Edit_terminal_id", "NJ_T_001"},
          {"Edit_timeout_express", "90m"}},
         {{"ComboBox_trans_currency", "美元"}, {"ComboBox_settle_currency", "欧元"}},
         {{"product_code", "FACE_TO_FACE_PAYMENT"},
          {"seller_id", "2088102146225135"},
          {"trans_currency", "USD"},
          {"settle_currency", "EUR"},
          {"discountable_amount", "1.00"},
          {"body", "订单描述"},
          {"goods_id", "apple-01"},
          {"goods_name", "ipad"},
          {"quantity", "1"},
          {"price", "10.00"},
          {"goods_category", "34543238"},
          {"categories_tree", "124868003|126232002"},
          {"body", "特价"},
          {"show_url", "http://www.alipay.com/xxx.jpg"},
          {"operator_id", "yx_001"},
          {"store_id", "NJ_001"},
          {"terminal_id", "NJ_T_001"},
          {"timeout_express", "90m"}},
         {"buyer_id"}},
        {"Button4",
         {{"Edit_2vm_subject", "s"},
          {"Edit_2vm_total_amount", "10.00"},
          {"Edit_2vm_seller_id", "2088102146225135"},
          {"Edit_2vm_discountable_amount", "1.00"},
          {"Edit_2vm_body", "b"},
          {"Edit_2vm_goods_id", "g1"},
          {"Edit_2vm_goods_name", "n1"},
          {"Edit_2vm_quantity", "2"},
          {"Edit_2vm_price", "5.00"},
          {"Edit_2vm_goods_category", "c1"},
          {"Edit_2vm_categories_tree", "t1"},
          {"Edit_2vm_goods_body", "gb"},
          {"Edit_2vm_show_url", "u1"},
          {"Edit_2vm_operator_id", "op"},
          {"Edit_2vm_store_id", "st"},
          {"Edit_2vm_terminal_id", "te"},
          {"Edit_2vm_timeout_express", "5m"},
          {"Edit_2vm_merchant_order_no", "M1"},
          {"Edit_2vm_qr_code_timeout_express", "2m"}},
         {},
         {{"seller_id", "2088102146225135"},
          {"discountable_amount", "1.00"},
          {"body", "b"},
          {"goods_id", "g1"},
          {"goods_name", "n1"},
          {"quantity", "2"},
          {"price", "5.00"},
          {"goods_category", "c1"},
          {"categories_tree", "t1"},
          {"body", "gb"},
          {"show_url", "u1"},
          {"operator_id", "op"},
          {"store_id", "st"},
          {"terminal_id", "te"},
          {"timeout_express", "5m"},
          {"merchant_order_no", "M1"},
          {"qr_code_timeout_express", "2m"}},
         {}},
        {"Button3",
         {{"Edit_tk_out_trade_no", "O1"},
          {"Edit_tk_refund_amount", "1.00"},
          {"Edit_tk_trade_no", "T1"},
          {"Edit_tk_refund_reason", "退货"},
          {"Edit_tk_out_request_no", "R9"},
          {"Edit_tk_operator_id", "op"},
          {"Edit_tk_store_id", "st"},
          {"Edit_tk_terminal_id", "te"},
          {"Edit_tk_goods_id", "g1"},
          {"Edit_tk_goods_name", "n1"},
          {"Edit_tk_quantity", "1"},
          {"Edit_tk_price", "1.00"},
          {"Edit_tk_goods_category", "c1"},
          {"Edit_tk_categories_tree", "t1"},
          {"Edit_tk_goods_body", "gb"},
          {"Edit_tk_show_url", "u1"},
          {"Edit_tk_trans_out", "2088101126765726"},
          {"Edit_tk_trans_in", "2088101126708402"},
          {"Edit_tk_amount", "0.10"},
          {"Edit_tk_amount_percentage", "100"},
          {"Edit_tk_desc", "分账"}},
         {{"ComboBox_tk_refund_currency", "人民币"},
          {"ComboBox_tk_royalty_type", "transfer"},
          {"ComboBox_tk_trans_out_type", "userId"},
          {"ComboBox_tk_trans_in_type", "loginName"}},
         {{"trade_no", "T1"},
          {"refund_currency", "CNY"},
          {"refund_reason", "退货"},
          {"out_request_no", "R9"},
          {"operator_id", "op"},
          {"store_id", "st"},
          {"terminal_id", "te"},
          {"goods_id", "g1"},
          {"goods_name", "n1"},
          {"quantity", "1"},
          {"price", "1.00"},
          {"goods_category", "c1"},
          {"categories_tree", "t1"},
          {"body", "gb"},
          {"show_url", "u1"},
          {"royalty_type", "transfer"},
          {"trans_out", "2088101126765726"},
          {"trans_out_type", "userId"},
          {"trans_in", "2088101126708402"},
          {"trans_in_type", "loginName"},
          {"amount", "0.10"},
          {"amount_percentage", "100"},
          {"desc", "分账"}},
         {}},
        {"Button5",
         {{"Edit_tkcx_out_trade_no", "O1"},
          {"Edit_tkcx_out_request_no", "R1"},
          {"Edit_tkcx_trade_no", " T1 "},
          {"Edit_tkcx_org_pid", " 2088101117952222 "}},
         {},
         {{"trade_no", "T1"}, {"org_pid", "2088101117952222"}},
         {}},
        {"Button8",
         {{"Edit_gb_out_trade_no", "O1"}, {"Edit_gb_trade_no", "T1"}, {"Edit_gb_operator_id", "YX01"}},
         {},
         {{"trade_no", "T1"}, {"operator_id", "YX01"}},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        for (const auto& [name, text] : c.texts)
            SetText(name, text);
        for (const auto& [name, item] : c.choices)
            Choose(name, item);
        const std::size_t before = transport->Calls().size();
        Click(c.button);
        ASSERT_EQ(transport->Calls().size(), before + 1);
        const nlohmann::json biz = transport->Biz(before);
        for (const auto& [name, value] : c.sent)
            EXPECT_TRUE(HasMember(biz, name, value)) << name << "=" << value << " not in " << biz.dump();
        for (const std::string& name : c.empty)
            EXPECT_TRUE(!biz.contains(name) || biz[name] == "") << biz.dump();
    }
}

TEST_F(HandlerTest, RequiredFieldLeftEmpty) {
    // The client's check fails before anything is sent: the memo becomes empty, one message.
    SetText("Memo_out", "earlier answer");
    SetText("Edit_subject", "s");
    SetText("Edit_total_amount", "1.00");
    SetText("Edit_auth_code", "   ");
    Click("Button1");
    EXPECT_EQ(messages, std::vector<QString>{"auth_code(授权码)为空"});
    EXPECT_EQ(Text("Memo_out"), "");
    EXPECT_TRUE(transport->Calls().empty());

    // On the query tabs two boxes in turn: the list's blank-memo message, then the operation's.
    struct Case {
        const char* button;
        const char* memo;
        const char* list;
        QString listMessage;
    };
    for (const Case& c : {Case{"Button2", "Memo_cx_out", "ListView_cx", "请先交易查询后再解析！"},
                          Case{"Button5", "Memo_tkcx_out", "ListView_tkcx", "请先退款查询后再解析！"}}) {
        SCOPED_TRACE(c.button);
        messages.clear();
        SetText(c.memo, "earlier answer");
        Click(c.button);
        ASSERT_EQ(messages.size(), 2u);
        EXPECT_EQ(messages[0], c.listMessage);
        EXPECT_TRUE(messages[1].contains("为空")) << messages[1].toStdString();
        EXPECT_EQ(Text(c.memo), "");
        EXPECT_TRUE(ListRows(c.list).empty());
    }
    EXPECT_TRUE(transport->Calls().empty());
}

TEST_F(HandlerTest, GatewayErrorShowsTheAnswerItsCodesAndTheMessage) {
    SetText("Edit_cx_out_trade_no", "NO_SUCH_TRADE_1");
    Click("Button2");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(messages[0].contains("交易不存在")) << messages[0].toStdString();
    EXPECT_EQ(Text("Memo_cx_out"), QString::fromStdString(transport->Calls().at(0).answer));
    const Rows rows = ListRows("ListView_cx");
    // The four code rows, then what the answer echoes of the request: the order and zero amounts.
    ASSERT_EQ(rows.size(), 9u);
    EXPECT_EQ(rows[0].second, "40004");
    EXPECT_EQ(rows[2], std::pair(QString("业务返回码"), QString("ACQ.TRADE_NOT_EXIST")));
    EXPECT_EQ(rows[3].second, "交易不存在");
    EXPECT_EQ(rows[4], std::pair(QString("商家订单号"), QString("NO_SUCH_TRADE_1")));
    EXPECT_EQ(rows[5], std::pair(QString("买家实付金额"), QString("0.00")));
}

TEST_F(HandlerTest, SignTypeRsaAndAPastedKeyWithBlankLines) {
    Choose("ComboBox_sign_type", "RSA");
    SetText("Memo_PrivateKey", QString::fromStdString("\n \r\n" + ReadFile(sandbox->app_private_key_file()) + " \n\n"));
    SetText("Memo_PublicKey", QString::fromStdString("\t" + ReadFile(sandbox->gateway_public_key_file()) + "\n"));
    PayOnce();
    EXPECT_EQ(messages, std::vector<QString>{});
    EXPECT_EQ(transport->Field(0, "sign_type"), "RSA");
}

TEST_F(HandlerTest, SandboxFaults) {
    const QString order = PayOnce();
    SetText("Edit_cx_out_trade_no", order);
    Click("Button2");
    const Rows paidRows = ListRows("ListView_cx");
    ASSERT_GT(paidRows.size(), 4u);

    // HTTP 500 on a payment: its outcome is not known, so the tab queries until its wait ends,
    // then cancels; the gateway never had the trade. The memo shows the last answer; one message.
    // The same amount again within a minute of a paid sale: asked first, and paid on 是.
    sandbox->InjectFault("http500");
    SetText("Memo_out", "earlier answer");
    SetText("Edit_auth_code", "287654321098765432");
    SetText("Edit_total_amount", "88.88");
    sleeps->Open();
    Click("Button1");
    sleeps->Hold();
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_TRUE(questions[0].contains(order)) << questions[0].toStdString();
    EXPECT_TRUE(Text("Memo_out").contains("ACQ.TRADE_NOT_EXIST")) << Text("Memo_out").toStdString();
    EXPECT_EQ(Text("Label_status"), "未支付");
    EXPECT_EQ(messages, std::vector<QString>{});
    EXPECT_EQ(Text("Label_outcome"), "未支付：没有这笔交易，没有扣款（商户订单号 " + Text("Edit_out_trade_no") + "）");

    // A wrong signature: the answer is shown and listed, then the client's message.
    messages.clear();
    sandbox->InjectFault("bad-signature");
    Click("Button2");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_FALSE(Text("Memo_cx_out").isEmpty());
    EXPECT_EQ(RowValue("ListView_cx", "交易状态"), "TRADE_SUCCESS");

    // A blank answer: nothing shown, nothing refreshed, no message.
    messages.clear();
    SetText("Memo_cx_out", "");
    Find<QTableWidget>("ListView_cx")->setRowCount(1);
    Find<QTableWidget>("ListView_cx")->setItem(0, 0, new QTableWidgetItem("kept"));
    Find<QTableWidget>("ListView_cx")->setItem(0, 1, new QTableWidgetItem(""));
    sandbox->InjectFault("blank");
    Click("Button2");
    EXPECT_EQ(messages, std::vector<QString>{});
    EXPECT_EQ(Text("Memo_cx_out"), "");
    EXPECT_EQ(ListRows("ListView_cx"), (Rows{{"kept", ""}}));

    // An HTML page on a query tab: its list cannot read it, and that failure is the one reported.
    messages.clear();
    sandbox->InjectFault("html");
    Click("Button2");
    ASSERT_EQ(messages.size(), 1u);
    // In our words first, the JSON reader's after.
    EXPECT_TRUE(messages[0].startsWith("the text is not valid JSON (the JSON reader: [json.exception.parse_error.101]"))
        << messages[0].toStdString();
    EXPECT_EQ(ListRows("ListView_cx"), (Rows{{"kept", ""}}));

    // An answer cut short: the client's words, libcurl's after them.
    messages.clear();
    sandbox->InjectFault("close");
    Click("Button2");
    ASSERT_FALSE(messages.empty()); // after the list's own word on the memo it cannot read
    EXPECT_TRUE(messages.back().startsWith(
        "the connection closed before the whole answer came (libcurl: Transferred a partial file"))
        << messages.back().toStdString();

    // The QR tab after a code was shown: a failed precreate hides the view.
    messages.clear();
    ASSERT_FALSE(Precreate().empty());
    ASSERT_TRUE(Find<TQrView>("PaintBox1")->isVisible());
    for (const char* fault : {"http500", "blank", "bad-signature"}) {
        SCOPED_TRACE(fault);
        sandbox->InjectFault(fault);
        Click("Button4");
        EXPECT_TRUE(Find<TQrView>("PaintBox1")->isHidden());
        EXPECT_EQ(form->Bitmap().isNull(), false); // the last code stays in the bitmap
    }
}

} // namespace
} // namespace f2fpay::desk::testing
