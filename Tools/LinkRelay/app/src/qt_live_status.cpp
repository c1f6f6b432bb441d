/*
 * Adds LiveStatus's columns after the ones the list already has and refreshes them from a QTimer
 * every LiveStatus::kRefreshMs, plus once at construction. Each refresh writes the state and
 * traffic cells and sets a tooltip on every cell of the row, with the list's signals blocked.
 */
#include "qt_live_status.hpp"

#include <QTableWidget>

namespace linkrelay::app {
namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

LiveColumns::LiveColumns(MainWindow& window, const MainDialog& dialog, const RelayService& service)
    : window_(window), dialog_(dialog), status_(window.texts(), service)
{
    QTableWidget* l = window_.list();
    // The live columns start after the existing ones: with 4 columns set up, they go at 4 and 5.
    first_ = l->columnCount();
    const std::vector<ListColumn> columns = status_.columns();
    l->setColumnCount(first_ + static_cast<int>(columns.size()));
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const int c = first_ + static_cast<int>(i);
        l->setHorizontalHeaderItem(c, new QTableWidgetItem(qs(columns[i].title)));
        l->setColumnWidth(c, columns[i].width);
    }
    QObject::connect(&timer_, &QTimer::timeout, [this] { refresh(); });
    timer_.start(static_cast<int>(LiveStatus::kRefreshMs));
    // Filled at once so the columns are not empty until the first tick.
    refresh();
}

void LiveColumns::refresh()
{
    QTableWidget* l = window_.list();
    const std::vector<LiveStatus::Cells> rows = status_.rows(dialog_.settings());
    // Not edits of the user's: the window's change handlers must not see them.
    l->blockSignals(true);
    // Only rows both in the table and in the status are written: with 3 table rows and 2 status
    // rows the third row is left as it was.
    for (int r = 0; r < l->rowCount() && r < static_cast<int>(rows.size()); ++r) {
        const LiveStatus::Cells& cells = rows[static_cast<std::size_t>(r)];
        const std::string* texts[] = {&cells.state, &cells.traffic};
        for (int i = 0; i < 2; ++i) {
            QTableWidgetItem* item = l->item(r, first_ + i);
            // Cells are created on first use, enabled and selectable but not checkable.
            if (item == nullptr) {
                item = new QTableWidgetItem;
                item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
                l->setItem(r, first_ + i, item);
            }
            item->setText(qs(*texts[i]));
        }
        // The tooltip goes on every column of the row, so it shows wherever the row is hovered.
        for (int c = 0; c < l->columnCount(); ++c)
            if (QTableWidgetItem* item = l->item(r, c)) item->setToolTip(qs(cells.tooltip));
    }
    // Signals come back on only after the whole pass.
    l->blockSignals(false);
}

}  // namespace linkrelay::app
