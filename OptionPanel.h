#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

class QAbstractButton;
class QButtonGroup;
class QPushButton;
namespace Ui
{
class OptionPanel;
}

// The four fixed pen colours and the buttons they belong to, entry by entry.
extern const QColor g_crPenColors[4];
extern const QString g_strSizeButtonNames[4];
extern const QString g_strColorButtonNames[4];

// Pen width and colour of the current annotation tool. It loads a tool's
// stored values when the tool changes and reports every choice with
// OptionSettingChanged; the video view stores what it receives.
class OptionPanel : public QWidget
{
    Q_OBJECT

public:
    explicit OptionPanel(QWidget* parent = nullptr);
    ~OptionPanel() override;

signals:
    // The colour is a temporary that lives for the emission only.
    void OptionSettingChanged(int nWidthIndex, QColor& crColor);

public slots:
    void OnPenTypeChanged(int nOperation);

private slots:
    void OnSizeButtonClicked(QAbstractButton* button);
    void OnColorButtonClicked(QAbstractButton* button);
    void OnMoreColorButtonClicked();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void SelectWidth(int nWidthIndex);
    void SelectColor(QRgb crColor);
    void ShowWidth(int nWidthIndex, bool bSelected);
    void ShowColor(QRgb crColor, bool bSelected);
    void Report();

    Ui::OptionPanel* m_pUi;
    QButtonGroup* m_pSizeGroup;
    QButtonGroup* m_pColorGroup;
    int m_nWidthIndex;
    QRgb m_crColor;
};
