// The name filter of a pane's list: wildcard patterns ("*.txt", "report?.*") separated by blanks or
// ";", any of which a name may match, without regard to case. A pattern without a wildcard matches
// the names that contain it, as a search field does. Pure.
#pragma once

#include <QList>
#include <QRegularExpression>
#include <QString>

// The patterns of Filter; none for an empty or blank filter, which lets every name through.
QList<QRegularExpression> NameFilterPatterns(const QString& Filter);
// Whether Name passes: there are no patterns, or one of them matches.
bool PassesNameFilter(const QList<QRegularExpression>& Patterns, const QString& Name);
