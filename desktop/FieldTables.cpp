#include "FieldTables.h"

#include <deque>

namespace f2fpay::desk {
namespace {

// The goods sub-group, the same on the payment, QR and refund tabs but for its prefix and
// caption. The four fields of its first row are required together.
template <class Args> TGroup<Args> GoodsGroup(const char* name, const char* caption, int row, const char* prefix) {
    static std::deque<std::string> names; // keeps the built control names alive, never moved
    auto n = [&](const char* field) {
        names.push_back(std::string("Edit_") + prefix + field);
        return names.back().c_str();
    };
    return {
        {.name = name, .caption = caption, .row = row, .boxWidth = 100},
        {
            {{.label = "goods_id(商品编号):", .name = n("goods_id"), .required = true}, &Args::goods_id},
            {{.label = "goods_name(商品名称):", .name = n("goods_name"), .required = true, .column = 1},
             &Args::goods_name},
            {{.label = "quantity(商品数量):", .name = n("quantity"), .required = true, .column = 2}, &Args::quantity},
            {{.label = "price(商品单价):", .name = n("price"), .required = true, .column = 3}, &Args::price},
            {{.label = "goods_category(商品类目):", .name = n("goods_category"), .row = 1}, &Args::goods_category},
            {{.label = "categories_tree(商品类目树):", .name = n("categories_tree"), .row = 1, .column = 1},
             &Args::categories_tree},
            {{.label = "body(商品描述信息):", .name = n("goods_body"), .row = 1, .column = 2}, &Args::goods_body},
            {{.label = "show_url(展示地址):", .name = n("show_url"), .row = 1, .column = 3}, &Args::show_url},
        },
        {}};
}

} // namespace

const THeaderLayout& HeaderTable() {
    static const THeaderLayout table{
        .fields =
            {
                {{.label = "app_id(应用ID):", .name = "Edit_app_id", .required = true}, &THeaderArgs::app_id},
                {{.label = "charset(编码格式):",
                  .name = "ComboBox_charset",
                  .kind = EControl::List,
                  .required = true,
                  .row = 1,
                  .items = "utf-8|gbk",
                  .chosen = 0,
                  .disabled = true},
                 &THeaderArgs::charset},
                {{.label = "sign_type(签名类型):",
                  .name = "ComboBox_sign_type",
                  .kind = EControl::List,
                  .required = true,
                  .row = 2,
                  .items = "RSA|RSA2",
                  .chosen = 1},
                 &THeaderArgs::sign_type},
                {{.label = "version(调用的接口版本):",
                  .name = "Edit_version",
                  .required = true,
                  .row = 3,
                  .readOnly = true,
                  .disabled = true,
                  .text = "1.0"}},
                {{.label = "timestamp(发送请求时间):",
                  .name = "Edit_timestamp",
                  .required = true,
                  .row = 4,
                  .readOnly = true}},
            },
        .privateKeyGroup = "GroupBox42",
        .privateKeyCaption = "Private_Key(应用私钥pkcs8格式):",
        .privateKeyMemo = "Memo_PrivateKey",
        .publicKeyGroup = "GroupBox43",
        .publicKeyCaption = "Public_Key(支付宝公钥):",
        .publicKeyMemo = "Memo_PublicKey",
        .note = "注：1.红色为必填项； 2. 应用私钥和支付宝公钥为字符串或pem文件。",
    };
    return table;
}

const TTab<TPayArgs>& PayTab() {
    using A = TPayArgs;
    static const TTab<A> tab{
        .name = "TabSheet1",
        .caption = "付款码支付",
        .biz = {{.name = "GroupBox2", .caption = "biz_content(参数)"},
                {
                    {{.label = "out_trade_no(商户订单号):",
                      .name = "Edit_out_trade_no",
                      .required = true,
                      .readOnly = true},
                     &A::out_trade_no},
                    {{.label = "scene(支付场景):",
                      .name = "ComboBox_scene",
                      .kind = EControl::List,
                      .required = true,
                      .column = 1,
                      .items = "bar_code|wave_cod",
                      .chosen = 0,
                      .disabled = true}},
                    {{.label = "auth_code(授权码):", .name = "Edit_auth_code", .required = true, .column = 2},
                     &A::auth_code},
                    {{.label = "product_code(销售产品码):", .name = "Edit_product_code", .row = 1}, &A::product_code},
                    {{.label = "subject(订单标题):", .name = "Edit_subject", .required = true, .row = 1, .column = 1},
                     &A::subject},
                    {{.label = "buyer_id(买家支付宝id):", .name = "Edit_buyer_id", .row = 1, .column = 2},
                     &A::buyer_id},
                    {{.label = "seller_id(商户支付宝id):", .name = "Edit_seller_id", .row = 2}, &A::seller_id},
                    {{.label = "total_amount(订单总金额):",
                      .name = "Edit_total_amount",
                      .required = true,
                      .row = 2,
                      .column = 1},
                     &A::total_amount},
                    {{.label = "trans_currency(标价币种):",
                      .name = "ComboBox_trans_currency",
                      .kind = EControl::Currency,
                      .row = 2,
                      .column = 2},
                     &A::trans_currency},
                    {{.label = "settle_currency(结算币种):",
                      .name = "ComboBox_settle_currency",
                      .kind = EControl::Currency,
                      .row = 3},
                     &A::settle_currency},
                    {{.label = "discountable_amount(优惠金额):",
                      .name = "Edit_discountable_amount",
                      .row = 3,
                      .column = 1},
                     &A::discountable_amount},
                    {{.label = "body(订单描述):", .name = "Edit_body", .row = 3, .column = 2}, &A::body},
                    {{.label = "operator_id(操作员编号):", .name = "Edit_operator_id", .row = 5}, &A::operator_id},
                    {{.label = "store_id(门店编号):", .name = "Edit_store_id", .row = 5, .column = 1}, &A::store_id},
                    {{.label = "付款码支付",
                      .name = "Button1",
                      .kind = EControl::Button,
                      .row = 5,
                      .column = 2,
                      .rowSpan = 2}},
                    {{.label = "terminal_id(终端编号):", .name = "Edit_terminal_id", .row = 6}, &A::terminal_id},
                    {{.label = "timeout_express(最晚付款时间):", .name = "Edit_timeout_express", .row = 6, .column = 1},
                     &A::timeout_express},
                },
                {GoodsGroup<A>("GroupBox3", "goods_detail(商品信息):", 4, "")}},
        .output = {.group = "GroupBox5", .memo = "Memo_out"},
    };
    return tab;
}

const TTab<TPrecreateArgs>& PrecreateTab() {
    using A = TPrecreateArgs;
    static const TTab<A> tab{
        .name = "TabSheet2",
        .caption = "二维码支付",
        .biz =
            {{.name = "GroupBox1", .caption = "biz_content(参数)"},
             {
                 {{.label = "out_trade_no(商户订单号):",
                   .name = "Edit_2vm_out_trade_no",
                   .required = true,
                   .readOnly = true},
                  &A::out_trade_no},
                 {{.label = "seller_id(商户支付宝id):", .name = "Edit_2vm_seller_id", .column = 1}, &A::seller_id},
                 {{.label = "total_amount(订单总金额):",
                   .name = "Edit_2vm_total_amount",
                   .required = true,
                   .column = 2},
                  &A::total_amount},
                 {{.label = "discountable_amount(优惠金额):", .name = "Edit_2vm_discountable_amount", .row = 1},
                  &A::discountable_amount},
                 {{.label = "subject(订单标题):", .name = "Edit_2vm_subject", .required = true, .row = 1, .column = 1},
                  &A::subject},
                 {{.label = "body(订单描述):", .name = "Edit_2vm_body", .row = 1, .column = 2}, &A::body},
                 {{.label = "operator_id(操作员编号):", .name = "Edit_2vm_operator_id", .row = 3}, &A::operator_id},
                 {{.label = "store_id(门店编号):", .name = "Edit_2vm_store_id", .row = 3, .column = 1}, &A::store_id},
                 {{.label = "", .name = "PaintBox1", .kind = EControl::QrView, .row = 3, .column = 2, .rowSpan = 3}},
                 {{.label = "terminal_id(终端编号):", .name = "Edit_2vm_terminal_id", .row = 4}, &A::terminal_id},
                 {{.label = "timeout_express(最晚付款时间):",
                   .name = "Edit_2vm_timeout_express",
                   .row = 4,
                   .column = 1},
                  &A::timeout_express},
                 {{.label = "二维码支付",
                   .name = "Button4",
                   .kind = EControl::Button,
                   .row = 4,
                   .column = 2,
                   .captionCell = true}},
                 {{.label = "merchant_order_no(商户原始订单号):", .name = "Edit_2vm_merchant_order_no", .row = 5},
                  &A::merchant_order_no},
                 {{.label = "qr_code_timeout_express(最晚付款时间):",
                   .name = "Edit_2vm_qr_code_timeout_express",
                   .row = 5,
                   .column = 1},
                  &A::qr_code_timeout_express},
             },
             {GoodsGroup<A>("GroupBox6", "goods_detail(商品信息):", 2, "2vm_")}},
        .output = {.group = "GroupBox8", .memo = "Memo_2vm_out"},
    };
    return tab;
}

const TTab<TQueryArgs>& QueryTab() {
    using A = TQueryArgs;
    static const TTab<A> tab{
        .name = "TabSheet3",
        .caption = "交易查询",
        .biz = {{.name = "GroupBox9", .caption = "biz_content(参数)", .boxWidth = 160},
                {
                    {{.label = "out_trade_no(商户订单号):", .name = "Edit_cx_out_trade_no", .required = true},
                     &A::out_trade_no},
                    {{.label = "trade_no(支付宝交易号):", .name = "Edit_cx_trade_no", .column = 1}, &A::trade_no},
                    {{.label = "交易查询", .name = "Button2", .kind = EControl::Button, .column = 2}},
                    {{.label = "解析JSON", .name = "Button14", .kind = EControl::Button, .column = 3}},
                },
                {}},
        .output = {.group = "GroupBox11", .memo = "Memo_cx_out", .listGroup = "GroupBox12", .list = "ListView_cx"},
    };
    return tab;
}

namespace {

// The royalty sub-group of the refund tab.
TGroup<TRefundArgs> RoyaltyGroup() {
    using A = TRefundArgs;
    return {
        {.name = "GroupBox15", .caption = "refund_royalty_parameters(退分账明细信息):", .row = 4, .boxWidth = 100},
        {
            {{.label = "royalty_type(分账类型):",
              .name = "ComboBox_tk_royalty_type",
              .kind = EControl::List,
              .items = "transfer|replenish"},
             &A::royalty_type},
            {{.label = "trans_out(支出方账户):", .name = "Edit_tk_trans_out", .column = 1}, &A::trans_out},
            {{.label = "trans_out_type(支出方账户类型):",
              .name = "ComboBox_tk_trans_out_type",
              .kind = EControl::List,
              .column = 2,
              .items = "userId|loginName"},
             &A::trans_out_type},
            {{.label = "trans_in(收入方账户):", .name = "Edit_tk_trans_in", .column = 3}, &A::trans_in},
            {{.label = "trans_in_type(收入方账户类型):",
              .name = "ComboBox_tk_trans_in_type",
              .kind = EControl::List,
              .row = 1,
              .items = "userId|loginName"},
             &A::trans_in_type},
            {{.label = "amount(分账金额):", .name = "Edit_tk_amount", .row = 1, .column = 1}, &A::amount},
            {{.label = "amount_percentage(分账百分比):", .name = "Edit_tk_amount_percentage", .row = 1, .column = 2},
             &A::amount_percentage},
            {{.label = "desc(分账描述):", .name = "Edit_tk_desc", .row = 1, .column = 3}, &A::desc},
        },
        {}};
}

} // namespace

const TTab<TRefundArgs>& RefundTab() {
    using A = TRefundArgs;
    static const TTab<A> tab{
        .name = "TabSheet4",
        .caption = "交易退款",
        .biz =
            {{.name = "GroupBox13", .caption = "biz_content(参数)"},
             {
                 {{.label = "out_trade_no(商户订单号):", .name = "Edit_tk_out_trade_no", .required = true},
                  &A::out_trade_no},
                 {{.label = "trade_no(支付宝交易号):", .name = "Edit_tk_trade_no", .column = 1}, &A::trade_no},
                 {{.label = "refund_amount(退款金额):", .name = "Edit_tk_refund_amount", .required = true, .column = 2},
                  &A::refund_amount},
                 {{.label = "refund_currency(退款币种):",
                   .name = "ComboBox_tk_refund_currency",
                   .kind = EControl::Currency,
                   .row = 1},
                  &A::refund_currency},
                 {{.label = "refund_reason(退款原因):", .name = "Edit_tk_refund_reason", .row = 1, .column = 1},
                  &A::refund_reason},
                 {{.label = "out_request_no(退款标识号):", .name = "Edit_tk_out_request_no", .row = 1, .column = 2},
                  &A::out_request_no},
                 {{.label = "operator_id(操作员编号):", .name = "Edit_tk_operator_id", .row = 2}, &A::operator_id},
                 {{.label = "store_id(门店编号):", .name = "Edit_tk_store_id", .row = 2, .column = 1}, &A::store_id},
                 {{.label = "terminal_id(终端编号):", .name = "Edit_tk_terminal_id", .row = 2, .column = 2},
                  &A::terminal_id},
                 {{.label = "交易退款", .name = "Button3", .kind = EControl::Button, .row = 5, .columnSpan = 3}},
             },
             {GoodsGroup<A>("GroupBox14", "goods_detail(退款商品信息):", 3, "tk_"), RoyaltyGroup()}},
        .output = {.group = "GroupBox17", .memo = "Memo_tk_out"},
    };
    return tab;
}

const TTab<TRefundQueryArgs>& RefundQueryTab() {
    using A = TRefundQueryArgs;
    static const TTab<A> tab{
        .name = "TabSheet5",
        .caption = "退款查询",
        .biz = {{.name = "GroupBox18", .caption = "biz_content(参数)", .boxWidth = 160},
                {
                    {{.label = "out_trade_no(商户订单号):", .name = "Edit_tkcx_out_trade_no", .required = true},
                     &A::out_trade_no},
                    {{.label = "trade_no(支付宝交易号):", .name = "Edit_tkcx_trade_no", .column = 1}, &A::trade_no},
                    {{.label = "out_request_no(退款标识号):",
                      .name = "Edit_tkcx_out_request_no",
                      .required = true,
                      .row = 1},
                     &A::out_request_no},
                    {{.label = "org_pid(收单机构pid号):", .name = "Edit_tkcx_org_pid", .row = 1, .column = 1},
                     &A::org_pid},
                    {{.label = "退款查询", .name = "Button5", .kind = EControl::Button, .column = 2, .rowSpan = 2}},
                    {{.label = "解析JSON", .name = "Button6", .kind = EControl::Button, .column = 3, .rowSpan = 2}},
                },
                {}},
        .output = {.group = "GroupBox20", .memo = "Memo_tkcx_out", .listGroup = "GroupBox21", .list = "ListView_tkcx"},
    };
    return tab;
}

const TTab<TQueryArgs>& CancelTab() {
    using A = TQueryArgs;
    static const TTab<A> tab{
        .name = "TabSheet6",
        .caption = "交易撤销",
        .biz = {{.name = "GroupBox22", .caption = "biz_content(参数)", .boxWidth = 160},
                {
                    {{.label = "out_trade_no(商户订单号):", .name = "Edit_qx_out_trade_no", .required = true},
                     &A::out_trade_no},
                    {{.label = "trade_no(支付宝交易号):", .name = "Edit_qx_trade_no", .column = 1}, &A::trade_no},
                    {{.label = "交易撤销", .name = "Button7", .kind = EControl::Button, .column = 2}},
                },
                {}},
        .output = {.group = "GroupBox24", .memo = "Memo_qx_out"},
    };
    return tab;
}

const TTab<TCloseArgs>& CloseTab() {
    using A = TCloseArgs;
    static const TTab<A> tab{
        .name = "TabSheet7",
        .caption = "交易关闭",
        .biz = {{.name = "GroupBox25", .caption = "biz_content(参数)", .boxWidth = 140},
                {
                    {{.label = "out_trade_no(商户订单号):", .name = "Edit_gb_out_trade_no", .required = true},
                     &A::out_trade_no},
                    {{.label = "trade_no(支付宝交易号):", .name = "Edit_gb_trade_no", .column = 1}, &A::trade_no},
                    {{.label = "operator_id(操作员编号):", .name = "Edit_gb_operator_id", .column = 2, .width = 60},
                     &A::operator_id},
                    {{.label = "交易关闭", .name = "Button8", .kind = EControl::Button, .column = 3}},
                },
                {}},
        .output = {.group = "GroupBox27", .memo = "Memo_gb_out"},
    };
    return tab;
}

const std::vector<const char*>& CurrencyTable() {
    static const std::vector<const char*> table{
        "英镑=GBP",           "港币=HKD",       "美元=USD",         "新加坡元=SGD",     "日元=JPY",
        "加拿大元=CAD",       "澳元=AUD",       "欧元=EUR",         "新西兰元=NZD",     "韩元=KRW",
        "泰铢=THB",           "瑞士法郎=CHF",   "瑞典克朗=SEK",     "丹麦克朗=DKK",     "挪威克朗=NOK",
        "马来西亚林吉特=MYR", "印尼卢比=IDR",   "菲律宾比索=PHP",   "毛里求斯卢比=MUR", "以色列新谢克尔=ILS",
        "斯里兰卡卢比=LKR",   "俄罗斯卢布=RUB", "阿联酋迪拉姆=AED", "捷克克朗=CZK",     "南非兰特=ZAR",
        "人民币=CNY",
    };
    return table;
}

} // namespace f2fpay::desk
