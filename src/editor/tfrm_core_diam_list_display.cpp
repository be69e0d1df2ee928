/*
 * Shows a core-diameter container as a two-column list with a toolbar. TkCoreDiamListView hands
 * TkElementListBinder the callbacks it needs: which elements to list, how to fill a row, and how
 * to remove and move one. The form builds the list and the toolbar, then wraps the list in that
 * binder. Both the binder's OnSync and the list's selection changes re-run updateActions, which
 * lets the binder enable the four actions. Add asks for a name and a diameter in millimetres, then
 * adds the diameter in metres to the container.
 */
#include "editor/tfrm_core_diam_list_display.h"

#include "editor/controls/prompts.h"
#include "editor/editor_actions.h"
#include "editor/tk_element_list_view.h"
#include "editor/unit_conversions.h"
#include "logformat/tk_core_diam.h"

#include <QAction>
#include <QHeaderView>
#include <QToolBar>
#include <QVBoxLayout>

// --- TkCoreDiamListView ------------------------------------------------------------------

template class TkElementListBinder<TkCoreDiam, TkCoreDiamContainer>;

// Rows follow the order of CoreDiams(). FillRow writes the name in column 0 and the diameter in
// column 1, converted from metres to millimetres with one decimal; for example, 0.0635 m shows as
// 63.5.
TkCoreDiamListView::TkCoreDiamListView(TkElementListView* aListView)
    : TkElementListBinder(
          aListView, QStringList{QString(), QString()},
          {.Elements = [](TkCoreDiamContainer* aContainer) { return aContainer->CoreDiams(); },
           .FillRow =
               [](TkCoreDiam* aCoreDiam, QTreeWidgetItem* aItem) {
                   aItem->setText(0, aCoreDiam->Name());
                   aItem->setText(1, kMetresAsMillimetres(aCoreDiam->DiamM(), 1));
                   // Right-aligning column 1 puts the decimals of the diameters under one another.
                   aItem->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
               },
           .Remove = [](TkCoreDiamContainer* aContainer,
                        TkCoreDiam* aCoreDiam) { aContainer->RemoveCoreDiam(aCoreDiam); },
           .MoveUp = [](TkCoreDiamContainer* aContainer,
                        TkCoreDiam* aCoreDiam) { aContainer->MoveCoreDiamUp(aCoreDiam); },
           .MoveDown = [](TkCoreDiamContainer* aContainer,
                          TkCoreDiam* aCoreDiam) { aContainer->MoveCoreDiamDown(aCoreDiam); }})
{
}

TkCoreDiamListView::~TkCoreDiamListView() = default;

void TkCoreDiamListView::setCoreDiamContainer(TkCoreDiamContainer* aContainer)
{
    setContainer(aContainer);
}

TkCoreDiam* TkCoreDiamListView::SelectedCoreDiam() const
{
    return Selected();
}

// --- Tfrm_CoreDiamListDisplay ------------------------------------------------------------

Tfrm_CoreDiamListDisplay::Tfrm_CoreDiamListDisplay(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("frm_CoreDiamListDisplay"));
    // The width is fixed at kWidth, 308 pixels.
    setFixedWidth(kWidth);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    ToolBar1 = kMakeToolBar(this, 39, 38, false);
    actnCoreDiamAdd = kMakeAction(this, QStringLiteral("Add"), QStringLiteral("Add"),
                                  TkEditorIcon::Add, [this] { actnCoreDiamAddExecute(); });
    actnCoreDiamRemove = kMakeAction(this, QStringLiteral("Remove"), QStringLiteral("Remove"),
                                     TkEditorIcon::Delete, [this] { actnCoreDiamRemoveExecute(); });
    actnCoreDiamMoveUp = kMakeAction(this, QStringLiteral("MoveUp"), QStringLiteral("MoveUp"),
                                     TkEditorIcon::MoveUp, [this] { actnCoreDiamMoveUpExecute(); });
    actnCoreDiamMoveDown =
        kMakeAction(this, QStringLiteral("MoveDown"), QStringLiteral("MoveDown"),
                    TkEditorIcon::MoveDown, [this] { actnCoreDiamMoveDownExecute(); });
    ToolBar1->addAction(actnCoreDiamAdd);
    ToolBar1->addAction(actnCoreDiamRemove);
    ToolBar1->addSeparator();
    ToolBar1->addAction(actnCoreDiamMoveUp);
    ToolBar1->addAction(actnCoreDiamMoveDown);
    layout->addWidget(ToolBar1);

    ListView1 = new TkElementListView(this);
    ListView1->setColumnCount(2);
    ListView1->setHeaderLabels({QStringLiteral("Core type"), QStringLiteral("Diameter (mm)")});
    ListView1->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    // The diameters keep the width of their heading, however long a value is.
    ListView1->setNumberColumn(1, 0);
    layout->addWidget(ListView1, 1);

    // The binder is created only after the list has its columns and headings.
    fCoreDiamListView = std::make_unique<TkCoreDiamListView>(ListView1);
    fCoreDiamListView->OnSync = [this] { updateActions(); };
    // A drag carries whatever data the binder builds for its selected core diameter.
    ListView1->OnDragData = [this](QTreeWidgetItem*) {
        return fCoreDiamListView->SelectedDragData();
    };
    connect(ListView1, &QTreeWidget::itemSelectionChanged, this, [this] { updateActions(); });
    // This first call runs before any container is set.
    updateActions();
}

Tfrm_CoreDiamListDisplay::~Tfrm_CoreDiamListDisplay()
{
    // reset() clears the pointer before it deletes the binder. Any updateActions or
    // SelectedCoreDiam reached while the binder is torn down therefore finds it null and does
    // nothing.
    fCoreDiamListView.reset();
}

void Tfrm_CoreDiamListDisplay::setCoreDiamContainer(TkCoreDiamContainer* aContainer)
{
    fCoreDiamListView->setCoreDiamContainer(aContainer);
    updateActions();
}

TkCoreDiamContainer* Tfrm_CoreDiamListDisplay::CoreDiamContainer() const
{
    return fCoreDiamListView->CoreDiamContainer();
}

TkCoreDiam* Tfrm_CoreDiamListDisplay::SelectedCoreDiam() const
{
    return fCoreDiamListView ? fCoreDiamListView->SelectedCoreDiam() : nullptr;
}

void Tfrm_CoreDiamListDisplay::updateActions()
{
    if (fCoreDiamListView)
        fCoreDiamListView->EnableActions(actnCoreDiamAdd, actnCoreDiamRemove, actnCoreDiamMoveUp,
                                         actnCoreDiamMoveDown);
}

void Tfrm_CoreDiamListDisplay::actnCoreDiamAddExecute()
{
    if (!CoreDiamContainer())
        return;
    // These two defaults appear in the prompt, and the user may keep or edit them.
    QString name = QStringLiteral("New Core");
    QString diameter = QStringLiteral("0");
    if (!Prompts::instance().askTwoTexts(QStringLiteral("Add new core diameter"),
                                         QStringLiteral("Name"), QStringLiteral("Diameter (mm)"),
                                         name, diameter, {}, this))
        return;
    // A diameter that is not a number raises before anything is added; the error
    // reaches the exception report.
    const double metres = kParseMillimetres(diameter);
    // The container is fetched again because the modal prompt ran the event loop, and the binder
    // forgets a container that is freed meanwhile.
    if (TkCoreDiamContainer* container = CoreDiamContainer())
        container->AddCoreDiam(name, metres);
}

void Tfrm_CoreDiamListDisplay::actnCoreDiamRemoveExecute()
{
    // The actions are refreshed only when RemoveSelected returns true.
    if (fCoreDiamListView->RemoveSelected(QStringLiteral("core diameter"), this))
        updateActions();
}

void Tfrm_CoreDiamListDisplay::actnCoreDiamMoveUpExecute()
{
    // -1 moves the selection one row up, and 1 at the next action moves it one row down.
    if (fCoreDiamListView->MoveSelected(-1))
        updateActions();
}

void Tfrm_CoreDiamListDisplay::actnCoreDiamMoveDownExecute()
{
    if (fCoreDiamListView->MoveSelected(1))
        updateActions();
}
