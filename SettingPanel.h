#pragma once

#include <QWidget>

namespace Ui
{
class SettingPanel;
}

// Photo, record and settings buttons (codes 0, 1, 2 on OneControlHappend)
// and a fourth button it handles itself: the About dialog on macOS, the
// save folder on Windows.
class SettingPanel : public QWidget
{
    Q_OBJECT

public:
    explicit SettingPanel(QWidget* parent = nullptr);
    ~SettingPanel() override;

signals:
    void OneControlHappend(int nType);

public slots:
    // The record button shows whether a recording runs (after one stopped
    // by itself).
    void OnRecordingStopped();

private slots:
    void OnClickPhotoButton();
    void OnClickRecordButton();
    void OnClickSetButton();
    void OnClickInfoButton();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Ui::SettingPanel* m_pUi;
};
