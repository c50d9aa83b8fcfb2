// Valid UTF-8 out of any bytes, the way JavaScript reads them.
#ifndef OVRELIN_UTF8_H_
#define OVRELIN_UTF8_H_

#include <cstddef>
#include <string>

namespace ovrelin {

// Whether `text` is well-formed UTF-8 (no surrogates, no overlong forms,
// nothing above U+10FFFF).
bool isValidUtf8(const char* text, size_t size);
inline bool isValidUtf8(const std::string& text) { return isValidUtf8(text.data(), text.size()); }

// `text` with every ill-formed part replaced by U+FFFD, one per maximal
// subpart (WHATWG's UTF-8 decode, which V8 and Buffer.toString follow): so
// the result read as UTF-8 is the string JavaScript makes of `text`. Valid
// UTF-8 comes back unchanged.
std::string toValidUtf8(const std::string& text);

// `text` as valid UTF-8 with the characters a terminal acts on (C0 controls,
// DEL, C1 controls, the bidirectional controls) shown as \u{hex}, for a
// diagnostic line of the host programs.
std::string terminalSafe(const std::string& text);

}  // namespace ovrelin

#endif  // OVRELIN_UTF8_H_
