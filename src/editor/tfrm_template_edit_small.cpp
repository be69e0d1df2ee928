/*
 * A fixed-size card for one template. Its title is the template's name, and it has a rename
 * action, a panel painted in the data marker's colour, and the marker's name (up to two lines) and
 * type. Refresh reads the template again and re-points the observed marker. The marker's change
 * and gone callbacks repaint the card, and Release drops these callbacks before the card lets go.
 */
#include "editor/tfrm_template_edit_small.h"

#include "editor/controls/exception_guard.h"
#include "editor/controls/prompts.h"
#include "editor/controls/tk_elided_label.h"
#include "editor/dialog_layout.h"
#include "editor/editor_actions.h"
#include "editor/unit_conversions.h"
#include "logformat/tk_template.h"

#include <QAction>
#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QToolBar>
#include <QVBoxLayout>

Tfrm_TemplateEditSmall::Tfrm_TemplateEditSmall(QWidget* parent) : TkCard(parent)
{
    setObjectName(QStringLiteral("frm_TemplateEditSmall"));
    setFixedSize(kWidth, kHeight);
    auto* layout = makeBodyLayout(3);

    actnTemplateRename =
        kMakeAction(this, QStringLiteral("Rename"), QStringLiteral("Rename template"),
                    TkEditorIcon::Rename, [this] { actnTemplateRenameExecute(); });
    ToolBar1 = makeBodyToolBar(layout, {actnTemplateRename});

    pnlDataMarkerColor = new QFrame(Body());
    pnlDataMarkerColor->setFrameShape(QFrame::Box);
    pnlDataMarkerColor->setAutoFillBackground(true);
    pnlDataMarkerColor->setFixedHeight(41);
    layout->addWidget(pnlDataMarkerColor);

    auto* grid = new QGridLayout;
    grid->setVerticalSpacing(2);
    grid->setHorizontalSpacing(4);
    grid->addWidget(new QLabel(QStringLiteral("Data Marker:"), Body()), 0, 0);
    lblDataMarkerName = new TkElidedLabel(Body());
    // The marker's name may wrap to a second line before it is shortened.
    lblDataMarkerName->setMaxLines(2);
    grid->addWidget(lblDataMarkerName, 0, 1);
    lblDataMarkerType = addValueRow(grid, 1, QStringLiteral("Data Marker Type:"), true);
    grid->setColumnStretch(1, 1);
    layout->addLayout(grid);
    layout->addStretch(1);

    fDataMarker.OnChange = [this] { kRunGuarded([this] { showDataMarker(); }); };
    fDataMarker.OnGone = [this] { kRunGuarded([this] { showDataMarker(); }); };
    Refresh();
    // Without a template the type holds its longest text; the name has room for two lines
    // whatever it holds.
    fitHeightToControls();
}

void Tfrm_TemplateEditSmall::setTemplate(TkTemplate* aTemplate)
{
    setCardObject(aTemplate);
}

TkTemplate* Tfrm_TemplateEditSmall::Template() const
{
    return static_cast<TkTemplate*>(CardObject());
}

QColor Tfrm_TemplateEditSmall::MarkerColorShown() const
{
    return pnlDataMarkerColor->palette().color(QPalette::Window);
}

void Tfrm_TemplateEditSmall::Refresh()
{
    TkTemplate* aTemplate = Template();
    setTitle(aTemplate ? aTemplate->Name() : QString());
    actnTemplateRename->setEnabled(aTemplate != nullptr);
    // The marker is taken from a live template only; a marker that goes is forgotten
    // through its own pointer.
    fDataMarker.set(aTemplate ? aTemplate->DataMarker() : nullptr);
    showDataMarker();
}

void Tfrm_TemplateEditSmall::Release()
{
    fDataMarker.OnChange = nullptr;
    fDataMarker.OnGone = nullptr;
    // The callbacks are cleared before the reset, so a released card does not repaint.
    fDataMarker.reset();
    TkCard::Release();
}

void Tfrm_TemplateEditSmall::showDataMarker()
{
    if (const TkDataMarker* marker = fDataMarker.get()) {
        kPaintPanel(pnlDataMarkerColor, kColorFromTk(marker->Color()));
        lblDataMarkerName->setText(marker->Name());
        lblDataMarkerType->setText(TkDataMarker::DataTypeToString(marker->DataType()));
        return;
    }
    // The system's background colour stands for "no marker".
    kPaintPanel(pnlDataMarkerColor, QApplication::palette().color(QPalette::Dark));
    lblDataMarkerName->setText(QStringLiteral("No data marker assigned"));
    // With no marker, both the name and the type show the same text.
    lblDataMarkerType->setText(QStringLiteral("No data marker assigned"));
}

void Tfrm_TemplateEditSmall::actnTemplateRenameExecute()
{
    TkTemplate* aTemplate = Template();
    if (!aTemplate)
        return;
    QString name = aTemplate->Name();
    // The prompt starts from the current name. Template() is read again afterwards, because the
    // card can lose its template while the prompt is open.
    if (Prompts::instance().askText(QStringLiteral("Rename template"),
                                    QStringLiteral("New template name:"), aTemplate->Name(), name,
                                    this) &&
        (aTemplate = Template()))
        aTemplate->setName(name);
}
