/*
 * Keeps a 32-bit ARGB QImage together with one lazily opened QPainter and the TvaCanvas that wraps
 * it. Canvas opens the painter on first use. Every call that replaces or drops the image (SetSize,
 * Assign, moving, destruction) first calls EndCanvas, because the painter is bound to the old
 * image. EndCanvas detaches the canvas before ending the painter, so the canvas never holds a
 * painter that is gone.
 */
#include "editor/controls/tva_bitmap32.h"

#include <QPainter>

#include <algorithm>
#include <utility>

TvaBitmap32::TvaBitmap32() = default;

TvaBitmap32::TvaBitmap32(int aWidth, int aHeight)
{
    SetSize(aWidth, aHeight);
}

TvaBitmap32::TvaBitmap32(TvaBitmap32&& aOther) noexcept
{
    *this = std::move(aOther);
}

TvaBitmap32& TvaBitmap32::operator=(TvaBitmap32&& aOther) noexcept
{
    if (&aOther != this) {
        // Both painters are ended because each is bound to its own bitmap's image. The source is
        // then set null explicitly, so it is left empty.
        EndCanvas();
        aOther.EndCanvas();
        fImage = std::move(aOther.fImage);
        aOther.fImage = QImage();
        fAliasedText = aOther.fAliasedText;
    }
    return *this;
}

TvaBitmap32::~TvaBitmap32()
{
    EndCanvas();
}

void TvaBitmap32::SetSize(int aWidth, int aHeight)
{
    EndCanvas();
    aWidth = std::max(0, aWidth);
    aHeight = std::max(0, aHeight);
    // SetSize(-5, 10) becomes 0 x 10 and leaves a null image, so Empty is true and Canvas stays
    // inactive.
    if (aWidth == 0 || aHeight == 0) {
        fImage = QImage();
        return;
    }
    fImage = QImage(aWidth, aHeight, QImage::Format_ARGB32);
    fImage.fill(0u);
}

void TvaBitmap32::Clear(QRgb aColor)
{
    if (!fImage.isNull())
        fImage.fill(aColor);
}

QRgb TvaBitmap32::Pixel(int X, int Y) const
{
    if (!fImage.valid(X, Y))
        return 0;
    return fImage.pixel(X, Y);
}

void TvaBitmap32::SetPixel(int X, int Y, QRgb aColor)
{
    if (fImage.valid(X, Y))
        fImage.setPixel(X, Y, aColor);
}

void TvaBitmap32::Assign(const QImage& aSource)
{
    EndCanvas();
    if (aSource.isNull())
        fImage = QImage();
    else
        fImage = aSource.convertToFormat(QImage::Format_ARGB32);
}

void TvaBitmap32::Assign(const TvaBitmap32& aSource)
{
    if (&aSource != this)
        Assign(aSource.fImage);
}

TvaCanvas& TvaBitmap32::Canvas()
{
    // An empty bitmap opens no painter, so fCanvas keeps a null painter and its drawing calls do
    // nothing.
    if (!fPainter && !Empty()) {
        fPainter = std::make_unique<QPainter>(&fImage);
        fPainter->setRenderHint(QPainter::Antialiasing, false);
        fPainter->setRenderHint(QPainter::TextAntialiasing, !fAliasedText);
        fPainter->setRenderHint(QPainter::SmoothPixmapTransform, false);
        if (fAliasedText) {
            QFont font = fPainter->font();
            font.setStyleStrategy(QFont::NoAntialias);
            fPainter->setFont(font);
        }
        fPainter->setPen(QPen(Qt::black, 1));
        fPainter->setBrush(QBrush(Qt::white, Qt::SolidPattern));
        fCanvas.setPainter(fPainter.get());
    }
    return fCanvas;
}

void TvaBitmap32::EndCanvas()
{
    fCanvas.setPainter(nullptr);
    if (fPainter) {
        fPainter->end();
        fPainter.reset();
    }
}
