/*
 * Builds a modal Qt dialog that edits two relay options, the search type as three radio buttons
 * and the discovery port as a spin box. It loads the current values into the controls and writes
 * them back into `options` only when the user presses OK.
 */
#include "qt_option_dialog.hpp"

#include <QButtonGroup>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "linkrelay/option_rules.hpp"

namespace linkrelay::app {

bool run_option_dialog_qt(QWidget* parent, const Texts& texts, RelayOptions& options)
{
    auto qs = [&](int id) { return QString::fromStdString(texts.get(id)); };
    QDialog d(parent);
    d.setWindowTitle(qs(TXT_OPTION_TITLE));
    auto* layout = new QVBoxLayout(&d);
    auto* group = new QGroupBox(qs(TXT_OPTION_GROUP), &d);
    auto* gl = new QVBoxLayout(group);
    auto* types = new QButtonGroup(&d);
    const int labels[] = {TXT_OPTION_BOTH, TXT_OPTION_USB, TXT_OPTION_ETHERNET};
    for (int i = 0; i < 3; ++i) {
        auto* r = new QRadioButton(qs(labels[i]), group);
        // The button ids are the loop indexes 0..2, so `checkedId()` maps straight back to a
        // `search_type` value.
        types->addButton(r, i);
        gl->addWidget(r);
    }
    // A stored `search_type` above 2 is shown as id 0, the first entry, and is saved as 0 on OK.
    if (QAbstractButton* b = types->button(options.search_type <= 2 ? options.search_type : 0)) b->setChecked(true);
    layout->addWidget(group);

    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(qs(TXT_OPTION_PORT), &d));
    auto* port = new QSpinBox(&d);
    // QSpinBox clamps `setValue` to this range, so a stored port outside it is shown clamped and
    // saved clamped on OK.
    port->setRange(static_cast<int>(kPortNoMin), static_cast<int>(kPortNoMax));
    port->setValue(options.port_no);
    row->addWidget(port);
    layout->addLayout(row);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &d);
    buttons->button(QDialogButtonBox::Cancel)->setText(qs(TXT_CANCEL));
    QObject::connect(buttons, &QDialogButtonBox::accepted, &d, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &d, &QDialog::reject);
    layout->addWidget(buttons);

    // On Cancel, Escape or the close box, `options` is left exactly as it came in.
    if (d.exec() != QDialog::Accepted) return false;
    options.port_no = static_cast<uint16_t>(port->value());
    // `checkedId()` is -1 when no button is checked, and that case is stored as 0.
    options.search_type = static_cast<uint16_t>(types->checkedId() < 0 ? 0 : types->checkedId());
    return true;
}

}  // namespace linkrelay::app
