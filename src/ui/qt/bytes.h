#pragma once

#include <QString>

#include <string>
#include <string_view>

// The engine's text is the system's 8-bit encoding (UTF-8 on Linux, the ANSI code page on
// Windows): Qt's local 8-bit conversion is that on both.
inline QString FromBytes(std::string_view bytes) {
    return QString::fromLocal8Bit(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

inline std::string ToBytes(const QString& text) {
    return text.toLocal8Bit().toStdString();
}
