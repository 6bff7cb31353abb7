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

// The widget pieces of the builder; BuildTab drives them from a tab's table.
QGroupBox* NewGroup(QWidget* parent, const TGroupLayout& group);
// Adds a field (caption label and box), a button or the QR view to the grid of `group`.
void AddField(QWidget& group, const TFieldLayout& field, const TFieldText& text, int box_width);
void AddSubGroup(QGroupBox& group, QGroupBox& sub_group, int row);
void FinishGroup(QGroupBox& group);
QPlainTextEdit* NewMemo(QWidget* parent, const char* name);
QTableWidget* NewAnswerList(QWidget* parent, const char* name);
// The tab page: the business group above, the output group(s) below, filling the rest.
QWidget* NewTabPage(QTabWidget& pages, const char* name, const char* caption, QGroupBox& biz,
                    const TOutputLayout& output);
// The value a field passes on: the trimmed text of a text box or a list; for a currency
// list the chosen currency's code.
std::string ReadField(const QWidget& root, const std::string& name);
// Fills a list with the entries of the currency table: shown name, code as item data.
void FillCurrencies(QComboBox& list);

QWidget* BuildTab(QTabWidget& pages, const TTab& tab);
// The tab's operation's arguments as its fields hold them, with the given request time.
TTradeArgs ReadTabArgs(const QWidget& root, const TTab& tab, const std::string& timestamp);
// The header's texts.
THeaderArgs ReadHeader(const QWidget& root, const THeaderLayout& header);
// The texts of the certificate fields.
TCertificateTexts ReadCertificates(const QWidget& root, const THeaderLayout& header);

} // namespace f2fpay::desk
