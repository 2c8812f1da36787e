/*
 * Drives the annotation panels and the view that stacks them through simulated clicks and direct
 * slot calls, then checks signals, highlights and geometry. init() builds a fresh settings store
 * and a RemarkView before each test, while the option panel waits for MakeOptionPanel(), because
 * it takes its start values from the store and a test may want to fill that first. Reports of the
 * option panel gather in m_listOptions, which is compared as a whole, so one signal too many fails
 * just as a wrong value does. What is selected is read from outside, by icon file name and style
 * sheet.
 */
#include "OptionPanel.h"
#include "PanelTestSupport.h"
#include "RemarkView.h"
#include "Settings.h"
#include "ToolView.h"

#include <QScopeGuard>

#include <QApplication>
#include <QColorDialog>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

namespace
{
// The style sheet of a selected button, compared as a string: another spelling of the same colour
// would count as not highlighted.
const QString kBlack = "color: rgb(0, 0, 0);";
const QString kWhite = "color: rgb(255, 255, 255);";

// One emission of OptionSettingChanged.
struct Option
{
    // An index into the size buttons, 0 for sizeWidth1 up to 3 for sizeWidth4, not a width in
    // pixels.
    int nWidth;
    // Includes alpha, so opaque black (ff000000) and transparent black (00000000) are different
    // options.
    QRgb crColor;
    bool operator==(const Option& other) const { return nWidth == other.nWidth && crColor == other.crColor; }
};
// QCOMPARE finds this by argument-dependent lookup, so it has to stay in the namespace of Option.
// Width index 2 with opaque red prints as (2, #ffff0000).
char* toString(const Option& option)
{
    return QTest::toString(QString("(%1, #%2)").arg(option.nWidth).arg(option.crColor, 8, 16, QChar('0')));
}

// Answers the next modal colour dialog with a colour, or cancels it.
void AnswerColorDialog(const QColor& crColor)
{
    // The dialog blocks the click that opens it, so this must be queued before that click; the
    // timer then fires inside the dialog's own event loop.
    QTimer::singleShot(0, [crColor] {
        auto* pDialog = qobject_cast<QColorDialog*>(QApplication::activeModalWidget());
        // A failure here leaves only the lambda, not the test, and the dialog stays open;
        // moreColour() keeps a watchdog for that case.
        QVERIFY(pDialog);
        QCOMPARE(pDialog->styleSheet(), QString("QPushButton{text-align: center;}"));
        // An invalid colour, QColor(), stands for Cancel.
        if (crColor.isValid())
        {
            pDialog->setCurrentColor(crColor);
            pDialog->accept();
        }
        else
        {
            pDialog->reject();
        }
    });
}
} // namespace

// QTest runs the private slots one by one in the order written, with init() before and cleanup()
// after each test and each data row.
class TestToolPanels : public QObject
{
    Q_OBJECT

private:
    // Declared before the panels so that, in reverse order of destruction, the store outlives them
    // even without cleanup().
    std::unique_ptr<ScopedSettings> m_pSettings;
    std::unique_ptr<RemarkView> m_pRemark;
    // Null until MakeOptionPanel() has run, and the option helpers below use it without a check.
    std::unique_ptr<OptionPanel> m_pOption;
    QList<Option> m_listOptions;

    // Finds by object name and gives null for an unknown one; remarkForm() checks all nine names
    // before the click tests rely on them.
    QPushButton* Remark(const char* pName) { return m_pRemark->findChild<QPushButton*>(pName); }
    QPushButton* OptionButton(const char* pName) { return m_pOption->findChild<QPushButton*>(pName); }
    bool Highlighted(QPushButton* pButton) { return pButton->styleSheet() == kBlack; }
    // The one size button showing its selected icon, or "".
    QString SelectedSize()
    {
        QString strName;
        for (const QString& strButton : g_strSizeButtonNames)
        {
            QPushButton* pButton = m_pOption->findChild<QPushButton*>(strButton);
            if (IconFile(pButton).endsWith("Sel.png"))
            {
                // A second selected button gives a text that matches no button name, so a
                // highlight that was added but not moved fails the comparison.
                if (!strName.isEmpty())
                    return "several";
                strName = strButton;
            }
        }
        return strName;
    }
    // Works like SelectedSize(), but also demands that icon and text colour agree on each of the
    // five buttons.
    QString SelectedColor()
    {
        QString strName;
        const QStringList listButtons = {"blueButton", "redButton", "yellowButton", "blackButton", "moreButton"};
        for (const QString& strButton : listButtons)
        {
            QPushButton* pButton = m_pOption->findChild<QPushButton*>(strButton);
            const bool bSel = IconFile(pButton).endsWith("Sel.png");
            // Tested before bSel, so an unselected button left with black text is caught too.
            if (bSel != (pButton->styleSheet() == kBlack))
                return "icon and text colour disagree on " + strButton;
            if (bSel)
            {
                if (!strName.isEmpty())
                    return "several";
                strName = strButton;
            }
        }
        return strName;
    }
    // May be called again in one test: the old panel goes with its connection, and a new one reads
    // the store afresh.
    void MakeOptionPanel()
    {
        m_pOption.reset(new OptionPanel);
        m_listOptions.clear();
        // Connected after the constructor has run, so anything it might emit is not recorded. The
        // colour comes by reference and is copied as a number at once.
        connect(m_pOption.get(), &OptionPanel::OptionSettingChanged, this,
                [this](int nWidth, QColor& crColor) { m_listOptions << Option{nWidth, crColor.rgba()}; });
    }

private slots:
    void init()
    {
        m_pSettings.reset(new ScopedSettings);
        m_pRemark.reset(new RemarkView);
    }
    void cleanup()
    {
        // The panels go before the store they read from.
        m_pOption.reset();
        m_pRemark.reset();
        m_pSettings.reset();
    }

    void remarkForm()
    {
        QCOMPARE(m_pRemark->objectName(), QString("RemarkView"));
        // Equal minimum and maximum fix the size. The ninth button starts at 4 + 34 * 8 = 276 and
        // ends at 306; a margin of 4 gives 310.
        QCOMPARE(m_pRemark->minimumSize(), QSize(184, 310));
        QCOMPARE(m_pRemark->maximumSize(), QSize(184, 310));
        const char* const pNames[] = {"lineButton",  "doodleButton", "arrowButton",  "triangleButton", "rectButton",
                                      "roundButton", "textButton",   "eraserButton", "clearButton"};
        for (int k = 0; k < 9; ++k)
        {
            QPushButton* pButton = Remark(pNames[k]);
            QVERIFY2(pButton, pNames[k]);
            // Each step of 34 is a button of 30 and a gap of 4, so the second button starts at y =
            // 38.
            QCOMPARE(pButton->geometry(), QRect(4, 4 + 34 * k, 176, 30));
            QCOMPARE(pButton->toolTip(), pButton->text());
            QCOMPARE(pButton->styleSheet(), kWhite);
            QCOMPARE(pButton->iconSize(), QSize(24, 24));
        }
        QCOMPARE(Remark("eraserButton")->text(), QString("橡皮檫"));
    }

    void toolButtonsEmitTypeThenOperation_data()
    {
        QTest::addColumn<QString>("strButton");
        QTest::addColumn<int>("nType");
        QTest::addColumn<int>("nOperation");
        QTest::addColumn<QString>("strSelIcon");
        QTest::newRow("line") << "lineButton" << 1 << 1 << "LineSel.png";
        QTest::newRow("doodle") << "doodleButton" << 1 << 2 << "DoodleSel.png";
        QTest::newRow("arrow") << "arrowButton" << 1 << 3 << "ArrowSel.png";
        QTest::newRow("triangle") << "triangleButton" << 1 << 4 << "TriangleSel.png";
        QTest::newRow("rect") << "rectButton" << 1 << 5 << "RectSel.png";
        // The operation jumps from 5 to 7: no button of this panel gives 6, which the option panel
        // tests know as the diamond.
        QTest::newRow("round") << "roundButton" << 1 << 7 << "RoundSel.png";
        QTest::newRow("text") << "textButton" << 2 << 8 << "TextSel.png";
        QTest::newRow("eraser") << "eraserButton" << 0 << 9 << "EraseSel.png";
    }
    void toolButtonsEmitTypeThenOperation()
    {
        QFETCH(QString, strButton);
        QFETCH(int, nType);
        QFETCH(int, nOperation);
        QFETCH(QString, strSelIcon);
        QStringList listEvents;
        // Both signals write into one list, which shows their order; two separate spies would only
        // show their counts.
        connect(m_pRemark.get(), &RemarkView::RemarkTypeChanged, this,
                [&](int n) { listEvents << QString("type %1").arg(n); });
        connect(m_pRemark.get(), &RemarkView::RemarkOperationChanged, this,
                [&](int n) { listEvents << QString("operation %1").arg(n); });
        QPushButton* pButton = Remark(strButton.toLatin1().constData());
        QTest::mouseClick(pButton, Qt::LeftButton);
        // The second click must report again and leave the button selected: a tool button does not
        // toggle off.
        QTest::mouseClick(pButton, Qt::LeftButton);
        const QString strType = QString("type %1").arg(nType);
        const QString strOperation = QString("operation %1").arg(nOperation);
        QCOMPARE(listEvents, (QStringList{strType, strOperation, strType, strOperation}));
        QCOMPARE(IconFile(pButton), strSelIcon);
        QVERIFY(Highlighted(pButton));
    }

    void highlightMovesAndClearAllKeepsIt()
    {
        QSignalSpy spyType(m_pRemark.get(), &RemarkView::RemarkTypeChanged);
        QSignalSpy spyOperation(m_pRemark.get(), &RemarkView::RemarkOperationChanged);
        QTest::mouseClick(Remark("lineButton"), Qt::LeftButton);
        QTest::mouseClick(Remark("textButton"), Qt::LeftButton);
        // Choosing the text tool has to restore the line button's plain icon as well as its text
        // colour.
        QCOMPARE(IconFile(Remark("lineButton")), QString("Line.png"));
        QVERIFY(!Highlighted(Remark("lineButton")));
        QVERIFY(Highlighted(Remark("textButton")));

        // Forgets the two tool clicks, so the counts below belong to the clear button alone.
        spyType.clear();
        spyOperation.clear();
        QTest::mouseClick(Remark("clearButton"), Qt::LeftButton);
        // Clearing is an action, not a tool: it sends operation 10 without a type, and the text
        // tool stays highlighted.
        QCOMPARE(spyType.count(), 0);
        QCOMPARE(spyOperation.count(), 1);
        QCOMPARE(spyOperation.at(0).at(0).toInt(), 10);
        QVERIFY(Highlighted(Remark("textButton")));
        QVERIFY(!Highlighted(Remark("clearButton")));
        QCOMPARE(IconFile(Remark("clearButton")), QString());
    }

    void regionCodesBecomeOperations_data()
    {
        QTest::addColumn<int>("nCode");
        QTest::addColumn<int>("nOperation");
        // The numbers cross over: code 15 becomes operation 12 and code 16 becomes 11.
        QTest::newRow("shade on") << 15 << 12;
        QTest::newRow("emphasize on") << 16 << 11;
        QTest::newRow("off") << 0 << 0;
    }
    void regionCodesBecomeOperations()
    {
        QFETCH(int, nCode);
        QFETCH(int, nOperation);
        // Clicked before the connections are made, so there is a highlight to lose but its own
        // signals stay out of the list.
        QTest::mouseClick(Remark("lineButton"), Qt::LeftButton);
        QStringList listEvents;
        connect(m_pRemark.get(), &RemarkView::RemarkTypeChanged, this,
                [&](int n) { listEvents << QString("type %1").arg(n); });
        connect(m_pRemark.get(), &RemarkView::RemarkOperationChanged, this,
                [&](int n) { listEvents << QString("operation %1").arg(n); });
        m_pRemark->OnOneControlHappend(nCode);
        QCOMPARE(listEvents, (QStringList{"type 0", QString("operation %1").arg(nOperation)}));
        QVERIFY(!Highlighted(Remark("lineButton")));
        QCOMPARE(IconFile(Remark("lineButton")), QString("Line.png"));
        // The line tool can be chosen again and is highlighted again.
        QTest::mouseClick(Remark("lineButton"), Qt::LeftButton);
        QVERIFY(Highlighted(Remark("lineButton")));
    }

    void cameraCodesAreIgnored()
    {
        QSignalSpy spy(m_pRemark.get(), &RemarkView::RemarkOperationChanged);
        // Includes 14 and 17, the direct neighbours of the region codes 15 and 16, and -1 as a
        // negative value.
        for (int nCode : {1, 4, 10, 12, 13, 14, 17, 19, 20, -1})
            m_pRemark->OnOneControlHappend(nCode);
        QCOMPARE(spy.count(), 0);
    }

    void optionForm()
    {
        MakeOptionPanel();
        // The colour column sets the height: the fifth button ends at 4 + 34 * 4 + 30 = 170, and a
        // margin of 4 gives 174.
        QCOMPARE(m_pOption->size(), QSize(184, 174));
        for (int k = 0; k < 4; ++k)
        {
            QPushButton* pButton = OptionButton(g_strSizeButtonNames[k].toLatin1().constData());
            QVERIFY(pButton);
            QCOMPARE(pButton->geometry(), QRect(4, 2 + 41 * k, 76, 39));
            QVERIFY(pButton->text().isEmpty());
        }
        const char* const pColors[] = {"blueButton", "redButton", "yellowButton", "blackButton", "moreButton"};
        for (int k = 0; k < 5; ++k)
            QCOMPARE(OptionButton(pColors[k])->geometry(), QRect(88, 4 + 34 * k, 86, 30));
        QCOMPARE(g_crPenColors[2], QColor(255, 255, 0));
    }

    void startValuesAreShown()
    {
        // Empty store: text size index 0 and blue.
        MakeOptionPanel();
        QCOMPARE(SelectedSize(), QString("sizeWidth1"));
        QCOMPARE(SelectedColor(), QString("blueButton"));
        // Start values are shown without a report.
        QVERIFY(m_listOptions.isEmpty());

        // A stored text setting; a pen tool with the same values keeps the highlight.
        Settings::Write("Text", "Weight", 2);
        Settings::WriteColor("Text", "Color", QColor(255, 0, 0));
        Settings::Write("Arrow", "Width", 2);
        Settings::WriteColor("Arrow", "Color", QColor(255, 0, 0));
        // A new panel is made because the one above already took its start values from the empty
        // store.
        MakeOptionPanel();
        QCOMPARE(SelectedSize(), QString("sizeWidth3"));
        QCOMPARE(SelectedColor(), QString("redButton"));
        m_pOption->OnPenTypeChanged(3);
        QCOMPARE(SelectedSize(), QString("sizeWidth3"));
        QCOMPARE(SelectedColor(), QString("redButton"));
        // The tool change reports its pair even though the highlight did not move; index 2 is the
        // third size button.
        QCOMPARE(m_listOptions, (QList<Option>{{2, qRgb(255, 0, 0)}}));
    }

    void firstUseOfAPenTool()
    {
        MakeOptionPanel();
        m_pOption->OnPenTypeChanged(1);
        // An unset pen starts at width index 1, unlike the text size, which starts at 0.
        QCOMPARE(SelectedSize(), QString("sizeWidth2"));
        // The colour reported is black, yet with nothing stored no fixed button claims it and
        // moreButton is highlighted.
        QCOMPARE(SelectedColor(), QString("moreButton"));
        QCOMPARE(m_listOptions, (QList<Option>{{1, qRgb(0, 0, 0)}}));
        // Once opaque black is stored, the black button names it.
        Settings::WriteColor("Line", "Color", QColor(0, 0, 0));
        // Away to another tool and back, so that the line group is read once more.
        m_pOption->OnPenTypeChanged(2);
        m_pOption->OnPenTypeChanged(1);
        QCOMPARE(SelectedColor(), QString("blackButton"));
    }

    void eachToolReadsItsOwnGroup_data()
    {
        QTest::addColumn<int>("nOperation");
        QTest::addColumn<QString>("strGroup");
        QTest::addColumn<QString>("strKey");
        QTest::addColumn<QString>("strSize");
        QTest::newRow("line") << 1 << "Line" << "Width" << "sizeWidth4";
        QTest::newRow("doodle") << 2 << "Doodle" << "Width" << "sizeWidth4";
        QTest::newRow("rectangle") << 5 << "Rectangle" << "Width" << "sizeWidth4";
        QTest::newRow("diamond") << 6 << "Diamond" << "Width" << "sizeWidth4";
        QTest::newRow("round") << 7 << "Round" << "Width" << "sizeWidth4";
        // Text keeps its size under "Weight" where the pens use "Width"; a mixed-up key would show
        // the default size.
        QTest::newRow("text") << 8 << "Text" << "Weight" << "sizeWidth4";
    }
    void eachToolReadsItsOwnGroup()
    {
        QFETCH(int, nOperation);
        QFETCH(QString, strGroup);
        QFETCH(QString, strKey);
        QFETCH(QString, strSize);
        MakeOptionPanel();
        // Written after the panel exists, so the values can only come from a read during
        // OnPenTypeChanged().
        Settings::Write(strGroup.toLatin1().constData(), strKey.toLatin1().constData(), 3);
        Settings::WriteColor(strGroup.toLatin1().constData(), "Color", QColor(255, 255, 0));
        m_pOption->OnPenTypeChanged(nOperation);
        QCOMPARE(SelectedSize(), strSize);
        QCOMPARE(SelectedColor(), QString("yellowButton"));
        QCOMPARE(m_listOptions, (QList<Option>{{3, qRgb(255, 255, 0)}}));
    }

    void operationsWithoutGroupDoNothing()
    {
        MakeOptionPanel();
        // Eraser, clear all, the two region operations and numbers without a tool. If one fell
        // back to some group, a report would appear in the list.
        for (int nOperation : {0, 9, 10, 11, 12, 13, -1})
            m_pOption->OnPenTypeChanged(nOperation);
        QVERIFY(m_listOptions.isEmpty());
        QCOMPARE(SelectedSize(), QString("sizeWidth1"));
    }

    void storedWidthOutsideTheTable()
    {
        MakeOptionPanel();
        // One stored value is a number past the last index 3, the other no number at all; both
        // must end at the same default.
        Settings::Write("Line", "Width", 9);
        Settings::Write("Doodle", "Width", "wide");
        m_pOption->OnPenTypeChanged(1);
        m_pOption->OnPenTypeChanged(2);
        // Read as the default index 1.
        QCOMPARE(m_listOptions, (QList<Option>{{1, qRgb(0, 0, 0)}, {1, qRgb(0, 0, 0)}}));
        QCOMPARE(SelectedSize(), QString("sizeWidth2"));
    }

    void clicksReportTheOtherHalfUnchanged()
    {
        MakeOptionPanel();
        m_pOption->OnPenTypeChanged(1);
        m_listOptions.clear();
        QTest::mouseClick(OptionButton("sizeWidth3"), Qt::LeftButton);
        QTest::mouseClick(OptionButton("redButton"), Qt::LeftButton);
        QTest::mouseClick(OptionButton("sizeWidth1"), Qt::LeftButton);
        // From (1, black) the third size makes (2, black), red makes (2, red) and the first size
        // makes (0, red): each click changes one half and repeats the other.
        QCOMPARE(m_listOptions,
                 (QList<Option>{{2, qRgb(0, 0, 0)}, {2, qRgb(255, 0, 0)}, {0, qRgb(255, 0, 0)}}));
        QCOMPARE(SelectedSize(), QString("sizeWidth1"));
        QCOMPARE(SelectedColor(), QString("redButton"));
    }

    void moreColour()
    {
        MakeOptionPanel();
        // Moves the highlight off its start colour, so its later move to moreButton is visible.
        // The size stays at index 0.
        QTest::mouseClick(OptionButton("redButton"), Qt::LeftButton);
        m_listOptions.clear();
        ModalWatchdog watchdog;
        // Checks on every way out, including the early return of a failed QCOMPARE. Declared after
        // the watchdog, it runs while that still exists.
        auto noneLeftOpen = qScopeGuard([&] { QVERIFY2(!watchdog.Fired(), "a colour dialog was left open"); });

        AnswerColorDialog(QColor(10, 200, 30));
        QTest::mouseClick(OptionButton("moreButton"), Qt::LeftButton);
        QCOMPARE(m_listOptions, (QList<Option>{{0, qRgb(10, 200, 30)}}));
        QCOMPARE(SelectedColor(), QString("moreButton"));

        // Cancel keeps the colour and reports nothing.
        AnswerColorDialog(QColor());
        QTest::mouseClick(OptionButton("moreButton"), Qt::LeftButton);
        QCOMPARE(m_listOptions.size(), 1);
        QCOMPARE(SelectedColor(), QString("moreButton"));
        QTest::mouseClick(OptionButton("sizeWidth2"), Qt::LeftButton);
        // A size click reports the current colour, which proves that the cancelled dialog left the
        // chosen one in place.
        QCOMPARE(m_listOptions.last(), (Option{1, qRgb(10, 200, 30)}));

        // A fixed colour picked in the dialog highlights its own button.
        AnswerColorDialog(QColor(0, 0, 255));
        QTest::mouseClick(OptionButton("moreButton"), Qt::LeftButton);
        QCOMPARE(SelectedColor(), QString("blueButton"));
        QCOMPARE(m_listOptions.last(), (Option{1, qRgb(0, 0, 255)}));
    }

    void toolViewStacksItsContent()
    {
        ToolView view;
        // The parts add up: the remark view ends at 32 + 310 = 342, the label starts 4 below at
        // 346, the option panel at 374 ends at 548, and 4 more give 552.
        QCOMPARE(view.m_nContentHeight, 552);
        QCOMPARE(view.m_pRemarkView->pos(), QPoint(16, 32));
        QCOMPARE(view.m_pOptionPanel->pos(), QPoint(16, 374));
        QLabel* pOptionGroup = view.findChild<QLabel*>("optionGroup");
        QVERIFY(pOptionGroup);
        QCOMPARE(pOptionGroup->pos(), QPoint(4, 346));
        QCOMPARE(pOptionGroup->text(), QString("选项栏"));
        QCOMPARE(pOptionGroup->indent(), 6);
        // The panels start at x = 16 and are 184 wide, which fills exactly 200.
        QCOMPARE(view.minimumWidth(), 200);
        QCOMPARE(view.maximumWidth(), 200);
        QCOMPARE(view.m_pRemarkView->parentWidget(), &view);
        QCOMPARE(view.m_pOptionPanel->parentWidget(), &view);
    }

    void panelsPaintTheirBackground()
    {
        ToolView view;
        // Taller than the content of 552, so the pixel at y = 590 lies below both panels on the
        // tool view itself.
        view.resize(200, 600);
        const QImage image = view.grab().toImage();
        QCOMPARE(QColor(image.pixel(1, 590)), QColor(112, 118, 130));  // the tool view
        // One pixel inside the remark view's corner at (16, 32), and outside its first button,
        // which starts at (20, 36).
        QCOMPARE(QColor(image.pixel(17, 33)), QColor(112, 118, 130));  // the remark view
        QCOMPARE(QColor(image.pixel(6, 6)), QColor(96, 104, 116));     // the header label
    }
};

// Supplies main() with a QApplication. The include after it is needed because the Q_OBJECT class
// lives in a source file.
QTEST_MAIN(TestToolPanels)
#include "tst_toolpanels.moc"
