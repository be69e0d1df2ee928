// The object tree: nodes, their rows in the item model, selection, order,
// recursion, menus, clicks and drag targets.
#include "core/ek_exception.h"
#include "editor/controls/exception_guard.h"
#include "editor/controls/tk_tree.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDragMoveEvent>
#include <QMimeData>
#include <QPersistentModelIndex>
#include <QTreeView>

#include <memory>
#include <vector>

namespace {

// Counts a signal's emissions.
struct Counter {
    // Emissions seen since construction; the tests compare it after a known number of calls.
    int count = 0;
    // The lambda captures this, so it is connected with fContext as context: Qt drops the
    // connection when fContext is destroyed, and a signal sent after the Counter is gone never
    // reaches a dead count.
    template <typename Sender, typename Signal> Counter(const Sender* sender, Signal signal)
    {
        QObject::connect(sender, signal, &fContext, [this] { ++count; });
    }

private:
    // Only the connection's context object; it emits nothing itself.
    QObject fContext;
};

// Walks the model from the root and checks that it agrees with the node objects:
// row counts, index/parent round trips, internal pointers and captions.
void expectModelMatchesNodes(const TkTree& tree)
{
    const QAbstractItemModel* model = tree.Model();
    // Held in a std::function so the lambda can call itself for each child; a plain auto lambda
    // cannot name itself in its own body.
    std::function<void(const QModelIndex&, const TkTreeNode*)> check =
        [&](const QModelIndex& parent, const TkTreeNode* node) {
            // ASSERT only leaves this call of the lambda: on a row-count mismatch the loop below
            // is skipped, so no row the model does not have is ever indexed.
            ASSERT_EQ(model->rowCount(parent), node->GetChildCount())
                << node->Caption().toStdString();
            EXPECT_EQ(model->columnCount(parent), 1);
            EXPECT_EQ(model->hasChildren(parent), node->GetChildCount() > 0);
            // One row past the end must be invalid: with two children, index(2, 0, parent) is not
            // valid.
            EXPECT_FALSE(model->index(node->GetChildCount(), 0, parent).isValid());
            // The model has a single column, so column 1 is invalid even where row 0 exists.
            EXPECT_FALSE(model->index(0, 1, parent).isValid());
            for (int row = 0; row < node->GetChildCount(); ++row) {
                const QModelIndex index = model->index(row, 0, parent);
                ASSERT_TRUE(index.isValid());
                const TkTreeNode* child = node->GetChild(row);
                // Both directions must agree: the index's internal node is the child, and the tree
                // gives that same index back for the child.
                EXPECT_EQ(TkTree::NodeOf(index), child);
                EXPECT_EQ(tree.IndexOf(child), index);
                EXPECT_EQ(model->parent(index), parent);
                EXPECT_EQ(child->Parent(), node);
                EXPECT_EQ(child->GetParentIndex(), row);
                EXPECT_EQ(node->IndexOfChild(child), row);
                EXPECT_EQ(index.data().toString(), child->Caption());
                // Descends with the child's index as the new parent, so every level of the tree is
                // checked the same way.
                check(index, child);
            }
        };
    // Top-level nodes are the root's children, and the root node stands for the invalid
    // QModelIndex.
    check(QModelIndex(), tree.RootNode());
}

// Captions of the children as the node objects hold them, unlike viewCaptions, which reads the
// model.
QStringList captions(const TkTreeNode* node)
{
    QStringList list;
    for (int i = 0; i < node->GetChildCount(); ++i)
        list << node->GetChild(i)->Caption();
    return list;
}

// The rows the view shows under a parent, in view order.
QStringList viewCaptions(const QTreeView& view, const QModelIndex& parent = {})
{
    QStringList list;
    // Reads through view.model(), so it checks what the view itself is given.
    for (int row = 0; row < view.model()->rowCount(parent); ++row)
        list << view.model()->index(row, 0, parent).data().toString();
    return list;
}

// Fixture: the tree is declared after the view, so it is destroyed first and never outlives the
// view it was made for.
struct TreeTest : ::testing::Test {
    QTreeView view;
    std::unique_ptr<TkTree> tree = std::make_unique<TkTree>(&view);

    TreeTest()
    {
        // A shown view of fixed size gives rows real geometry: visualRect, sizeHintForRow and
        // points like (5, 390) in empty space below the rows depend on it.
        view.resize(300, 400);
        view.show();
    }

    // A null parent puts the node at the top level, under the root node.
    TkTreeNode* add(TkTreeNode* parent, const char* caption)
    {
        TkTreeNode* node = tree->AddNode(parent);
        node->SetCaption(QString::fromLatin1(caption));
        return node;
    }
};

TEST(TreeConstruction, RefusesMissingTreeOrView)
{
    // try/catch rather than EXPECT_THROW, so the exception's message text can be checked too.
    try {
        TkTree tree;
        FAIL() << "a tree without view was made";
    } catch (const EkTree& e) {
        EXPECT_EQ(e.message(), "Error Creating TkTree");
    }
    EXPECT_THROW(TkTree(nullptr), EkTree);
    try {
        TkTreeNode node;
        FAIL() << "a node without tree was made";
    } catch (const EkTreeNode& e) {
        EXPECT_EQ(e.message(), "Error creating TkTreeNode");
    }
    EXPECT_THROW(TkTreeNode(nullptr, nullptr), EkTreeNode);

    // A parent of another tree would put the node in the wrong model.
    QTreeView view1, view2;
    TkTree tree1(&view1), tree2(&view2);
    // The parent belongs to tree1 but the node is given tree2: construction throws.
    EXPECT_THROW(TkTreeNode(tree1.RootNode(), &tree2), EkTreeNode);
    // The refused node left no child row behind in tree1.
    EXPECT_EQ(tree1.RootNode()->GetChildCount(), 0);
}

TEST_F(TreeTest, NewNodesAndTheViewSetUp)
{
    TkTreeNode* node = tree->AddNode(nullptr);
    EXPECT_EQ(node->Caption(), "Tree Node");
    EXPECT_EQ(node->ImageIndex(), -1);
    EXPECT_EQ(node->TextColor(), QColor(Qt::black));
    EXPECT_FALSE(node->TextStyle());
    EXPECT_EQ(node->Data(), nullptr);
    EXPECT_EQ(node->Tree(), tree.get());
    // The root sits one level above the top nodes, so a top node is level 0 and its child level 1.
    EXPECT_EQ(tree->RootNode()->GetLevel(), -1);
    EXPECT_EQ(tree->RootNode()->GetParentIndex(), -1);
    EXPECT_EQ(node->GetLevel(), 0);
    EXPECT_EQ(tree->AddNode(node)->GetLevel(), 1);

    // The tree's constructor set up these view properties; the test only reads them.
    EXPECT_EQ(view.model(), tree->Model());
    EXPECT_EQ(view.font().pointSize(), 10);
    EXPECT_EQ(view.selectionMode(), QAbstractItemView::ExtendedSelection);
    EXPECT_EQ(view.selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_EQ(view.palette().color(QPalette::Inactive, QPalette::Highlight),
              QColor(0xA6, 0xCA, 0xF0));
    EXPECT_GE(view.sizeHintForRow(0), TkTreeModel::kDefaultNodeHeight);
    // The node has exactly one child here, at index 0, so both 1 and -1 are out of range and
    // throw.
    EXPECT_THROW(node->GetChild(1), EkTreeNode);
    EXPECT_THROW(node->GetChild(-1), EkTreeNode);
}

TEST_F(TreeTest, AddAndFreeKeepTheModelInStep)
{
    // Connected before any node exists, so every insertion and removal is counted.
    Counter inserted(tree->Model(), &QAbstractItemModel::rowsInserted);
    Counter removed(tree->Model(), &QAbstractItemModel::rowsRemoved);
    TkTreeNode* a = add(nullptr, "A");
    TkTreeNode* b = add(nullptr, "B");
    TkTreeNode* c = add(nullptr, "C");
    add(b, "B1");
    TkTreeNode* b2 = add(b, "B2");
    add(b2, "B2a");
    add(b2, "B2b");
    // Seven nodes added, seven rowsInserted: one per node, nested ones included.
    EXPECT_EQ(inserted.count, 7);
    expectModelMatchesNodes(*tree);

    // A view index kept below the freed node dies with it.
    QPersistentModelIndex deep(tree->IndexOf(b2->GetChild(1)));
    QPersistentModelIndex kept(tree->IndexOf(c));
    // Deleting a node removes it from the model along with B1, B2, B2a and B2b.
    delete b;
    EXPECT_EQ(removed.count, 1) << "the subtree leaves in one step";
    EXPECT_FALSE(deep.isValid());
    // C moves up from row 2 to row 1 once B's row is gone.
    EXPECT_EQ(kept.row(), 1);
    EXPECT_EQ(c->GetParentIndex(), 1);
    EXPECT_EQ(captions(tree->RootNode()), QStringList({"A", "C"}));
    expectModelMatchesNodes(*tree);

    delete a;
    // With A gone too, C is now row 0.
    EXPECT_EQ(kept.row(), 0);
    expectModelMatchesNodes(*tree);
    EXPECT_EQ(viewCaptions(view), QStringList({"C"}));
}

TEST_F(TreeTest, CaptionsImagesAndStylesFollowTheNodes)
{
    TkTreeNode* node = add(nullptr, "Frames (2)");
    // Records the first index of each dataChanged, so the test sees which row was reported.
    QList<QModelIndex> changed;
    QObject::connect(tree->Model(), &QAbstractItemModel::dataChanged, tree->Model(),
                     [&](const QModelIndex& first) { changed << first; });
    const QModelIndex index = tree->IndexOf(node);
    node->SetCaption("Frames (3)");
    EXPECT_EQ(index.data().toString(), "Frames (3)");
    // Exactly one dataChanged, for the node's own row.
    EXPECT_EQ(changed, QList<QModelIndex>({index}));

    QPixmap red(16, 16);
    red.fill(Qt::red);
    // Image 0 is a null icon and image 1 the red one; ImageIndex picks from this list.
    tree->SetImages({QIcon(), QIcon(red)});
    node->SetImageIndex(1);
    EXPECT_FALSE(index.data(Qt::DecorationRole).value<QIcon>().isNull());
    node->SetImageIndex(7); // beyond the images: none
    EXPECT_FALSE(index.data(Qt::DecorationRole).isValid());

    node->SetTextColor(Qt::blue);
    EXPECT_EQ(index.data(Qt::ForegroundRole).value<QBrush>().color(), QColor(Qt::blue));
    // With no style set the model gives no font, so the view's own font applies.
    EXPECT_FALSE(index.data(Qt::FontRole).isValid());
    node->SetTextStyle(TkFontStyle::Bold | TkFontStyle::Italic);
    const QFont font = index.data(Qt::FontRole).value<QFont>();
    EXPECT_TRUE(font.bold());
    EXPECT_TRUE(font.italic());
    EXPECT_FALSE(font.underline());
}

TEST_F(TreeTest, AddingAChildKeepsTheParentsExpansion)
{
    TkTreeNode* collapsed = add(nullptr, "collapsed");
    TkTreeNode* expanded = add(nullptr, "expanded");
    add(collapsed, "x");
    add(expanded, "y");
    // Expansion is set through the node; the view's state is checked below.
    expanded->SetExpanded(true);
    EXPECT_TRUE(expanded->Expanded());
    add(collapsed, "x2");
    add(expanded, "y2");
    EXPECT_FALSE(view.isExpanded(tree->IndexOf(collapsed)));
    EXPECT_TRUE(view.isExpanded(tree->IndexOf(expanded)));
    // Expanded() reads the view's state, which adding x2 left collapsed.
    EXPECT_FALSE(collapsed->Expanded());
}

TEST_F(TreeTest, SortPutsTheViewInTheOrderOfTheChildren)
{
    TkTreeNode* root = tree->RootNode();
    for (const char* caption : {"c", "a", "d", "b"})
        add(nullptr, caption);
    // Added in the order c, a, d, b, so d is child 2.
    TkTreeNode* d = root->GetChild(2);
    add(d, "d1");
    d->SetExpanded(true);
    d->SetSelected(true);
    QPersistentModelIndex dIndex(tree->IndexOf(d));

    Counter layout(tree->Model(), &QAbstractItemModel::layoutChanged);
    // The comparer returns negative, zero or positive, as QString::compare does.
    root->Sort([](TkTreeNode* x, TkTreeNode* y) { return x->Caption().compare(y->Caption()); });
    // A single layoutChanged for the whole reorder, not one per moved row.
    EXPECT_EQ(layout.count, 1);
    EXPECT_EQ(captions(root), QStringList({"a", "b", "c", "d"}));
    EXPECT_EQ(viewCaptions(view), QStringList({"a", "b", "c", "d"}));
    expectModelMatchesNodes(*tree);
    // What the view keeps (expansion, selection) moved with the node.
    EXPECT_EQ(dIndex.row(), 3);
    EXPECT_TRUE(view.isExpanded(tree->IndexOf(d)));
    EXPECT_TRUE(view.selectionModel()->isSelected(tree->IndexOf(d)));

    // Already in order: nothing is re-laid.
    root->Sort([](TkTreeNode* x, TkTreeNode* y) { return x->Caption().compare(y->Caption()); });
    // Still one: the second sort emitted no layoutChanged.
    EXPECT_EQ(layout.count, 1);

    // A comparer that fails leaves the order as it was.
    EXPECT_THROW(root->Sort([](TkTreeNode*, TkTreeNode*) -> int { throw EkTree("no order"); }),
                 EkTree);
    // The throw left the order the first sort made.
    EXPECT_EQ(captions(root), QStringList({"a", "b", "c", "d"}));

    // Equal nodes keep their order.
    root->Sort([](TkTreeNode*, TkTreeNode*) { return 0; });
    // All nodes compare equal, and the order stays as it was.
    EXPECT_EQ(captions(root), QStringList({"a", "b", "c", "d"}));

    root->Sort(); // by identity: some order, still consistent
    expectModelMatchesNodes(*tree);
}

TEST_F(TreeTest, SelectionReportsEachChangeOnce)
{
    TkTreeNode* a = add(nullptr, "A");
    TkTreeNode* b = add(nullptr, "B");
    int nodeChanges = 0;
    // The node's own callback, called once for each change of this node's selection.
    a->OnSelectChange = [&](TkTreeNode*) { ++nodeChanges; };
    std::vector<std::pair<TkTreeNode*, bool>> treeChanges;
    // The tree's callback gets the tree, the node and its new state.
    tree->OnNodeSelectChange = [&](TkTree* t, TkTreeNode* n, bool on) {
        EXPECT_EQ(t, tree.get());
        treeChanges.emplace_back(n, on);
    };

    a->SetSelected(true);
    // A repeated SetSelected(true) is no change and is not reported.
    a->SetSelected(true);
    EXPECT_EQ(nodeChanges, 1);
    EXPECT_TRUE(a->Selected());
    EXPECT_TRUE(view.selectionModel()->isSelected(tree->IndexOf(a)));
    b->SetSelected(true); // extended selection: A stays
    // Extended selection holds both; SelectedNodes lists them as a then b.
    EXPECT_EQ(tree->SelectedNodes(), QList<TkTreeNode*>({a, b}));
    a->SetSelected(false);
    EXPECT_EQ(nodeChanges, 2);
    EXPECT_EQ(tree->SelectedNodes(), QList<TkTreeNode*>({b}));
    EXPECT_EQ(treeChanges,
              (std::vector<std::pair<TkTreeNode*, bool>>{{a, true}, {b, true}, {a, false}}));

    // The user's selection in the view reaches the nodes.
    treeChanges.clear();
    // A selection made in the view itself, as a user's click would make it.
    view.selectionModel()->select(tree->IndexOf(a),
                                  QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    EXPECT_TRUE(a->Selected());
    EXPECT_FALSE(b->Selected());
    EXPECT_EQ(tree->SelectedNodes(), QList<TkTreeNode*>({a}));
    // ClearAndSelect reports B leaving before A joining.
    EXPECT_EQ(treeChanges, (std::vector<std::pair<TkTreeNode*, bool>>{{b, false}, {a, true}}));
}

TEST_F(TreeTest, SingleSelectionReplacesTheSelectedNode)
{
    // Set before any node is selected, so the tree's selection follows the single mode.
    view.setSelectionMode(QAbstractItemView::SingleSelection);
    TkTreeNode* a = add(nullptr, "A");
    TkTreeNode* b = add(nullptr, "B");
    a->SetSelected(true);
    b->SetSelected(true);
    // Selecting B took A out of the selection.
    EXPECT_FALSE(a->Selected());
    EXPECT_EQ(tree->SelectedNodes(), QList<TkTreeNode*>({b}));
}

TEST_F(TreeTest, FreeingSelectedNodesLeavesTheSelectionFirst)
{
    TkTreeNode* a = add(nullptr, "A");
    TkTreeNode* a1 = add(a, "A1");
    TkTreeNode* b = add(nullptr, "B");
    a->SetExpanded(true);
    a1->SetSelected(true);
    b->SetSelected(true);
    std::vector<QString> left;
    tree->OnNodeSelectChange = [&](TkTree*, TkTreeNode* n, bool on) {
        if (!on)
            left.push_back(n->Caption());
    };
    // Deleting A frees A1 too; A1 leaves the selection and is reported before it goes.
    delete a;
    // Only A1 is reported, since A itself was never selected.
    EXPECT_EQ(left, std::vector<QString>({"A1"}));
    EXPECT_EQ(tree->SelectedNodes(), QList<TkTreeNode*>({b}));
    // The view's selection model holds only B's row as well.
    EXPECT_EQ(view.selectionModel()->selectedRows().size(), 1);
    expectModelMatchesNodes(*tree);
}

TEST_F(TreeTest, RecurseVisitsPostOrder)
{
    TkTreeNode* a = add(nullptr, "A");
    add(a, "A1");
    add(add(a, "A2"), "A2x");
    add(nullptr, "B");
    QStringList visited;
    tree->RootNode()->Recurse([&](TkTreeNode* n) { visited << n->Caption(); });
    // Children come before their parent and the root comes last, under its default caption "Tree
    // Node".
    EXPECT_EQ(visited, QStringList({"A1", "A2x", "A2", "A", "B", "Tree Node"}));
}

// The callback may free or add nodes: the walk goes over a snapshot of each node's
// children and skips what was freed meanwhile.
TEST_F(TreeTest, RecurseSurvivesCallbacksThatChangeTheTree)
{
    // Each case's action runs after every visit; the expectations are the visit log and the
    // top-level captions left afterwards.
    struct Case {
        const char* name;
        std::function<void(TreeTest&, TkTreeNode* visited, QStringList& log)> action;
        QStringList expectedVisits;
        QStringList expectedLeft;
    };
    // Every case starts from the same tree: A with A1, B, and C with C1.
    const std::vector<Case> cases = {
        {"frees the next sibling",
         [](TreeTest&, TkTreeNode* n, QStringList&) {
             // Visiting A deletes B, its next sibling, so B is never visited.
             if (n->Caption() == "A")
                 delete n->Parent()->GetChild(n->GetParentIndex() + 1);
         },
         {"A1", "A", "C1", "C", "Tree Node"},
         {"A", "C"}},
        {"frees itself",
         [](TreeTest&, TkTreeNode* n, QStringList&) {
             // B is logged before the action deletes it, and the walk goes on to C.
             if (n->Caption() == "B")
                 delete n;
         },
         {"A1", "A", "B", "C1", "C", "Tree Node"},
         {"A", "C"}},
        {"frees its parent from a child",
         [](TreeTest&, TkTreeNode* n, QStringList&) {
             // A1 deletes A, so A is never visited and the walk continues with B.
             if (n->Caption() == "A1")
                 delete n->Parent();
         },
         {"A1", "B", "C1", "C", "Tree Node"},
         {"B", "C"}},
        {"frees every top node",
         [](TreeTest& t, TkTreeNode* n, QStringList&) {
             // When A1 is visited, every top node goes, so only the root is visited after it.
             if (n->Caption() == "A1") {
                 while (t.tree->RootNode()->GetChildCount() > 0)
                     delete t.tree->RootNode()->GetChild(0);
             }
         },
         {"A1", "Tree Node"},
         {}},
        {"adds nodes",
         [](TreeTest& t, TkTreeNode* n, QStringList&) {
             // A adds "new" at the top level and A1 adds one under A; neither is visited, as the
             // children were listed before.
             if (n->Caption() == "A" || n->Caption() == "A1")
                 t.add(n->Parent(), "new");
         },
         {"A1", "A", "B", "C1", "C", "Tree Node"},
         {"A", "B", "C", "new"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Empties the tree, so each case starts from the same nodes.
        while (tree->RootNode()->GetChildCount() > 0)
            delete tree->RootNode()->GetChild(0);
        add(add(nullptr, "A"), "A1");
        add(nullptr, "B");
        add(add(nullptr, "C"), "C1");
        QStringList visits;
        // The caption is logged before the action, so a node that frees itself still appears in
        // the visits.
        tree->RootNode()->Recurse([&](TkTreeNode* n) {
            visits << n->Caption();
            c.action(*this, n, visits);
        });
        EXPECT_EQ(visits, c.expectedVisits);
        EXPECT_EQ(captions(tree->RootNode()), c.expectedLeft);
        expectModelMatchesNodes(*tree);
    }
}

TEST_F(TreeTest, PopupMenusAndTheirNodes)
{
    QMenu viewMenu, nodeMenu;
    // The menu used for any node without a menu of its own, and for empty space.
    tree->SetPopupMenu(&viewMenu);
    TkTreeNode* plain = add(nullptr, "plain");
    TkTreeNode* own = add(nullptr, "own");
    own->SetPopupMenu(&nodeMenu);
    int plainBefore = 0, ownBefore = 0;
    plain->OnBeforeMenuPopup = [&](TkTreeNode*) { ++plainBefore; };
    own->OnBeforeMenuPopup = [&](TkTreeNode*) { ++ownBefore; };

    // The centre of the node's row in viewport coordinates, where a right click would land.
    auto centre = [&](TkTreeNode* n) { return view.visualRect(tree->IndexOf(n)).center(); };
    // The node without a menu gets the view's menu, and its OnBeforeMenuPopup is not called.
    EXPECT_EQ(tree->GetPopupMenu(centre(plain)), &viewMenu);
    EXPECT_EQ(tree->PopupMenuNode(), plain);
    EXPECT_EQ(plainBefore, 0);
    EXPECT_EQ(tree->GetPopupMenu(centre(own)), &nodeMenu);
    EXPECT_EQ(tree->PopupMenuNode(), own);
    // The node's callback ran once, when its own menu was picked.
    EXPECT_EQ(ownBefore, 1);
    EXPECT_EQ(tree->GetPopupMenu(QPoint(5, 390)), &viewMenu); // empty space
    EXPECT_EQ(tree->PopupMenuNode(), nullptr);

    // Remembers own again, so deleting it shows that the remembered node is cleared.
    tree->GetPopupMenu(centre(own));
    delete own;
    EXPECT_EQ(tree->PopupMenuNode(), nullptr) << "a freed node is forgotten";
}

TEST_F(TreeTest, ClicksReachTheNodeAndItsErrorsStayInside)
{
    TkTreeNode* node = add(nullptr, "A");
    int clicks = 0, doubles = 0;
    node->OnClick = [&](TkTreeNode* sender) {
        EXPECT_EQ(sender, node);
        ++clicks;
    };
    node->OnDblClick = [&](TkTreeNode*) { ++doubles; };
    // Emitting the view's signals directly stands in for a real mouse click.
    Q_EMIT view.clicked(tree->IndexOf(node));
    Q_EMIT view.doubleClicked(tree->IndexOf(node));
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(doubles, 1);

    QStringList reported;
    // kSetExceptionSink returns the sink it replaced, restored below so other tests report as
    // before.
    const TkExceptionSink previous = kSetExceptionSink(
        [&](const TkExceptionInfo& info) { reported << info.className + ": " + info.message; });
    node->OnClick = [](TkTreeNode*) { throw EkTree("Click failed"); };
    // The handler's exception does not leave the signal; it goes to the sink with its class name
    // and message.
    EXPECT_NO_THROW(Q_EMIT view.clicked(tree->IndexOf(node)));
    kSetExceptionSink(previous);
    EXPECT_EQ(reported, QStringList({"EkTree: Click failed"}));
}

TEST_F(TreeTest, NestedBlocksMakeOneUpdateBracket)
{
    EXPECT_TRUE(view.updatesEnabled());
    tree->BlockTransmission();
    tree->BlockTransmission();
    EXPECT_FALSE(view.updatesEnabled());
    tree->UnblockTransmission();
    // Two blocks need two unblocks: after the first, updates stay off.
    EXPECT_FALSE(view.updatesEnabled());
    tree->UnblockTransmission();
    EXPECT_TRUE(view.updatesEnabled());

    // A global block in between neither holds nor releases the view.
    tree->BlockTransmission();
    TkRadio::BlockAll();
    tree->UnblockTransmission();
    EXPECT_TRUE(view.updatesEnabled());
    // Lifts the global block, so it does not reach the tests that follow.
    TkRadio::UnblockAll();
}

TEST_F(TreeTest, DropTargetFollowsTheDrag)
{
    TkTreeNode* a = add(nullptr, "A");
    add(nullptr, "B");
    // The view accepts drops only when a drop mode is set.
    view.setDragDropMode(QAbstractItemView::DropOnly);
    const QRect rect = view.visualRect(tree->IndexOf(a));
    QMimeData data;
    // Carries the model's first mime type, so the drag is one the view accepts.
    data.setData(tree->Model()->mimeTypes().value(0), QByteArray());
    QDragEnterEvent enter(rect.center(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    // The enter event comes first; the view takes the move events only after it.
    QApplication::sendEvent(view.viewport(), &enter);
    auto dragTo = [&](QPoint pos) {
        QDragMoveEvent move(pos, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view.viewport(), &move);
    };
    dragTo(rect.center());
    EXPECT_EQ(tree->getDropTarget(), a);
    EXPECT_EQ(tree->DropMode(), TkDropMode::OnNode);
    // One pixel below the row's top edge counts as above the node, not on it.
    dragTo(QPoint(rect.center().x(), rect.top() + 1));
    EXPECT_EQ(tree->DropMode(), TkDropMode::Above);
    // Empty space below the rows: no target.
    dragTo(QPoint(5, 390));
    EXPECT_EQ(tree->getDropTarget(), nullptr);
    EXPECT_EQ(tree->DropMode(), TkDropMode::Nowhere);

    dragTo(rect.center());
    // Leaving the view clears the target that the last move had set.
    QDragLeaveEvent leave;
    QApplication::sendEvent(view.viewport(), &leave);
    EXPECT_EQ(tree->getDropTarget(), nullptr);
}

TEST(TreeLifetime, TheViewMayGoFirstAndTheTreeLeavesItEmpty)
{
    auto view = std::make_unique<QTreeView>();
    // Both are held in unique_ptr, so the test chooses which of them is destroyed first.
    auto tree = std::make_unique<TkTree>(view.get());
    TkTreeNode* a = tree->AddNode(nullptr);
    a->SetSelected(true);
    // Freeing the whole tree tells nobody about the selection it takes along.
    int reports = 0;
    a->OnSelectChange = [&](TkTreeNode*) { ++reports; };
    tree->OnNodeSelectChange = [&](TkTree*, TkTreeNode*, bool) { ++reports; };
    // Destroying the tree frees its nodes without calling either callback, and leaves the view
    // with no model.
    tree.reset();
    EXPECT_EQ(reports, 0);
    EXPECT_EQ(view->model(), nullptr);

    // A new tree on the same view; the view is destroyed first this time.
    tree = std::make_unique<TkTree>(view.get());
    a = tree->AddNode(nullptr);
    tree->AddNode(a);
    view.reset();
    // Once the view is gone, the node's setters still work.
    a->SetCaption("still fine");
    a->SetSelected(true);
    a->SetExpanded(true);
    // The node reports its selection even without a view.
    EXPECT_TRUE(a->Selected());
    delete a;
    // A selected node that is deleted leaves the tree's selection.
    EXPECT_TRUE(tree->SelectedNodes().isEmpty());
}

} // namespace
