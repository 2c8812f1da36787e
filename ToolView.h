#pragma once

#include <QWidget>

class OptionPanel;
class RemarkView;
namespace Ui
{
class ToolView;
}

// The tool column: a header, the annotation tools, a header, the pen options.
class ToolView : public QWidget
{
    Q_OBJECT

public:
    explicit ToolView(QWidget* parent = nullptr);
    ~ToolView() override;

    RemarkView* m_pRemarkView;
    OptionPanel* m_pOptionPanel;
    int m_nContentHeight;  // height of the stacked content, fixed at construction

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Ui::ToolView* m_pUi;
};
