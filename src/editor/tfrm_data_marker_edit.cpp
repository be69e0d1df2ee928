/*
 * A card showing one data marker: its name as title, its type, and its colour as a filled panel.
 * TkCard holds the marker as its card object, and DataMarker casts it back. Refresh redraws
 * everything from the marker and disables both actions when there is none. Each action prompts the
 * user, fetches the marker again because the modal prompt may outlive it, applies the change, and
 * then redraws through syncDataMarker.
 */
#include "editor/tfrm_data_marker_edit.h"

#include "editor/controls/prompts.h"
#include "editor/dialog_layout.h"
#include "editor/editor_actions.h"
#include "editor/unit_conversions.h"
#include "logformat/tk_data_marker.h"

#include <QAction>
#include <QGridLayout>
#include <QLabel>
#include <QToolBar>
#include <QVBoxLayout>

Tfrm_DataMarkerEdit::Tfrm_DataMarkerEdit(QWidget* parent) : TkCard(parent)
{
    setObjectName(QStringLiteral("frm_DataMarkerEdit"));
    setFixedSize(kWidth, kHeight);
    auto* layout = makeBodyLayout(4);

    actnChangeDMName =
        kMakeAction(this, QStringLiteral("Change name"), QStringLiteral("Change data marker name"),
                    TkEditorIcon::Rename, [this] { actnChangeDMNameExecute(); });
    actnChangeDMColor = kMakeAction(this, QStringLiteral("Change colour"),
                                    QStringLiteral("Change data marker colour"),
                                    TkEditorIcon::Color, [this] { actnChangeDMColorExecute(); });
    ToolBar1 = makeBodyToolBar(layout, {actnChangeDMName, actnChangeDMColor});

    auto* grid = new QGridLayout;
    lblDMType = addValueRow(grid, 0, QStringLiteral("Data Marker type:"));
    grid->setColumnStretch(1, 1);
    layout->addLayout(grid);

    pnlDataMarkerColor = new QFrame(Body());
    pnlDataMarkerColor->setFrameShape(QFrame::Box);
    pnlDataMarkerColor->setAutoFillBackground(true);
    pnlDataMarkerColor->setMinimumHeight(30);
    layout->addWidget(pnlDataMarkerColor, 1);
    // The first Refresh shows the empty state, since no marker is set yet.
    Refresh();
}

void Tfrm_DataMarkerEdit::setDataMarker(TkDataMarker* aDataMarker)
{
    setCardObject(aDataMarker);
}

TkDataMarker* Tfrm_DataMarkerEdit::DataMarker() const
{
    // The cast relies on the card object being a TkDataMarker, as setDataMarker sets it.
    return static_cast<TkDataMarker*>(CardObject());
}

void Tfrm_DataMarkerEdit::syncDataMarker()
{
    Refresh();
}

void Tfrm_DataMarkerEdit::Refresh()
{
    const TkDataMarker* marker = DataMarker();
    actnChangeDMName->setEnabled(marker != nullptr);
    actnChangeDMColor->setEnabled(marker != nullptr);
    if (!marker) {
        setTitle(QString());
        lblDMType->clear();
        // With no marker the panel is painted in the window colour, so it looks blank.
        kPaintPanel(pnlDataMarkerColor, palette().color(QPalette::Window));
        return;
    }
    setTitle(marker->Name());
    lblDMType->setText(TkDataMarker::DataTypeToString(marker->DataType()));
    kPaintPanel(pnlDataMarkerColor, kColorFromTk(marker->Color()));
}

void Tfrm_DataMarkerEdit::actnChangeDMNameExecute()
{
    TkDataMarker* marker = DataMarker();
    if (!marker)
        return;
    // The current name is both the shown default and the starting value of the edited text.
    QString name = marker->Name();
    if (!Prompts::instance().askText(QStringLiteral("Change data marker name"),
                                     QStringLiteral("New name:"), marker->Name(), name, this))
        return;
    // The marker is fetched again after the modal prompt; if it is gone, only the redraw runs.
    if ((marker = DataMarker()))
        marker->setName(name);
    syncDataMarker();
}

void Tfrm_DataMarkerEdit::actnChangeDMColorExecute()
{
    TkDataMarker* marker = DataMarker();
    if (!marker)
        return;
    QColor color;
    // setColor runs only when the user confirmed a colour and the marker still exists after the
    // prompt. The redraw below runs either way.
    if (Prompts::instance().chooseColor(kColorFromTk(marker->Color()), color, this) &&
        (marker = DataMarker()))
        marker->setColor(kColorToTk(color));
    syncDataMarker();
}
