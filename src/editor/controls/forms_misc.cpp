/*
 * Form helpers built on Qt widgets and on Prompts::instance(). The file-name chooser loops over
 * save dialogs until the user accepts a name, and the dialog never asks about overwriting. Point
 * tests use half-open rectangles in screen coordinates. Caption fitting and default buttons adjust
 * an existing window or dialog in place.
 */
#include "editor/controls/forms_misc.h"

#include "editor/controls/prompts.h"

#include <QApplication>
#include <QBoxLayout>
#include <QCursor>
#include <QDialog>
#include <QFileInfo>
#include <QFont>
#include <QFontMetrics>
#include <QPushButton>
#include <QWidget>

bool kUserChooseFileNew(QWidget* aForm, const QString& aFileTypeName, const QString& aFileExt,
                        QString& aFileName)
{
    aFileName.clear();
    Prompts& prompts = Prompts::instance();
    Prompts::FileRequest request;
    request.mode = Prompts::FileRequest::Mode::Save;
    request.caption = QStringLiteral("Save As");
    request.types = {
        {aFileTypeName + QStringLiteral(" Files *") + aFileExt, QStringLiteral("*") + aFileExt}};
    // The name may still change below, so the dialog must not ask about overwriting.
    request.confirmOverwrite = false;
    request.parent = aForm;
    // Each No shows the dialog again, with the name just rejected preselected through
    // request.fileName.
    while (true) {
        QString chosen;
        if (!prompts.chooseFile(request, chosen))
            return false;
        // For example "tray" with ".dat" becomes "tray.dat", while "TRAY.DAT" is kept as it is.
        if (!chosen.endsWith(aFileExt, Qt::CaseInsensitive))
            chosen += aFileExt;
        const QFileInfo info(chosen);
        // The existence test uses the final name with its extension, so the question can name a
        // file the dialog never showed.
        if (!info.exists() ||
            prompts.askYesNo(QStringLiteral("Confirm Save As"),
                             info.fileName() +
                                 QStringLiteral(" already exists.\nDo you want to replace it?"),
                             Prompts::Icon::Warning, aForm)) {
            aFileName = chosen;
            return true;
        }
        request.fileName = chosen;
    }
}

bool kPointInRect(const QPoint& aTopLeft, const QPoint& aBottomRight, const QPoint& aPoint)
{
    // With corners (0,0) and (10,10), the point (0,0) lies inside and (10,5) lies outside.
    return aPoint.x() >= aTopLeft.x() && aPoint.x() < aBottomRight.x() &&
           aPoint.y() >= aTopLeft.y() && aPoint.y() < aBottomRight.y();
}

bool kPointOverControl(const QWidget* AControl, const QPoint& aScreenPoint)
{
    if (!AControl)
        return false;
    const QPoint topLeft = AControl->mapToGlobal(QPoint(0, 0));
    // The width and height map to one past the last pixel, which fits the excluded right and
    // bottom edges.
    const QPoint bottomRight = AControl->mapToGlobal(QPoint(AControl->width(), AControl->height()));
    return kPointInRect(topLeft, bottomRight, aScreenPoint);
}

bool kMouseOverControl(const QWidget* AControl)
{
    return kPointOverControl(AControl, QCursor::pos());
}

int kCaptionWidth(const QString& aCaption)
{
    constexpr int kTitleBarRoom = 130; // icon, three buttons and margins
    QFont font = QApplication::font();
    font.setBold(true);
    return QFontMetrics(font).horizontalAdvance(aCaption) + kTitleBarRoom;
}

void kFitCaption(QWidget* aWindow)
{
    if (!aWindow)
        return;
    const int width = kCaptionWidth(aWindow->windowTitle());
    auto* column = qobject_cast<QBoxLayout*>(aWindow->layout());
    // Only a vertical box layout gets a strut; any other layout falls back to a raised minimum
    // width.
    if (column && (column->direction() == QBoxLayout::TopToBottom ||
                   column->direction() == QBoxLayout::BottomToTop)) {
        // The caption becomes one more need of the window's column of controls, so
        // the layout still works out the least width from everything the window holds
        // (a fixed least width would let the window get narrower than its controls).
        const QMargins margins = column->contentsMargins();
        // The margins are taken off because the layout adds them back to the strut.
        column->addStrut(width - margins.left() - margins.right());
    } else if (aWindow->minimumWidth() < width) {
        aWindow->setMinimumWidth(width);
    }
    // A window already shown narrower is widened now, keeping its height.
    if (aWindow->width() < width)
        aWindow->resize(width, aWindow->height());
}

void kSetDefaultButton(QDialog* aDialog, QPushButton* aDefault, QPushButton* aCancel)
{
    if (!aDialog)
        return;
    // Every push button among the dialog's descendants is reset, nested ones included.
    for (QPushButton* button : aDialog->findChildren<QPushButton*>()) {
        if (button != aDefault) {
            button->setDefault(false);
            // autoDefault stays on only for aCancel, so Enter on it while it has the focus still
            // presses it.
            button->setAutoDefault(button == aCancel);
        }
    }
    if (aDefault)
        aDefault->setDefault(true);
}
