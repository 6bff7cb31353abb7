// Builds the window's widgets from the field tables and reads a tab's arguments back
// through the same tables.
#pragma once

#include <string>

#include <QString>

#include "FieldTables.h"

class QComboBox;
class QGridLayout;
class QGroupBox;
class QPlainTextEdit;
class QTableWidget;
class QTabWidget;
class QWidget;

namespace f2fpay::desk {

// Removes every character up to and including the space (U+0000..U+0020) at both ends.
QString TrimText(const QString& text);
// A window text as the client takes it: trimmed, UTF-8.
std::string ClientText(const QString& text);

// The widget pieces of the builder; the templates below drive them from a table.
QGroupBox* NewGroup(QWidget* parent, const TGroupLayout& group);
// Adds a field (caption label and box), a button or the QR view to the grid of `group`.
void AddField(QWidget& group, const TFieldLayout& field, int boxWidth);
void AddSubGroup(QGroupBox& group, QGroupBox& subGroup, int row);
void FinishGroup(QGroupBox& group);
QPlainTextEdit* NewMemo(QWidget* parent, const char* name);
QTableWidget* NewAnswerList(QWidget* parent, const char* name);
// The tab page: the business group above, the output group(s) below, filling the rest.
QWidget* NewTabPage(QTabWidget& pages, const char* name, const char* caption, QGroupBox& biz,
                    const TOutputLayout& output);
// The value a field passes on: the trimmed text of a text box or a list; for a currency
// list the chosen currency's code.
std::string ReadField(const QWidget& root, const char* name);
// Fills a list with the entries of the currency table: shown name, code as item data.
void FillCurrencies(QComboBox& list);

template <class Args> QGroupBox* BuildGroup(QWidget* parent, const TGroup<Args>& group) {
    QGroupBox* box = NewGroup(parent, group.ui);
    for (const auto& field : group.fields)
        AddField(*box, field.ui, group.ui.boxWidth);
    for (const auto& sub : group.subGroups)
        AddSubGroup(*box, *BuildGroup(box, sub), sub.ui.row);
    FinishGroup(*box);
    return box;
}

template <class Args> QWidget* BuildTab(QTabWidget& pages, const TTab<Args>& tab) {
    return NewTabPage(pages, tab.name, tab.caption, *BuildGroup(nullptr, tab.biz), tab.output);
}

template <class Args> void ReadFields(const QWidget& root, const std::vector<TField<Args>>& fields, Args& args) {
    for (const auto& field : fields)
        if (field.member)
            args.*field.member = ReadField(root, field.ui.name);
}

template <class Args> void ReadGroup(const QWidget& root, const TGroup<Args>& group, Args& args) {
    ReadFields(root, group.fields, args);
    for (const auto& sub : group.subGroups)
        ReadGroup(root, sub, args);
}

} // namespace f2fpay::desk
