// Shows a window for a test at a known size: not maximized, so its layout does not depend on the
// screen, and exposed before the test goes on.
#pragma once

#include <QSize>
#include <QTest>
#include <QWidget>

inline bool ShowAtSize(QWidget& window, QSize size) {
    window.setWindowState(Qt::WindowNoState);
    window.resize(size);
    window.show();
    return QTest::qWaitForWindowExposed(&window);
}
