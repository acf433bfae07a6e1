// The keyboard focus drawn where the platform style leaves it unseen: on the
// default push button, which the style outlines alike with and without the
// focus, and on the frame of a scroll area that takes the focus.
#pragma once

#include <QProxyStyle>

class FocusStyle : public QProxyStyle {
 public:
  void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                   const QWidget* widget = nullptr) const override;
};
