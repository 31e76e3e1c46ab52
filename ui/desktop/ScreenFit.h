// Where a window with a remembered size opens: fitted to the available area of the screen (the screen
// less the desktop's panels), so that its title bar and its buttons stay within reach whatever the
// screen and the scale factor are now. Pure geometry, in the desktop's device-independent pixels.
#pragma once

#include <QMargins>
#include <QRect>
#include <optional>

// The window's inner rectangle for a remembered Size, and Position (its inner top left) when there is
// one. The frame the window manager adds (Frame) counts: the whole framed window fits inside
// Available, shrunk where it is larger and moved, not shrunk, where it only stands out. Without a
// position the window is centred. A size is never made smaller than Minimum, unless the area itself
// is smaller; the top left corner with the title bar then stays visible.
QRect FitToScreen(QSize Size, std::optional<QPoint> Position, const QRect& Available, const QMargins& Frame,
                  QSize Minimum = QSize(0, 0));
