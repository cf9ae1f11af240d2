// The Text <-> QString crossing through the code page 936 codec.
#include "app/qt_text.h"

#include <string>
#include <string_view>

namespace tovik {

QString ToQString(const Text& text) {
    // A Text ends at its first zero byte.
    const std::string_view bytes(text.c_str());
    if (bytes.empty()) {
        return {};
    }
    std::u16string units;
    Cp936Codec::Get().Decode(bytes, units);
    return QString(reinterpret_cast<const QChar*>(units.data()),
                   static_cast<qsizetype>(units.size()));
}

Text FromQString(const QString& string) {
    // Up to the first zero unit, as the conversion would read it.
    std::u16string_view units(reinterpret_cast<const char16_t*>(string.utf16()),
                              static_cast<std::size_t>(string.size()));
    units = units.substr(0, units.find(u'\0'));
    Text text;
    Cp936Codec::Get().Encode(units, text);
    return text;
}

}  // namespace tovik
