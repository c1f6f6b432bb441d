/*
 * Shows the copy tool's messages in a captioned message box, asks the user interface to pick
 * folders and writes notes to stderr.
 */
#include "cardstager/ui_view.hpp"

#include <cstdio>

namespace cardstager {

// The message id is ignored; only the text is shown.
void UiCopyView::show_message(int, const std::string& text)
{
    vexa::ui::MessageBox box;
    box.caption = "CardStager";
    box.text = text;
    ui_.message_box(box);
}

std::optional<std::string> UiCopyView::choose_folder(const std::string& title)
{
    return ui_.choose_folder({title, {}});
}

void UiCopyView::note(const std::string& text) { std::fprintf(stderr, "cardstager: %s\n", text.c_str()); }

}  // namespace cardstager
