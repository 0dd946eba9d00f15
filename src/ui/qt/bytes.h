#pragma once

#include <QString>

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

// The engine's text is the system's 8-bit encoding (UTF-8 on Linux, the ANSI code page on
// Windows): Qt's local 8-bit conversion is that on both.
inline QString FromBytes(std::string_view bytes) {
    return QString::fromLocal8Bit(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

inline std::string ToBytes(const QString& text) {
    return text.toLocal8Bit().toStdString();
}

// The longest row the window lays out. Qt's text layout takes seconds over a row of a
// megabyte and minutes over five, so a longer row is shown cut, its bytes kept by the engine.
inline constexpr std::size_t LongestShownRow = 16384;

// A row as the window shows it: cut after LongestShownRow bytes, at the start of a character,
// with an ellipsis to say so.
inline QString ShownRow(std::string_view bytes) {
    if (bytes.size() <= LongestShownRow) {
        return FromBytes(bytes);
    }
    std::size_t cut = LongestShownRow;
    while (cut > 0 && (static_cast<unsigned char>(bytes[cut]) & 0xC0) == 0x80) {
        --cut;
    }
    return FromBytes(bytes.substr(0, cut)) + QChar(0x2026);
}

// A one-line edit's text as the settings file held it: bytes that are not UTF-8, or more than
// the edit shows, would not survive a round trip through the edit, so they are kept while the
// edit shows the text it was given.
class HeldLine {
public:
    // What the edit is to show for the bytes.
    QString Hold(std::string bytes) {
        bytes_ = std::move(bytes);
        shown_ = ShownRow(bytes_);
        return shown_;
    }
    [[nodiscard]] std::string Read(const QString& shown) const {
        return shown == shown_ ? bytes_ : ToBytes(shown);
    }

private:
    std::string bytes_;
    QString shown_;
};
