#include "FieldTables.h"

#include <stdexcept>

namespace f2fpay::desk {
namespace {

// The goods sub-group, the same on the payment, QR and refund tabs but for its caption.
TGroup GoodsGroup(const char* name, const char* caption, int row) {
    return {{.name = name, .caption = caption, .row = row, .box_width = 100},
            {
                {.param = "goods_id"},
                {.param = "goods_name", .column = 1},
                {.param = "quantity", .column = 2},
                {.param = "price", .column = 3},
                {.param = "goods_category", .row = 1},
                {.param = "categories_tree", .row = 1, .column = 1},
                {.param = "goods_body", .row = 1, .column = 2},
                {.param = "show_url", .row = 1, .column = 3},
            },
            {}};
}

// Painted red: what every request needs. The goods fields are needed only together, once one
// of them is filled, so they are not painted as required.
bool RequiredByRule(TParamRule rule) {
    return rule == TParamRule::Required || rule == TParamRule::OrTradeNo || rule == TParamRule::Fixed;
}

} // namespace

TFieldText TextOf(const TFieldLayout& field, const TOperation* operation, std::string_view prefix) {
    if (*field.param == '\0') {
        return {field.label, field.name, field.required};
    }
    const TParam* param = operation ? operation->FindParam(field.param) : nullptr;
    if (!param) {
        throw std::logic_error(std::string("no parameter ") + field.param + " in the tab's operation");
    }
    const char* control = field.kind == TControlKind::Edit ? "Edit_" : "ComboBox_";
    return {param->Label() + ":", control + std::string(prefix) + field.param, RequiredByRule(param->rule)};
}

const THeaderLayout& HeaderTable() {
    static const THeaderLayout table{
        .fields =
            {
                {{.label = "app_id(应用ID):", .name = "Edit_app_id", .required = true}, &THeaderArgs::app_id},
                {{.label = "charset(编码格式):",
                  .name = "ComboBox_charset",
                  .kind = TControlKind::List,
                  .required = true,
                  .row = 1,
                  .items = "utf-8|gbk",
                  .chosen = 0,
                  .disabled = true},
                 &THeaderArgs::charset},
                {{.label = "sign_type(签名类型):",
                  .name = "ComboBox_sign_type",
                  .kind = TControlKind::List,
                  .required = true,
                  .row = 2,
                  .items = "RSA|RSA2",
                  .chosen = 1},
                 &THeaderArgs::sign_type},
                {{.label = "version(调用的接口版本):",
                  .name = "Edit_version",
                  .required = true,
                  .row = 3,
                  .read_only = true,
                  .disabled = true,
                  .text = "1.0"}},
                {{.label = "timestamp(发送请求时间):",
                  .name = "Edit_timestamp",
                  .required = true,
                  .row = 4,
                  .read_only = true}},

            },
        .private_key_group = "GroupBox42",
        .private_key_caption = "Private_Key(应用私钥pkcs8格式):",
        .private_key_memo = "Memo_PrivateKey",
        .public_key_group = "GroupBox43",
        .public_key_caption = "Public_Key(支付宝公钥):",
        .public_key_memo = "Memo_PublicKey",
        .note = "注：1.红色为必填项； 2. 应用私钥和支付宝公钥为字符串或pem文件。",
        .cert_group = "GroupBox_certs",
        .cert_caption = "Certificates(公钥证书):",
        .cert_fields =
            {
                {{.label = "应用公钥证书:", .name = "Edit_app_cert", .required = true}, &TCertificateTexts::app_cert},
                {{.label = "支付宝公钥证书:", .name = "Edit_alipay_cert", .required = true, .row = 1},
                 &TCertificateTexts::gateway_cert},
                {{.label = "支付宝根证书:", .name = "Edit_alipay_root_cert", .required = true, .row = 2},
                 &TCertificateTexts::root_cert},
            },
        .cert_note = "注：1.红色为必填项； 2. 应用私钥和三个证书为字符串或pem文件。",
        .choices =
            {
                {.label = "profile(配置):", .name = "ComboBox_profile", .kind = TControlKind::List, .width = 120},
                {.label = "加签模式:",
                 .name = "ComboBox_sign_mode",
                 .kind = TControlKind::List,
                 .column = 1,
                 .width = 110,
                 .items = "公钥模式|公钥证书模式",
                 .chosen = 0},
            },
        .app_auth_token = {.label = "授权令牌:", .name = "Edit_app_auth_token", .width = 150},
    };
    return table;
}

const TTab& PayTab() {
    static const TTab tab{
        .name = "TabSheet1",
        .caption = "付款码支付",
        .operation = TOperationId::Pay,
        .biz = {{.name = "GroupBox2", .caption = "biz_content(参数)"},
                {
                    {.param = "out_trade_no", .read_only = true},
                    {.param = "scene",
                     .kind = TControlKind::List,
                     .column = 1,
                     .items = "bar_code|wave_cod",
                     .chosen = 0,
                     .disabled = true},
                    {.param = "auth_code", .column = 2},
                    {.param = "product_code", .row = 1},
                    {.param = "subject", .row = 1, .column = 1},
                    {.param = "buyer_id", .row = 1, .column = 2},
                    {.param = "seller_id", .row = 2},
                    {.param = "total_amount", .row = 2, .column = 1},
                    {.param = "trans_currency", .kind = TControlKind::Currency, .row = 2, .column = 2},
                    {.param = "settle_currency", .kind = TControlKind::Currency, .row = 3},
                    {.param = "discountable_amount", .row = 3, .column = 1},
                    {.param = "body", .row = 3, .column = 2},
                    {.param = "operator_id", .row = 5},
                    {.param = "store_id", .row = 5, .column = 1},
                    {.label = "付款码支付",
                     .name = "Button1",
                     .kind = TControlKind::Button,
                     .row = 5,
                     .column = 2,
                     .row_span = 2},
                    {.param = "terminal_id", .row = 6},
                    {.param = "timeout_express", .row = 6, .column = 1},
                },
                {GoodsGroup("GroupBox3", "goods_detail(商品信息):", 4)}},
        .output = {.group = "GroupBox5", .memo = "Memo_out"},
    };
    return tab;
}

const TTab& PrecreateTab() {
    static const TTab tab{
        .name = "TabSheet2",
        .caption = "二维码支付",
        .operation = TOperationId::Precreate,
        .prefix = "2vm_",
        .biz =
            {{.name = "GroupBox1", .caption = "biz_content(参数)"},
             {
                 {.param = "out_trade_no", .read_only = true},
                 {.param = "seller_id", .column = 1},
                 {.param = "total_amount", .column = 2},
                 {.param = "discountable_amount", .row = 1},
                 {.param = "subject", .row = 1, .column = 1},
                 {.param = "body", .row = 1, .column = 2},
                 {.param = "operator_id", .row = 3},
                 {.param = "store_id", .row = 3, .column = 1},
                 {.label = "", .name = "PaintBox1", .kind = TControlKind::QrView, .row = 3, .column = 2, .row_span = 3},
                 {.param = "terminal_id", .row = 4},
                 {.param = "timeout_express", .row = 4, .column = 1},
                 {.label = "二维码支付",
                  .name = "Button4",
                  .kind = TControlKind::Button,
                  .row = 4,
                  .column = 2,
                  .caption_cell = true},
                 {.param = "merchant_order_no", .row = 5},
                 {.param = "qr_code_timeout_express", .row = 5, .column = 1},
             },
             {GoodsGroup("GroupBox6", "goods_detail(商品信息):", 2)}},
        .output = {.group = "GroupBox8", .memo = "Memo_2vm_out"},
    };
    return tab;
}

const TTab& QueryTab() {
    static const TTab tab{
        .name = "TabSheet3",
        .caption = "交易查询",
        .operation = TOperationId::Query,
        .prefix = "cx_",
        .biz = {{.name = "GroupBox9", .caption = "biz_content(参数)", .box_width = 160},
                {
                    {.param = "out_trade_no"},
                    {.param = "trade_no", .column = 1},
                    {.label = "交易查询", .name = "Button2", .kind = TControlKind::Button, .column = 2},
                    {.label = "解析JSON", .name = "Button14", .kind = TControlKind::Button, .column = 3},
                },
                {}},
        .output = {.group = "GroupBox11", .memo = "Memo_cx_out", .list_group = "GroupBox12", .list = "ListView_cx"},
    };
    return tab;
}

namespace {

// The royalty sub-group of the refund tab.
TGroup RoyaltyGroup() {
    return {{.name = "GroupBox15", .caption = "refund_royalty_parameters(退分账明细信息):", .row = 4, .box_width = 100},
            {
                {.param = "royalty_type", .kind = TControlKind::List, .items = "transfer|replenish"},
                {.param = "trans_out", .column = 1},
                {.param = "trans_out_type", .kind = TControlKind::List, .column = 2, .items = "userId|loginName"},
                {.param = "trans_in", .column = 3},
                {.param = "trans_in_type", .kind = TControlKind::List, .row = 1, .items = "userId|loginName"},
                {.param = "amount", .row = 1, .column = 1},
                {.param = "amount_percentage", .row = 1, .column = 2},
                {.param = "desc", .row = 1, .column = 3},
            },
            {}};
}

} // namespace

const TTab& RefundTab() {
    static const TTab tab{
        .name = "TabSheet4",
        .caption = "交易退款",
        .operation = TOperationId::Refund,
        .prefix = "tk_",
        .biz = {{.name = "GroupBox13", .caption = "biz_content(参数)"},
                {
                    {.param = "out_trade_no"},
                    {.param = "trade_no", .column = 1},
                    {.param = "refund_amount", .column = 2},
                    {.param = "refund_currency", .kind = TControlKind::Currency, .row = 1},
                    {.param = "refund_reason", .row = 1, .column = 1},
                    {.param = "out_request_no", .row = 1, .column = 2},
                    {.param = "operator_id", .row = 2},
                    {.param = "store_id", .row = 2, .column = 1},
                    {.param = "terminal_id", .row = 2, .column = 2},
                    {.label = "交易退款", .name = "Button3", .kind = TControlKind::Button, .row = 5, .column_span = 3},
                },
                {GoodsGroup("GroupBox14", "goods_detail(退款商品信息):", 3), RoyaltyGroup()}},
        .output = {.group = "GroupBox17", .memo = "Memo_tk_out"},
    };
    return tab;
}

const TTab& RefundQueryTab() {
    static const TTab tab{
        .name = "TabSheet5",
        .caption = "退款查询",
        .operation = TOperationId::RefundQuery,
        .prefix = "tkcx_",
        .biz = {{.name = "GroupBox18", .caption = "biz_content(参数)", .box_width = 160},
                {
                    {.param = "out_trade_no"},
                    {.param = "trade_no", .column = 1},
                    {.param = "out_request_no", .row = 1},
                    {.param = "org_pid", .row = 1, .column = 1},
                    {.label = "退款查询", .name = "Button5", .kind = TControlKind::Button, .column = 2, .row_span = 2},
                    {.label = "解析JSON", .name = "Button6", .kind = TControlKind::Button, .column = 3, .row_span = 2},
                },
                {}},
        .output = {.group = "GroupBox20", .memo = "Memo_tkcx_out", .list_group = "GroupBox21", .list = "ListView_tkcx"},
    };
    return tab;
}

const TTab& CancelTab() {
    static const TTab tab{
        .name = "TabSheet6",
        .caption = "交易撤销",
        .operation = TOperationId::Cancel,
        .prefix = "qx_",
        .biz = {{.name = "GroupBox22", .caption = "biz_content(参数)", .box_width = 160},
                {
                    {.param = "out_trade_no"},
                    {.param = "trade_no", .column = 1},
                    {.label = "交易撤销", .name = "Button7", .kind = TControlKind::Button, .column = 2},
                },
                {}},
        .output = {.group = "GroupBox24", .memo = "Memo_qx_out"},
    };
    return tab;
}

const TTab& CloseTab() {
    static const TTab tab{
        .name = "TabSheet7",
        .caption = "交易关闭",
        .operation = TOperationId::Close,
        .prefix = "gb_",
        .biz = {{.name = "GroupBox25", .caption = "biz_content(参数)", .box_width = 140},
                {
                    {.param = "out_trade_no"},
                    {.param = "trade_no", .column = 1},
                    {.param = "operator_id", .column = 2, .width = 60},
                    {.label = "交易关闭", .name = "Button8", .kind = TControlKind::Button, .column = 3},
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
