// The card list behind the data-marker, template, column and lookup-table editors:
// cards follow the container, selection by the title bar, colours, the wheel, the
// drag payload, and never a card that shows or changes a freed object.
#include "editor/tfrm_data_marker_edit.h"
#include "editor/tk_card_list.h"
#include "editor/tk_element_drag.h"
#include "logformat/tk_log_format.h"

#include "element_editor_test_support.h"

#include <QDrag>
#include <QLabel>
#include <QMimeData>
#include <QScrollBar>
#include <QWheelEvent>

#include <memory>

using namespace edtest;

namespace {

using MarkerList = TkCardList<TkDataMarker, Tfrm_DataMarkerEdit>;

// A fixture that lays Tfrm_DataMarkerEdit cards in a flow control on a shown host widget. The
// cards are fed by the markers of the log format's own container, and selectionChanges counts
// every call of the list's OnSelectionChange.
struct CardListTest : EditorTest {
    QWidget host;
    TkFlowControl* flow = new TkFlowControl(&host);
    TkLogFormat logFormat;
    TkDataMarkerContainer* markers = logFormat.DataMarkerContainer();
    int selectionChanges = 0;
    std::unique_ptr<MarkerList> list;

    void SetUp() override
    {
        EditorTest::SetUp();
        host.resize(900, 400);
        flow->resize(900, 400);
        host.show();
        // The log format gets an identity here, because the drag payload in the last test ends
        // with it.
        logFormat.MakeNewIDGUID();
        // The factory builds one card per marker and ties the card to its marker; the list calls
        // it for each element it shows.
        list = std::make_unique<MarkerList>(flow, [](TkDataMarker* marker) {
            auto* card = new Tfrm_DataMarkerEdit;
            card->setDataMarker(marker);
            return card;
        });
        list->OnSelectionChange = [this] { ++selectionChanges; };
    }
    void TearDown() override
    {
        // The list goes before EditorTest::TearDown, so the cards it releases through deleteLater
        // are freed by that teardown's flushDeletes before its checks run.
        list.reset();
        EditorTest::TearDown();
    }

    // Every marker added here has the same data type, so only the names tell the cards apart.
    TkDataMarker* add(const QString& name) { return markers->AddDataMarker(name, 2); }
    // Binding takes the container and the member that yields its markers; the cards are built at
    // once, as titles() shows right after bind().
    void bind() { list->setContainer(markers, &TkDataMarkerContainer::DataMarkers); }
    QStringList titles() const
    {
        QStringList result;
        for (Tfrm_DataMarkerEdit* card : list->Cards())
            result << card->Title();
        return result;
    }
    // The cards' titles in the order the flow shows them.
    QStringList flowOrder() const
    {
        QStringList result;
        for (int i = 0; i < flow->ControlCount(); ++i) {
            // Controls that are not cards are skipped, and so are hidden cards (released but not
            // yet freed), so only live cards count.
            auto* card = qobject_cast<TkCard*>(flow->Control(i));
            if (card && !card->isHidden())
                result << card->Title();
        }
        return result;
    }
};

} // namespace

TEST_F(CardListTest, CardsFollowTheContainer)
{
    add(QStringLiteral("A"));
    TkDataMarker* b = add(QStringLiteral("B"));
    // Both markers exist before binding, so binding must make cards for elements already there.
    bind();
    EXPECT_EQ(titles(), (QStringList{"A", "B"}));

    TkDataMarker* c = add(QStringLiteral("C"));
    EXPECT_EQ(titles(), (QStringList{"A", "B", "C"}));
    Tfrm_DataMarkerEdit* cardOfB = list->CardOf(b);
    ASSERT_NE(cardOfB, nullptr);

    // Moving C up reorders both the list's cards and the flow's controls, and it keeps B's card
    // object rather than remaking it.
    markers->MoveDataMarkerUp(c);
    EXPECT_EQ(titles(), (QStringList{"A", "C", "B"}));
    EXPECT_EQ(flowOrder(), (QStringList{"A", "C", "B"}));
    EXPECT_EQ(list->CardOf(b), cardOfB) << "a card stays with its element";

    b->setName(QStringLiteral("Bee"));
    EXPECT_EQ(cardOfB->Title(), QStringLiteral("Bee")) << "a card follows its element";

    list->Select(b);
    EXPECT_EQ(list->SelectedElement(), b);
    QPointer<Tfrm_DataMarkerEdit> gone = cardOfB;
    markers->RemoveDataMarker(b);
    EXPECT_EQ(titles(), (QStringList{"A", "C"}));
    EXPECT_EQ(list->SelectedCard(), nullptr) << "the selected card left: no selection";
    // Two changes: one from Select(b), and one when the selected card left with its marker.
    EXPECT_EQ(selectionChanges, 2);
    // The card is hidden at once and freed through deleteLater, so the QPointer still sees it
    // until flushDeletes.
    EXPECT_TRUE(gone && gone->isHidden()) << "released at once, freed later";
    flushDeletes();
    EXPECT_TRUE(gone.isNull());
    EXPECT_EQ(flowOrder(), (QStringList{"A", "C"}));

    // Binding a null container empties the list and forgets the container.
    list->setContainer(nullptr, nullptr);
    EXPECT_EQ(list->Count(), 0);
    EXPECT_EQ(list->Container(), nullptr);
}

TEST_F(CardListTest, TitleBarSelectsTogglesAndIgnoresOtherPresses)
{
    TkDataMarker* a = add(QStringLiteral("A"));
    TkDataMarker* b = add(QStringLiteral("B"));
    bind();
    Tfrm_DataMarkerEdit* cardA = list->CardOf(a);
    Tfrm_DataMarkerEdit* cardB = list->CardOf(b);

    // Each step clicks a title with the given modifiers and button, then names the element
    // selected afterwards; each step starts from the selection the previous one left.
    struct Step {
        const char* what;
        Tfrm_DataMarkerEdit* card;
        Qt::KeyboardModifiers modifiers;
        Qt::MouseButton button;
        TkDataMarker* selectedAfter;
    };
    const std::vector<Step> steps = {
        {"plain click selects", cardA, Qt::NoModifier, Qt::LeftButton, a},
        {"plain click on the selected card keeps it", cardA, Qt::NoModifier, Qt::LeftButton, a},
        {"Ctrl+click on another card selects it", cardB, Qt::ControlModifier, Qt::LeftButton, b},
        {"Ctrl+click on the selected card deselects it", cardB, Qt::ControlModifier, Qt::LeftButton,
         nullptr},
        {"right button does nothing", cardA, Qt::NoModifier, Qt::RightButton, nullptr},
        {"Shift+click does nothing", cardA, Qt::ShiftModifier, Qt::LeftButton, nullptr},
        {"Ctrl+Shift+click does nothing", cardA, Qt::ControlModifier | Qt::ShiftModifier,
         Qt::LeftButton, nullptr},
        {"plain click selects again", cardB, Qt::NoModifier, Qt::LeftButton, b},
        {"Alt+click does nothing", cardA, Qt::AltModifier, Qt::LeftButton, b},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        clickTitle(step.card, step.modifiers, step.button);
        EXPECT_EQ(list->SelectedElement(), step.selectedAfter);
        // The selected card's title panel is yellow and every other one is lime, so the colours
        // are checked on both cards after each step.
        const QColor yellow(255, 255, 0);
        const QColor lime(0, 255, 0);
        EXPECT_EQ(cardA->TitlePanel()->color(), step.selectedAfter == a ? yellow : lime);
        EXPECT_EQ(cardB->TitlePanel()->color(), step.selectedAfter == b ? yellow : lime);
    }

    // A double click is no press of its own.
    const QPoint at(10, 10);
    // A double-click event sent with no press before it leaves b selected.
    sendMouse(cardA->TitlePanel(), QEvent::MouseButtonDblClick, at, Qt::LeftButton, Qt::LeftButton,
              Qt::NoModifier);
    EXPECT_EQ(list->SelectedElement(), b);
}

TEST_F(CardListTest, AFreedElementOrContainerIsNeverShownOrChanged)
{
    TkDataMarker* a = add(QStringLiteral("A"));
    bind();
    Tfrm_DataMarkerEdit* card = list->CardOf(a);
    list->Select(a);

    {
        // The container frees the marker but has not told its listeners yet.
        TransmitBlock block(*markers);
        // TransmitBlock holds back the container's notices, so the card must drop the freed marker
        // by itself, before the list hears of the removal.
        markers->RemoveDataMarker(a);
        EXPECT_EQ(card->DataMarker(), nullptr);
        EXPECT_EQ(card->Title(), QString());
        EXPECT_FALSE(card->actnChangeDMName->isEnabled());
        EXPECT_EQ(list->SelectedElement(), nullptr);
        EXPECT_EQ(card->MakeDragData(), nullptr);
        // Another marker, quite possibly at the same address, is not the card's.
        TkDataMarker* other = markers->AddDataMarker(QStringLiteral("Other"), 1);
        EXPECT_EQ(card->DataMarker(), nullptr);
        EXPECT_EQ(list->CardOf(other), nullptr);
    }
    // Sending the held notices lets the list drop the stale card and add one for "Other".
    markers->Transmit();
    EXPECT_EQ(titles(), (QStringList{"Other"}));

    // The container itself goes: the list lets go of it and of every card.
    auto owner = std::make_unique<TkDataMarkerContainer>();
    owner->AddDataMarker(QStringLiteral("X"), 1);
    list->setContainer(owner.get(), &TkDataMarkerContainer::DataMarkers);
    EXPECT_EQ(list->Count(), 1);
    // Freeing the container clears the list with no call on the list itself.
    owner.reset();
    EXPECT_EQ(list->Container(), nullptr);
    EXPECT_EQ(list->Count(), 0);
    auto next = std::make_unique<TkDataMarkerContainer>();
    next->AddDataMarker(QStringLiteral("Y"), 1);
    next->Transmit();
    // The notice of a later container must not reach the list, so it stays empty.
    EXPECT_EQ(list->Count(), 0) << "a container made afterwards is not listened to";
}

TEST_F(CardListTest, WheelScrollsByTheSystemsLines)
{
    for (int i = 0; i < 12; ++i)
        add(QString::number(i));
    host.resize(300, 200);
    flow->resize(300, 200);
    bind();
    QScrollBar* bar = flow->verticalScrollBar();
    // The bar needs room to scroll past three single steps, or the moves below would be clamped at
    // the maximum.
    ASSERT_GT(bar->maximum(), 3 * bar->singleStep()) << "the cards need scrolling";
    const int lines = QApplication::wheelScrollLines();
    // With two lines per notch, one notch of 120 moves the bar two single steps: -120 gives 2, a
    // second -120 gives 4, and +120 brings it back to 2. The system's setting is put back at the
    // end.
    QApplication::setWheelScrollLines(2);

    // (Qt passes the wheel from a card up to the flow control's viewport; an event
    // made by a test does not travel, so it goes there directly.)
    QWidget* target = flow->viewport();
    // A negative delta scrolls down; the lambda reports whether the viewport accepted the event.
    const auto wheel = [&](int delta) {
        const QPointF at(5, 5);
        QWheelEvent event(at, target->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(target, &event);
        return event.isAccepted();
    };
    EXPECT_TRUE(wheel(-120));
    EXPECT_EQ(bar->value(), 2 * bar->singleStep());
    wheel(-120);
    wheel(120);
    EXPECT_EQ(bar->value(), 2 * bar->singleStep());
    QApplication::setWheelScrollLines(lines);
}

TEST_F(CardListTest, TitleBarDragsTheElementOnceTheMouseHasMoved)
{
    TkDataMarker* a = add(QStringLiteral("A"));
    bind();
    Tfrm_DataMarkerEdit* card = list->CardOf(a);
    QWidget* title = card->TitlePanel();

    QList<QByteArray> payloads;
    // The hook records the element payload of each drag instead of running the drag; the previous
    // hook is restored at the end.
    const TkDragExec previous = kSetDragExec([&](QDrag* drag) {
        payloads << drag->mimeData()->data(QString::fromLatin1(kElementMimeType));
    });
    const auto pressAndMove = [&](Qt::KeyboardModifiers modifiers, int distance) {
        const QPoint from(10, 10);
        sendMouse(title, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton, modifiers);
        sendMouse(title, QEvent::MouseMove, from + QPoint(distance, 0), Qt::NoButton,
                  Qt::LeftButton, modifiers);
        sendMouse(title, QEvent::MouseButtonRelease, from + QPoint(distance, 0), Qt::LeftButton,
                  Qt::NoButton, modifiers);
    };

    // Without OnDragData the list offers nothing to drag, however far the mouse moves, but the
    // press still selects.
    pressAndMove(Qt::NoModifier, 3 * QApplication::startDragDistance());
    EXPECT_TRUE(payloads.isEmpty()) << "not a drag source yet";
    EXPECT_EQ(list->SelectedElement(), a) << "the press selects";

    list->OnDragData = [this](TkDataMarker* marker) {
        return kMakeElementMimeData(marker, &logFormat);
    };
    // One pixel short of the drag distance, no drag starts.
    pressAndMove(Qt::NoModifier, QApplication::startDragDistance() - 1);
    EXPECT_TRUE(payloads.isEmpty()) << "no drag before the drag distance";
    // A Ctrl press toggles a off instead of dragging; the plain press that follows selects it
    // again.
    pressAndMove(Qt::ControlModifier, 3 * QApplication::startDragDistance());
    EXPECT_TRUE(payloads.isEmpty()) << "Ctrl toggles, never drags";
    pressAndMove(Qt::NoModifier, 3 * QApplication::startDragDistance());
    ASSERT_EQ(payloads.size(), 1);
    // The payload is the class name, the marker's serial and the log format's braced identity,
    // joined by semicolons.
    EXPECT_EQ(QString::fromUtf8(payloads.front()),
              QStringLiteral("TkDataMarker;") + QString::number(a->serial()) + QLatin1Char(';') +
                  logFormat.IDGUID().toString(QUuid::WithBraces));
    EXPECT_EQ(list->SelectedElement(), a);
    kSetDragExec(previous);
}
