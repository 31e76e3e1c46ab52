#include "ui/desktop/ScreenFit.h"

#include <algorithm>

namespace {

// One axis: the extent no larger than the room (but not below the minimum), then the start moved so
// that the whole stays inside; an extent larger than the room keeps its start at the room's.
void FitAxis(int& Start, int& Extent, int RoomStart, int Room, int Minimum) {
    Extent = std::max(std::min(Extent, Room), std::min(Minimum, Extent));
    Start = std::max(RoomStart, std::min(Start, RoomStart + Room - Extent));
}

} // namespace

QRect FitToScreen(QSize Size, std::optional<QPoint> Position, const QRect& Available, const QMargins& Frame,
                  QSize Minimum) {
    const QRect Room = Available.marginsRemoved(Frame);
    int Width = Size.width();
    int Height = Size.height();
    QPoint TopLeft =
        Position.value_or(QPoint(Room.left() + (Room.width() - std::min(Width, Room.width())) / 2,
                                 Room.top() + (Room.height() - std::min(Height, Room.height())) / 2));
    int Left = TopLeft.x();
    int Top = TopLeft.y();
    FitAxis(Left, Width, Room.left(), Room.width(), Minimum.width());
    FitAxis(Top, Height, Room.top(), Room.height(), Minimum.height());
    return QRect(Left, Top, Width, Height);
}
