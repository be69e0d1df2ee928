/*
 * A small card showing one template: its name as title, a rename action, and its data marker's
 * colour, name and type. setTemplate stores the template as the card object; Refresh reads it into
 * the title, the rename action and the watched marker pointer fDataMarker, whose OnChange and
 * OnGone callbacks redraw the marker part. Release clears those callbacks before the card is
 * released.
 */
#include "editor/template_card.h"

#include "editor/controls/exception_guard.h"
#include "editor/controls/prompts.h"
#include "editor/editor_actions.h"
#include "editor/unit_conversions.h"
#include "logformat/tk_template.h"

#include <QAction>
#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QToolBar>
#include <QVBoxLayout>

namespace {

void paintPanel(QWidget* aPanel, const QColor& aColor)
{
    QPalette colors = aPanel->palette();
    colors.setColor(QPalette::Window, aColor);
    aPanel->setPalette(colors);
}

} // namespace

Tfrm_TemplateEditSmall::Tfrm_TemplateEditSmall(QWidget* parent) : TkCard(parent)
{
    setObjectName(QStringLiteral("frm_TemplateEditSmall"));
    setFixedSize(kWidth, kHeight);
    auto* layout = new QVBoxLayout(Body());
    layout->setContentsMargins(4, 2, 4, 4);
    layout->setSpacing(3);

    ToolBar1 = kMakeToolBar(Body(), 28, 28, false);
    ToolBar1->setIconSize(QSize(20, 20));
    actnTemplateRename =
        kMakeAction(this, QStringLiteral("Rename"), QStringLiteral("Rename template"),
                    TkEditorIcon::Rename, [this] { actnTemplateRenameExecute(); });
    ToolBar1->addAction(actnTemplateRename);
    layout->addWidget(ToolBar1);

    pnlDataMarkerColor = new QFrame(Body());
    pnlDataMarkerColor->setFrameShape(QFrame::Box);
    // Without auto fill the frame would not paint its Window colour, so paintPanel would show
    // nothing.
    pnlDataMarkerColor->setAutoFillBackground(true);
    pnlDataMarkerColor->setFixedHeight(41);
    layout->addWidget(pnlDataMarkerColor);

    auto* grid = new QGridLayout;
    grid->setVerticalSpacing(2);
    grid->setHorizontalSpacing(4);
    grid->addWidget(new QLabel(QStringLiteral("Data Marker:"), Body()), 0, 0);
    lblDataMarkerName = new QLabel(Body());
    lblDataMarkerName->setWordWrap(true);
    grid->addWidget(lblDataMarkerName, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("Data Marker Type:"), Body()), 1, 0);
    lblDataMarkerType = new QLabel(Body());
    lblDataMarkerType->setWordWrap(true);
    grid->addWidget(lblDataMarkerType, 1, 1);
    grid->setColumnStretch(1, 1);
    layout->addLayout(grid);
    layout->addStretch(1);

    // Change and removal are handled alike: showDataMarker re-reads whatever fDataMarker now
    // holds.
    fDataMarker.OnChange = [this] { kRunGuarded([this] { showDataMarker(); }); };
    fDataMarker.OnGone = [this] { kRunGuarded([this] { showDataMarker(); }); };
    Refresh();
}

void Tfrm_TemplateEditSmall::setTemplate(TkTemplate* aTemplate)
{
    setCardObject(aTemplate);
}

TkTemplate* Tfrm_TemplateEditSmall::Template() const
{
    // Relies on the card object being a TkTemplate, as setTemplate stores it; no card object gives
    // null.
    return static_cast<TkTemplate*>(CardObject());
}

QColor Tfrm_TemplateEditSmall::MarkerColorShown() const
{
    // This is the colour painted on the panel, so it is the no-marker colour when there is no
    // marker.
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
    // The callbacks are cleared first so that nothing from the marker pointer reaches this card's
    // labels during the release.
    fDataMarker.OnChange = nullptr;
    fDataMarker.OnGone = nullptr;
    fDataMarker.reset();
    TkCard::Release();
}

void Tfrm_TemplateEditSmall::showDataMarker()
{
    if (const TkDataMarker* marker = fDataMarker.get()) {
        paintPanel(pnlDataMarkerColor, kColorFromTk(marker->Color()));
        lblDataMarkerName->setText(marker->Name());
        lblDataMarkerType->setText(TkDataMarker::DataTypeToString(marker->DataType()));
        return;
    }
    // The system's background colour stands for "no marker".
    paintPanel(pnlDataMarkerColor, QApplication::palette().color(QPalette::Dark));
    lblDataMarkerName->setText(QStringLiteral("No data marker assigned"));
    lblDataMarkerType->setText(QStringLiteral("No data marker assigned"));
}

void Tfrm_TemplateEditSmall::actnTemplateRenameExecute()
{
    TkTemplate* aTemplate = Template();
    if (!aTemplate)
        return;
    QString name = aTemplate->Name();
    // While the prompt is open the card may get another template or none, so Template() is read
    // again and the name goes to the template held then; a cancelled prompt changes nothing.
    if (Prompts::instance().askText(QStringLiteral("Rename template"),
                                    QStringLiteral("New template name:"), aTemplate->Name(), name,
                                    this) &&
        (aTemplate = Template()))
        aTemplate->setName(name);
}
