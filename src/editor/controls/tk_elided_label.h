#pragma once
// A label for a text of the user's (a name): it shows as much of the text as its
// width allows, on one line or wrapped at word boundaries onto at most MaxLines
// lines, the last one cut with "…" where the rest does not fit, and always holds the
// whole text in its tooltip. It asks for the width of its whole text on one line but
// makes do with the width of "…", so a long name never widens the panel it stands in;
// its height is always that of MaxLines lines, so a long name never makes it taller.
//
// text() is the whole text; ShownText() what the label shows at its width.
#include <QLabel>
#include <QStringList>

class QFont;
class QPainter;

// aText broken into lines no wider than aWidth pixels in aFont: after a blank where the
// line has one, else between two characters. The lines joined give aText again.
QStringList kWrapLines(const QString& aText, const QFont& aFont, int aWidth);

class TkElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit TkElidedLabel(QWidget* parent = nullptr);

    // Shows aText and puts it into the tooltip. (Hides QLabel::setText, which leaves the
    // tooltip as it was.)
    void setText(const QString& aText);
    // The text as the label shows it at its width: whole, or cut with "…"; lines are
    // separated by "\n".
    QString ShownText() const;

    int MaxLines() const { return fMaxLines; }
    // At least 1 (the default).
    void setMaxLines(int aMaxLines);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    // Paints ShownText() as the label places its text (alignment, margins), in the
    // palette's text colour; for a subclass that paints its own background first.
    void drawShownText(QPainter& aPainter) const;

private:
    // The area the text is painted in.
    QRect textRect() const;
    // The room around the text.
    QSize extra() const;

    int fMaxLines = 1;
};
