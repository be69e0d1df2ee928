// The number columns of the frame and core-diameter lists keep their widths: a value
// too long for its cell shows cut off, and whole in its tooltip, on lines that fit
// the screen.
#include "editor/tfrm_core_diam_list_display.h"
#include "editor/tfrm_frame_list_display.h"
#include "editor/tk_element_list_view.h"
#include "logformat/tk_log_format.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QHelpEvent>
#include <QScreen>
#include <QToolTip>

#include <functional>

namespace {

// The tooltip window shown now, nullptr when none.
QWidget* shownTip()
{
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->inherits("QTipLabel") && window->isVisible())
            return window;
    }
    return nullptr;
}

// The tooltip the list shows when the pointer rests on the cell; empty for none.
QString tooltipOf(TkElementListView* aList, int aRow, int aColumn)
{
    // QToolTip::hideText() lets a shown tip fade; it goes at once here.
    while (QWidget* tip = shownTip())
        tip->hide();
    const QRect cell = aList->visualRect(aList->model()->index(aRow, aColumn));
    QHelpEvent help(QEvent::ToolTip, cell.center(), aList->viewport()->mapToGlobal(cell.center()));
    QCoreApplication::sendEvent(aList->viewport(), &help);
    return QToolTip::isVisible() ? QToolTip::text() : QString();
}

struct Case {
    const char* what;
    TkElementListView* list;
    int column;
    std::function<void()> addHuge; // adds a row whose value in column has 300 digits
};

} // namespace

TEST(NumberColumns, AHugeValueKeepsItsColumnWidthAndShowsWholeInItsTooltip)
{
    TkLogFormat logFormat;
    TkCoreDiamContainer* cores = logFormat.CoreDiamContainer();
    TkFrameDimContainer* frames = logFormat.FrameDimContainer();
    cores->AddCoreDiam(QStringLiteral("NQ"), 0.0476);
    frames->AddFrame(QStringLiteral("Tray"), 1.5, 0.3, 0.0955);

    Tfrm_CoreDiamListDisplay coreList;
    coreList.setCoreDiamContainer(cores);
    Tfrm_FrameListDisplay frameList;
    frameList.setFrameDimContainer(frames);

    const Case cases[] = {
        {"core diameter", coreList.ListView1, 1,
         [&] { cores->AddCoreDiam(QStringLiteral("Huge"), 1e305); }},
        {"frame length", frameList.ListView1, 1,
         [&] { frames->AddFrame(QStringLiteral("Huge"), 1e305, 0.3, 0.1); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QWidget* window = c.list->window();
        window->resize(window->width(), 300);
        window->show();
        QCoreApplication::processEvents();
        const int width = c.list->header()->sectionSize(c.column);
        const int nameWidth = c.list->header()->sectionSize(0);

        c.addHuge();
        QCoreApplication::processEvents();
        const QString huge = c.list->topLevelItem(1)->text(c.column);
        ASSERT_GT(huge.size(), 300);
        EXPECT_EQ(c.list->header()->sectionSize(c.column), width) << "the column kept its width";
        EXPECT_EQ(c.list->header()->sectionSize(0), nameWidth) << "the name kept its room";
        EXPECT_LE(c.list->header()->sectionPosition(c.column) + width, c.list->viewport()->width())
            << "the column is in view";

        // All of it can be read: the tip is no wider than the screen, its lines hold the
        // value and nothing else.
        QString tip = tooltipOf(c.list, 1, c.column);
        ASSERT_NE(shownTip(), nullptr);
        EXPECT_LE(shownTip()->width(), c.list->screen()->availableGeometry().width());
        EXPECT_EQ(tip.remove(QLatin1Char('\n')), huge);
        EXPECT_EQ(tooltipOf(c.list, 0, c.column), QString()) << "a value that fits needs none";
        window->hide();
    }
}
