#include "Lecternia.h"

#include "ControlPanel.h"
#include "OptionPanel.h"
#include "RemarkView.h"
#include "SettingPanel.h"
#include "ToolView.h"
#include "VideoView.h"

#include <algorithm>

Lecternia::Lecternia(QWidget* parent)
    : QMainWindow(parent)
    , m_nRemarkType(0)
{
    ui.setupUi(this);
    m_pToolView = new ToolView(this);
    m_pToolView->show();
    m_pSettingPanel = new SettingPanel(this);
    m_pSettingPanel->show();
    m_pVideoView = new VideoView(this);
    m_pVideoView->show();
    m_pControlPanel = new ControlPanel(this);
    m_pControlPanel->show();
    Layout();

    // The order matters: Qt calls the receivers of one signal in the order of
    // connection. The video view learns a new tool before the option panel
    // reports that tool's width and colour, and a control code reaches the
    // remark view before the video view. The connections are string-based so
    // that dumpObjectInfo() names each receiver and slot in that order.
    RemarkView* pRemarkView = m_pToolView->m_pRemarkView;
    OptionPanel* pOptionPanel = m_pToolView->m_pOptionPanel;
    connect(pRemarkView, SIGNAL(RemarkTypeChanged(int)), this, SLOT(OnRemarkTypeChanged(int)));
    connect(pRemarkView, SIGNAL(RemarkOperationChanged(int)), m_pVideoView, SLOT(OnRemarkOperationChanged(int)));
    connect(pOptionPanel, SIGNAL(OptionSettingChanged(int, QColor&)), m_pVideoView,
            SLOT(OptionSettingChanged(int, QColor&)));
    connect(m_pControlPanel, SIGNAL(OneControlHappend(int)), pRemarkView, SLOT(OnOneControlHappend(int)));
    connect(m_pControlPanel, SIGNAL(OneControlHappend(int)), m_pVideoView, SLOT(OnOneControlHappend(int)));
    connect(m_pSettingPanel, SIGNAL(OneControlHappend(int)), m_pVideoView, SLOT(OnSetControlHappend(int)));
    connect(m_pVideoView, SIGNAL(RecordingStopped()), m_pSettingPanel, SLOT(OnRecordingStopped()));
    connect(pRemarkView, SIGNAL(RemarkOperationChanged(int)), pOptionPanel, SLOT(OnPenTypeChanged(int)));
    connect(pRemarkView, SIGNAL(RemarkOperationChanged(int)), m_pControlPanel, SLOT(OnOptionChanged(int)));
    connect(m_pVideoView, SIGNAL(CameraControlsChanged(unsigned int)), m_pControlPanel,
            SLOT(OnCameraControlsChanged(unsigned int)));
    m_pControlPanel->OnCameraControlsChanged(m_pVideoView->CameraControlCodes());  // the camera opened first
}

Lecternia::~Lecternia() = default;

void Lecternia::OnRemarkTypeChanged(int nType)
{
    if (nType == m_nRemarkType)
        return;
    m_nRemarkType = nType;
    Layout();
}

void Lecternia::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    Layout();
}

void Lecternia::Layout()
{
    const QSize sizeSetting = m_pSettingPanel->minimumSize();
    const int nButtonsWidth = m_pControlPanel->GetButtonsWidth();
    const int nContentHeight = m_pToolView->m_nContentHeight;
    const QSize sizeMinimum(sizeSetting.width() + nButtonsWidth + 2, nContentHeight + sizeSetting.height() + 2);
    setMinimumSize(sizeMinimum);

    const int nWidth = std::max(width(), sizeMinimum.width());
    const int nHeight = std::max(height(), sizeMinimum.height());
    const int nTop = nHeight - sizeSetting.height();
    const int nLeft = sizeSetting.width();

    m_rcTool = QRect(0, 0, nLeft, nTop - 2);
    m_rcVideo = QRect(nLeft + 1, 0, nWidth - nLeft - 1, nTop - 3);
    m_rcBottom = QRect(nLeft + 1, nTop, nWidth - nLeft - 1, nHeight - nTop);

    m_pToolView->move(m_rcTool.topLeft());
    m_pToolView->setFixedSize(m_rcTool.size());
    m_pVideoView->move(m_rcVideo.topLeft());
    m_pVideoView->setFixedSize(m_rcVideo.size());
    m_pSettingPanel->move(0, nTop);
    m_pControlPanel->move(m_rcBottom.topLeft());
    m_pControlPanel->setFixedSize(m_rcBottom.size());
    ui.horSplitLine->move(0, nTop - 1);
    ui.horSplitLine->setFixedSize(nWidth, 2);
    ui.verSplitLine->move(nLeft, 0);
    ui.verSplitLine->setFixedSize(2, nTop - 2);
}
