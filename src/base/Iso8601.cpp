#include "base/Iso8601.h"

#include <QTimeZone>

QString iso8601Seconds(const QDateTime &moment)
{
    return moment.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"));
}

QString iso8601SecondsNow()
{
    return iso8601Seconds(QDateTime::currentDateTimeUtc());
}

std::optional<QDateTime> parseIso8601Seconds(const QString &text)
{
    // Date and time read apart, in UTC: a local time in a daylight-saving gap must not fail.
    if (text.size() != 20 || text.at(10) != QLatin1Char('T') || text.at(19) != QLatin1Char('Z'))
        return std::nullopt;
    const QDate date = QDate::fromString(text.left(10), QStringLiteral("yyyy-MM-dd"));
    const QTime time = QTime::fromString(text.mid(11, 8), QStringLiteral("HH:mm:ss"));
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    const QDateTime moment(date, time, QTimeZone::utc());
    // Only what the form writes back the same: no sign, no other digits.
    if (iso8601Seconds(moment) != text)
        return std::nullopt;
    return moment;
}

QString iso8601Millis(const QDateTime &moment)
{
    return moment.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz'Z'"));
}

QString iso8601MillisNow()
{
    return iso8601Millis(QDateTime::currentDateTimeUtc());
}
