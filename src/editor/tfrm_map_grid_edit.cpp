/*
 * Builds the card of one map grid and keeps it in step with the model. TkMapGridDisplay listens to
 * the grid and its container and rewrites the title, labels and north diagram in syncMapGrid
 * whenever either transmits, and forgets whichever one disconnects. Tfrm_MapGridEdit stores the
 * grid as its card object and hands it to the display in Refresh. Its four actions open a prompt
 * or dialog and then write straight to the model. After each modal step they fetch the grid again,
 * since it may be gone.
 */
#include "editor/tfrm_map_grid_edit.h"

#include "editor/controls/prompts.h"
#include "editor/controls/tva_graphics_area.h"
#include "editor/dialog_exec.h"
#include "editor/editor_actions.h"
#include "editor/tfrm_map_grid_change_angle.h"
#include "editor/tfrm_map_grid_change_origin.h"
#include "editor/tk_convergence_angle_display.h"
#include "logformat/tk_map_grid.h"
#include "maths/number_text.h"

#include <QAction>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QToolBar>
#include <QVBoxLayout>

#include <functional>

namespace {

// A picture drawn on a 32 x 32 canvas, rendered at the sizes tool bars ask for.
QIcon drawnIcon(const std::function<void(QPainter&)>& aDraw)
{
    QIcon icon;
    for (const int size : {16, 20, 24, 32}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        // Scales the 32-unit drawing to the pixmap. At size 16 the factor is 0.5, so the point
        // (12, 28) lands at (6, 14).
        painter.scale(size / 32.0, size / 32.0);
        aDraw(painter);
        painter.end();
        // The icon holds one pixmap per size and the tool bar takes the one nearest its icon size.
        icon.addPixmap(pixmap);
    }
    return icon;
}

// True north in black and grid north in red, with the arc of the angle between.
QIcon angleIcon()
{
    return drawnIcon([](QPainter& p) {
        p.setPen(QPen(QColor(30, 30, 30), 2.5, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(12, 28), QPointF(12, 4));
        p.setPen(QPen(QColor(200, 40, 40), 2.5, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(12, 28), QPointF(27, 9));
        p.setPen(QPen(QColor(40, 90, 200), 1.8));
        // Qt arc angles are in sixteenths of a degree. The arc starts at 90 degrees, straight up,
        // and the negative span sweeps 52 degrees clockwise around the centre (12, 18).
        p.drawArc(QRectF(2, 18 - 10, 20, 20), 90 * 16, -52 * 16);
    });
}

// Cross hairs over a point.
QIcon originIcon()
{
    return drawnIcon([](QPainter& p) {
        p.setPen(QPen(QColor(30, 30, 30), 2.0));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QPointF(16, 16), 10, 10);
        p.drawLine(QPointF(16, 2), QPointF(16, 30));
        p.drawLine(QPointF(2, 16), QPointF(30, 16));
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(200, 40, 40));
        p.drawEllipse(QPointF(16, 16), 4, 4);
    });
}

// A red flag on a grid.
QIcon referenceIcon()
{
    return drawnIcon([](QPainter& p) {
        p.setPen(QPen(QColor(90, 138, 76), 1.2));
        for (int i = 0; i <= 3; ++i) {
            // For i = 0 to 3 this draws vertical lines at x = 3, 11.5, 20 and 28.5 and horizontal
            // lines at y = 14, 19.33, 24.67 and 30, a grid of three by three cells.
            p.drawLine(QPointF(3 + i * 8.5, 14), QPointF(3 + i * 8.5, 30));
            p.drawLine(QPointF(3, 14 + i * 16 / 3.0), QPointF(28.5, 14 + i * 16 / 3.0));
        }
        p.setPen(QPen(QColor(30, 30, 30), 2.0, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(11, 30), QPointF(11, 3));
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(210, 30, 30));
        // The triangle starts just right of the pole at x = 11 and points right.
        p.drawPolygon(QPolygonF{{12, 3}, {27, 8}, {12, 13}});
    });
}

// Lets the wheel pass the diagram on to the list around it: the diagram draws in
// control coordinates, so zooming it would show nothing new, and the list of cards
// is what the wheel scrolls.
class TkWheelPassOn : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Returning true keeps the wheel from the viewport. ignore() leaves the event unaccepted,
        // so Qt offers it to the parent widgets in turn.
        if (event->type() == QEvent::Wheel) {
            event->ignore();
            return true;
        }
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

// --- TkMapGridDisplay ------------------------------------------------------------------------

TkMapGridDisplay::TkMapGridDisplay(TvaGraphicsArea* aGraphicsArea, TkCardTitle* aNamePanel,
                                   QLabel* aConvergenceAngleLabel, QLabel* aOriginLabel,
                                   QLabel* aIsRefGridLabel)
    : fGraphicsArea(aGraphicsArea), fNamePanel(aNamePanel),
      fConvergenceAngleLabel(aConvergenceAngleLabel), fOriginLabel(aOriginLabel),
      fIsRefGridLabel(aIsRefGridLabel)
{
    // The diagram has a fixed size, so its scroll bars stay hidden. A null area is only skipped
    // here.
    if (fGraphicsArea) {
        fGraphicsArea->setEnabled(true);
        fGraphicsArea->setScrollBarsVisible(false);
    }
    fCADisplay = std::make_unique<TkConvergenceAngleDisplay>(fGraphicsArea);
}

TkMapGridDisplay::~TkMapGridDisplay()
{
    // Listening stops first, so no transmission reaches syncMapGrid while fCADisplay is being
    // freed.
    StopListeningToAll();
    fCADisplay.reset();
}

void TkMapGridDisplay::setMapGrid(TkMapGrid* aValue)
{
    if (aValue != fMapGrid) {
        TkMapGrid* old = fMapGrid;
        // fMapGrid is cleared before StopListeningTo. If that leads to doDisconnect, the old grid
        // no longer matches and triggers no sync of a grid being dropped.
        fMapGrid = nullptr;
        if (old)
            StopListeningTo(old);
        fMapGrid = aValue;
        ListenTo(aValue);
    }
    // Runs even when the grid is unchanged, so setting the same grid shows it again.
    syncMapGrid();
}

void TkMapGridDisplay::setMapGridContainer(TkMapGridContainer* aValue)
{
    // Unlike setMapGrid, the same container returns at once without showing anything again.
    if (aValue == fMapGridContainer)
        return;
    TkMapGridContainer* old = fMapGridContainer;
    fMapGridContainer = nullptr;
    if (old)
        StopListeningTo(old);
    fMapGridContainer = aValue;
    ListenTo(aValue);
    // The container only decides the reference label, which needs a grid.
    if (fMapGrid)
        syncMapGrid();
}

// Nothing is synced here, so the controls keep their last texts.
void TkMapGridDisplay::Release()
{
    StopListeningToAll();
    fMapGrid = nullptr;
    fMapGridContainer = nullptr;
}

void TkMapGridDisplay::syncMapGrid()
{
    const TkMapGrid* grid = fMapGrid;
    // Without a grid the angle is 0, so the label reads "0.0" and the diagram points north.
    const double angleRad = grid ? grid->ConvergenceAngleRad() : 0.0;
    if (fNamePanel)
        fNamePanel->setText(grid ? grid->Name() : QStringLiteral("<No map grid assigned>"));
    if (fConvergenceAngleLabel)
        fConvergenceAngleLabel->setText(NumberText::fixed(angleRad * kMapGridRadToDeg, 1));
    if (fOriginLabel)
        fOriginLabel->setText(grid ? grid->Origin().ToString(2) : QStringLiteral("-/-"));
    if (fCADisplay)
        fCADisplay->setAngleRad(angleRad);
    // The container is asked only with a grid: a grid is gone before its container.
    const bool reference = grid && fMapGridContainer && fMapGridContainer->ReferenceGrid() == grid;
    if (fIsRefGridLabel)
        fIsRefGridLabel->setText(reference ? QStringLiteral("Reference Grid") : QString());
}

void TkMapGridDisplay::doReceive(TkRadio* sender)
{
    // The base runs first. Only the followed grid and container cause a sync; other senders are
    // ignored.
    TkRadio::doReceive(sender);
    if (sender && (sender == fMapGrid || sender == fMapGridContainer))
        syncMapGrid();
}

void TkMapGridDisplay::doDisconnect(TkRadio* aRadio)
{
    TkRadio::doDisconnect(aRadio);
    if (!aRadio)
        return;
    // Both are checked separately; each match drops that pointer and shows the card again without
    // it.
    if (aRadio == fMapGrid) {
        fMapGrid = nullptr;
        syncMapGrid();
    }
    if (aRadio == fMapGridContainer) {
        fMapGridContainer = nullptr;
        syncMapGrid();
    }
}

// --- Tfrm_MapGridEdit ------------------------------------------------------------------------

Tfrm_MapGridEdit::Tfrm_MapGridEdit(QWidget* parent) : TkCard(parent)
{
    setObjectName(QStringLiteral("frm_MapGridEdit"));
    setFixedSize(kWidth, kHeight);
    auto* layout = makeBodyLayout(4);

    actnChangeMapGridName =
        kMakeAction(this, QStringLiteral("Change name"), QStringLiteral("Change map grid name"),
                    TkEditorIcon::Rename, [this] { actnChangeMapGridNameExecute(); });
    actnChangeConvergenceAngle = kMakeAction(
        this, QStringLiteral("Change"), QStringLiteral("Change map grid convergence angle"),
        TkEditorIcon::EditValue, [this] { actnChangeConvergenceAngleExecute(); });
    actnChangeConvergenceAngle->setIcon(angleIcon());
    actnChangeOrigin =
        kMakeAction(this, QStringLiteral("Change"), QStringLiteral("Change map grid origin"),
                    TkEditorIcon::EditValue, [this] { actnChangeOriginExecute(); });
    actnChangeOrigin->setIcon(originIcon());
    actnSetAsReferenceGrid = kMakeAction(
        this, QStringLiteral("Set as reference grid"), QStringLiteral("Set as reference grid"),
        TkEditorIcon::EditValue, [this] { actnSetAsReferenceGridExecute(); });
    actnSetAsReferenceGrid->setIcon(referenceIcon());
    ToolBar1 = makeBodyToolBar(layout, {actnChangeMapGridName, nullptr, actnChangeConvergenceAngle,
                                        actnChangeOrigin, nullptr, actnSetAsReferenceGrid});

    // The captions wrap and the values stand right of them, so that neither is cut
    // off on the narrow card; a long origin wraps at its commas.
    auto* angleRow = new QHBoxLayout;
    auto* angleCaption =
        new QLabel(QStringLiteral("Convergence/Declination angle (degrees):"), Body());
    angleCaption->setWordWrap(true);
    angleRow->addWidget(angleCaption, 1);
    lblConvergenceAngle = new QLabel(Body());
    lblConvergenceAngle->setObjectName(QStringLiteral("lblConvergenceAngle"));
    lblConvergenceAngle->setAlignment(Qt::AlignRight | Qt::AlignBottom);
    angleRow->addWidget(lblConvergenceAngle, 0, Qt::AlignBottom);
    layout->addLayout(angleRow);

    vaGraphicsArea1 = new TvaGraphicsArea(Body());
    vaGraphicsArea1->setObjectName(QStringLiteral("vaGraphicsArea1"));
    vaGraphicsArea1->setFixedSize(kDiagramWidth, kDiagramHeight);
    vaGraphicsArea1->setFocusPolicy(Qt::NoFocus);
    // A scroll area receives wheel events on its viewport, so the filter goes there. Parented to
    // the area, the filter is freed with it.
    vaGraphicsArea1->viewport()->installEventFilter(new TkWheelPassOn(vaGraphicsArea1));
    layout->addWidget(vaGraphicsArea1, 0, Qt::AlignHCenter);

    auto* originRow = new QHBoxLayout;
    originRow->addWidget(new QLabel(QStringLiteral("Origin [m]:"), Body()), 0, Qt::AlignTop);
    lblOrigin = new QLabel(Body());
    lblOrigin->setObjectName(QStringLiteral("lblOrigin"));
    lblOrigin->setWordWrap(true);
    originRow->addWidget(lblOrigin, 1);
    layout->addLayout(originRow);

    lblIsReferenceGrid = new QLabel(Body());
    lblIsReferenceGrid->setObjectName(QStringLiteral("lblIsReferenceGrid"));
    QFont bold = lblIsReferenceGrid->font();
    bold.setBold(true);
    lblIsReferenceGrid->setFont(bold);
    QPalette red = lblIsReferenceGrid->palette();
    red.setColor(QPalette::WindowText, Qt::red);
    lblIsReferenceGrid->setPalette(red);
    layout->addWidget(lblIsReferenceGrid);
    layout->addStretch(1);

    fMapGridDisplay = std::make_unique<TkMapGridDisplay>(
        vaGraphicsArea1, TitlePanel(), lblConvergenceAngle, lblOrigin, lblIsReferenceGrid);
    // Shows the placeholders before any grid is set. updateActions then disables every action,
    // since there is neither grid nor container.
    fMapGridDisplay->syncMapGrid();
    updateActions();
}

// The display lets go of the model and takes its element off the diagram before the
// controls go.
Tfrm_MapGridEdit::~Tfrm_MapGridEdit()
{
    fMapGridDisplay.reset();
}

void Tfrm_MapGridEdit::setMapGridContainer(TkMapGridContainer* aValue)
{
    // The container goes to the display directly, not through the card object.
    fMapGridDisplay->setMapGridContainer(aValue);
    updateActions();
}

TkMapGridContainer* Tfrm_MapGridEdit::MapGridContainer() const
{
    return fMapGridDisplay ? fMapGridDisplay->MapGridContainer() : nullptr;
}

void Tfrm_MapGridEdit::setMapGrid(TkMapGrid* aValue)
{
    // Only the card object changes here; Refresh passes it on to the display.
    setCardObject(aValue);
}

TkMapGrid* Tfrm_MapGridEdit::MapGrid() const
{
    // The card object must be a TkMapGrid or nullptr for this cast to hold.
    return static_cast<TkMapGrid*>(CardObject());
}

void Tfrm_MapGridEdit::Refresh()
{
    if (!fMapGridDisplay)
        return;
    // The display follows the grid itself; it is told only when the grid changes.
    if (fMapGridDisplay->MapGrid() != MapGrid())
        fMapGridDisplay->setMapGrid(MapGrid());
    updateActions();
}

void Tfrm_MapGridEdit::Release()
{
    // The display lets go of grid and container before the base card releases.
    if (fMapGridDisplay)
        fMapGridDisplay->Release();
    TkCard::Release();
}

bool Tfrm_MapGridEdit::canReorient() const
{
    const TkMapGrid* grid = MapGrid();
    // False without a grid or for a standard grid. Without a container only IsStandard counts;
    // with one, its StandardGrid is also refused.
    if (!grid || grid->IsStandard())
        return false;
    const TkMapGridContainer* container = MapGridContainer();
    return !container || grid != container->StandardGrid();
}

void Tfrm_MapGridEdit::updateActions()
{
    const TkMapGrid* grid = MapGrid();
    actnChangeMapGridName->setEnabled(grid != nullptr);
    actnChangeConvergenceAngle->setEnabled(canReorient());
    actnChangeOrigin->setEnabled(canReorient());
    actnSetAsReferenceGrid->setEnabled(grid != nullptr && MapGridContainer() != nullptr);
}

void Tfrm_MapGridEdit::actnChangeMapGridNameExecute()
{
    TkMapGrid* grid = MapGrid();
    if (!grid)
        return;
    // The prompt starts from the current name. An empty answer is ignored, and the grid is fetched
    // again after the prompt in case it was replaced or dropped.
    QString name = grid->Name();
    if (!Prompts::instance().askText(QStringLiteral("Change map grid name"),
                                     QStringLiteral("New name:"), grid->Name(), name, this))
        return;
    if (!name.isEmpty() && (grid = MapGrid()))
        grid->setName(name);
}

void Tfrm_MapGridEdit::actnChangeConvergenceAngleExecute()
{
    TkMapGrid* grid = MapGrid();
    if (!grid || !canReorient())
        return;
    Tfrm_MapGridChangeAngle dialog(this);
    // The grid stores radians. 0.5 rad gives 28.6479 degrees, which the dialog shows as "28.6".
    dialog.setAngleDeg(grid->ConvergenceAngleRad() * kMapGridRadToDeg);
    kExecDialog(&dialog);
    // The grid may have gone while the dialog was up.
    if (dialog.ChangeAngle() && (grid = MapGrid()))
        grid->setConvergenceAngleRad(dialog.AngleDeg() * kMapGridDegToRad);
}

void Tfrm_MapGridEdit::actnChangeOriginExecute()
{
    TkMapGrid* grid = MapGrid();
    if (!grid || !canReorient())
        return;
    Tfrm_MapGridChangeOrigin dialog(this);
    dialog.setOrigin(grid->Origin());
    kExecDialog(&dialog);
    // The grid is fetched again after the dialog, as with the angle.
    if (dialog.ChangeOrigin() && (grid = MapGrid()))
        grid->setOrigin(dialog.Origin());
}

void Tfrm_MapGridEdit::actnSetAsReferenceGridExecute()
{
    TkMapGrid* grid = MapGrid();
    if (!grid || !MapGridContainer())
        return;
    if (!Prompts::instance().askYesNo(QStringLiteral("Confirm"),
                                      QStringLiteral("Set ") + grid->Name() +
                                          QStringLiteral(" to be the reference grid?"),
                                      Prompts::Icon::Confirmation, this))
        return;
    // Both are fetched again after the question. IndexOf makes sure the grid still belongs to this
    // container before it becomes the reference.
    grid = MapGrid();
    TkMapGridContainer* container = MapGridContainer();
    if (grid && container && container->IndexOf(grid) >= 0)
        container->setReferenceGrid(grid);
}
