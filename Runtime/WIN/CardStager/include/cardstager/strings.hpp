// The tool's texts in English and Japanese, by resource id.
#pragma once

#include <string>

#include "vexa/lang.hpp"

namespace cardstager {

enum TextId : int {
    kAboutItem = 101,
    kMsgModelMismatch = 102,  // two %s: project model, computer model
    kMsgCopyComplete = 103,
    kMsgSelectProject = 104,
    kMsgNoProject = 105,
    kMsgCopyFailed = 107,
    kMsgSelectCardFolder = 108,
    kMsgDriversDiffer = 110,
    kMsgRuntimeRunning = 111,
    kMsgProjectOpen = 112,
    kMsgFontMissing = 113,
    kMsgDriverOld = 114,
    kMsgUnsafeEntry = 120,  // %s: the entry name
    kMsgMainOutside = 121,  // %s: the INI's "Primary" value

    kTitle = 1100,
    kLabelProject,
    kButtonBrowse,
    kButtonCopy,
    kButtonExit,
    kButtonCancel,
    kButtonOk,
    kCheckModel,
    kCheckIniDelete,
    kCheckFont,
    kCheckProtocol,
    kButtonEditor,
    kAboutTitle,
    kAboutText,
    kFilterProject,
    kFilterRuntime,
    kFilterEditor,
};

std::string text(vexa::Language lang, int id);

}  // namespace cardstager
