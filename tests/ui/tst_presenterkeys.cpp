// The presenter's keys and the full-screen picture, through the real main
// window: each key runs what its button runs, keys belong to a text being
// typed, full screen comes back to the window as it was, and the panels come
// over the picture at the screen's edges.
#include "BuildConfig.h"
#include "ControlPanel.h"
#include "Globals.h"
#include "IVideoRender.h"
#include "Lecternia.h"
#include "PanelTestSupport.h"
#include "PresenterKeys.h"
#include "RemarkView.h"
#include "SettingPanel.h"
#include "Settings.h"
#include "ToolView.h"
#include "VideoRenderWidget.h"
#include "VideoView.h"
#include "VideoViewWidget.h"

#include <QDir>
#include <QPushButton>
#include <QScreen>
#include <QTextEdit>
#include <QtTest>

Q_DECLARE_METATYPE(QList<int>)

class TestPresenterKeys : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<ScopedSettings> m_pSettings;
    std::unique_ptr<FakeDeviceMgr> m_pDeviceMgr;
    std::unique_ptr<Lecternia> m_pWindow;
    FakeCamera* m_pCamera = nullptr;  // owned by the video view
    // What the panels sent and the camera was asked, in order: "c<code>"
    // control panel, "s<code>" setting panel, "t<type>" and "op<operation>"
    // tool column, "cam:<operation>" the camera.
    QStringList m_listSent;

    template <typename T>
    T* Find() const
    {
        T* pChild = m_pWindow->findChild<T*>();
        if (!pChild)
            qFatal("missing child");
        return pChild;
    }
    QPushButton* Button(const QString& strName) const { return m_pWindow->findChild<QPushButton*>(strName); }
    VideoView* View() const { return Find<VideoView>(); }
    VideoRenderWidget* RenderWidget() const { return View()->GetViewWidget()->GetRenderWidget(); }

    // Everything sent since the last call, the camera's calls included.
    QStringList TakeSent()
    {
        TakeCameraCalls();
        QStringList list = m_listSent;
        m_listSent.clear();
        return list;
    }

    // The receivers connected before the test's have run: the camera calls
    // of a signal follow it.
    void TakeCameraCalls()
    {
        for (const std::string& strCall : m_pCamera->m_vecCalls)
            m_listSent << "cam:" + QString::fromStdString(strCall);
        m_pCamera->m_vecCalls.clear();
    }

    // A key as the keyboard gives it: to the widget with the focus.
    void Key(int nKey, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QWidget* pTarget = QApplication::focusWidget() ? QApplication::focusWidget() : m_pWindow.get();
        QTest::keyClick(pTarget, static_cast<Qt::Key>(nKey), modifiers);
    }
    void SendKey(QEvent::Type eType, int nKey, bool bAutoRepeat)
    {
        QWidget* pTarget = QApplication::focusWidget() ? QApplication::focusWidget() : m_pWindow.get();
        QKeyEvent event(eType, nKey, Qt::NoModifier, QString(), bAutoRepeat);
        QApplication::sendEvent(pTarget, &event);
    }

    // Full screen by a key, once the window covers the screen.
    void EnterFullScreen(int nKey)
    {
        Key(nKey);
        const QRect rcScreen = m_pWindow->screen()->geometry();
        QTRY_COMPARE(m_pWindow->geometry(), rcScreen);
        QTRY_COMPARE(View()->geometry(), QRect(QPoint(0, 0), rcScreen.size()));
    }

    // Opens the text box of the text tool at a point of the picture.
    QTextEdit* OpenTextBox()
    {
        QTest::mouseClick(Button("textButton"), Qt::LeftButton);
        QTest::mouseClick(RenderWidget(), Qt::LeftButton, {}, QPoint(40, 40));
        QTextEdit* pTextBox = RenderWidget()->GetTextBox();
        if (!pTextBox->isVisible())
            return nullptr;
        pTextBox->activateWindow();
        pTextBox->setFocus();
        return pTextBox;
    }

    bool ShowsPixel(QRgb rgb) const
    {
        const QImage image = RenderWidget()->GetVideoRender()->PeekLastImage().convertToFormat(QImage::Format_RGB32);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (image.pixel(x, y) == rgb)
                    return true;
        return false;
    }

    // The effect a row of the key table expects.
    void CheckState(const QString& strState)
    {
        VideoView* pView = View();
        if (strState == "frozen")
            QVERIFY(pView->IsFrozen() && IconFile(Button("frozenButton")) == "FrozenSel.png");
        else if (strState == "live")
            QVERIFY(!pView->IsFrozen() && !m_pWindow->IsBlankShown());
        else if (strState == "photo")
            QTRY_COMPARE(QDir(m_pSettings->Folder() + "/Screenshot").entryList({"*.jpg"}).size(), 1);
        else if (strState == "rotated")
            QCOMPARE(pView->RotateAngle(), 90);
        else if (strState == "mirror")
            QVERIFY(pView->IsMirror());
        else if (strState == "compare")
            QVERIFY(pView->IsCompare());
        else if (strState == "title")
            QVERIFY(pView->IsTitle());
        else if (strState.startsWith("tool "))
            QCOMPARE(pView->RemarkType(), strState.mid(5).toInt());
        else if (strState == "black" || strState == "white")
        {
            QVERIFY(m_pWindow->IsBlankShown());
            QCOMPARE(m_pWindow->BlankColor(), QColor(strState == "black" ? Qt::black : Qt::white));
            QCOMPARE(m_pWindow->childAt(m_pWindow->rect().center())->objectName(), QString("blankScreen"));
        }
        else if (strState == "full screen")
            QTRY_VERIFY(m_pWindow->isFullScreen() && m_pWindow->IsFullScreenShown());
        else if (strState == "window")
            QTRY_VERIFY(!m_pWindow->isFullScreen() && !m_pWindow->IsFullScreenShown());
        else if (strState == "keys")
            QVERIFY(m_pWindow->IsKeysListShown());
        if (strState != "keys")
            QVERIFY(!m_pWindow->IsKeysListShown());
        if (strState != "black" && strState != "white")
            QVERIFY(!m_pWindow->IsBlankShown());

    }

private slots:
    void init()
    {
        m_pSettings.reset(new ScopedSettings);
        // Photos and recordings go to the test's own folder.
        m_pSettings->Store()->setValue("Setting/SavePath", m_pSettings->Folder());
        m_pDeviceMgr.reset(new FakeDeviceMgr({"Cam A"}));
        m_pCamera = new FakeCamera(640, 360);
        m_pCamera->m_bResult = false;  // the effects are done in software
        m_pDeviceMgr->m_vecCameras = {m_pCamera};
        g_pDeviceMgr = m_pDeviceMgr.get();
        g_nRotateAngle = 0;
        g_bRecording = false;
        m_pWindow.reset(new Lecternia);
        m_pWindow->show();
        QVERIFY(QTest::qWaitForWindowActive(m_pWindow.get()));
        QTRY_VERIFY(RenderWidget()->width() > 0 && View()->FrameInterval() > 0);
        QTRY_VERIFY(!RenderWidget()->GetVideoRender()->PeekLastImage().isNull());
        RenderWidget()->setFocus();

        m_listSent.clear();
        connect(Find<ControlPanel>(), &ControlPanel::OneControlHappend, this,
                [this](int nCode) {
                    m_listSent << QString("c%1").arg(nCode);
                    TakeCameraCalls();
                });
        connect(Find<SettingPanel>(), &SettingPanel::OneControlHappend, this,
                [this](int nCode) { m_listSent << QString("s%1").arg(nCode); });
        connect(Find<RemarkView>(), &RemarkView::RemarkTypeChanged, this,
                [this](int nType) { m_listSent << QString("t%1").arg(nType); });
        connect(Find<RemarkView>(), &RemarkView::RemarkOperationChanged, this,
                [this](int nOperation) { m_listSent << QString("op%1").arg(nOperation); });
    }
    void cleanup()
    {
        QCursor::setPos(0, 0);
        m_pWindow.reset();
        g_pDeviceMgr = nullptr;
        m_pDeviceMgr.reset();
        m_pSettings.reset();
        g_nRotateAngle = 0;
        g_bRecording = false;
    }

    // One table: the key, what it sends and changes, and the button that
    // must send the very same.
    void eachKeyDoesWhatItsButtonDoes_data()
    {
        const bool bWin = kWindowsBuild;
        QTest::addColumn<QList<int>>("listKeys");  // key codes, Ctrl added as a separate flag
        QTest::addColumn<bool>("bCtrl");
        QTest::addColumn<QStringList>("listSent");
        QTest::addColumn<QString>("strState");
        QTest::addColumn<QString>("strButton");

        const auto row = [](const char* pName, QList<int> listKeys, bool bCtrl, QStringList listSent,
                            const char* pState, const char* pButton) {
            QTest::newRow(pName) << listKeys << bCtrl << listSent << QString(pState) << QString(pButton);
        };
        row("Space", {Qt::Key_Space}, false, {"c17", "cam:Freeze"}, "frozen", "frozenButton");
        row("Space twice", {Qt::Key_Space, Qt::Key_Space}, false, {"c17", "cam:Freeze", "c17", "cam:Freeze"}, "live",
            "");
        row("Page Up", {Qt::Key_PageUp}, false, {"c17", "cam:Freeze"}, "frozen", "");
        row("Page Up twice stays frozen", {Qt::Key_PageUp, Qt::Key_PageUp}, false, {"c17", "cam:Freeze"}, "frozen", "");
        row("Page Down while live", {Qt::Key_PageDown}, false, {}, "live", "");
        row("Page Up then Page Down", {Qt::Key_PageUp, Qt::Key_PageDown}, false,
            {"c17", "cam:Freeze", "c17", "cam:Freeze"}, "live", "");
        row("Ctrl+S", {Qt::Key_S}, true, {"s0"}, "photo", "photoButton");
        row("Ctrl+R", {Qt::Key_R}, true, {"s1"}, "", "recordButton");
        row("+", {Qt::Key_Plus}, false, {"c4", "cam:ZoomIn", "c19", "cam:StopAdjust"}, "", "zoomInButton");
        row("= (the + key unshifted)", {Qt::Key_Equal}, false, {"c4", "cam:ZoomIn", "c19", "cam:StopAdjust"}, "",
            "zoomInButton");
        row("-", {Qt::Key_Minus}, false, {"c5", "cam:ZoomOut", "c19", "cam:StopAdjust"}, "", "zoomOutButton");
        row("R", {Qt::Key_R}, false, {"c10", "cam:Rotate"}, "rotated", "rotateButton");
        row("M", {Qt::Key_M}, false, {"c11", "cam:Mirror"}, "mirror", "mirrorButton");
        row("A", {Qt::Key_A}, false, {"c1", "cam:Auto"}, "", "autoButton");
        if (bWin)
        {
            row("L", {Qt::Key_L}, false, {"c2", "cam:LedOn"}, "", "ledButton");
            row("C", {Qt::Key_C}, false, {"c12"}, "compare", "negativeButton");
            row("T", {Qt::Key_T}, false, {"c13"}, "title", "blackWhiteButton");
        }
        else
        {
            // Their buttons are disabled here, and the keys do nothing either.
            row("L", {Qt::Key_L}, false, {}, "", "");
            row("C", {Qt::Key_C}, false, {}, "", "");
            row("T", {Qt::Key_T}, false, {}, "", "");
        }
        row("Delete", {Qt::Key_Delete}, false, {"op10"}, "", "clearButton");
        row("1", {Qt::Key_1}, false, {"t1", "op1"}, "tool 1", "lineButton");
        row("2", {Qt::Key_2}, false, {"t1", "op2"}, "tool 2", "doodleButton");
        row("3", {Qt::Key_3}, false, {"t1", "op3"}, "tool 3", "arrowButton");
        row("4", {Qt::Key_4}, false, {"t1", "op4"}, "tool 4", "triangleButton");
        row("5", {Qt::Key_5}, false, {"t1", "op5"}, "tool 5", "rectButton");
        row("6", {Qt::Key_6}, false, {"t1", "op7"}, "tool 7", "roundButton");
        row("7", {Qt::Key_7}, false, {"t2", "op8"}, "tool 8", "textButton");
        row("8", {Qt::Key_8}, false, {"t0", "op9"}, "tool 9", "eraserButton");
        row("9", {Qt::Key_9}, false, {"op10"}, "", "clearButton");
        row("1 then Esc", {Qt::Key_1, Qt::Key_Escape}, false, {"t1", "op1", "t0", "op0"}, "tool 0", "");
        row("B", {Qt::Key_B}, false, {}, "black", "");
        row(". (a clicker's black screen)", {Qt::Key_Period}, false, {}, "black", "");
        row("W", {Qt::Key_W}, false, {}, "white", "");
        row("B, then any key", {Qt::Key_B, Qt::Key_Space}, false, {}, "live", "");
        row("F11", {Qt::Key_F11}, false, {}, "full screen", "");
        row("F5", {Qt::Key_F5}, false, {}, "full screen", "");
        row("F5 twice stays", {Qt::Key_F5, Qt::Key_F5}, false, {}, "full screen", "");
        row("F11 twice", {Qt::Key_F11, Qt::Key_F11}, false, {}, "window", "");
        row("F11, Esc", {Qt::Key_F11, Qt::Key_Escape}, false, {"t0", "op0"}, "window", "");
        row("F1", {Qt::Key_F1}, false, {}, "keys", "");
        row("F1, then any key", {Qt::Key_F1, Qt::Key_R}, false, {}, "", "");
        row("a key without a use", {Qt::Key_Q}, false, {}, "", "");
    }
    void eachKeyDoesWhatItsButtonDoes()
    {
        QFETCH(QList<int>, listKeys);
        QFETCH(bool, bCtrl);
        QFETCH(QStringList, listSent);
        QFETCH(QString, strState);
        QFETCH(QString, strButton);
        ModalWatchdog watchdog;

        for (int nKey : listKeys)
            Key(nKey, bCtrl ? Qt::ControlModifier : Qt::NoModifier);
        const QStringList listByKey = TakeSent();
        QCOMPARE(listByKey, listSent);

        CheckState(strState);
        if (QTest::currentTestFailed())
            return;

        if (strButton.isEmpty())
            return;
        // The button, clicked (or held) with the mouse in a window fresh
        // from the start, sends the same and has the same effect.
        cleanup();
        init();
        QPushButton* pButton = Button(strButton);
        QVERIFY(pButton);
        if (strButton == "zoomInButton" || strButton == "zoomOutButton")
        {
            QTest::mousePress(pButton, Qt::LeftButton);
            QTest::mouseRelease(pButton, Qt::LeftButton);
        }
        else
        {
            QTest::mouseClick(pButton, Qt::LeftButton);
        }
        QCOMPARE(TakeSent(), listByKey);
        CheckState(strState);
    }

    // A focused panel button does not take Space: Space stays the freeze key.
    void focusedButtonDoesNotTakeSpace()
    {
        Button("rotateButton")->setFocus();
        QCOMPARE(QApplication::focusWidget(), Button("rotateButton"));
        Key(Qt::Key_Space);
        QCOMPARE(TakeSent(), (QStringList{"c17", "cam:Freeze"}));
        QVERIFY(View()->IsFrozen());
        QCOMPARE(View()->RotateAngle(), 0);
    }

    // Modifiers: a capital letter is still the key; Alt and Ctrl combinations
    // that are not in the list do nothing.
    void modifiers_data()
    {
        QTest::addColumn<int>("nKey");
        QTest::addColumn<int>("nModifiers");
        QTest::addColumn<QStringList>("listSent");
        QTest::newRow("Shift+R") << int(Qt::Key_R) << int(Qt::ShiftModifier) << QStringList{"c10", "cam:Rotate"};
        QTest::newRow("keypad +") << int(Qt::Key_Plus) << int(Qt::KeypadModifier)
                                  << QStringList{"c4", "cam:ZoomIn", "c19", "cam:StopAdjust"};
        QTest::newRow("keypad 1") << int(Qt::Key_1) << int(Qt::KeypadModifier) << QStringList{"t1", "op1"};
        QTest::newRow("Alt+R") << int(Qt::Key_R) << int(Qt::AltModifier) << QStringList{};
        QTest::newRow("Ctrl+M") << int(Qt::Key_M) << int(Qt::ControlModifier) << QStringList{};
        QTest::newRow("S alone") << int(Qt::Key_S) << int(Qt::NoModifier) << QStringList{};
    }
    void modifiers()
    {
        QFETCH(int, nKey);
        QFETCH(int, nModifiers);
        QFETCH(QStringList, listSent);
        Key(nKey, Qt::KeyboardModifiers(nModifiers));
        QCOMPARE(TakeSent(), listSent);
    }

    // A zoom key held down is one press of the button until it is let go;
    // the keyboard's repeats change nothing.
    void heldZoomKeyIsOnePress()
    {
        SendKey(QEvent::KeyPress, Qt::Key_Plus, false);
        QVERIFY(Button("zoomInButton")->isDown());
        for (int i = 0; i < 5; ++i)
        {
            SendKey(QEvent::KeyRelease, Qt::Key_Plus, true);
            SendKey(QEvent::KeyPress, Qt::Key_Plus, true);
        }
        if constexpr (kBuild.bHeldZoom)
        {
            // The Windows build's digital zoom runs while the button is held.
            QTRY_VERIFY(View()->ZoomLevel() >= 3);
        }
        QCOMPARE(TakeSent(), (QStringList{"c4", "cam:ZoomIn"}));
        SendKey(QEvent::KeyRelease, Qt::Key_Plus, false);
        QVERIFY(!Button("zoomInButton")->isDown());
        QCOMPARE(TakeSent(), (QStringList{"c19", "cam:StopAdjust"}));
        if constexpr (kBuild.bHeldZoom)
        {
            const int nLevel = View()->ZoomLevel();
            QTest::qWait(200);
            QCOMPARE(View()->ZoomLevel(), nLevel);
        }
    }

    // "+" typed with Shift let go before the key: the release comes as "="
    // (and the other way round); either ends the hold.
    void heldZoomKeyEndsWhateverTheShift_data()
    {
        QTest::addColumn<int>("nPressed");
        QTest::addColumn<int>("nReleased");
        QTest::newRow("+ released as =") << int(Qt::Key_Plus) << int(Qt::Key_Equal);
        QTest::newRow("= released as +") << int(Qt::Key_Equal) << int(Qt::Key_Plus);
    }
    void heldZoomKeyEndsWhateverTheShift()
    {
        QFETCH(int, nPressed);
        QFETCH(int, nReleased);
        SendKey(QEvent::KeyPress, nPressed, false);
        QVERIFY(Button("zoomInButton")->isDown());
        SendKey(QEvent::KeyRelease, nReleased, false);
        QVERIFY(!Button("zoomInButton")->isDown());
        QCOMPARE(TakeSent(), (QStringList{"c4", "cam:ZoomIn", "c19", "cam:StopAdjust"}));
    }

    // A zoom key held while the window loses the keyboard sends no release
    // to it; the button is let go then, not left zooming.
    void heldZoomKeyEndsWithTheKeyboard()
    {
        SendKey(QEvent::KeyPress, Qt::Key_Minus, false);
        QVERIFY(Button("zoomOutButton")->isDown());
        QWidget other;
        other.setGeometry(0, 0, 100, 100);
        other.show();
        other.activateWindow();
        QTRY_VERIFY(!m_pWindow->isActiveWindow());
        QVERIFY(!Button("zoomOutButton")->isDown());
        QCOMPARE(TakeSent(), (QStringList{"c5", "cam:ZoomOut", "c19", "cam:StopAdjust"}));
        // Its late release, wherever it goes, sends nothing more.
        m_pWindow->activateWindow();
        QTRY_VERIFY(m_pWindow->isActiveWindow());
        SendKey(QEvent::KeyRelease, Qt::Key_Minus, false);
        QCOMPARE(TakeSent(), QStringList());
    }

    // A key and the mouse holding two moving buttons at once: letting go of
    // one hands the move to the button still held instead of stopping it,
    // whichever came first.
    void heldKeyAndMouseHandOver_data()
    {
        QTest::addColumn<bool>("bKeyFirst");
        QTest::addColumn<bool>("bKeyLetGoFirst");
        QTest::newRow("key, mouse, key let go") << true << true;
        QTest::newRow("key, mouse, mouse let go") << true << false;
        QTest::newRow("mouse, key, key let go") << false << true;
        QTest::newRow("mouse, key, mouse let go") << false << false;
    }
    void heldKeyAndMouseHandOver()
    {
        QFETCH(bool, bKeyFirst);
        QFETCH(bool, bKeyLetGoFirst);
        QPushButton* pZoomIn = Button("zoomInButton");
        QPushButton* pZoomOut = Button("zoomOutButton");
        const QPoint ptIn = pZoomIn->rect().center();
        if (bKeyFirst)
        {
            SendKey(QEvent::KeyPress, Qt::Key_Minus, false);
            QTest::mousePress(pZoomIn, Qt::LeftButton, {}, ptIn);
            QCOMPARE(TakeSent(), (QStringList{"c5", "cam:ZoomOut", "c4", "cam:ZoomIn"}));
        }
        else
        {
            QTest::mousePress(pZoomIn, Qt::LeftButton, {}, ptIn);
            SendKey(QEvent::KeyPress, Qt::Key_Minus, false);
            QCOMPARE(TakeSent(), (QStringList{"c4", "cam:ZoomIn", "c5", "cam:ZoomOut"}));
        }
        QVERIFY(pZoomIn->isDown() && pZoomOut->isDown());
        if (bKeyLetGoFirst)
        {
            SendKey(QEvent::KeyRelease, Qt::Key_Minus, false);
            QVERIFY(pZoomIn->isDown() && !pZoomOut->isDown());
            QCOMPARE(TakeSent(), (QStringList{"c19", "cam:StopAdjust", "c4", "cam:ZoomIn"}));
            QTest::mouseRelease(pZoomIn, Qt::LeftButton, {}, ptIn);
        }
        else
        {
            QTest::mouseRelease(pZoomIn, Qt::LeftButton, {}, ptIn);
            QVERIFY(!pZoomIn->isDown() && pZoomOut->isDown());
            QCOMPARE(TakeSent(), (QStringList{"c19", "cam:StopAdjust", "c5", "cam:ZoomOut"}));
            SendKey(QEvent::KeyRelease, Qt::Key_Minus, false);
        }
        QVERIFY(!pZoomIn->isDown() && !pZoomOut->isDown());
        QCOMPARE(TakeSent(), (QStringList{"c19", "cam:StopAdjust"}));
    }

    // While a text annotation is typed every key goes to the text.
    void keysGoToTheTextBeingTyped()
    {
        QTextEdit* pTextBox = OpenTextBox();
        QVERIFY(pTextBox);
        TakeSent();
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(pTextBox));
        for (int nKey : {int(Qt::Key_R), int(Qt::Key_M), int(Qt::Key_1), int(Qt::Key_Space), int(Qt::Key_B),
                         int(Qt::Key_W), int(Qt::Key_Plus), int(Qt::Key_F11), int(Qt::Key_F1), int(Qt::Key_Delete),
                         int(Qt::Key_PageUp), int(Qt::Key_Escape)})
            QTest::keyClick(pTextBox, static_cast<Qt::Key>(nKey), Qt::NoModifier);
        QTest::keyClick(pTextBox, Qt::Key_S, Qt::ControlModifier);
        QTest::keyClick(pTextBox, Qt::Key_R, Qt::ControlModifier);
        QCOMPARE(TakeSent(), QStringList());
        QCOMPARE(pTextBox->toPlainText(), QString("rm1 bw+"));
        QVERIFY(pTextBox->isVisible());
        QVERIFY(!m_pWindow->isFullScreen() && !m_pWindow->IsFullScreenShown());
        QVERIFY(!m_pWindow->IsBlankShown() && !m_pWindow->IsKeysListShown());
        QVERIFY(!View()->IsFrozen());
        QVERIFY(QDir(m_pSettings->Folder() + "/Screenshot").entryList({"*.jpg"}).isEmpty());

        // Once the text is committed the keys work again.
        Button("rotateButton")->setFocus();
        QTRY_VERIFY(!pTextBox->isVisible());
        Key(Qt::Key_R);
        QCOMPARE(TakeSent(), (QStringList{"c10", "cam:Rotate"}));
    }

    // The panels' buttons name their keys.
    void toolTipsNameTheKeys_data()
    {
        QTest::addColumn<QString>("strButton");
        QTest::addColumn<QString>("strToolTip");
        QTest::newRow("freeze") << "frozenButton" << "冻结 (空格)";
        QTest::newRow("photo") << "photoButton" << "拍照 (Ctrl+S)";
        QTest::newRow("record") << "recordButton" << "摄像 (Ctrl+R)";
        QTest::newRow("zoom in") << "zoomInButton" << "放大 (+)";
        QTest::newRow("zoom out") << "zoomOutButton" << "缩小 (-)";
        QTest::newRow("rotate") << "rotateButton" << "旋转 (R)";
        QTest::newRow("mirror") << "mirrorButton" << "镜像 (M)";
        QTest::newRow("auto") << "autoButton" << "自动 (A)";
        QTest::newRow("line") << "lineButton" << "直线 (1)";
        QTest::newRow("eraser") << "eraserButton" << "橡皮檫 (8)";
        QTest::newRow("clear all") << "clearButton" << "擦除全部 (Delete, 9)";
        QTest::newRow("lamp") << "ledButton" << (kWindowsBuild ? "LED (L)" : "LED");
        QTest::newRow("comparison") << "negativeButton" << (kWindowsBuild ? "同屏对比 (C)" : "同屏对比");
        QTest::newRow("title") << "blackWhiteButton" << (kWindowsBuild ? "标题 (T)" : "标题");
        QTest::newRow("focus (no key)") << "focusNearButton" << "聚焦加";
        QTest::newRow("settings (no key)") << "setButton" << "";
    }
    void toolTipsNameTheKeys()
    {
        QFETCH(QString, strButton);
        QFETCH(QString, strToolTip);
        QCOMPARE(Button(strButton)->toolTip(), strToolTip);
    }

    // Full screen and back brings the window back as it was.
    void fullScreenAndBack_data()
    {
        QTest::addColumn<bool>("bMaximized");
        QTest::addColumn<int>("nLeaveKey");
        QTest::newRow("window, Esc") << false << int(Qt::Key_Escape);
        QTest::newRow("window, F11") << false << int(Qt::Key_F11);
        QTest::newRow("maximised, Esc") << true << int(Qt::Key_Escape);
        QTest::newRow("maximised, F11") << true << int(Qt::Key_F11);
    }
    void fullScreenAndBack()
    {
        QFETCH(bool, bMaximized);
        QFETCH(int, nLeaveKey);
        if (bMaximized)
        {
            m_pWindow->showMaximized();
            QTRY_VERIFY(m_pWindow->isMaximized());
        }
        else
        {
            m_pWindow->setGeometry(QRect(60, 50, 1300, 700));
            QTRY_COMPARE(m_pWindow->geometry(), QRect(60, 50, 1300, 700));
        }
        QTest::qWait(50);
        const QRect rcBefore = m_pWindow->geometry();
        const QRect rcVideoBefore = View()->geometry();
        const QRect rcRenderBefore = RenderWidget()->geometry();
        const QList<QWidget*> listPanels{Find<ToolView>(), Find<SettingPanel>(), Find<ControlPanel>(),
                                         m_pWindow->findChild<QWidget*>("horSplitLine"),
                                         m_pWindow->findChild<QWidget*>("verSplitLine")};

        Key(Qt::Key_F11);
        const QRect rcScreen = m_pWindow->screen()->geometry();
        QTRY_COMPARE(m_pWindow->geometry(), rcScreen);
        QVERIFY(m_pWindow->isFullScreen());
        // The picture alone: the view takes the whole screen, the panels are hidden.
        QTRY_COMPARE(View()->geometry(), QRect(QPoint(0, 0), rcScreen.size()));
        for (QWidget* pPanel : listPanels)
            QVERIFY2(!pPanel->isVisible(), qPrintable(pPanel->objectName()));
        // Fitted as the window fits it: a 640 x 360 picture keeps its size, centred.
        QCOMPARE(RenderWidget()->size(), QSize(640, 360));
        QCOMPARE(RenderWidget()->geometry().center(), View()->rect().center());

        Key(nLeaveKey);
        QTRY_COMPARE(m_pWindow->geometry(), rcBefore);
        QCOMPARE(m_pWindow->isMaximized(), bMaximized);
        QVERIFY(!m_pWindow->isFullScreen());
        QTRY_COMPARE(View()->geometry(), rcVideoBefore);
        QCOMPARE(RenderWidget()->geometry(), rcRenderBefore);
        for (QWidget* pPanel : listPanels)
            QVERIFY2(pPanel->isVisible(), qPrintable(pPanel->objectName()));
        QCOMPARE(m_pWindow->minimumSize(), QSize(1256, 626));
    }

    // A picture larger than the window is shrunk in the window and shown at
    // its own size where the screen has room for it.
    void fullScreenFitsAsTheWindowDoes()
    {
        m_pCamera->SetPicture(QImage(1920, 1080, QImage::Format_RGB32));
        QTRY_COMPARE(RenderWidget()->size(), QSize(1055, 593));  // 1055 x 697 view, aspect kept
        Key(Qt::Key_F11);
        const QSize sizeScreen = m_pWindow->screen()->geometry().size();
        QTRY_COMPARE(View()->size(), sizeScreen);
        const QSize sizeExpected = QSize(1920, 1080).scaled(sizeScreen, Qt::KeepAspectRatio).boundedTo({1920, 1080});
        QTRY_VERIFY(qAbs(RenderWidget()->width() - sizeExpected.width()) <= 1 &&
                    qAbs(RenderWidget()->height() - sizeExpected.height()) <= 1);
    }

    // In full screen the panels come over the picture while the mouse is at
    // the bottom or left edge, and go when it leaves them.
    void edgePanelsInFullScreen()
    {
        EnterFullScreen(Qt::Key_F11);
        const int nWidth = m_pWindow->width();
        const int nHeight = m_pWindow->height();
        const auto moveTo = [&](int x, int y) { QCursor::setPos(m_pWindow->mapToGlobal(QPoint(x, y))); };
        const auto panelAt = [&](int x, int y) -> QWidget* {
            for (QWidget* pWidget = m_pWindow->childAt(x, y); pWidget; pWidget = pWidget->parentWidget())
                if (pWidget == Find<ControlPanel>() || pWidget == Find<SettingPanel>() || pWidget == Find<ToolView>())
                    return pWidget;
            return nullptr;
        };
        moveTo(nWidth / 2, nHeight / 2);
        QTest::qWait(3 * Lecternia::kEdgeCheckMs);
        QVERIFY(!m_pWindow->IsBottomEdgeShown() && !m_pWindow->IsLeftEdgeShown());
        QCOMPARE(panelAt(nWidth / 2, nHeight - 10), nullptr);

        // The bottom edge: photo, record and settings on the left, the controls beside them.
        moveTo(nWidth / 2, nHeight - 1);
        QTRY_VERIFY(m_pWindow->IsBottomEdgeShown());
        QVERIFY(!m_pWindow->IsLeftEdgeShown());
        QCOMPARE(panelAt(nWidth / 2, nHeight - 10), Find<ControlPanel>());
        // A screen narrower than the window gives the controls the whole
        // bottom row and puts the setting panel above them.
        const bool bNarrow = nWidth < 1256;  // the window's minimum width
        QCOMPARE(panelAt(50, nHeight - 10), bNarrow ? static_cast<QWidget*>(Find<ControlPanel>())
                                                    : static_cast<QWidget*>(Find<SettingPanel>()));
        if (bNarrow)
        {
            QCOMPARE(Find<ControlPanel>()->geometry(), QRect(0, nHeight - 72, nWidth, 72));
            QCOMPARE(panelAt(50, nHeight - 72 - 10), Find<SettingPanel>());
        }
        // Moving along the strip keeps it; its buttons work as in the window.
        moveTo(50, nHeight - 40);
        QTest::qWait(3 * Lecternia::kEdgeCheckMs);
        QVERIFY(m_pWindow->IsBottomEdgeShown());
        TakeSent();
        QTest::mouseClick(Button("rotateButton"), Qt::LeftButton);
        QCOMPARE(TakeSent(), (QStringList{"c10", "cam:Rotate"}));
        // Leaving it hides it.
        moveTo(nWidth / 2, nHeight / 2);
        QTRY_VERIFY(!m_pWindow->IsBottomEdgeShown());
        QCOMPARE(panelAt(nWidth / 2, nHeight - 10), nullptr);

        // The left edge: the tool column.
        moveTo(0, nHeight / 3);
        QTRY_VERIFY(m_pWindow->IsLeftEdgeShown());
        QCOMPARE(panelAt(20, 100), Find<ToolView>());
        moveTo(150, nHeight / 3);
        QTest::qWait(3 * Lecternia::kEdgeCheckMs);
        QVERIFY(m_pWindow->IsLeftEdgeShown());
        QTest::mouseClick(Button("lineButton"), Qt::LeftButton);
        QCOMPARE(View()->RemarkType(), 1);
        moveTo(nWidth / 2, nHeight / 3);
        QTRY_VERIFY(!m_pWindow->IsLeftEdgeShown());

        // Back in the window the panels are where they were, and the edges do nothing.
        Key(Qt::Key_Escape);
        QTRY_VERIFY(!m_pWindow->isFullScreen());
        QVERIFY(Find<ToolView>()->isVisible() && Find<ControlPanel>()->isVisible());
        QCOMPARE(Find<ControlPanel>()->geometry().topLeft(), QPoint(201, m_pWindow->height() - 72));
        moveTo(m_pWindow->width() / 2, m_pWindow->height() / 2);
        QTest::qWait(3 * Lecternia::kEdgeCheckMs);
        QVERIFY(Find<ToolView>()->isVisible() && Find<ControlPanel>()->isVisible());
    }

    // Drawing on the picture works in full screen as in the window.
    void drawingInFullScreen()
    {
        Key(Qt::Key_1);  // line
        EnterFullScreen(Qt::Key_F5);
        QTRY_COMPARE(RenderWidget()->size(), QSize(640, 360));
        // A red pen, chosen in the tool column that comes in from the left.
        QCursor::setPos(m_pWindow->mapToGlobal(QPoint(0, 200)));
        QTRY_VERIFY(m_pWindow->IsLeftEdgeShown() && Button("redButton")->isVisible());
        QTest::mouseClick(Button("redButton"), Qt::LeftButton);
        QCursor::setPos(m_pWindow->mapToGlobal(m_pWindow->rect().center()));
        QTRY_VERIFY(!m_pWindow->IsLeftEdgeShown());
        QVERIFY(!ShowsPixel(qRgb(255, 0, 0)));
        VideoRenderWidget* pWidget = RenderWidget();
        QTest::mousePress(pWidget, Qt::LeftButton, {}, QPoint(100, 100));
        QTest::mouseMove(pWidget, QPoint(200, 150));
        QTest::mouseMove(pWidget, QPoint(300, 200));
        QTest::mouseRelease(pWidget, Qt::LeftButton, {}, QPoint(300, 200));
        QTRY_VERIFY(ShowsPixel(qRgb(255, 0, 0)));
        // Delete clears it, in full screen too.
        Key(Qt::Key_Delete);
        QTRY_VERIFY(!ShowsPixel(qRgb(255, 0, 0)));
        QVERIFY(m_pWindow->isFullScreen());
    }

    // The key list names every listed key and its action.
    void keyListNamesEveryKey()
    {
        Key(Qt::Key_F1);
        QVERIFY(m_pWindow->IsKeysListShown());
        QWidget* pList = m_pWindow->findChild<QWidget*>("keysOverlay");
        QVERIFY(pList && pList->isVisible());
        QVERIFY(m_pWindow->rect().contains(pList->geometry()));
        // Whole on a 1024 x 768 projector too.
        QVERIFY2(pList->sizeHint().width() <= 1024 && pList->sizeHint().height() <= 768,
                 qPrintable(QString("%1 x %2").arg(pList->sizeHint().width()).arg(pList->sizeHint().height())));
        QStringList listTexts;
        for (QLabel* pLabel : pList->findChildren<QLabel*>())
            listTexts << pLabel->text();
        for (const PresenterKey& key : PresenterKeys())
        {
            if (!key.pKeyName)
                continue;
            QVERIFY2(listTexts.contains(PresenterKeyName(key)), key.pKeyName);
            QVERIFY2(listTexts.contains(PresenterKeyText(key)), key.pText);
        }
        QVERIFY(listTexts.contains("F11") && listTexts.contains("空格") && listTexts.contains("Ctrl+S"));
        // A click closes it as well.
        QTest::mouseClick(pList, Qt::LeftButton);
        QVERIFY(!m_pWindow->IsKeysListShown());
    }
};

QTEST_MAIN(TestPresenterKeys)
#include "tst_presenterkeys.moc"
