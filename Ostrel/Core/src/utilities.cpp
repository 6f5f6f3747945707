// Small utilities: a question on the terminal with up to three answers chosen by a key each,
// a ring of 64 scratch buffers in the temporary zone (recycled, never freed), and zone names.
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "DirtyPriv.h"
#include "ostrel/QFUtilities.h"

namespace {

// "<Enter>" for the newline key, else the key itself as a one-character text.
const char *keyShown(char key, char (&buffer)[2]) {
    buffer[0] = key;
    buffer[1] = 0;
    return key == '\n' ? "<Enter>" : buffer;
}

bool matches(char key, int c) {
    if (key == '*') return true;
    if (std::toupper(static_cast<unsigned char>(key)) == std::toupper(c)) return true;
    return key == '\n' && c == '\r';
}

}  // namespace

extern "C" int QFTTYAlert(const char *title, const char *format, char defaultKey, const char *defaultLabel,
                          char alternateKey, const char *alternateLabel, char otherKey, const char *otherLabel,
                          ...) noexcept {
    char defaultBuffer[2], alternateBuffer[2], otherBuffer[2];
    const char *defaultShown = keyShown(defaultKey, defaultBuffer);
    const char *alternateShown = keyShown(alternateKey, alternateBuffer);
    const char *otherShown = keyShown(otherKey, otherBuffer);

    std::printf("\n");
    if (title) std::printf("##%s: ", title);
    va_list args;
    va_start(args, otherLabel);
    std::vprintf(format, args);
    va_end(args);
    for (;;) {
        std::printf("  [");
        if (otherLabel) std::printf("%s:%s, ", otherShown, otherLabel);
        if (alternateLabel) std::printf("%s:%s, ", alternateShown, alternateLabel);
        std::printf("%s:%s", defaultShown, defaultLabel);
        std::printf("]: ");
        std::fflush(stdout);
        char line[2] = {0, 0};  // a line read of at most one character
        bool got = std::fgets(line, sizeof line, stdin) != nullptr;
        std::fflush(stdout);
        std::printf("\n");
        // Without input no answer can ever come: take the default rather than ask forever.
        if (!got) return 1;
        int c = static_cast<unsigned char>(line[0]);
        if (matches(otherKey, c)) return -1;
        if (matches(alternateKey, c)) return 0;
        if (matches(defaultKey, c)) return 1;
    }
}

namespace {

constexpr int kSlots = 64;
void *slots[kSlots];
unsigned counter = 0;

}  // namespace

extern "C" void *QFgc_malloc(int size) noexcept {
    size_t bytes = static_cast<size_t>(size < 0 ? 0 : size) + 128;
    void *&slot = slots[counter % kSlots];
    slot = slot ? NXZoneRealloc(QFOstrel_TmpZone, slot, bytes) : NXZoneMalloc(QFOstrel_TmpZone, bytes);
    std::memset(slot, 0, bytes);
    counter++;
    return slot;
}

extern "C" const char *QFNXZoneName(NXZone *zone) noexcept { return zone->name; }
