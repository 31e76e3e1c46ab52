/*
 * Turns the filter text into ready regular expressions once, so that a list can test each of its
 * names against them without reading the text again.
 */
#include "ui/texts/NameFilter.h"

#include <QRegularExpression>
#include <algorithm>

QList<QRegularExpression> NameFilterPatterns(const QString& Filter) {
    QList<QRegularExpression> Patterns;
    static const QRegularExpression Separators(QStringLiteral("[\\s;]+"));
    for (QString Pattern : Filter.split(Separators, Qt::SkipEmptyParts)) {
        // A bare word gets a star at both ends because the converted pattern must match the whole
        // name: "report" becomes "*report*" and so finds "my report.txt".
        if (!Pattern.contains(QLatin1Char('*')) && !Pattern.contains(QLatin1Char('?')) &&
            !Pattern.contains(QLatin1Char('[')))
            Pattern = QLatin1Char('*') + Pattern + QLatin1Char('*');
        Patterns.append(QRegularExpression(QRegularExpression::wildcardToRegularExpression(Pattern),
                                           QRegularExpression::CaseInsensitiveOption));
    }
    return Patterns;
}

bool PassesNameFilter(const QList<QRegularExpression>& Patterns, const QString& Name) {
    return Patterns.isEmpty() ||
           std::any_of(Patterns.cbegin(), Patterns.cend(),
                       [&Name](const QRegularExpression& Pattern) { return Pattern.match(Name).hasMatch(); });
}
