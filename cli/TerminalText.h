// Texts from the network shown on a terminal: their control characters written as escapes,
// so that an answer cannot move the cursor, retitle the window, ring the bell or hide text.
#pragma once

#include <string>
#include <string_view>

namespace f2fpay::cli {

// text with every C0 control character and DEL written as \xHH (ESC as \x1b) and every C1
// control (U+0080 to U+009F, as UTF-8) as \u00HH; everything else as it is. keep_layout keeps
// line feeds, tabs and CR LF pairs, the layout of a multi-line text.
std::string EscapeControls(std::string_view text, bool keep_layout = false);

// A JSON text (one line or pretty) with DEL, every C1 control and any C0 control outside its
// layout written as JSON escapes (\u007f, \u009b): it stays the same JSON, and shows nothing a
// terminal would obey.
std::string EscapeJsonControls(std::string_view json);

} // namespace f2fpay::cli
