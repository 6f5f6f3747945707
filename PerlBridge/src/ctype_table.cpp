// The Perl C type table: its rows, in an order that decides which name an encoding reads back
// as (the first row of an encoding owns it: "C" reads "uchar", "*" reads "STR").
#include <cstdio>

#include "ctype_priv.h"
#include "quillet/boot.h"
#include "quillet/typenames.h"

extern "C" {

QFOstrelCTypeTable *QuilletPriv_CTypeTable = nullptr;

}  // extern "C"

namespace {

struct Row {
    const char *encoding;
    const char *name;
    QFOstrelConvHandler i2c;
    QFOstrelConvHandler c2i;
};

// The embedded interpreter's structure, by size and alignment: its members are never
// converted one by one.
const char *interpreterEncoding(bool pointer) {
    static char text[2][64];
    if (!text[0][0]) {
        const size_t words = (sizeof(PerlInterpreter) + 7) / 8;
        std::snprintf(text[0], sizeof text[0], "{interpreter=[%zuq]}", words);
        std::snprintf(text[1], sizeof text[1], "^{interpreter=[%zuq]}", words);
    }
    return text[pointer];
}

}  // namespace

extern "C" void QuilletPriv_CTypeInit(pTHX) noexcept {
    PERL_UNUSED_CONTEXT;
    static bool done = false;
    if (done) return;
    done = true;
    QFOstrelCTypeTable *table =
        QFOstrel_NewCTypeTable("Quillet", 0, QuilletPriv_UnParseType, QuilletPriv_ParseType,
                               QuilletPriv_UnParseQualifiers, QuilletPriv_ParseQualifiers, QuilletPriv_CompoundI2C,
                               QuilletPriv_CompoundC2I, 1);
    const QFOstrelConvHandler intI2C = QuilletPriv_IntI2C, intC2I = QuilletPriv_IntC2I;
    const Row rows[] = {
        {"@", "id", QuilletPriv_IdI2C, QuilletPriv_IdC2I},
        {"#", "Class", QuilletPriv_IdI2C, QuilletPriv_IdC2I},
        {":", "SEL", QuilletPriv_SELI2C, QuilletPriv_SELC2I},
        {"c", "char", intI2C, intC2I},
        {"C", "uchar", intI2C, intC2I},
        {"C", "unsigned char", intI2C, intC2I},
        {"s", "short", intI2C, intC2I},
        {"s", "short int", intI2C, intC2I},
        {"S", "ushort", intI2C, intC2I},
        {"S", "unsigned short", intI2C, intC2I},
        {"S", "unsigned short int", intI2C, intC2I},
        {"i", "int", intI2C, intC2I},
        {"I", "uint", intI2C, intC2I},
        {"I", "unsigned", intI2C, intC2I},
        {"I", "unsigned int", intI2C, intC2I},
        // C's long is 64 bits on this host: its names are "q" rows. "l" and "L" stay 32-bit
        // types, filed below under names that are taken already, so they read back as
        // "long" and "ulong" while those names still encode as "q" and "Q".
        {"q", "long", intI2C, intC2I},
        {"q", "long int", intI2C, intC2I},
        {"Q", "ulong", intI2C, intC2I},
        {"Q", "unsigned long", intI2C, intC2I},
        {"Q", "unsigned long int", intI2C, intC2I},
        {"q", "quad", intI2C, intC2I},
        {"q", "long long", intI2C, intC2I},
        {"q", "long long int", intI2C, intC2I},
        {"Q", "uquad", intI2C, intC2I},
        {"Q", "unsigned long long", intI2C, intC2I},
        {"Q", "unsigned long long int", intI2C, intC2I},
        {"l", "long", intI2C, intC2I},
        {"L", "ulong", intI2C, intC2I},
        {"f", "float", QuilletPriv_FloatI2C, QuilletPriv_FloatC2I},
        {"d", "double", QuilletPriv_FloatI2C, QuilletPriv_FloatC2I},
        {"*", "STR", QuilletPriv_StringI2C, QuilletPriv_StringC2I},
        {"*", "char *", QuilletPriv_StringI2C, QuilletPriv_StringC2I},
        {"%", "atom", QuilletPriv_StringI2C, QuilletPriv_StringC2I},
        {"v", "void", QuilletPriv_VoidI2C, QuilletPriv_VoidC2I},
        {"V", "oneway", QuilletPriv_VoidI2C, QuilletPriv_VoidC2I},
        {"?", "undef", QuilletPriv_UndefI2C, QuilletPriv_UndefC2I},
        {"c", "BOOL", intI2C, intC2I},
        {"^v", "voidPtr", nullptr, nullptr},
        {"v", "NXTypedStream", nullptr, nullptr},
        {"^v", "NXTypedStreamPtr", nullptr, nullptr},
        {"^?", "unknownPtr", nullptr, nullptr},
        {"^{?}", "unknownStructPtr", nullptr, nullptr},
        {interpreterEncoding(false), "PerlInterpreter", nullptr, nullptr},
        {interpreterEncoding(true), "PerlInterpreterPtr", nullptr, nullptr},
        {"^{?=^?^?^?^?}", "NXZonePtr", nullptr, nullptr},
        {"{?=^?^?^?^?}", "NXZone", nullptr, nullptr},
    };
    for (const Row &row : rows) QFOstrel_AddCType(table, row.encoding, row.name, row.i2c, nullptr, row.c2i, nullptr);
    QuilletPriv_CTypeTable = table;
}
