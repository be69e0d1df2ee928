/*
 * A QTreeView that only accepts drops of kElementMimeType data. It filters the drag events by
 * format and passes drag-over and drop to the OnDragOver and OnDragDrop callbacks, which accept or
 * ignore the event themselves. It also clears the current index before the rows holding it are
 * removed.
 */
#include "editor/tk_log_format_tree_view.h"

#include "editor/controls/exception_guard.h"
#include "editor/tk_element_drag.h"

#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>

TkLogFormatTreeView::TkLogFormatTreeView(QWidget* parent) : QTreeView(parent)
{
    setAcceptDrops(true);
    // Drops arrive on the viewport, so the viewport must accept them as well as the view.
    viewport()->setAcceptDrops(true);
    setDragDropMode(QAbstractItemView::DropOnly);
    setDropIndicatorShown(true);
}

void TkLogFormatTreeView::dragEnterEvent(QDragEnterEvent* event)
{
    // Only our elements are followed over the tree; the target is chosen on move.
    if (event->mimeData() && event->mimeData()->hasFormat(QString::fromLatin1(kElementMimeType)))
        event->acceptProposedAction();
    else
        event->ignore();
}

void TkLogFormatTreeView::dragMoveEvent(QDragMoveEvent* event)
{
    // The event is ignored first, so the drag is refused unless OnDragOver accepts it. The
    // viewport is repainted after each move so the drop indicator follows.
    event->ignore();
    if (!event->mimeData() || !event->mimeData()->hasFormat(QString::fromLatin1(kElementMimeType)))
        return;
    kRunGuarded([&] {
        if (OnDragOver)
            OnDragOver(event);
    });
    viewport()->update();
}

void TkLogFormatTreeView::dragLeaveEvent(QDragLeaveEvent* event)
{
    event->accept();
    viewport()->update();
}

void TkLogFormatTreeView::dropEvent(QDropEvent* event)
{
    event->ignore();
    if (!event->mimeData() || !event->mimeData()->hasFormat(QString::fromLatin1(kElementMimeType)))
        return;
    kRunGuarded([&] {
        if (OnDragDrop)
            OnDragDrop(event);
    });
}

void TkLogFormatTreeView::rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end)
{
    // When the current row is among the rows being removed, the current index is cleared with
    // NoUpdate, which leaves the selection as it is, before the base class handles the removal.
    const QModelIndex current = currentIndex();
    if (current.isValid() && current.parent() == parent && current.row() >= start &&
        current.row() <= end && selectionModel())
        selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
    QTreeView::rowsAboutToBeRemoved(parent, start, end);
}
