/*
 * Dialog logic for entering a panel address: the field starts at own_ + 1 (0 when own_ is 0), and
 * OK keeps only a filled address other than 0 and 0xFFFFFFFF.
 */
#include "linkrelay/add_panel_dialog.hpp"

namespace linkrelay {

void AddPanelDialog::initialise()
{
    view_.set_title(texts_.get(TXT_ADD_PANEL_TITLE));
    view_.set_address(own_ == 0 ? 0 : own_ + 1);
}

void AddPanelDialog::on_ok()
{
    const uint32_t address = view_.address();
    if (view_.filled_fields() > 0 && address != 0 && address != 0xFFFFFFFF) {
        result_ = address;
        view_.close(IDOK);
        return;
    }
    box_(texts_.get(IDS_BAD_ADDRESS), MB_STYLE_WARNING);
    view_.focus_address();
}

}  // namespace linkrelay
