#include "IconArt.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QRegularExpression>
#include <QSet>
#include <QtTest>

// The icons the panels show, their display sizes, and which of them have a
// selected variant (effect on, tool or option chosen).
namespace
{

const QString kPrefix = QStringLiteral(":/Lecternia/Resources/Icon/");
const QColor kControlBack(98, 104, 116);   // control panel and setting panel
const QColor kToolBack(112, 118, 130);     // tool column: remark view, option panel
const QColor kHoverBack(67, 195, 234);     // buttons under the mouse (Lecternia.qss)

struct Expected
{
    const char* pName;
    int nWidth;
    int nHeight;
    bool bSel;
    bool bToolColumn;
};

const Expected kExpected[] = {
    // Control panel, 64 x 64 buttons.
    {"Auto", 60, 60, false, false},   // these two show at 60 x 60
    {"ZoomIn", 64, 64, false, false},
    {"ZoomOut", 64, 64, false, false},
    {"Lamp", 64, 64, true, false},
    {"Brighten", 64, 64, false, false},
    {"Darken", 64, 64, false, false},
    {"FocusNear", 64, 64, false, false},
    {"FocusFar", 60, 60, false, false},
    {"Rotate", 64, 64, true, false},
    {"Mirror", 64, 64, true, false},
    {"Frozen", 64, 64, true, false},
    {"Negative", 64, 64, true, false},
    {"Shade", 64, 64, true, false},
    {"Emphasize", 64, 64, true, false},
    {"Mosaic", 64, 64, true, false},
    {"Title", 64, 64, true, false},
    // Annotation tools, 24 x 24 beside the label.
    {"Line", 24, 24, true, true},
    {"Doodle", 24, 24, true, true},
    {"Arrow", 24, 24, true, true},
    {"Triangle", 24, 24, true, true},
    {"Rect", 24, 24, true, true},
    {"Round", 24, 24, true, true},
    {"Text", 24, 24, true, true},
    {"Erase", 24, 24, true, true},
    {"Clear", 24, 24, false, true},
    // Option panel: pen widths fill their 76 x 39 buttons, colours 24 x 24.
    {"Line1", 76, 39, true, true},
    {"Line2", 76, 39, true, true},
    {"Line3", 76, 39, true, true},
    {"Line4", 76, 39, true, true},
    {"Blue", 24, 24, true, true},
    {"Red", 24, 24, true, true},
    {"Yellow", 24, 24, true, true},
    {"Black", 24, 24, true, true},
    {"More", 24, 24, true, true},
    // Setting panel, 24 x 24.
    {"Photo", 24, 24, false, false},
    {"Record", 24, 24, true, false},
    {"Setting", 24, 24, false, false},
    {"Info", 24, 24, false, false},
};

QImage LoadIcon(const QString& strName)
{
    return QImage(kPrefix + strName + QStringLiteral(".png")).convertToFormat(QImage::Format_ARGB32);
}

// The icon as it looks on its panel.
QImage OnBackground(const QImage& icon, const QColor& crBack)
{
    QImage image(icon.size(), QImage::Format_ARGB32);
    image.fill(crBack);
    QPainter p(&image);
    p.drawImage(0, 0, icon);
    p.end();
    return image;
}

int Luma(QRgb rgb)
{
    return (299 * qRed(rgb) + 587 * qGreen(rgb) + 114 * qBlue(rgb)) / 1000;
}

int LargestChannelDiff(QRgb a, QRgb b)
{
    return qMax(qMax(qAbs(qRed(a) - qRed(b)), qAbs(qGreen(a) - qGreen(b))),
                qMax(qAbs(qBlue(a) - qBlue(b)), qAbs(qAlpha(a) - qAlpha(b))));
}

// Names listed in the resource file that goes into the builds.
QStringList ResourceListNames(QString* pError)
{
    QFile file(qEnvironmentVariable("PAVILUX_SOURCE_DIR") + QStringLiteral("/Resources/Icon/Icons.qrc"));
    if (!file.open(QIODevice::ReadOnly))
    {
        *pError = file.fileName() + QStringLiteral(": ") + file.errorString();
        return {};
    }
    const QString strText = QString::fromUtf8(file.readAll());
    if (!strText.contains(QStringLiteral("prefix=\"/Lecternia/Resources/Icon\"")))
        *pError = QStringLiteral("Icons.qrc lacks the prefix /Lecternia/Resources/Icon");
    QStringList names;
    QRegularExpression re(QStringLiteral("<file>([^<]+)\\.png</file>"));
    auto it = re.globalMatch(strText);
    while (it.hasNext())
        names.append(it.next().captured(1));
    return names;
}

} // namespace

class TestIcons : public QObject
{
    Q_OBJECT

private slots:
    void panelIcon_data()
    {
        QTest::addColumn<QString>("strName");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("bSel");
        QTest::addColumn<QColor>("crBack");
        for (const Expected& e : kExpected)
        {
            QTest::newRow(e.pName) << QString::fromLatin1(e.pName) << QSize(e.nWidth, e.nHeight) << e.bSel
                                   << (e.bToolColumn ? kToolBack : kControlBack);
        }
    }

    // Each icon exists at its display size and stands out from its panel; a
    // selected variant is the same size and clearly different.
    void panelIcon()
    {
        QFETCH(QString, strName);
        QFETCH(QSize, size);
        QFETCH(bool, bSel);
        QFETCH(QColor, crBack);

        const QImage plain = LoadIcon(strName);
        QVERIFY2(!plain.isNull(), qPrintable(kPrefix + strName + ".png does not load"));
        QCOMPARE(plain.size(), size);

        // Legible on the panel and under the mouse (the style sheet's hover colour):
        // enough pixels far enough in brightness from the background.
        for (const QColor& crUnder : {crBack, kHoverBack})
        {
            const QImage onIt = OnBackground(plain, crUnder);
            int nContrast = 0;
            for (int y = 0; y < onIt.height(); ++y)
            {
                for (int x = 0; x < onIt.width(); ++x)
                {
                    if (qAbs(Luma(onIt.pixel(x, y)) - Luma(crUnder.rgb())) >= 60)
                        ++nContrast;
                }
            }
            QVERIFY2(nContrast >= 40, qPrintable(QString("%1 on %2: only %3 contrasting pixels")
                                                     .arg(strName, crUnder.name()).arg(nContrast)));
        }
        const QImage shown = OnBackground(plain, crBack);

        if (!bSel)
            return;
        const QImage sel = LoadIcon(strName + QStringLiteral("Sel"));
        QVERIFY2(!sel.isNull(), qPrintable(kPrefix + strName + "Sel.png does not load"));
        QCOMPARE(sel.size(), size);

        // On the panel a quarter of the button at least must look different.
        const QImage shownSel = OnBackground(sel, crBack);
        int nDiffering = 0;
        for (int y = 0; y < shown.height(); ++y)
        {
            for (int x = 0; x < shown.width(); ++x)
            {
                if (LargestChannelDiff(shown.pixel(x, y), shownSel.pixel(x, y)) > 40)
                    ++nDiffering;
            }
        }
        QVERIFY2(nDiffering * 4 >= size.width() * size.height(),
                 qPrintable(QString("%1Sel differs in %2 pixels only").arg(strName).arg(nDiffering)));
    }

    // The resource file names exactly what the generator draws, and every name the
    // panels use; every entry loads.
    void resourceList()
    {
        QString strError;
        const QStringList listed = ResourceListNames(&strError);
        QVERIFY2(strError.isEmpty(), qPrintable(strError));

        QStringList drawn;
        for (const IconInfo& info : IconList())
            drawn.append(info.strName);
        QCOMPARE(listed, drawn);

        const QSet<QString> names(listed.begin(), listed.end());
        QCOMPARE(names.size(), listed.size());   // no duplicates
        for (const Expected& e : kExpected)
        {
            QVERIFY2(names.contains(QString::fromLatin1(e.pName)), e.pName);
            if (e.bSel)
                QVERIFY2(names.contains(QString::fromLatin1(e.pName) + "Sel"), e.pName);
        }
        for (const QString& strName : listed)
            QVERIFY2(!LoadIcon(strName).isNull(), qPrintable(strName));
    }

    // Every icon file the panels' sources and forms name is among the resources.
    void namedByPanels()
    {
        const QDir dir(qEnvironmentVariable("PAVILUX_SOURCE_DIR"));
        const QStringList files = dir.entryList({"ControlPanel.*", "RemarkView.*", "OptionPanel.*", "ToolView.*",
                                                 "SettingPanel.*", "SettingDlg.*", "AboutDlg.*", "Lecternia.*",
                                                 "VideoView*.*", "GlPushButton.*"},
                                                QDir::Files);
        // Whole names in quotes or resource paths; "Sel.png" alone is the suffix
        // that code appends to a base name.
        QRegularExpression re(QStringLiteral("(?:\"|Icon/)([A-Za-z0-9_]+)\\.png[\"<]"));
        QStringList referenced;
        for (const QString& strFile : files)
        {
            QFile file(dir.filePath(strFile));
            QVERIFY(file.open(QIODevice::ReadOnly));
            auto it = re.globalMatch(QString::fromUtf8(file.readAll()));
            while (it.hasNext())
            {
                const QString strName = it.next().captured(1);
                if (strName == QLatin1String("Sel"))
                    continue;
                QVERIFY2(!LoadIcon(strName).isNull(), qPrintable(strFile + " names " + strName + ".png"));
                referenced.append(strName);
            }
        }
        // The panels name their icons in these files; finding none means the
        // pattern above no longer sees them.
        QVERIFY2(referenced.size() >= 20, qPrintable(referenced.join(' ')));
    }

    // The committed PNG files are what the generator draws now (after changing a
    // drawing, build the target pavilux-icons).
    void filesAreCurrent()
    {
        for (const IconInfo& info : IconList())
        {
            const QImage drawn = DrawIcon(info);
            QVERIFY2(!drawn.isNull(), qPrintable(info.strName));
            const QImage stored = LoadIcon(info.strName);
            QVERIFY2(stored.size() == drawn.size(), qPrintable(info.strName));
            int nWorst = 0;
            for (int y = 0; y < drawn.height(); ++y)
            {
                for (int x = 0; x < drawn.width(); ++x)
                    nWorst = qMax(nWorst, LargestChannelDiff(drawn.pixel(x, y), stored.pixel(x, y)));
            }
            // A little room for rounding in another build of the painter.
            QVERIFY2(nWorst <= 8, qPrintable(QString("%1.png is out of date (difference %2); build pavilux-icons")
                                                 .arg(info.strName).arg(nWorst)));
        }
    }

    void unknownNameDrawsNothing()
    {
        QVERIFY(DrawIcon({QStringLiteral("NoSuchIcon"), QSize(24, 24), QString()}).isNull());
        QVERIFY(DrawIcon({QStringLiteral("Sel"), QSize(24, 24), QString()}).isNull());
    }
};

QTEST_MAIN(TestIcons)
#include "tst_icons.moc"
