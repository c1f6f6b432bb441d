// Message box styles and answers as the dialog logic uses them.
#pragma once

#include <functional>
#include <string>

namespace linkrelay {

enum MessageStyle : unsigned {
    MB_OK = 0x0,
    MB_YESNO = 0x4,
    MB_ICONHAND = 0x10,
    MB_ICONQUESTION = 0x20,
    MB_ICONEXCLAMATION = 0x30,
    MB_ICONINFORMATION = 0x40,
    MB_DEFBUTTON2 = 0x100,
    MB_STYLE_ERROR = MB_ICONHAND,                                  // 16
    MB_STYLE_WARNING = MB_ICONEXCLAMATION,                         // 48
    MB_STYLE_INFO = MB_ICONINFORMATION,                            // 64
    MB_STYLE_YESNO_WARNING = MB_YESNO | MB_ICONEXCLAMATION,        // 52
    MB_STYLE_YESNO_QUESTION = MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2,  // 292
};

enum MessageAnswer : int { IDOK = 1, IDCANCEL = 2, IDYES = 6, IDNO = 7 };

// Shows text with the style and returns the answer.
using MessageBoxFn = std::function<int(const std::string& text, unsigned style)>;

}  // namespace linkrelay
