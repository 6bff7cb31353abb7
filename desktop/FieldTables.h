// The window's layout as data: every group, field, button and list of the header and the seven
// operation tabs, where it stands and how wide it is. What a field means (its caption, whether
// it is required, the argument it fills) comes from the client's catalogue of operations.
// FormBuilder turns these tables into widgets, and the handlers read their arguments through them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "AliPay.h"
#include "Catalogue.h"

namespace f2fpay::desk {

enum class TControlKind {
    Edit,     // single-line text box
    List,     // non-editable drop-down list of fixed items
    Currency, // drop-down list of the currency table; reads as the chosen currency's code
    Button,   // push button; `label` is its caption
    QrView,   // the QR code view, in the box cell of its pair
};

// Where and how one control stands in its group's grid. A group's grid is made of
// label-and-box pairs: `column` counts pairs, not grid cells.
struct TFieldLayout {
    // The catalogue parameter the field shows: its caption label, red mark, argument member and
    // control name ("Edit_" or "ComboBox_", the tab's prefix, the parameter) come from the
    // catalogue. Empty for a button, the QR view and the header's fields.
    const char* param = "";
    const char* label = ""; // without param: the caption label at the left, or a button's caption
    const char* name = "";  // without param: the objectName of the control
    TControlKind kind = TControlKind::Edit;
    bool required = false; // without param: red caption label
    int row = 0;
    int column = 0;
    int row_span = 1;
    int column_span = 1;    // buttons only
    int width = 0;          // preferred box width in pixels; 0: the group's
    const char* items = ""; // List: items separated by '|'
    int chosen = -1;        // List: item chosen at start
    bool read_only = false;
    bool disabled = false;
    const char* text = "";     // Edit: text at start
    bool caption_cell = false; // Button: only the caption cell of its pair, not the box's
};

// What a field's layout and the catalogue make of it: caption, control name and red mark.
struct TFieldText {
    std::string label;
    std::string name;
    bool required = false;
};
// operation: the tab's (nullptr for the header); prefix: its control names' ("tk_").
TFieldText TextOf(const TFieldLayout& field, const TOperation* operation, std::string_view prefix);

struct TGroupLayout {
    const char* name = "";
    const char* caption = "";
    int row = 0; // a sub-group's row in its parent's grid, across the whole width
    int box_width = 120;
};

struct TGroup {
    TGroupLayout ui{};
    std::vector<TFieldLayout> fields{};
    std::vector<TGroup> sub_groups{};
};

// The output side of a tab: the memo's group, and on the two query tabs the list's group.
struct TOutputLayout {
    const char* group = "";
    const char* memo = "";
    const char* list_group = nullptr; // nullptr: the memo takes the whole width
    const char* list = nullptr;
};

struct TTab {
    const char* name = "";
    const char* caption = "";
    TOperationId operation = TOperationId::Pay;
    const char* prefix = ""; // of its parameter fields' control names
    TGroup biz{};
    TOutputLayout output{};
};

// The common texts of the header that the client is created from.
struct THeaderArgs {
    std::string app_id{};
    std::string charset{};
    std::string sign_type{};
    std::string app_auth_token{}; // empty: the application acts for itself
};

// One header field and the member it fills (nullptr: a field the handler writes itself).
struct THeaderField {
    TFieldLayout ui{};
    std::string THeaderArgs::*member = nullptr;
};

// One certificate field of certificate mode and the text it fills.
struct TCertificateField {
    TFieldLayout ui{};
    std::string TCertificateTexts::*member = nullptr;
};

struct THeaderLayout {
    std::vector<THeaderField> fields{}; // one under the other, at the left
    const char* private_key_group = "";
    const char* private_key_caption = "";
    const char* private_key_memo = "";
    const char* public_key_group = "";
    const char* public_key_caption = "";
    const char* public_key_memo = "";
    const char* note = "";
    // Certificate mode (公钥证书模式): its group takes the public key group's place.
    const char* cert_group = "";
    const char* cert_caption = "";
    std::vector<TCertificateField> cert_fields{}; // one under the other
    const char* cert_note = "";                   // the note in certificate mode
    // The lists under the keys, at the right of the note: the profile and the signing mode.
    std::vector<TFieldLayout> choices{};
    // Optional: the app_auth_token of the merchant a service provider's application acts for,
    // at the right of the tabs' bar, just under the header (the header has no free row).
    TFieldLayout app_auth_token{};
};

const THeaderLayout& HeaderTable();
const TTab& PayTab();
const TTab& PrecreateTab();
const TTab& QueryTab();
const TTab& RefundTab();
const TTab& RefundQueryTab();
const TTab& CancelTab();
const TTab& CloseTab();

// The 26 entries "name=code" of the currency lists (Chinese name, ISO 4217 code), in order.
const std::vector<const char*>& CurrencyTable();

// The lists filled from the currency table.
inline constexpr const char* kCurrencyLists[] = {"ComboBox_trans_currency", "ComboBox_settle_currency",
                                                 "ComboBox_tk_refund_currency"};

} // namespace f2fpay::desk
