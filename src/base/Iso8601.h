#pragma once

#include <QDateTime>
#include <QString>
#include <optional>

// Ledger timestamps: UTC, whole seconds, "2025-03-01T09:30:00Z".
[[nodiscard]] QString iso8601Seconds(const QDateTime &moment);
[[nodiscard]] QString iso8601SecondsNow();
// The moment a ledger timestamp names: nothing unless it is exactly that form, a real date and
// time (no 24:00, no February 30th, no leap second), with a four-digit year.
[[nodiscard]] std::optional<QDateTime> parseIso8601Seconds(const QString &text);

// Log times: UTC with milliseconds, "2025-01-31T14:05:09.123Z".
[[nodiscard]] QString iso8601Millis(const QDateTime &moment);
[[nodiscard]] QString iso8601MillisNow();
