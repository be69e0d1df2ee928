#pragma once
// A card of a card list (TkCardList): a fixed-size panel with a title bar across
// its top and the card's own controls below it, showing one model object.
//
// The title bar shows the card's selection: yellow when the card is selected, lime
// otherwise. A press of exactly the left button on it selects the card and, when
// the card is a drag source (OnDragData set), starts a drag once the mouse has
// moved past the system's drag distance; exactly Ctrl with the left button toggles
// the selection; any other button or key, and a double click, do nothing. The card
// stores no selection of its own: it asks OnGetSelected and tells OnSetSelected,
// which the card list answers, so at most one card of a list is selected.
//
// The card follows its model object (setCardObject): a transmission of the object
// runs Refresh, and so does the object's destruction, after which CardObject() is
// nullptr. A card therefore never shows or changes a freed object.
//
// A card of a new kind derives from TkCard, gives itself its size (setFixedSize),
// puts its controls into Body(), offers a typed setter that calls setCardObject and
// a typed getter over CardObject(), and shows the object in Refresh (also the "no
// object" state). Further objects it follows (a marker, a container) go into
// TkObservedPtr members that it resets in Release.
#include "editor/controls/tk_elided_label.h"
#include "editor/tk_observed_ptr.h"

#include <QColor>
#include <QFrame>
#include <QPoint>
#include <QString>

#include <functional>
#include <initializer_list>

class QAction;
class QGridLayout;
class QLabel;
class QMimeData;
class QToolBar;
class QVBoxLayout;
class TkCard;

// The title bar of a card: the card's name, shortened with "…" where it does not fit
// and whole in the tooltip, on the colour of the card's selection.
class TkCardTitle : public TkElidedLabel {
    Q_OBJECT
public:
    explicit TkCardTitle(TkCard* aCard);

    // The colour the bar shows now.
    QColor color() const;

    QSize sizeHint() const override;

    static constexpr int kHeight = 24;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    TkCard* fCard;
    QPoint fPressPos;
    bool fDragArmed = false;
};

class TkCard : public QFrame {
    Q_OBJECT
public:
    // The card and the selection: asked (aSelected starts false) or wanted.
    using TkSelectEvent = std::function<void(TkCard* Sender, bool& aSelected)>;
    // The payload of a drag of the card; nullptr starts no drag.
    using TkDragDataEvent = std::function<QMimeData*(TkCard* Sender)>;

    explicit TkCard(QWidget* parent = nullptr);
    ~TkCard() override;

    TkCardTitle* TitlePanel() const { return fTitle; }
    // The area below the title bar, for the card's own controls.
    QWidget* Body() const { return fBody; }

    QString Title() const;
    void setTitle(const QString& aTitle);

    // False without an OnGetSelected handler.
    bool getSelected() const;
    void setSelected(bool aValue);
    // Repaints the title bar (after the selection changed).
    void InvalidateTitle();

    static QColor SelectedColor() { return QColor(255, 255, 0); } // yellow
    static QColor UnselectedColor() { return QColor(0, 255, 0); } // lime

    // The model object shown, nullptr when none or when it was freed.
    TkRadio* CardObject() const { return fObject.get(); }
    // Lets go of every model object at once, without showing anything more; the card
    // list calls it for a card whose object has left the list.
    virtual void Release();

    // A drag of the card's object, as the title bar starts it; nullptr when the card
    // is no drag source or shows nothing.
    QMimeData* MakeDragData();

    TkSelectEvent OnGetSelected;
    TkSelectEvent OnSetSelected;
    TkDragDataEvent OnDragData;

protected:
    // Follows aObject (nullptr: nothing) and refreshes.
    void setCardObject(TkRadio* aObject);
    // Shows the model object as it stands; runs after setCardObject, after each
    // transmission of the object and after its destruction.
    virtual void Refresh() {}
    // Safe Refresh from a model event: errors are reported, never raised.
    void refreshGuarded();

    // Building blocks of a card's controls.
    // The column of controls in Body(), with the margins the cards share.
    QVBoxLayout* makeBodyLayout(int aSpacing);
    // The tool bar of icon buttons at the top of the body, holding aActions in order
    // (nullptr: a separator).
    QToolBar* makeBodyToolBar(QVBoxLayout* aLayout, std::initializer_list<QAction*> aActions);
    // A row of aGrid: aCaption in the first column, and in the second the label that
    // shows the value, which is returned.
    QLabel* addValueRow(QGridLayout* aGrid, int aRow, const QString& aCaption,
                        bool aWordWrap = false);
    // Makes the card taller than the height it was given where its controls, with
    // their wrapped texts, need more at the card's width. Call it once the controls
    // are in place and show their longest fixed texts.
    void fitHeightToControls();

private:
    friend class TkCardTitle;
    void titlePressed(QMouseEvent* event);
    void startDrag();

    TkCardTitle* fTitle;
    QWidget* fBody;
    TkObservedPtr<TkRadio> fObject;
};
