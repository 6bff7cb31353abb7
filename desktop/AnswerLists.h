// The answer field lists of the two query tabs: which labelled rows a query answer gives,
// and reading them from the memo's JSON text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "AnswerReader.h"
#include "Catalogue.h"
#include <QString>

namespace f2fpay::desk {

enum class TRowKind {
    Always, // added whatever the member holds
    Filled, // added only when the member's text is not empty
    Block,  // the first element of an array member; its rows read from that element
};

struct TAnswerRow {
    const char* label;
    const char* member;
    TRowKind kind = TRowKind::Always;
    std::vector<TAnswerRow> block{}; // rows of a Block
};

struct TAnswerList {
    TOperationId operation;    // whose answer node holds the rows
    const char* blank_message; // shown when the memo is blank
    std::vector<TAnswerRow> success_rows;
};

const TAnswerList& TradeQueryAnswer();
const TAnswerList& RefundQueryAnswer();

struct TAnswerRows {
    std::vector<std::pair<QString, QString>> rows; // label, value, in insertion order
    bool failed = false;                           // a row could not be read; the rows before it stand
};

// Parses the memo text as one JSON document (throws nlohmann::json::exception when it is
// not JSON) and reads the rows of the list from its answer node.
TAnswerRows ReadAnswerRows(const TAnswerList& list, const QString& memo);

// The named member of the top-level object; an absent one reads as an empty object.
const TJson& TAnswerNode(const TJson& document, std::string_view node);

} // namespace f2fpay::desk
