// The window as it opens: every control with its name, caption, kind and state, the tabs,
// the currency lists, the size, and a layout in which nothing overlaps or is cut off.
#include <cstdlib>

#include <QAbstractSpinBox>
#include <QClipboard>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QTabWidget>

#include "DeskFixture.h"
#include "QrView.h"
#include "WaitTexts.h"

namespace f2fpay::desk::testing {
namespace {

struct FieldCase {
    const char* name;
    const char* caption;
    bool required;
};

// Every text box and list of the window with its caption label, as the cashier sees them.
const std::vector<FieldCase> kFields{
    {"Edit_app_id", "app_id(应用ID):", true},
    {"ComboBox_charset", "charset(编码格式):", true},
    {"ComboBox_sign_type", "sign_type(签名类型):", true},
    {"Edit_version", "version(调用的接口版本):", true},
    {"Edit_timestamp", "timestamp(发送请求时间):", true},
    {"Edit_out_trade_no", "out_trade_no(商户订单号):", true},
    {"ComboBox_scene", "scene(支付场景):", true},
    {"Edit_auth_code", "auth_code(授权码):", true},
    {"Edit_product_code", "product_code(销售产品码):", false},
    {"Edit_subject", "subject(订单标题):", true},
    {"Edit_buyer_id", "buyer_id(买家支付宝id):", false},
    {"Edit_seller_id", "seller_id(商户支付宝id):", false},
    {"Edit_total_amount", "total_amount(订单总金额):", true},
    {"ComboBox_trans_currency", "trans_currency(标价币种):", false},
    {"ComboBox_settle_currency", "settle_currency(结算币种):", false},
    {"Edit_discountable_amount", "discountable_amount(优惠金额):", false},
    {"Edit_body", "body(订单描述):", false},
    {"Edit_goods_id", "goods_id(商品编号):", false},
    {"Edit_goods_name", "goods_name(商品名称):", false},
    {"Edit_quantity", "quantity(商品数量):", false},
    {"Edit_price", "price(商品单价):", false},
    {"Edit_goods_category", "goods_category(商品类目):", false},
    {"Edit_categories_tree", "categories_tree(商品类目树):", false},
    {"Edit_goods_body", "body(商品描述信息):", false},
    {"Edit_show_url", "show_url(展示地址):", false},
    {"Edit_operator_id", "operator_id(操作员编号):", false},
    {"Edit_store_id", "store_id(门店编号):", false},
    {"Edit_terminal_id", "terminal_id(终端编号):", false},
    {"Edit_timeout_express", "timeout_express(最晚付款时间):", false},
    {"Edit_2vm_out_trade_no", "out_trade_no(商户订单号):", true},
    {"Edit_2vm_seller_id", "seller_id(商户支付宝id):", false},
    {"Edit_2vm_total_amount", "total_amount(订单总金额):", true},
    {"Edit_2vm_discountable_amount", "discountable_amount(优惠金额):", false},
    {"Edit_2vm_subject", "subject(订单标题):", true},
    {"Edit_2vm_body", "body(订单描述):", false},
    {"Edit_2vm_goods_id", "goods_id(商品编号):", false},
    {"Edit_2vm_goods_name", "goods_name(商品名称):", false},
    {"Edit_2vm_quantity", "quantity(商品数量):", false},
    {"Edit_2vm_price", "price(商品单价):", false},
    {"Edit_2vm_goods_category", "goods_category(商品类目):", false},
    {"Edit_2vm_categories_tree", "categories_tree(商品类目树):", false},
    {"Edit_2vm_goods_body", "body(商品描述信息):", false},
    {"Edit_2vm_show_url", "show_url(展示地址):", false},
    {"Edit_2vm_operator_id", "operator_id(操作员编号):", false},
    {"Edit_2vm_store_id", "store_id(门店编号):", false},
    {"Edit_2vm_terminal_id", "terminal_id(终端编号):", false},
    {"Edit_2vm_timeout_express", "timeout_express(最晚付款时间):", false},
    {"Edit_2vm_merchant_order_no", "merchant_order_no(商户原始订单号):", false},
    {"Edit_2vm_qr_code_timeout_express", "qr_code_timeout_express(最晚付款时间):", false},
    {"Edit_cx_out_trade_no", "out_trade_no(商户订单号):", true},
    {"Edit_cx_trade_no", "trade_no(支付宝交易号):", false},
    {"Edit_tk_out_trade_no", "out_trade_no(商户订单号):", true},
    {"Edit_tk_trade_no", "trade_no(支付宝交易号):", false},
    {"Edit_tk_refund_amount", "refund_amount(退款金额):", true},
    {"ComboBox_tk_refund_currency", "refund_currency(退款币种):", false},
    {"Edit_tk_refund_reason", "refund_reason(退款原因):", false},
    {"Edit_tk_out_request_no", "out_request_no(退款标识号):", false},
    {"Edit_tk_operator_id", "operator_id(操作员编号):", false},
    {"Edit_tk_store_id", "store_id(门店编号):", false},
    {"Edit_tk_terminal_id", "terminal_id(终端编号):", false},
    {"Edit_tk_goods_id", "goods_id(商品编号):", false},
    {"Edit_tk_goods_name", "goods_name(商品名称):", false},
    {"Edit_tk_quantity", "quantity(商品数量):", false},
    {"Edit_tk_price", "price(商品单价):", false},
    {"Edit_tk_goods_category", "goods_category(商品类目):", false},
    {"Edit_tk_categories_tree", "categories_tree(商品类目树):", false},
    {"Edit_tk_goods_body", "body(商品描述信息):", false},
    {"Edit_tk_show_url", "show_url(展示地址):", false},
    {"ComboBox_tk_royalty_type", "royalty_type(分账类型):", false},
    {"Edit_tk_trans_out", "trans_out(支出方账户):", false},
    {"ComboBox_tk_trans_out_type", "trans_out_type(支出方账户类型):", false},
    {"Edit_tk_trans_in", "trans_in(收入方账户):", false},
    {"ComboBox_tk_trans_in_type", "trans_in_type(收入方账户类型):", false},
    {"Edit_tk_amount", "amount(分账金额):", false},
    {"Edit_tk_amount_percentage", "amount_percentage(分账百分比):", false},
    {"Edit_tk_desc", "desc(分账描述):", false},
    {"Edit_tkcx_out_trade_no", "out_trade_no(商户订单号):", true},
    {"Edit_tkcx_trade_no", "trade_no(支付宝交易号):", false},
    {"Edit_tkcx_out_request_no", "out_request_no(退款标识号):", true},
    {"Edit_tkcx_org_pid", "org_pid(收单机构pid号):", false},
    {"Edit_qx_out_trade_no", "out_trade_no(商户订单号):", true},
    {"Edit_qx_trade_no", "trade_no(支付宝交易号):", false},
    {"Edit_gb_out_trade_no", "out_trade_no(商户订单号):", true},
    {"Edit_gb_trade_no", "trade_no(支付宝交易号):", false},
    {"Edit_gb_operator_id", "operator_id(操作员编号):", false},
};

QLabel* CaptionOf(const QWidget& form, const QWidget* control) {
    for (QLabel* label : form.findChildren<QLabel*>())
        if (label->buddy() == control)
            return label;
    return nullptr;
}

QRect InForm(const QWidget& form, const QWidget& widget) {
    return QRect(widget.mapTo(&form, QPoint(0, 0)), widget.size());
}

using LayoutTest = DeskTest;

TEST_F(LayoutTest, EveryFieldHasItsKindCaptionAndMarking) {
    ASSERT_EQ(kFields.size(), 85u);
    for (const FieldCase& field : kFields) {
        SCOPED_TRACE(field.name);
        QWidget* control = Find<QWidget>(field.name);
        ASSERT_NE(control, nullptr);
        if (std::string(field.name).starts_with("ComboBox_")) {
            auto* list = qobject_cast<QComboBox*>(control);
            ASSERT_NE(list, nullptr);
            EXPECT_FALSE(list->isEditable());
        } else {
            ASSERT_NE(qobject_cast<QLineEdit*>(control), nullptr);
        }
        QLabel* label = CaptionOf(*form, control);
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text(), QString::fromUtf8(field.caption));
        const QColor colour = label->palette().color(QPalette::WindowText);
        EXPECT_EQ(colour == QColor(Qt::red), field.required) << colour.name().toStdString();
        // The caption stands at the left of its box, on the same line, once its tab is shown.
        auto* pages = Find<QTabWidget>("PageControl1");
        for (int tab = 0; tab < pages->count(); ++tab)
            if (pages->widget(tab)->isAncestorOf(control))
                pages->setCurrentIndex(tab);
        QApplication::processEvents();
        const QRect box = InForm(*form, *control);
        const QRect caption = InForm(*form, *label);
        EXPECT_LE(caption.right(), box.left());
        EXPECT_LE(std::abs(caption.center().y() - box.center().y()), 3);
    }
}

TEST_F(LayoutTest, GroupsButtonsAndTheirPlaces) {
    struct Case {
        const char* name;
        const char* caption;
        const char* inside; // a container it stands in
    };
    const std::vector<Case> groups{
        {"GroupBox42", "Private_Key(应用私钥pkcs8格式):", "Panel1"},
        {"GroupBox43", "Public_Key(支付宝公钥):", "Panel1"},
        {"GroupBox2", "biz_content(参数)", "TabSheet1"},
        {"GroupBox3", "goods_detail(商品信息):", "GroupBox2"},
        {"GroupBox5", "输出JSON", "TabSheet1"},
        {"GroupBox1", "biz_content(参数)", "TabSheet2"},
        {"GroupBox6", "goods_detail(商品信息):", "GroupBox1"},
        {"GroupBox8", "输出JSON", "TabSheet2"},
        {"GroupBox9", "biz_content(参数)", "TabSheet3"},
        {"GroupBox11", "输出JSON", "TabSheet3"},
        {"GroupBox12", "解析结果", "TabSheet3"},
        {"GroupBox13", "biz_content(参数)", "TabSheet4"},
        {"GroupBox14", "goods_detail(退款商品信息):", "GroupBox13"},
        {"GroupBox15", "refund_royalty_parameters(退分账明细信息):", "GroupBox13"},
        {"GroupBox17", "输出JSON", "TabSheet4"},
        {"GroupBox18", "biz_content(参数)", "TabSheet5"},
        {"GroupBox20", "输出JSON", "TabSheet5"},
        {"GroupBox21", "解析结果", "TabSheet5"},
        {"GroupBox22", "biz_content(参数)", "TabSheet6"},
        {"GroupBox24", "输出JSON", "TabSheet6"},
        {"GroupBox25", "biz_content(参数)", "TabSheet7"},
        {"GroupBox27", "输出JSON", "TabSheet7"},
    };
    for (const Case& group : groups) {
        SCOPED_TRACE(group.name);
        auto* box = Find<QGroupBox>(group.name);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->title(), QString::fromUtf8(group.caption));
        EXPECT_TRUE(Find<QWidget>(group.inside)->isAncestorOf(box));
    }
    const std::vector<Case> controls{
        {"Button1", "付款码支付", "GroupBox2"},
        {"Button4", "二维码支付", "GroupBox1"},
        {"Button2", "交易查询", "GroupBox9"},
        {"Button14", "解析JSON", "GroupBox9"},
        {"Button3", "交易退款", "GroupBox13"},
        {"Button5", "退款查询", "GroupBox18"},
        {"Button6", "解析JSON", "GroupBox18"},
        {"Button7", "交易撤销", "GroupBox22"},
        {"Button8", "交易关闭", "GroupBox25"},
        {"PaintBox1", "", "GroupBox1"},
        {"Memo_PrivateKey", "", "GroupBox42"},
        {"Memo_PublicKey", "", "GroupBox43"},
        {"Memo_out", "", "GroupBox5"},
        {"Memo_2vm_out", "", "GroupBox8"},
        {"Memo_cx_out", "", "GroupBox11"},
        {"Memo_tk_out", "", "GroupBox17"},
        {"Memo_tkcx_out", "", "GroupBox20"},
        {"Memo_qx_out", "", "GroupBox24"},
        {"Memo_gb_out", "", "GroupBox27"},
        {"ListView_cx", "", "GroupBox12"},
        {"ListView_tkcx", "", "GroupBox21"},
        {"Edit_goods_id", "", "GroupBox3"},
        {"Edit_2vm_show_url", "", "GroupBox6"},
        {"Edit_tk_price", "", "GroupBox14"},
        {"ComboBox_tk_royalty_type", "", "GroupBox15"},
        {"Edit_tk_desc", "", "GroupBox15"},
        {"Edit_tkcx_org_pid", "", "GroupBox18"},
        {"Edit_gb_operator_id", "", "GroupBox25"},
        {"Edit_app_id", "", "Panel1"},
        {"Edit_timestamp", "", "Panel1"},
    };
    for (const Case& control : controls) {
        SCOPED_TRACE(control.name);
        QWidget* widget = Find<QWidget>(control.name);
        ASSERT_NE(widget, nullptr);
        EXPECT_TRUE(Find<QWidget>(control.inside)->isAncestorOf(widget));
        if (auto* button = qobject_cast<QPushButton*>(widget)) {
            EXPECT_EQ(button->text(), QString::fromUtf8(control.caption));
        }
    }
    auto* note = Find<QLabel>("Label_note");
    EXPECT_EQ(note->text(), QStringLiteral("注：1.红色为必填项； 2. 应用私钥和支付宝公钥为字符串或pem文件。"));
    EXPECT_EQ(note->palette().color(QPalette::WindowText), QColor(Qt::blue));
    EXPECT_TRUE(Find<QWidget>("Panel1")->isAncestorOf(note));
}

TEST_F(LayoutTest, InitialStates) {
    auto* charset = Find<QComboBox>("ComboBox_charset");
    EXPECT_EQ(charset->currentText(), "utf-8");
    EXPECT_EQ(charset->findText("gbk"), 1);
    EXPECT_FALSE(charset->isEnabled());
    auto* signType = Find<QComboBox>("ComboBox_sign_type");
    EXPECT_EQ(signType->currentText(), "RSA2");
    EXPECT_EQ(signType->itemText(0), "RSA");
    EXPECT_TRUE(signType->isEnabled());
    auto* scene = Find<QComboBox>("ComboBox_scene");
    EXPECT_EQ(scene->currentText(), "bar_code");
    EXPECT_EQ(scene->itemText(1), "wave_cod");
    EXPECT_FALSE(scene->isEnabled());
    auto* version = Find<QLineEdit>("Edit_version");
    EXPECT_EQ(version->text(), "1.0");
    EXPECT_FALSE(version->isEnabled());
    EXPECT_TRUE(version->isReadOnly());
    for (const char* name : {"Edit_timestamp", "Edit_out_trade_no", "Edit_2vm_out_trade_no"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(Find<QLineEdit>(name)->isReadOnly());
        EXPECT_TRUE(Find<QLineEdit>(name)->isEnabled());
    }
    EXPECT_FALSE(Find<QLineEdit>("Edit_tk_out_trade_no")->isReadOnly());
    struct ListCase {
        const char* name;
        QStringList items;
    };
    for (const ListCase& list : std::vector<ListCase>{{"ComboBox_tk_royalty_type", {"transfer", "replenish"}},
                                                      {"ComboBox_tk_trans_out_type", {"userId", "loginName"}},
                                                      {"ComboBox_tk_trans_in_type", {"userId", "loginName"}}}) {
        SCOPED_TRACE(list.name);
        auto* box = Find<QComboBox>(list.name);
        QStringList items;
        for (int i = 0; i < box->count(); ++i)
            items << box->itemText(i);
        EXPECT_EQ(items, list.items);
        EXPECT_EQ(box->currentIndex(), -1);
        EXPECT_EQ(box->currentText(), "");
    }
    for (QLineEdit* edit : form->findChildren<QLineEdit*>()) {
        if (edit->objectName().isEmpty() || edit->objectName() == "Edit_version" ||
            qobject_cast<QAbstractSpinBox*>(edit->parent()))
            continue; // the lists' own line edits, the version, and the journal's day
        EXPECT_EQ(edit->text(), "") << edit->objectName().toStdString();
    }
    for (QPlainTextEdit* memo : form->findChildren<QPlainTextEdit*>()) {
        SCOPED_TRACE(memo->objectName().toStdString());
        EXPECT_EQ(memo->toPlainText(), "");
        EXPECT_FALSE(memo->isReadOnly());
        EXPECT_EQ(memo->lineWrapMode(), QPlainTextEdit::WidgetWidth);
        EXPECT_NE(memo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff); // long answers stay reachable
    }
    for (const char* name : {"ListView_cx", "ListView_tkcx"}) {
        SCOPED_TRACE(name);
        auto* list = Find<QTableWidget>(name);
        EXPECT_EQ(list->rowCount(), 0);
        ASSERT_EQ(list->columnCount(), 2);
        EXPECT_EQ(list->horizontalHeaderItem(0)->text(), "参数");
        EXPECT_EQ(list->horizontalHeaderItem(1)->text(), "值");
        EXPECT_EQ(list->columnWidth(0), 170);
        EXPECT_GE(list->columnWidth(1), 230);
        EXPECT_TRUE(list->showGrid());
        EXPECT_EQ(list->selectionBehavior(), QAbstractItemView::SelectRows);
        EXPECT_EQ(list->editTriggers(), QAbstractItemView::NoEditTriggers);
        EXPECT_FALSE(list->isSortingEnabled());
    }
    EXPECT_TRUE(Find<TQrView>("PaintBox1")->isHidden());
}

TEST_F(LayoutTest, TabsInOrderTheFirstActive) {
    auto* pages = Find<QTabWidget>("PageControl1");
    const QStringList names{"TabSheet1", "TabSheet2", "TabSheet3", "TabSheet4", "TabSheet5",
                            "TabSheet6", "TabSheet7", "TabSheet8", "TabSheet9"};
    const QStringList captions{"付款码支付", "二维码支付", "交易查询", "交易退款", "退款查询",
                               "交易撤销",   "交易关闭",   "交易记录", "对账"};
    ASSERT_EQ(pages->count(), 9);
    for (int i = 0; i < pages->count(); ++i) {
        EXPECT_EQ(pages->widget(i)->objectName(), names[i]);
        EXPECT_EQ(pages->tabText(i), captions[i]);
    }
    EXPECT_EQ(pages->currentIndex(), 0);
}

TEST_F(LayoutTest, CurrencyListsAreRefilledOnEveryShow) {
    const QStringList entries{"英镑=GBP",         "港币=HKD",       "美元=USD",         "新加坡元=SGD",
                              "日元=JPY",         "加拿大元=CAD",   "澳元=AUD",         "欧元=EUR",
                              "新西兰元=NZD",     "韩元=KRW",       "泰铢=THB",         "瑞士法郎=CHF",
                              "瑞典克朗=SEK",     "丹麦克朗=DKK",   "挪威克朗=NOK",     "马来西亚林吉特=MYR",
                              "印尼卢比=IDR",     "菲律宾比索=PHP", "毛里求斯卢比=MUR", "以色列新谢克尔=ILS",
                              "斯里兰卡卢比=LKR", "俄罗斯卢布=RUB", "阿联酋迪拉姆=AED", "捷克克朗=CZK",
                              "南非兰特=ZAR",     "人民币=CNY"};
    const char* lists[] = {"ComboBox_trans_currency", "ComboBox_settle_currency", "ComboBox_tk_refund_currency"};
    auto expectFilled = [&] {
        for (const char* name : lists) {
            SCOPED_TRACE(name);
            auto* list = Find<QComboBox>(name);
            ASSERT_EQ(list->count(), 26);
            for (int i = 0; i < 26; ++i)
                EXPECT_EQ(list->itemText(i) + "=" + list->itemData(i).toString(), entries[i]);
            EXPECT_EQ(list->currentIndex(), -1);
            EXPECT_EQ(list->currentText(), "");
        }
    };
    expectFilled();
    Find<QComboBox>(lists[0])->setCurrentIndex(2);
    Find<QComboBox>(lists[2])->setCurrentIndex(25);
    form->hide();
    form->show();
    QApplication::processEvents();
    expectFilled();
}

// Every visible widget of a container keeps clear of its siblings and inside its parent,
// and no caption is cut off.
void ExpectTidy(const QWidget& container) {
    std::vector<const QWidget*> shown;
    for (QObject* child : container.children())
        if (auto* widget = qobject_cast<QWidget*>(child); widget && widget->isVisible() && !widget->isWindow())
            shown.push_back(widget);
    for (std::size_t i = 0; i < shown.size(); ++i) {
        const QRect a = shown[i]->geometry();
        EXPECT_TRUE(container.rect().contains(a))
            << shown[i]->objectName().toStdString() << " leaves " << container.objectName().toStdString();
        for (std::size_t j = i + 1; j < shown.size(); ++j)
            EXPECT_FALSE(a.intersects(shown[j]->geometry()))
                << shown[i]->objectName().toStdString() << " overlaps " << shown[j]->objectName().toStdString();
        if (auto* label = qobject_cast<const QLabel*>(shown[i])) {
            if (label->wordWrap())
                EXPECT_GE(label->height(), label->heightForWidth(label->width())) << label->text().toStdString();
            else
                EXPECT_GE(label->width(), label->sizeHint().width()) << label->text().toStdString();
        }
        if (qobject_cast<const QGroupBox*>(shown[i]) || shown[i]->objectName().startsWith("Panel"))
            ExpectTidy(*shown[i]);
    }
}

TEST_F(LayoutTest, OpensAt958By661AndStaysTidyWhenResized) {
    EXPECT_EQ(form->size(), QSize(958, 661));
    auto* pages = Find<QTabWidget>("PageControl1");
    const int headerHeight = Find<QWidget>("Panel1")->height();
    for (const QSize size : {QSize(958, 661), QSize(1400, 900)}) {
        form->resize(size);
        for (int tab = 0; tab < pages->count(); ++tab) {
            SCOPED_TRACE(tab);
            pages->setCurrentIndex(tab);
            QApplication::processEvents();
            ExpectTidy(*Find<QWidget>("Panel1"));
            ExpectTidy(*pages->currentWidget());
        }
        EXPECT_EQ(Find<QWidget>("Panel1")->height(), headerHeight);
        EXPECT_EQ(Find<QWidget>("Panel1")->width(), size.width());
    }
}

// The longest status lines of the pay and QR tabs (an outcome to query with its order number, a
// code that stays payable until a time) are shown whole at the window's size, not cut off.
TEST_F(LayoutTest, LongStatusLinesAreShownWhole) {
    const std::string order = "20270104004128298";
    const auto until = std::chrono::system_clock::now() + std::chrono::minutes(2);
    const TFlowResult unknown{.outcome = TFlowOutcome::Unknown, .out_trade_no = order};
    const TFlowResult open{
        .outcome = TFlowOutcome::Unknown, .out_trade_no = order, .payable_until = until, .code_open = true};
    const TFlowStep waiting{.kind = TFlowStepKind::QrReady, .payable_until = until};
    struct Case {
        int tab;
        const char* label;
        QString text;
    };
    const std::vector<Case> cases{
        {0, "Label_status", PayOutcomeText(unknown)},
        {0, "Label_status", PayOutcomeMessage(unknown)},
        {1, "Label_2vm_status", QrStateText(waiting)},
        {1, "Label_2vm_status", QrOutcomeText(open)},
    };
    auto* pages = Find<QTabWidget>("PageControl1");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        pages->setCurrentIndex(c.tab);
        Find<QLabel>(c.label)->setText(c.text);
        QApplication::processEvents();
        EXPECT_TRUE(Find<QLabel>(c.label)->isVisible());
        ExpectTidy(*pages->currentWidget());
    }
}

TEST_F(LayoutTest, TheSigningModeSwapsThePublicKeyForTheCertificatesAndTheTitleNamesIt) {
    auto* mode = Find<QComboBox>("ComboBox_sign_mode");
    ASSERT_EQ(mode->count(), 2);
    EXPECT_EQ(mode->itemText(0), "公钥模式");
    EXPECT_EQ(mode->itemText(1), "公钥证书模式");
    EXPECT_FALSE(mode->isEditable());
    EXPECT_EQ(CaptionOf(*form, mode)->text(), "加签模式:");
    EXPECT_EQ(CaptionOf(*form, Find<QComboBox>("ComboBox_profile"))->text(), "profile(配置):");
    const std::vector<FieldCase> certFields{{"Edit_app_cert", "应用公钥证书:", true},
                                            {"Edit_alipay_cert", "支付宝公钥证书:", true},
                                            {"Edit_alipay_root_cert", "支付宝根证书:", true}};
    auto* certs = Find<QGroupBox>("GroupBox_certs");
    for (const FieldCase& field : certFields) {
        SCOPED_TRACE(field.name);
        auto* edit = Find<QLineEdit>(field.name);
        ASSERT_NE(edit, nullptr);
        EXPECT_TRUE(certs->isAncestorOf(edit));
        EXPECT_EQ(CaptionOf(*form, edit)->text(), QString::fromUtf8(field.caption));
        EXPECT_EQ(CaptionOf(*form, edit)->palette().color(QPalette::WindowText), QColor(Qt::red));
        EXPECT_EQ(edit->placeholderText(), "证书文件路径或PEM文本");
    }
    SetText("Memo_PublicKey", "/keys/gateway_public.pem");
    SetText("Edit_app_cert", "/certs/app.pem");
    const int headerHeight = Find<QWidget>("Panel1")->height();
    struct Case {
        const char* item;
        bool certificate;
        const char* title;
        const char* note;
    };
    // Public key mode at start, the header as it always was; back and forth, nothing typed is lost.
    const std::vector<Case> cases{
        {nullptr, false, "f2fpay 当面付 — 公钥模式", "注：1.红色为必填项； 2. 应用私钥和支付宝公钥为字符串或pem文件。"},
        {"公钥证书模式", true, "f2fpay 当面付 — 公钥证书模式",
         "注：1.红色为必填项； 2. 应用私钥和三个证书为字符串或pem文件。"},
        {"公钥模式", false, "f2fpay 当面付 — 公钥模式",
         "注：1.红色为必填项； 2. 应用私钥和支付宝公钥为字符串或pem文件。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.item ? c.item : "at start");
        if (c.item)
            Activate("ComboBox_sign_mode", QString::fromUtf8(c.item));
        EXPECT_EQ(Find<QGroupBox>("GroupBox43")->isVisible(), !c.certificate);
        EXPECT_EQ(certs->isVisible(), c.certificate);
        EXPECT_TRUE(Find<QGroupBox>("GroupBox42")->isVisible());
        EXPECT_EQ(form->windowTitle(), QString::fromUtf8(c.title));
        EXPECT_EQ(Text("Label_note"), QString::fromUtf8(c.note));
        EXPECT_EQ(Find<QWidget>("Panel1")->height(), headerHeight);
        ExpectTidy(*Find<QWidget>("Panel1"));
        EXPECT_EQ(Text("Memo_PublicKey"), "/keys/gateway_public.pem");
        EXPECT_EQ(Text("Edit_app_cert"), "/certs/app.pem");
    }
    // A PEM text pasted into a path field keeps its lines, as the client needs them.
    const QString pem = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";
    QApplication::clipboard()->setText(pem);
    auto* root = Find<QLineEdit>("Edit_alipay_root_cert");
    root->clear();
    root->paste();
    EXPECT_EQ(root->text(), pem);
}

TEST_F(LayoutTest, TheCertificateVariablesStartInCertificateModeWhenAllThreeAreSet) {
    struct Case {
        const char* name;
        const char* gateway_cert; // the other two are always set
        bool certificate;
    };
    for (const Case& c : std::vector<Case>{{"all three", "/certs/alipay.pem", true}, {"two", nullptr, false}}) {
        SCOPED_TRACE(c.name);
        ScopedEnv app("F2FPAY_APP_CERT", "/certs/app.pem");
        ScopedEnv gateway("F2FPAY_GATEWAY_CERT", c.gateway_cert);
        ScopedEnv root("F2FPAY_ROOT_CERT", "/certs/root.pem");
        ScopedEnv profile("F2FPAY_PROFILE", nullptr);
        TDeskSettings settings = TDeskSettings::FromEnvironment();
        settings.journal_file.reset(); // not the user's journal
        MakeForm(std::move(settings));
        EXPECT_EQ(Find<QComboBox>("ComboBox_sign_mode")->currentIndex(), c.certificate ? 1 : 0);
        EXPECT_EQ(Find<QGroupBox>("GroupBox_certs")->isVisible(), c.certificate);
        EXPECT_EQ(form->windowTitle().contains("公钥证书模式"), c.certificate);
        EXPECT_EQ(Text("Edit_app_cert"), "/certs/app.pem");
        EXPECT_EQ(Text("Edit_alipay_cert"), c.gateway_cert ? c.gateway_cert : "");
        EXPECT_EQ(Text("Edit_alipay_root_cert"), "/certs/root.pem");
    }
}

TEST_F(LayoutTest, EnvironmentFillsTheHeaderAndNamesTheGateway) {
    {
        ScopedEnv gateway("F2FPAY_GATEWAY", "https://127.0.0.1:8443/gateway.do");
        ScopedEnv ca("F2FPAY_CA_FILE", "/tmp/ca.pem");
        ScopedEnv app("F2FPAY_APP_ID", "2021000000000001");
        ScopedEnv priv("F2FPAY_PRIVATE_KEY", "/tmp/app_private.pem");
        ScopedEnv pub("F2FPAY_PUBLIC_KEY", "/tmp/gateway_public.pem");
        const TDeskSettings settings = TDeskSettings::FromEnvironment();
        EXPECT_EQ(settings.client.gateway_url, "https://127.0.0.1:8443/gateway.do");
        EXPECT_EQ(settings.client.ca_file, "/tmp/ca.pem");
        MakeForm(settings);
        EXPECT_EQ(Text("Edit_app_id"), "2021000000000001");
        EXPECT_EQ(Text("Memo_PrivateKey"), "/tmp/app_private.pem");
        EXPECT_EQ(Text("Memo_PublicKey"), "/tmp/gateway_public.pem");
        EXPECT_TRUE(form->windowTitle().contains("https://127.0.0.1:8443/gateway.do"));
    }
    ScopedEnv gateway("F2FPAY_GATEWAY", nullptr);
    ScopedEnv app("F2FPAY_APP_ID", nullptr);
    ScopedEnv priv("F2FPAY_PRIVATE_KEY", nullptr);
    ScopedEnv pub("F2FPAY_PUBLIC_KEY", nullptr);
    const TDeskSettings settings = TDeskSettings::FromEnvironment();
    EXPECT_EQ(settings.client.gateway_url, kProductionGateway);
    MakeForm(settings);
    EXPECT_EQ(Text("Edit_app_id"), "");
    EXPECT_EQ(Text("Memo_PrivateKey"), "");
    EXPECT_FALSE(form->windowTitle().contains("gateway"));
    EXPECT_FALSE(form->windowTitle().isEmpty());
}

} // namespace
} // namespace f2fpay::desk::testing
