#pragma once

// A bare widget for driving the renderer directly: its paint event calls
// Render with a view covering the whole output picture.
#include <QImage>
#include <QPaintEvent>
#include <QWidget>

#include "IVideoRender.h"
#include "QTRender.h"

class RenderHost : public QWidget
{
public:
    explicit RenderHost(int nWidth, int nHeight)
    {
        resize(nWidth, nHeight);
        m_pRender = static_cast<QTRender*>(CreateVideoRender(this));
        m_pRender->OnResize();
    }
    ~RenderHost() override { m_pRender->Destroy(); }

    QTRender* Render() const { return m_pRender; }

    // Paints once (through the widget's paint event) and returns what the
    // widget showed.
    QImage Paint()
    {
        const QImage* pLayer = m_pRender->GetRemarkLayer();
        if (pLayer != nullptr)
        {
            const bool bSwap = m_pRender->GetRotate() == 90 || m_pRender->GetRotate() == 270;
            m_ptSize = bSwap ? LPoint{pLayer->height(), pLayer->width()} : LPoint{pLayer->width(), pLayer->height()};
        }
        return grab().toImage();
    }

    int m_nPaints = 0;
    LPoint m_ptOrigin;
    LPoint m_ptSize;

protected:
    void paintEvent(QPaintEvent*) override
    {
        ++m_nPaints;
        m_pRender->Render(m_ptOrigin, m_ptSize);
    }

private:
    QTRender* m_pRender = nullptr;
};

// A frame whose every pixel differs from its neighbours (alpha opaque).
inline QImage PatternFrame(int nWidth, int nHeight, int nSeed = 0)
{
    QImage image(nWidth, nHeight, QImage::Format_ARGB32);
    for (int y = 0; y < nHeight; ++y)
        for (int x = 0; x < nWidth; ++x)
            image.setPixel(x, y, qRgb((x * 7 + nSeed) & 0xFF, (y * 13 + nSeed) & 0xFF, (x * 3 + y * 5 + nSeed) & 0xFF));
    return image;
}

inline QImage SolidFrame(int nWidth, int nHeight, QRgb rgb)
{
    QImage image(nWidth, nHeight, QImage::Format_ARGB32);
    image.fill(rgb);
    return image;
}

// Pixels of an image in one comparable format.
inline QImage Normal(const QImage& image)
{
    return image.convertToFormat(QImage::Format_ARGB32);
}
