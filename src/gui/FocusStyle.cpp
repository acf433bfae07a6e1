// FocusStyle: a focus ring on the default button and on a scroll area's frame.
#include "FocusStyle.h"

#include <QPainter>
#include <QStyleOption>

void FocusStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                             const QWidget* widget) const {
  QProxyStyle::drawControl(element, option, painter, widget);
  // Focus that came from the keyboard, as the style shows it elsewhere.
  const bool focus = (option->state & State_HasFocus) && (option->state & State_KeyboardFocusChange);
  if (!focus || (element != CE_PushButton && element != CE_ShapedFrame)) return;
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing, false);
  painter->setBrush(Qt::NoBrush);
  const QColor ring = option->palette.color(QPalette::Highlight);
  if (element == CE_PushButton) {
    // Inside the button's outline, around its title.
    painter->setPen(QPen(ring, 1, Qt::DotLine));
    painter->drawRect(option->rect.adjusted(4, 4, -5, -5));
  } else {
    // Over the frame: the viewport covers what lies inside it.
    painter->setPen(QPen(ring, 2));
    painter->drawRect(option->rect.adjusted(1, 1, -1, -1));
  }
  painter->restore();
}
