#pragma once
// TvaBitmap32: a 32-bit bitmap (QImage::Format_ARGB32) with a canvas. The canvas is opened on
// first use and stays open until the bitmap changes size or EndCanvas closes it, so the pen and
// brush set by one painter carry over to the next; pixel reads and writes work while it is open.
#include "editor/controls/tva_canvas.h"

#include <QImage>
#include <QRgb>

#include <memory>

class QPainter;

class TvaBitmap32 {
public:
    TvaBitmap32();
    // A bitmap of aWidth x aHeight pixels, cleared to 0 (transparent black).
    TvaBitmap32(int aWidth, int aHeight);
    ~TvaBitmap32();
    TvaBitmap32(const TvaBitmap32&) = delete;
    TvaBitmap32& operator=(const TvaBitmap32&) = delete;
    // Moving takes the pixels; the canvases of both bitmaps are closed.
    TvaBitmap32(TvaBitmap32&& aOther) noexcept;
    TvaBitmap32& operator=(TvaBitmap32&& aOther) noexcept;

    int Width() const { return fImage.width(); }
    int Height() const { return fImage.height(); }
    bool Empty() const { return fImage.isNull() || fImage.width() <= 0 || fImage.height() <= 0; }

    // Changes the size; the content becomes 0. Negative sizes count as 0.
    void SetSize(int aWidth, int aHeight);
    // Every pixel set to aColor (ARGB).
    void Clear(QRgb aColor = qRgba(0, 0, 0, 0));
    // The pixel at (X, Y), 0 outside the bitmap.
    QRgb Pixel(int X, int Y) const;
    // Sets the pixel at (X, Y); nothing outside the bitmap.
    void SetPixel(int X, int Y, QRgb aColor);

    // A copy of aSource's pixels and size; a null image makes the bitmap empty.
    void Assign(const QImage& aSource);
    void Assign(const TvaBitmap32& aSource);

    // The canvas over the bitmap: a painter without antialiasing, black one-pixel pen, white solid
    // brush. An empty bitmap gives an inactive canvas whose drawing calls do nothing.
    TvaCanvas& Canvas();
    bool CanvasActive() const { return fPainter != nullptr; }
    // Closes the canvas (everything drawn is in the pixels already).
    void EndCanvas();
    // Text of the canvas drawn without antialiasing either (for hit-test bitmaps, whose pixels
    // must hold exact colours). Takes effect when the canvas is next opened.
    void setAliasedText(bool aAliased) { fAliasedText = aAliased; }

    const QImage& Image() const { return fImage; }

private:
    QImage fImage;
    std::unique_ptr<QPainter> fPainter;
    TvaCanvas fCanvas;
    bool fAliasedText = false;
};
