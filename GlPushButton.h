#pragma once

#include <QPushButton>

// A push button that also reports touch input as pressed() and released().
class GlPushButton : public QPushButton
{
    Q_OBJECT

public:
    explicit GlPushButton(QWidget* parent = nullptr);

protected:
    bool event(QEvent* e) override;
};
