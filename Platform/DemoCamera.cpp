/*
 * Draws a synthetic camera picture and serves it through the capture service's device interfaces.
 * DemoDevice describes the camera and opens a DemoSource, whose Start builds the page painter and
 * sets the time base that NextFrame paces its frames against, so Start must come before NextFrame.
 * The painter draws the still desk, page and cube in its constructor; Paint copies that image into
 * the new buffer and adds the moving parts on top. A process-wide flag or an environment variable
 * says whether the camera is enabled, but creating the device checks neither.
 */
#include "Platform/DemoCamera.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace Platform
{
const char* const kDemoCameraName = "Demo Document Camera";
const char* const kDemoCameraUniqueID = "demo-document-camera";

namespace
{
// Text needs the font database, which exists only with a GUI application,
// and is painted here on the capture thread.
bool CanPaintText()
{
    // The cast gives null without an application object and also for a plain QCoreApplication, so
    // a console program still gets the picture, just without text.
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr &&
           QFontDatabase::supportsThreadedFontRendering();
}

const char* const kPageLines[] = {
    "Chapter 3  Light and Shadow",
    "1. Light travels in straight lines. When an opaque object",
    "   blocks it, a shadow forms behind the object.",
    "2. A larger light source gives a softer shadow edge.",
    "3. Try it: hold a pencil under the lamp and move it up and down.",
    "   Watch how the shadow grows and fades.",
    "Exercise: draw the shadow of the cube for the two lamp positions.",
    "第三章  光与影    光沿直线传播。",
};

class DemoSource : public FrameSource
{
public:
    // A restart keeps the page already painted but takes a new time base and counts from frame 0
    // again, so due times of an earlier run do not carry over.
    bool Start(int, int) override
    {
        // The demo page has one size whatever the preset.
        if (!m_pPainter)
            m_pPainter.reset(new DemoPagePainter(kDemoCameraWidth, kDemoCameraHeight));
        m_tpStart = std::chrono::steady_clock::now();
        m_nFrame = 0;
        return true;
    }

    ImageBufferRef NextFrame(int nTimeoutMs) override
    {
        using namespace std::chrono;
        // Due times are counted from the start and not from the previous frame, so painting delays
        // do not add up. At 30 frames a second, frame 45 is due 45 * 1000000 / 30 = 1500000
        // microseconds, or 1.5 s, after the start.
        const auto tpDue = m_tpStart + microseconds(m_nFrame * 1000000 / kDemoCameraFps);
        const auto tpNow = steady_clock::now();
        if (tpDue - tpNow > milliseconds(nTimeoutMs))
        {
            // The frame is not due within the caller's timeout. m_nFrame stays unchanged, so the
            // next call waits for the same frame.
            std::this_thread::sleep_for(milliseconds(nTimeoutMs));
            return nullptr;
        }
        // A frame up to half a second late is painted at once, which lets short delays be caught
        // up. Beyond that the number jumps to the one that fits the elapsed time: 10 s after the
        // start it becomes 300.
        if (tpDue > tpNow)
            std::this_thread::sleep_until(tpDue);
        else if (steady_clock::now() - tpDue > milliseconds(500))
            m_nFrame = duration_cast<microseconds>(steady_clock::now() - m_tpStart).count() * kDemoCameraFps /
                       1000000;  // fell far behind: skip ahead instead of rushing

        auto pImage = std::make_shared<ImageBuffer>(kDemoCameraWidth, kDemoCameraHeight, kDemoCameraWidth * 4);
        // The QImage paints straight into the buffer's memory without owning it, so it must not
        // outlive pImage. An ARGB32 pixel has blue in its lowest byte, which in little-endian
        // memory is the BGRA order the service promises.
        QImage img(pImage->Data(), kDemoCameraWidth, kDemoCameraHeight, kDemoCameraWidth * 4,
                   QImage::Format_ARGB32);
        // Measured after the wait, so the moving parts show the moment of painting and not the
        // moment of the call.
        const qint64 nElapsed = duration_cast<milliseconds>(steady_clock::now() - m_tpStart).count();
        m_pPainter->Paint(&img, nElapsed, m_nFrame);
        ++m_nFrame;
        return pImage;
    }

    void Stop() override {}

private:
    std::unique_ptr<DemoPagePainter> m_pPainter;
    std::chrono::steady_clock::time_point m_tpStart;
    qint64 m_nFrame = 0;
};

class DemoDevice : public CaptureDevice
{
public:
    std::string uniqueID() const override { return kDemoCameraUniqueID; }
    std::string localizedName() const override { return kDemoCameraName; }
    std::string modelID() const override
    {
        // The IDs are written in decimal: 0x1234 and 0x5678 give "Demo Document Camera
        // VendorID_4660 ProductID_22136".
        return std::string(kDemoCameraName) + " VendorID_" + std::to_string(kDemoCameraVendorID) +
               " ProductID_" + std::to_string(kDemoCameraProductID);
    }
    bool isInUseByAnotherApplication() const override { return false; }
    std::unique_ptr<FrameSource> OpenSource(std::string*) override
    {
        // Each source has its own clock and frame count, so several can be open at once. Nothing
        // here reports a failure, so the error text stays untouched.
        return std::unique_ptr<FrameSource>(new DemoSource);
    }
};
} // namespace

namespace
{
std::atomic<bool> g_bDemoCameraEnabled{false};
}

bool DemoCameraEnabled()
{
    const char* pEnv = std::getenv("PAVILUX_DEMO_CAMERA");
    // Either switch is enough: EnableDemoCamera(false) does not hide the camera while the variable
    // is "1".
    return g_bDemoCameraEnabled || (pEnv && std::strcmp(pEnv, "1") == 0);
}

void EnableDemoCamera(bool bEnabled)
{
    g_bDemoCameraEnabled = bEnabled;
}

CaptureDeviceRef CreateDemoCameraDevice()
{
    return std::make_shared<DemoDevice>();
}

DemoPagePainter::DemoPagePainter(int nWidth, int nHeight)
    : m_imgPage(nWidth, nHeight, QImage::Format_ARGB32)
{
    // A desk with a sheet of squared paper on it.
    m_imgPage.fill(QColor(92, 78, 64));
    QPainter painter(&m_imgPage);
    painter.setRenderHint(QPainter::Antialiasing);
    // Positions are fractions of the picture size, so the layout scales. At 1280 x 720 the page
    // starts at (102.4, 36) and measures 1075.2 x 648.
    const QRectF rcPage(nWidth * 0.08, nHeight * 0.05, nWidth * 0.84, nHeight * 0.9);
    painter.fillRect(rcPage.translated(6, 8), QColor(40, 32, 26));
    painter.fillRect(rcPage, QColor(250, 248, 240));

    painter.setPen(QPen(QColor(190, 215, 235), 1));
    // The unit for the grid, the text and the cube: 30 pixels at a height of 720.
    const qreal fCell = nHeight / 24.0;
    for (qreal x = rcPage.left() + fCell; x < rcPage.right(); x += fCell)
        painter.drawLine(QPointF(x, rcPage.top()), QPointF(x, rcPage.bottom()));
    for (qreal y = rcPage.top() + fCell; y < rcPage.bottom(); y += fCell)
        painter.drawLine(QPointF(rcPage.left(), y), QPointF(rcPage.right(), y));
    painter.setPen(QPen(QColor(230, 120, 120), 2));
    painter.drawLine(QPointF(rcPage.left() + 3 * fCell, rcPage.top()),
                     QPointF(rcPage.left() + 3 * fCell, rcPage.bottom()));

    // A cube with its shadow, to annotate.
    const QPointF ptCube(rcPage.right() - 8 * fCell, rcPage.bottom() - 7 * fCell);
    // The shadow begins at the square's right edge, 3 cells from ptCube, and is filled first so
    // that the square's outline lies over the shared edge.
    QPainterPath pathShadow;
    pathShadow.moveTo(ptCube + QPointF(3 * fCell, 3 * fCell));
    pathShadow.lineTo(ptCube + QPointF(6.5 * fCell, 2 * fCell));
    pathShadow.lineTo(ptCube + QPointF(6.5 * fCell, 4.5 * fCell));
    pathShadow.lineTo(ptCube + QPointF(3 * fCell, 5.5 * fCell));
    painter.fillPath(pathShadow, QColor(150, 150, 160));
    painter.setPen(QPen(QColor(30, 60, 120), 2));
    painter.setBrush(QColor(120, 170, 220));
    painter.drawRect(QRectF(ptCube + QPointF(0, 2.5 * fCell), QSizeF(3 * fCell, 3 * fCell)));
    painter.setBrush(Qt::NoBrush);

    if (CanPaintText())
    {
        QFont font(QStringLiteral("Sans Serif"));
        font.setPixelSize(static_cast<int>(fCell * 0.8));
        // One cell to the right of the margin line. drawText takes the baseline: with 30-pixel
        // cells the heading sits at 96, the next line at 156 and the rest 45 apart down to 426,
        // clear of the square that starts at 549.
        const qreal fLeft = rcPage.left() + 4 * fCell;
        qreal fTop = rcPage.top() + 2 * fCell;
        bool bFirst = true;
        for (const char* pLine : kPageLines)
        {
            font.setBold(bFirst);
            painter.setFont(font);
            painter.setPen(bFirst ? QColor(20, 40, 110) : QColor(30, 30, 30));
            painter.drawText(QPointF(fLeft, fTop), QString::fromUtf8(pLine));
            fTop += bFirst ? 2 * fCell : 1.5 * fCell;
            bFirst = false;
        }
    }
}

void DemoPagePainter::Paint(QImage* pTarget, qint64 nElapsedMs, qint64 nFrame) const
{
    QPainter painter(pTarget);
    painter.drawImage(0, 0, m_imgPage);
    painter.setRenderHint(QPainter::Antialiasing);
    const int nWidth = pTarget->width();
    const int nHeight = pTarget->height();
    const qreal fSeconds = nElapsedMs / 1000.0;

    // A pointer sweeping along the text lines, as a presenter's pen would.
    const qreal fX = nWidth * (0.2 + 0.3 * (1 + std::sin(fSeconds * 1.3)));
    // The term 1 + sin runs from 0 to 2, so fY stays between 0.25 and 0.65 of the height and fX
    // between 0.2 and 0.8 of the width.
    const qreal fY = nHeight * (0.25 + 0.2 * (1 + std::sin(fSeconds * 0.7)));
    painter.setPen(QPen(QColor(200, 30, 30), 5, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(fX, fY), QPointF(fX + 90, fY + 140));
    painter.setBrush(QColor(230, 60, 40));
    painter.drawEllipse(QPointF(fX, fY), 8, 8);

    // An analogue clock whose second hand moves smoothly.
    const QPointF ptClock(nWidth * 0.83, nHeight * 0.2);
    const qreal fRadius = nHeight * 0.09;
    painter.setPen(QPen(QColor(40, 40, 40), 3));
    painter.setBrush(QColor(255, 255, 255));
    painter.drawEllipse(ptClock, fRadius, fRadius);
    const QTime timeNow = QTime::currentTime();
    // Angles are degrees clockwise from twelve. The smaller unit is added as a fraction so that
    // the hands creep: at 15:30 the hour hand stands at (3 + 0.5) * 30 = 105.
    const qreal fSecondAngle = (timeNow.second() + timeNow.msec() / 1000.0) * 6.0;
    const qreal fMinuteAngle = (timeNow.minute() + timeNow.second() / 60.0) * 6.0;
    const qreal fHourAngle = ((timeNow.hour() % 12) + timeNow.minute() / 60.0) * 30.0;
    auto hand = [&](qreal fAngle, qreal fLength, const QPen& pen) {
        // Zero on the clock points up, but zero for cos and sin points right, hence the 90
        // degrees. As y grows downwards, a growing angle turns clockwise.
        const qreal fRad = (fAngle - 90.0) * M_PI / 180.0;
        painter.setPen(pen);
        painter.drawLine(ptClock, ptClock + QPointF(std::cos(fRad), std::sin(fRad)) * fLength);
    };
    hand(fHourAngle, fRadius * 0.5, QPen(QColor(20, 20, 20), 6, Qt::SolidLine, Qt::RoundCap));
    hand(fMinuteAngle, fRadius * 0.75, QPen(QColor(20, 20, 20), 4, Qt::SolidLine, Qt::RoundCap));
    hand(fSecondAngle, fRadius * 0.9, QPen(QColor(210, 30, 30), 2, Qt::SolidLine, Qt::RoundCap));

    // A bar that fills once a second, visible even without text.
    const QRectF rcBar(nWidth * 0.1, nHeight * 0.965, nWidth * 0.8, nHeight * 0.02);
    painter.setPen(Qt::NoPen);
    painter.fillRect(rcBar, QColor(60, 50, 40));
    // At 2250 ms the remainder is 250, so a quarter of the bar is filled: 256 of 1024 pixels at a
    // width of 1280.
    painter.fillRect(QRectF(rcBar.topLeft(), QSizeF(rcBar.width() * (nElapsedMs % 1000) / 1000.0,
                                                    rcBar.height())),
                     QColor(90, 200, 110));

    if (CanPaintText())
    {
        QFont font(QStringLiteral("Monospace"));
        font.setPixelSize(nHeight / 30);
        font.setBold(true);
        painter.setFont(font);
        painter.setPen(QColor(20, 20, 20));
        const QRectF rcTime(ptClock.x() - fRadius * 1.6, ptClock.y() + fRadius * 1.15, fRadius * 3.2,
                            nHeight / 22.0);
        painter.drawText(rcTime, Qt::AlignCenter, timeNow.toString(QStringLiteral("HH:mm:ss.zzz")));
        font.setBold(false);
        font.setPixelSize(nHeight / 40);
        painter.setFont(font);
        painter.drawText(rcTime.translated(0, rcTime.height()), Qt::AlignCenter,
                         QStringLiteral("frame %1").arg(nFrame));
    }
}
} // namespace Platform
