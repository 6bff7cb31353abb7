// The window described as data: every group, field, button and list of the header and the
// seven operation tabs, with the argument member each field fills. FormBuilder turns these
// tables into widgets, and the handlers read their arguments through the same tables.
#pragma once

#include <string>
#include <vector>

#include "AliPay.h"

namespace f2fpay::desk {

enum class EControl {
    Edit,     // single-line text box
    List,     // non-editable drop-down list of fixed items
    Currency, // drop-down list of the currency table; reads as the chosen currency's code
    Button,   // push button; `label` is its caption
    QrView,   // the QR code view, in the box cell of its pair
};

// Where and how one control stands in its group's grid. A group's grid is made of
// label-and-box pairs: `column` counts pairs, not grid cells.
struct TFieldLayout {
    const char* label = ""; // caption label at the left, or a button's caption
    const char* name = "";  // objectName of the control
    EControl kind = EControl::Edit;
    bool required = false; // red caption label
    int row = 0;
    int column = 0;
    int rowSpan = 1;
    int columnSpan = 1;     // buttons only
    int width = 0;          // preferred box width in pixels; 0: the group's
    const char* items = ""; // List: items separated by '|'
    int chosen = -1;        // List: item chosen at start
    bool readOnly = false;
    bool disabled = false;
    const char* text = "";    // Edit: text at start
    bool captionCell = false; // Button: only the caption cell of its pair, not the box's
};

// One field and the argument member it fills (nullptr: a button, the QR view or a field
// whose value the handler writes itself).
template <class Args> struct TField {
    TFieldLayout ui{};
    std::string Args::*member = nullptr;
};

struct TGroupLayout {
    const char* name = "";
    const char* caption = "";
    int row = 0; // a sub-group's row in its parent's grid, across the whole width
    int boxWidth = 120;
};

template <class Args> struct TGroup {
    TGroupLayout ui{};
    std::vector<TField<Args>> fields{};
    std::vector<TGroup<Args>> subGroups{};
};

// The output side of a tab: the memo's group, and on the two query tabs the list's group.
struct TOutputLayout {
    const char* group = "";
    const char* memo = "";
    const char* listGroup = nullptr; // nullptr: the memo takes the whole width
    const char* list = nullptr;
};

template <class Args> struct TTab {
    const char* name = "";
    const char* caption = "";
    TGroup<Args> biz{};
    TOutputLayout output{};
};

// Arguments of the operations that take separate texts, gathered like the others.
struct TQueryArgs {
    std::string timestamp{};
    std::string out_trade_no{};
    std::string trade_no{};
};
struct TCloseArgs {
    std::string timestamp{};
    std::string out_trade_no{};
    std::string trade_no{};
    std::string operator_id{};
};
struct TRefundQueryArgs {
    std::string timestamp{};
    std::string out_trade_no{};
    std::string trade_no{};
    std::string out_request_no{};
    std::string org_pid{};
};
// The common texts of the header that the client is created from.
struct THeaderArgs {
    std::string app_id{};
    std::string charset{};
    std::string sign_type{};
};

struct THeaderLayout {
    std::vector<TField<THeaderArgs>> fields{}; // one under the other, at the left
    const char* privateKeyGroup = "";
    const char* privateKeyCaption = "";
    const char* privateKeyMemo = "";
    const char* publicKeyGroup = "";
    const char* publicKeyCaption = "";
    const char* publicKeyMemo = "";
    const char* note = "";
};

const THeaderLayout& HeaderTable();
const TTab<TPayArgs>& PayTab();
const TTab<TPrecreateArgs>& PrecreateTab();
const TTab<TQueryArgs>& QueryTab();
const TTab<TRefundArgs>& RefundTab();
const TTab<TRefundQueryArgs>& RefundQueryTab();
const TTab<TQueryArgs>& CancelTab();
const TTab<TCloseArgs>& CloseTab();

// The 26 entries "name=code" of the currency lists (Chinese name, ISO 4217 code), in order.
const std::vector<const char*>& CurrencyTable();

// The lists filled from the currency table.
inline constexpr const char* kCurrencyLists[] = {"ComboBox_trans_currency", "ComboBox_settle_currency",
                                                 "ComboBox_tk_refund_currency"};

} // namespace f2fpay::desk
