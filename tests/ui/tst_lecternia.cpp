/*
 * Runs the real main window on a fake device manager and camera, and checks how its panels work
 * together: the order of their connections, where tool settings are stored, which mode the video
 * view is in and how the layout follows the window size. Clicks go to buttons found by object
 * name, and the effects are read back from the settings store, the view's RemarkType(), the button
 * icons and the widget geometry. Each test builds the settings, the devices and the window in that
 * order and takes the window down first.
 */
#include "ControlPanel.h"
#include "Globals.h"
#include "Lecternia.h"
#include "OptionPanel.h"
#include "PanelTestSupport.h"
#include "RemarkView.h"
#include "Settings.h"
#include "SettingPanel.h"
#include "ToolView.h"
#include "VideoRenderWidget.h"
#include "VideoView.h"
#include "VideoViewWidget.h"

#include <QPushButton>
#include <QTextEdit>
#include <QtTest>

namespace
{
// Global because a Qt message handler is a plain function and cannot carry its own state.
QStringList g_listDebug;

void CollectDebug(QtMsgType, const QMessageLogContext&, const QString& strMessage)
{
    // The dump indents its lines; trimming lets the parser match them by their first characters.
    g_listDebug << strMessage.trimmed();
}

// Receivers of one signal of an object, in the order Qt calls them, as
// "Class::slot(args)" read from dumpObjectInfo().
QStringList ReceiversOf(QObject* pSender, const QString& strSignal)
{
    g_listDebug.clear();
    const QtMessageHandler oldHandler = qInstallMessageHandler(CollectDebug);
    pSender->dumpObjectInfo();
    // The old handler goes back before the parsing, so that later messages reach the test log
    // again.
    qInstallMessageHandler(oldHandler);
    QStringList listReceivers;
    bool bInSignal = false;
    for (const QString& strLine : g_listDebug)
    {
        if (strLine.startsWith("signal:"))
        {
            // The whole signature has to match, so callers pass it in Qt's normalised form, such
            // as "RemarkTypeChanged(int)". The line of another signal sets the flag back to false.
            bInSignal = strLine == "signal: " + strSignal;
            continue;
        }
        // Outgoing connections come first in the dump; from here on it lists incoming ones, which
        // are not receivers of this object.
        if (strLine.startsWith("SIGNALS IN"))
            break;
        if (bInSignal && strLine.startsWith("-->"))
        {
            // "--> Class::objectName slot(args)"
            const QStringList listParts = strLine.mid(4).split(' ');
            // For "--> VideoView::view OnX(int)", mid(4) and the split give "VideoView::view" and
            // "OnX(int)", and the result is "VideoView::OnX(int)". This relies on the slot
            // signature having no spaces.
            listReceivers << listParts.first().section("::", 0, 0) + "::" + listParts.last();
        }
    }
    return listReceivers;
}
} // namespace

class TestLecternia : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<ScopedSettings> m_pSettings;
    std::unique_ptr<FakeDeviceMgr> m_pDeviceMgr;
    std::unique_ptr<Lecternia> m_pWindow;
    FakeCamera* m_pCamera = nullptr;  // owned by the video view

    template <typename T>
    T* Find() const
    {
        // Searches all descendants and takes the first of the type; a missing one aborts the run,
        // so callers use the result without a null check.
        T* pChild = m_pWindow->findChild<T*>();
        if (!pChild)
            qFatal("missing child");
        return pChild;
    }
    // Gives null for a name the window does not have, so a renamed button has to be renamed in the
    // tests too.
    QPushButton* Button(const char* pName) const { return m_pWindow->findChild<QPushButton*>(pName); }

private slots:
    void init()
    {
        m_pSettings.reset(new ScopedSettings);
        m_pDeviceMgr.reset(new FakeDeviceMgr({"Cam A"}));
        m_pCamera = new FakeCamera(640, 360);
        m_pDeviceMgr->m_vecCameras = {m_pCamera};
        // The global has to point to the fake before the window is built, so that the window finds
        // the test's devices and not real ones.
        g_pDeviceMgr = m_pDeviceMgr.get();
        g_nRotateAngle = 0;
        m_pWindow.reset(new Lecternia);
        m_pWindow->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_pWindow.get()));
    }
    void cleanup()
    {
        // The window goes first, while the device manager and the global pointer to it are still
        // valid. The global is then cleared before its target is deleted, so it never dangles.
        m_pWindow.reset();
        g_pDeviceMgr = nullptr;
        m_pDeviceMgr.reset();
        m_pSettings.reset();
        g_nRotateAngle = 0;
    }

    void formAndPanels()
    {
        QCOMPARE(m_pWindow->objectName(), QString("LecterniaClass"));
        QCOMPARE(m_pWindow->windowTitle(), QString("Pavilux"));
        // The form's 1251 x 772 is narrower than the minimum: the window takes the minimum width.
        QCOMPARE(m_pWindow->size(), QSize(1256, 772));
        // The element type is spelled out because the four pointers have different types and could
        // not be deduced as one list.
        for (QWidget* pPanel : std::initializer_list<QWidget*>{Find<ToolView>(), Find<SettingPanel>(),
                                                              Find<VideoView>(), Find<ControlPanel>()})
        {
            QCOMPARE(pPanel->parentWidget(), m_pWindow.get());
            QVERIFY(pPanel->isVisible());
        }
    }

    void connectionsInTheirOrder()
    {
        QCOMPARE(ReceiversOf(Find<RemarkView>(), "RemarkTypeChanged(int)"),
                 QStringList{"Lecternia::OnRemarkTypeChanged(int)"});
        // Qt calls receivers in the order they were connected. The view has handled the new
        // operation by the time the option panel reacts, so settings the panel then sends reach a
        // view that has already switched tools.
        QCOMPARE(ReceiversOf(Find<RemarkView>(), "RemarkOperationChanged(int)"),
                 (QStringList{"VideoView::OnRemarkOperationChanged(int)", "OptionPanel::OnPenTypeChanged(int)",
                              "ControlPanel::OnOptionChanged(int)"}));
        QCOMPARE(ReceiversOf(Find<ControlPanel>(), "OneControlHappend(int)"),
                 (QStringList{"RemarkView::OnOneControlHappend(int)", "VideoView::OnOneControlHappend(int)"}));
        QCOMPARE(ReceiversOf(Find<OptionPanel>(), "OptionSettingChanged(int,QColor&)"),
                 QStringList{"VideoView::OptionSettingChanged(int,QColor&)"});
        QCOMPARE(ReceiversOf(Find<SettingPanel>(), "OneControlHappend(int)"),
                 QStringList{"VideoView::OnSetControlHappend(int)"});
    }

    void toolValuesLandInTheNewToolsGroup()
    {
        // Each tool keeps its own values across switches.
        Settings::Write("Line", "Width", 3);
        Settings::WriteColor("Line", "Color", QColor(255, 0, 0));
        QTest::mouseClick(Button("lineButton"), Qt::LeftButton);
        QTest::mouseClick(Button("arrowButton"), Qt::LeftButton);
        QCOMPARE(Find<VideoView>()->RemarkType(), 3);
        QCOMPARE(m_pSettings->Value("Line/Width").toInt(), 3);
        // Colours are stored as ARGB numbers: opaque red is alpha FF, red FF, green 00, blue 00.
        QCOMPARE(m_pSettings->Value("Line/Color").toUInt(), 0xFFFF0000u);
        // The arrow's first use: the option panel's defaults, stored under "Arrow".
        QCOMPARE(m_pSettings->Value("Arrow/Width").toInt(), 1);
        QCOMPARE(m_pSettings->Value("Arrow/Color").toUInt(), 0xFF000000u);

        // A width click goes to the current tool only.
        QTest::mouseClick(Button("sizeWidth4"), Qt::LeftButton);
        // The button named sizeWidth4 stores 3, so the number in the name is not the stored width.
        QCOMPARE(m_pSettings->Value("Arrow/Width").toInt(), 3);
        QTest::mouseClick(Button("lineButton"), Qt::LeftButton);
        QTest::mouseClick(Button("yellowButton"), Qt::LeftButton);
        QCOMPARE(m_pSettings->Value("Line/Color").toUInt(), 0xFFFFFF00u);
        QCOMPARE(m_pSettings->Value("Arrow/Color").toUInt(), 0xFF000000u);
        QCOMPARE(m_pSettings->Value("Line/Width").toInt(), 3);

        // The text tool gets its size through the option panel.
        Settings::Write("Text", "Weight", 2);
        QTest::mouseClick(Button("textButton"), Qt::LeftButton);
        QTextEdit* pTextBox = Find<VideoView>()->GetViewWidget()->GetRenderWidget()->GetTextBox();
        // The stored weight is not a point size itself: 2 becomes 34 points in the text box.
        QCOMPARE(pTextBox->font().pointSize(), 34);
    }

    void regionButtonsReachTheRenderer()
    {
        VideoView* pView = Find<VideoView>();
        QTest::mouseClick(Button("lineButton"), Qt::LeftButton);
        QTest::mouseClick(Button("shadeButton"), Qt::LeftButton);
        // Region modes and drawing tools share one RemarkType() value, so choosing shade (12)
        // replaces the line tool.
        QCOMPARE(pView->RemarkType(), 12);
        QCOMPARE(Button("lineButton")->styleSheet(), QString("color: rgb(255, 255, 255);"));
        QCOMPARE(IconFile(Button("shadeButton")), QString("ShadeSel.png"));
        QTest::mouseClick(Button("emphasizeButton"), Qt::LeftButton);
        QCOMPARE(pView->RemarkType(), 11);
        QCOMPARE(IconFile(Button("shadeButton")), QString("Shade.png"));
        QCOMPARE(IconFile(Button("emphasizeButton")), QString("EmphasizeSel.png"));
        // Choosing a tool drops the region mode and its button's look.
        QTest::mouseClick(Button("rectButton"), Qt::LeftButton);
        QCOMPARE(pView->RemarkType(), 5);
        QCOMPARE(IconFile(Button("emphasizeButton")), QString("Emphasize.png"));
        QTest::mouseClick(Button("emphasizeButton"), Qt::LeftButton);
        // The first click turns emphasize on, the second turns it off. The view ends at 0 and does
        // not return to the rectangle tool (5) used before.
        QTest::mouseClick(Button("emphasizeButton"), Qt::LeftButton);
        QCOMPARE(pView->RemarkType(), 0);

        // Clear all while shade is on: button and view keep the region, and
        // one click switches both off.
        QTest::mouseClick(Button("shadeButton"), Qt::LeftButton);
        QTest::mouseClick(Button("clearButton"), Qt::LeftButton);
        QCOMPARE(pView->RemarkType(), 12);
        QCOMPARE(IconFile(Button("shadeButton")), QString("ShadeSel.png"));
        QTest::mouseClick(Button("shadeButton"), Qt::LeftButton);
        QCOMPARE(pView->RemarkType(), 0);
        QCOMPARE(IconFile(Button("shadeButton")), QString("Shade.png"));
    }

    void rotateThroughTheWindow()
    {
        m_pCamera->m_bResult = false;  // rotation is done in software
        QStringList listIcons;
        for (int i = 0; i < 4; ++i)
        {
            QTest::mouseClick(Button("rotateButton"), Qt::LeftButton);
            listIcons << IconFile(Button("rotateButton"));
        }
        // Four clicks make a full turn: the icon stays selected for the first three and goes back
        // to plain when the angle is 0 again.
        QCOMPARE(listIcons, (QStringList{"RotateSel.png", "RotateSel.png", "RotateSel.png", "Rotate.png"}));
        QCOMPARE(g_nRotateAngle, 0);
    }

    void layoutAtTheStartSize()
    {
        // The minimum comes to 1256 x 626: side column, control row and 2 for the split line
        // across, tool column, bottom row and 2 down.
        QCOMPARE(m_pWindow->minimumSize(), QSize(200 + 1054 + 2, 552 + 72 + 2));
        // 1251 is below the minimum width 1256: the layout works with 1256.
        QCOMPARE(m_pWindow->width(), 1256);
        QCOMPARE(Find<ToolView>()->geometry(), QRect(0, 0, 200, 698));
        QCOMPARE(Find<VideoView>()->geometry(), QRect(201, 0, 1055, 697));
        QCOMPARE(Find<SettingPanel>()->geometry(), QRect(0, 700, 200, 72));
        QCOMPARE(Find<ControlPanel>()->geometry(), QRect(201, 700, 1055, 72));
    }

    void layout_data()
    {
        QTest::addColumn<QSize>("sizeWindow");
        QTest::newRow("minimum") << QSize(1256, 626);
        QTest::newRow("large") << QSize(1600, 1000);
        QTest::newRow("tall") << QSize(1256, 900);
        // The window refuses this size and stays at 1256 x 626, which layout() works out with
        // std::max.
        QTest::newRow("below the minimum") << QSize(800, 400);
    }
    void layout()
    {
        QFETCH(QSize, sizeWindow);
        m_pWindow->resize(sizeWindow);
        // Lets the event loop deliver the resize and the layout that follows it before anything is
        // measured.
        QTest::qWait(20);
        const int nWidth = std::max(sizeWindow.width(), 1256);
        const int nHeight = std::max(sizeWindow.height(), 626);
        QCOMPARE(m_pWindow->size(), QSize(nWidth, nHeight));
        // Top of the bottom row. For 1600 x 1000 it is 928, so the tool column is 926 high and the
        // video view is 1399 x 925.
        const int nTop = nHeight - 72;
        // Only the video view (and the control panel's width) grow.
        QCOMPARE(Find<ToolView>()->geometry(), QRect(0, 0, 200, nTop - 2));
        QCOMPARE(Find<VideoView>()->geometry(), QRect(201, 0, nWidth - 201, nTop - 3));
        QCOMPARE(Find<SettingPanel>()->geometry(), QRect(0, nTop, 200, 72));
        QCOMPARE(Find<ControlPanel>()->geometry(), QRect(201, nTop, nWidth - 201, 72));
        QCOMPARE(m_pWindow->findChild<QWidget*>("horSplitLine")->geometry(), QRect(0, nTop - 1, nWidth, 2));
        // The line covers columns 200 and 201, so it shares column 201 with the video view's left
        // edge.
        QCOMPARE(m_pWindow->findChild<QWidget*>("verSplitLine")->geometry(), QRect(200, 0, 2, nTop - 2));
        // At the minimum height the tool column gets 626 - 72 - 2 = 552, just what its content
        // needs; a taller window leaves it spare room.
        if (nHeight == 626)
            QCOMPARE(Find<ToolView>()->height(), Find<ToolView>()->m_nContentHeight);
        // The control row stays centred in its panel.
        QCOMPARE(Button("autoButton")->x(), (nWidth - 201 - 1056 + 2) / 2);
    }
};

QTEST_MAIN(TestLecternia)
#include "tst_lecternia.moc"
