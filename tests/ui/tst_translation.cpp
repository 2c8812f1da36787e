/*
 * Loads the English translation and walks through the main window, the settings dialog and the
 * about dialog, listing each title, tooltip, button and label text that still holds Chinese
 * characters. An empty list is the pass condition, so a failure names the widgets concerned. The
 * translator is installed once, before any window is built.
 */
#include "AboutDlg.h"
#include "Globals.h"
#include "Lecternia.h"
#include "PanelTestSupport.h"
#include "SettingDlg.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QLabel>
#include <QTranslator>
#include <QtTest>

namespace
{
bool HasChinese(const QString& strText)
{
    // The range runs from CJK punctuation through the unified ideographs. Full-width forms such as
    // U+FF01 lie above it and do not count.
    for (const QChar ch : strText)
        if (ch.unicode() >= 0x3000 && ch.unicode() <= 0x9FFF)
            return true;
    return false;
}

// Every visible text of a window and its children still in Chinese.
QStringList Untranslated(QWidget* pTop)
{
    QStringList list;
    QList<QWidget*> listWidgets = pTop->findChildren<QWidget*>();
    // findChildren() leaves out the widget it is called on, whose own title matters too.
    listWidgets.prepend(pTop);
    for (QWidget* pWidget : listWidgets)
    {
        QStringList listTexts{pWidget->windowTitle(), pWidget->toolTip()};
        if (auto* pButton = qobject_cast<QAbstractButton*>(pWidget))
            listTexts << pButton->text();
        if (auto* pLabel = qobject_cast<QLabel*>(pWidget))
            listTexts << pLabel->text();
        for (const QString& strText : listTexts)
            if (HasChinese(strText))
                list << pWidget->objectName() + ": " + strText;
    }
    return list;
}
} // namespace

class TestTranslation : public QObject
{
    Q_OBJECT

private:
    QTranslator m_translator;

private slots:
    void initTestCase()
    {
        // The folder comes from the environment; without that variable the path starts at "/", and
        // the failure message shows it.
        const QString strQm = qEnvironmentVariable("PAVILUX_BIN_DIR") + "/Pavilux_en.qm";
        QVERIFY2(m_translator.load(strQm), qPrintable(strQm));
        QCoreApplication::installTranslator(&m_translator);
    }

    void everyVisibleTextIsEnglish()
    {
        ScopedSettings settings;
        FakeDeviceMgr deviceMgr({"Cam A"});
        // Set before the windows are built. The inner scope destroys them before the pointer is
        // cleared and the fake manager goes.
        g_pDeviceMgr = &deviceMgr;
        {
            Lecternia window;
            QCOMPARE(Untranslated(&window), QStringList());
            // The keys in the tooltips and the list of keys (F1) speak English too.
            QCOMPARE(window.findChild<QAbstractButton*>("frozenButton")->toolTip(), QString("Freeze (Space)"));
            QCOMPARE(window.findChild<QAbstractButton*>("photoButton")->toolTip(), QString("Photo (Ctrl+S)"));
            QCOMPARE(window.findChild<QLabel*>("keysTitle")->text(), QString("Keys"));
            QCOMPARE(window.findChild<QLabel*>("keysHint")->text(), QString("Press any key to close"));
            SettingDlg settingDlg;
            QCOMPARE(Untranslated(&settingDlg), QStringList());
            QCOMPARE(settingDlg.windowTitle(), QString("Settings"));
            AboutDlg aboutDlg;
            QCOMPARE(Untranslated(&aboutDlg), QStringList());
        }
        g_pDeviceMgr = nullptr;
    }

    void recordingWarningIsEnglish()
    {
        // Looked up directly by context and source text, so the warning need not be provoked; the
        // key must match the source letter for letter.
        QCOMPARE(QCoreApplication::translate("VideoView", "提示"), QString("Notice"));
        QCOMPARE(QCoreApplication::translate("VideoView", "创建录制文件件夹失败"),
                 QString("Failed to create the recording folder"));
    }
};

QTEST_MAIN(TestTranslation)
#include "tst_translation.moc"
