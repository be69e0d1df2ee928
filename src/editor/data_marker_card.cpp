/*
 * Fixed-size card for one data marker: its name as the title, its type in a label and its colour
 * in a panel, with actions to rename and recolour it. Refresh reads everything from the card
 * object. Each action prompts, reads the marker again after the modal prompt, writes the change
 * and then refreshes.
 */
#include "editor/data_marker_card.h"

#include "editor/controls/prompts.h"
#include "editor/editor_actions.h"
#include "editor/unit_conversions.h"
#include "logformat/tk_data_marker.h"

#include <QAction>
#include <QGridLayout>
#include <QLabel>
#include <QToolBar>
#include <QVBoxLayout>

namespace {

void paintPanel(QWidget* aPanel, const QColor& aColor)
{
    // The colour shows only because the panel has auto-fill background turned on.
    QPalette colors = aPanel->palette();
    colors.setColor(QPalette::Window, aColor);
    aPanel->setPalette(colors);
}

} // namespace

Tfrm_DataMarkerEdit::Tfrm_DataMarkerEdit(QWidget* parent) : TkCard(parent)
{
    setObjectName(QStringLiteral("frm_DataMarkerEdit"));
    setFixedSize(kWidth, kHeight);
    auto* layout = new QVBoxLayout(Body());
    layout->setContentsMargins(4, 2, 4, 4);
    layout->setSpacing(4);

    ToolBar1 = kMakeToolBar(Body(), 28, 28, false);
    ToolBar1->setIconSize(QSize(20, 20));
    actnChangeDMName =
        kMakeAction(this, QStringLiteral("Change name"), QStringLiteral("Change data marker name"),
                    TkEditorIcon::Rename, [this] { actnChangeDMNameExecute(); });
    actnChangeDMColor = kMakeAction(this, QStringLiteral("Change colour"),
                                    QStringLiteral("Change data marker colour"),
                                    TkEditorIcon::Color, [this] { actnChangeDMColorExecute(); });
    ToolBar1->addAction(actnChangeDMName);
    ToolBar1->addAction(actnChangeDMColor);
    layout->addWidget(ToolBar1);

    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel(QStringLiteral("Data Marker type:"), Body()), 0, 0);
    lblDMType = new QLabel(Body());
    grid->addWidget(lblDMType, 0, 1);
    grid->setColumnStretch(1, 1);
    layout->addLayout(grid);

    pnlDataMarkerColor = new QFrame(Body());
    pnlDataMarkerColor->setFrameShape(QFrame::Box);
    pnlDataMarkerColor->setAutoFillBackground(true);
    pnlDataMarkerColor->setMinimumHeight(30);
    layout->addWidget(pnlDataMarkerColor, 1);
    // With no marker yet, this disables both actions and empties the display.
    Refresh();
}

void Tfrm_DataMarkerEdit::setDataMarker(TkDataMarker* aDataMarker)
{
    setCardObject(aDataMarker);
}

TkDataMarker* Tfrm_DataMarkerEdit::DataMarker() const
{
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
        // Without a marker the panel takes the card's own window colour, so it looks empty.
        paintPanel(pnlDataMarkerColor, palette().color(QPalette::Window));
        return;
    }
    setTitle(marker->Name());
    lblDMType->setText(TkDataMarker::DataTypeToString(marker->DataType()));
    paintPanel(pnlDataMarkerColor, kColorFromTk(marker->Color()));
}

void Tfrm_DataMarkerEdit::actnChangeDMNameExecute()
{
    TkDataMarker* marker = DataMarker();
    if (!marker)
        return;
    // Starts the prompt with the current name.
    QString name = marker->Name();
    if (!Prompts::instance().askText(QStringLiteral("Change data marker name"),
                                     QStringLiteral("New name:"), marker->Name(), name, this))
        return;
    // The card may show another marker, or none, once the modal prompt closes.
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
    if (Prompts::instance().chooseColor(kColorFromTk(marker->Color()), color, this) &&
        (marker = DataMarker()))
        marker->setColor(kColorToTk(color));
    // Runs even when the colour chooser was cancelled; it then only redraws the same values.
    syncDataMarker();
}
