#include "GlPushButton.h"

#include "ui_GlPushButton.h"

#include <QDebug>
#include <QMouseEvent>

GlPushButton::GlPushButton(QWidget* parent)
    : QPushButton(parent)
{
    Ui::GlPushButton form;
    form.setupUi(this);
    setAttribute(Qt::WA_AcceptTouchEvents);
}

bool GlPushButton::event(QEvent* e)
{
    switch (e->type())
    {
    case QEvent::TouchBegin:
        qDebug() << "GlPushButton TouchBegin";
        emit pressed();
        return true;
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
        // A cancelled touch ends a held zoom as well; otherwise it would never stop.
        emit released();
        return true;
    case QEvent::MouseButtonPress:
        qDebug() << "GlPushButton MouseButtonPress";
        if (static_cast<QMouseEvent*>(e)->button() == Qt::RightButton)
            return true;
        break;
    case QEvent::MouseButtonRelease:
        // The base class never sees the release, so no clicked(); only the
        // pressed look it set on the press is taken back.
        if (isDown())
            setDown(false);
        emit released();
        return true;
    default:
        break;
    }
    return QWidget::event(e);
}
