#pragma once
// A scroll area holding a flow panel of equal-size cards: left to right, row by
// row. AdjustFlowPanelHeight keeps the panel as wide as the area and tall enough
// for every card (never shorter than the area); the vertical scroll bar shows only
// when the cards need more height than the area has, and then the cards flow in
// the width left beside it. There is never a horizontal scroll bar.
//
// Cards are added with AddControl (the panel becomes their parent) and removed by
// freeing them; after reordering (SetControlIndex) or freeing cards, call
// AdjustFlowPanelHeight. A card keeps the size it has when added; a card that was
// never sized gets its size hint.
#include <QLayout>
#include <QList>
#include <QScrollArea>
#include <QWidget>

class TkFlowLayout;

class TkFlowControl : public QScrollArea {
    Q_OBJECT
public:
    explicit TkFlowControl(QWidget* parent = nullptr);
    ~TkFlowControl() override;

    void AddControl(QWidget* AControl);
    void AdjustFlowPanelHeight();

    // Position of a card in the flow (0 is the first); -1 when it is not a card here.
    int GetControlIndex(QWidget* AControl) const;
    // Moves a card to the given position of the flow (clamped to the cards there).
    void SetControlIndex(QWidget* AControl, int index);
    int ControlCount() const;
    QWidget* Control(int index) const;

    QWidget* FlowPanel() const { return FFlowPanel; }
    // The largest card width and height ever added; they only grow.
    int SubControlWidth() const { return FSubControlWidth; }
    int SubControlHeight() const { return FSubControlHeight; }

Q_SIGNALS:
    // A click on the empty area of the flow panel; the parent then takes the focus.
    void clicked();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    friend class TkFlowPanel;
    void OnFlowPanelClick();

    QWidget* FFlowPanel = nullptr;
    TkFlowLayout* fLayout = nullptr;
    int FSubControlHeight = 0;
    int FSubControlWidth = 0;
};

// The flow of the panel: each card at its own size, left to right, a new row when
// the next card does not fit; a row is as tall as its tallest card.
class TkFlowLayout : public QLayout {
public:
    explicit TkFlowLayout(QWidget* parent);
    ~TkFlowLayout() override;

    void addItem(QLayoutItem* item) override;
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;

    int indexOfWidget(const QWidget* widget) const;
    void moveItem(int from, int to);

private:
    QList<QLayoutItem*> fItems;
};
