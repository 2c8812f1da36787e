// The comparison and title effects: half of the picture, or a strip at its
// top, held still while the rest stays live.

#include "QTRender.h"

#include <QPainter>

// Draws the current frame whole, or with one part replaced by a copy taken earlier. Turning an
// effect on only sets its flag; DrawFrame takes the copy from the frame it next draws and reuses
// it while it exists. The two setters keep at most one effect on and delete the copy of the effect
// that ends.
void QTRender::DrawFrame(QPainter& painter)
{
    // The frame covers the whole buffer, so it replaces the old composition.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    if (m_bCompare)
    {
        // The right half is frozen and shown at the left, beside the live right half. At width 5,
        // a is 2: columns 2 and 3 freeze, 2 to 4 stay live.
        const int a = m_nFrameWidth / 2;
        if (m_pCompareHalf == nullptr)
            m_pCompareHalf = new QImage(m_imgFrame.copy(a, 0, a, m_nFrameHeight));
        painter.drawImage(QPoint(0, 0), *m_pCompareHalf);
        painter.drawImage(QPoint(a, 0), m_imgFrame, QRect(a, 0, m_nFrameWidth - a, m_nFrameHeight));
    }
    else if (m_bTitle)
    {
        const int b = m_nFrameWidth / 6;
        if (m_pTitleStrip == nullptr)
            m_pTitleStrip = new QImage(m_imgFrame.copy(0, 0, m_nFrameWidth, b));
        painter.drawImage(QPoint(0, 0), *m_pTitleStrip);
        painter.drawImage(QPoint(0, b), m_imgFrame, QRect(0, b, m_nFrameWidth, m_nFrameHeight - b));
    }
    else
    {
        painter.drawImage(QRect(0, 0, m_nFrameWidth, m_nFrameHeight), m_imgFrame);
    }
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
}

void QTRender::SetCompare(bool bOn)
{
    if constexpr (!kBuild.bCompareAndTitle)
        return;
    std::unique_lock<std::mutex> locker(m_mutex);
    m_bCompare = bOn;
    if (bOn && m_bTitle)
    {
        m_bTitle = false;
        delete m_pTitleStrip;
        m_pTitleStrip = nullptr;
    }
    if (!bOn)
    {
        delete m_pCompareHalf;
        m_pCompareHalf = nullptr;
    }
    // Repaint may compose at once, and the hand-off needs this non-recursive mutex.
    locker.unlock();
    Repaint();
}

void QTRender::SetTitle(bool bOn)
{
    if constexpr (!kBuild.bCompareAndTitle)
        return;
    std::unique_lock<std::mutex> locker(m_mutex);
    m_bTitle = bOn;
    if (bOn && m_bCompare)
    {
        m_bCompare = false;
        delete m_pCompareHalf;
        m_pCompareHalf = nullptr;
    }
    // Dropping the strip makes the next title start from a new frame.
    if (!bOn)
    {
        delete m_pTitleStrip;
        m_pTitleStrip = nullptr;
    }
    locker.unlock();
    Repaint();
}
