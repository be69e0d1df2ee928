/*
 * A read-only, single-selection report list built on QTreeWidget whose top-level rows carry an
 * object serial in SerialRole. The selection helpers translate between row, item and serial, and
 * RefillKeepingSelection uses SerialAt and SelectSerial to put the selection back on the same
 * serial after the caller rebuilds the rows. A drag of the selected row asks the OnDragData
 * callback for its payload. Number columns are kept in a map of least widths and refitted whenever
 * one is set or the font or style changes. Cells without their own ToolTipRole get a tooltip with
 * their whole text only when it does not fit.
 */
#include "editor/tk_element_list_view.h"

#include "editor/controls/exception_guard.h"
#include "editor/controls/tk_elided_label.h"
#include "editor/tk_element_drag.h"

#include <QDrag>
#include <QHeaderView>
#include <QHelpEvent>
#include <QMimeData>
#include <QScreen>
#include <QToolTip>

#include <algorithm>

TkElementListView::TkElementListView(QWidget* parent) : QTreeWidget(parent)
{
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setDragEnabled(true);
    // The view is only a drag source: startDrag below builds the drag itself, and copying is the
    // default action.
    setDragDropMode(QAbstractItemView::DragOnly);
    setDefaultDropAction(Qt::CopyAction);
    // No section stretches to fill the width, so the fixed widths of the number columns stay as
    // fitted.
    header()->setStretchLastSection(false);
    header()->setSectionsMovable(false);
    // The selection stays as visible when another control has the focus.
    QPalette colors = palette();
    colors.setColor(QPalette::Inactive, QPalette::Highlight,
                    colors.color(QPalette::Active, QPalette::Highlight));
    colors.setColor(QPalette::Inactive, QPalette::HighlightedText,
                    colors.color(QPalette::Active, QPalette::HighlightedText));
    setPalette(colors);
    setTextElideMode(Qt::ElideRight);
}

int TkElementListView::SelectedRow() const
{
    const QList<QTreeWidgetItem*> items = selectedItems();
    // Rows are top-level items, so the row is the selected item's top-level index.
    return items.isEmpty() ? -1 : indexOfTopLevelItem(items.first());
}

void TkElementListView::SelectRow(int aRow)
{
    // topLevelItem gives null for any row out of range, including the -1 that SelectedRow returns
    // when nothing is selected.
    QTreeWidgetItem* item = topLevelItem(aRow);
    if (!item) {
        clearSelection();
        return;
    }
    setCurrentItem(item);
    // The row is selected explicitly, whatever selection command setCurrentItem applied, and then
    // scrolled into view.
    item->setSelected(true);
    scrollToItem(item);
}

quint64 TkElementListView::SerialAt(int aRow) const
{
    const QTreeWidgetItem* item = topLevelItem(aRow);
    // A missing row and a row without a stored serial both give 0, because an invalid QVariant
    // converts to 0.
    return item ? item->data(0, SerialRole).toULongLong() : 0;
}

void TkElementListView::SelectSerial(quint64 aSerial)
{
    // A serial of 0 means no object, so it never matches a row: the loop is skipped and the
    // selection is cleared. Otherwise this is a linear search over the rows.
    for (int row = 0; aSerial != 0 && row < topLevelItemCount(); ++row) {
        if (SerialAt(row) == aSerial) {
            SelectRow(row);
            return;
        }
    }
    clearSelection();
}

void TkElementListView::RefillKeepingSelection(const std::function<void()>& aRefill)
{
    // The serial is read before the refill, because the refill may change which object each row
    // shows.
    const quint64 selected = SerialAt(SelectedRow());
    aRefill();
    // When the same serial is still selected, nothing is touched, so the current item and scroll
    // position stay. Example: serial 42 sits in row 3, and after the refill it is in row 1 while
    // row 3 now holds serial 17. Since 17 != 42, SelectSerial selects row 1. When nothing was
    // selected (0), the selection is cleared.
    if (SerialAt(SelectedRow()) != selected || selected == 0)
        SelectSerial(selected);
}

QMimeData* TkElementListView::MakeDragData()
{
    const int row = SelectedRow();
    // Without a selection or a callback there is no drag. The callback itself may also return
    // nullptr.
    if (row < 0 || !OnDragData)
        return nullptr;
    return OnDragData(topLevelItem(row));
}

void TkElementListView::startDrag(Qt::DropActions /*supportedActions*/)
{
    kRunGuarded([this] {
        // supportedActions is not used; whether a drag happens depends only on the payload.
        QMimeData* data = MakeDragData();
        if (!data)
            return;
        auto* drag = new QDrag(this);
        drag->setMimeData(data);
        kExecDrag(drag);
    });
}

void TkElementListView::setNumberColumn(int aColumn, int aLeastWidth)
{
    fNumberColumns[aColumn] = aLeastWidth;
    fitNumberColumns();
}

void TkElementListView::fitNumberColumns()
{
    QHeaderView* columns = header();
    for (const auto& [column, leastWidth] : fNumberColumns) {
        columns->setSectionResizeMode(column, QHeaderView::Fixed);
        // Example: a least width of 60 with a header hint of 48 gives 60, and a hint of 75 gives
        // 75. Fixed mode stops the user from resizing the column.
        columns->resizeSection(column, std::max(leastWidth, columns->sectionSizeHint(column)));
    }
}

bool TkElementListView::IsCutOff(const QModelIndex& aIndex) const
{
    // An invalid index or an empty text never counts as cut off, so no tooltip is shown for it.
    if (!aIndex.isValid() || aIndex.data(Qt::DisplayRole).toString().isEmpty())
        return false;
    QStyleOptionViewItem option;
    // The option takes the view's settings and is then given the cell's rectangle. The text is cut
    // off when the delegate's preferred width is greater than the cell's width.
    initViewItemOption(&option);
    option.rect = visualRect(aIndex);
    const QAbstractItemDelegate* delegate = itemDelegateForIndex(aIndex);
    return delegate && delegate->sizeHint(option, aIndex).width() > option.rect.width();
}

QString TkElementListView::TipText(const QModelIndex& aIndex) const
{
    // A value wider than half the screen goes on several lines, so that all of it shows.
    const QString text = aIndex.data(Qt::DisplayRole).toString();
    // The width is measured on the screen the view is on; kWrapLines breaks the text by the
    // tooltip font, and the lines are joined with newlines.
    const int width = screen()->availableGeometry().width() / 2;
    return kWrapLines(text, QToolTip::font(), width).join(QLatin1Char('\n'));
}

bool TkElementListView::viewportEvent(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const QModelIndex index = indexAt(help->pos());
        // Cells with their own ToolTipRole fall through to the default handling.
        if (index.isValid() && !index.data(Qt::ToolTipRole).isValid()) {
            if (IsCutOff(index))
                QToolTip::showText(help->globalPos(), TipText(index), viewport(),
                                   visualRect(index));
            else
                QToolTip::hideText();
            // The event is reported as handled, so the base class shows no other tip. When the
            // text fits, any tooltip already shown is hidden, and passing the cell rectangle hides
            // the tip once the mouse leaves the cell.
            return true;
        }
    }
    return QTreeWidget::viewportEvent(event);
}

void TkElementListView::changeEvent(QEvent* event)
{
    // The base class handles the change first; a font or style change alters the header's size
    // hints, so the number columns are measured again.
    QTreeWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        fitNumberColumns();
}
