/*
 * Registers CFuncLight with its type names for values 0 and 1, its flick period and its flick
 * count, and registers CFuncVisual and CFuncTree with no members or chunks.
 */
#include "plug/func/FuncRecords.h"

namespace {
constexpr const char* kFctTypeNames[] = {"Sinus", "Flick"};
} // namespace

#define CFUNCLIGHT_MEMBERS(X)                                                                      \
    X(Enum, 0x05018000, "FctType", MW_FIELD(m_FctType), "Type", 0x03, 0x380, "", kFctTypeNames)    \
    X(Real, 0x05018001, "FlickPeriod", MW_FIELD(m_FlickPeriod), "FlickPeriod", 0x03, 0x380)        \
    X(Natural, 0x05018002, "FlickCount", MW_FIELD(m_FlickCount), "FlickCount", 0x03, 0x380)

MW_DEFINE_CLASS(CFuncLight, nullptr, CFUNCLIGHT_MEMBERS, MW_NO_CHUNKS);
MW_DEFINE_CLASS(CFuncVisual, nullptr, MW_NO_MEMBERS, MW_NO_CHUNKS);
MW_DEFINE_CLASS(CFuncTree, nullptr, MW_NO_MEMBERS, MW_NO_CHUNKS);
