#pragma once

#include <QWidget>

class QPushButton;
namespace Ui
{
class RemarkView;
}

// The column of annotation tool buttons. RemarkTypeChanged carries the coarse
// kind (1 drawing tool, 2 text, 0 eraser or a region mode), then
// RemarkOperationChanged the remark type itself.
class RemarkView : public QWidget
{
    Q_OBJECT

public:
    explicit RemarkView(QWidget* parent = nullptr);
    ~RemarkView() override;

signals:
    void RemarkTypeChanged(int nType);
    void RemarkOperationChanged(int nOperation);

public slots:
    // Control codes: shade and emphasize on or off become region operations.
    void OnOneControlHappend(int nType);

private slots:
    void OnClickLineButton();
    void OnClickDoodleButton();
    void OnClickArrowButton();
    void OnClickTriangleButton();
    void OnClickRectButton();
    void OnClickRoundButton();
    void OnClickTextButton();
    void OnClickEraseButton();
    void OnClickClearButton();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void ChooseTool(int nType, int nOperation);
    void Highlight(int nOperation, bool bOn);

    Ui::RemarkView* m_pUi;
    int m_nOperation;
};
