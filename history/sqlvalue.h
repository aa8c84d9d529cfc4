#pragma once

#include <QMetaType>
#include <QString>
#include <QVariant>
#include <cstdint>
#include <optional>

// The history's nullable columns: a value that is not there is bound as SQL
// NULL of the column's type, and a NULL reads back as no value.

inline QVariant SqlValue(const std::optional<uint64_t> &Value)
{
    return Value ? QVariant(qint64(*Value)) : QVariant(QMetaType(QMetaType::LongLong));
}

inline QVariant SqlValue(const std::optional<double> &Value)
{
    return Value ? QVariant(*Value) : QVariant(QMetaType(QMetaType::Double));
}

inline QVariant SqlValue(const std::optional<bool> &Value)
{
    return Value ? QVariant(int(*Value)) : QVariant(QMetaType(QMetaType::Int));
}

// An empty text is no value.
inline QVariant SqlText(const QString &Text)
{
    return Text.isEmpty() ? QVariant(QMetaType(QMetaType::QString)) : QVariant(Text);
}

inline std::optional<double> OptionalDouble(const QVariant &Value)
{
    return Value.isNull() ? std::nullopt : std::optional<double>(Value.toDouble());
}

inline std::optional<uint64_t> OptionalRate(const QVariant &Value)
{
    return Value.isNull() ? std::nullopt : std::optional<uint64_t>(uint64_t(Value.toLongLong()));
}
