#pragma once
// Reading and writing members of nods through member paths, for the tests of the net records.
#include "core/base/ClassicString.h"
#include "core/nod/MwClassInfo.h"
#include "core/nod/MwMemberInfo.h"
#include "core/nod/MwMemberPath.h"
#include "core/nod/MwNod.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

// The value of the member that the path text names, read through the nod.
inline CMwParamValue ReadPath(CMwNod& nod, const char* text) {
    CMwMemberPath path;
    EXPECT_EQ(path.ParseFromText(u32(-1), &nod, CClassicString(text)), 0u) << text;
    CMwParamValue value;
    EXPECT_EQ(nod.GetParam(&path, &value), 0u) << text;
    return value;
}

inline u32 ReadU32(CMwNod& nod, const char* text) {
    const CMwParamValue value = ReadPath(nod, text);
    u32 n = 0xDEADBEEF;
    if (value.Value)
        std::memcpy(&n, value.Value, sizeof n);
    return n;
}

inline std::string ReadText(CMwNod& nod, const char* text) {
    const CMwParamValue value = ReadPath(nod, text);
    if (!value.Value)
        return "<none>";
    const auto* s = static_cast<const CClassicString*>(value.Value);
    return std::string(s->GetText(), s->GetLength());
}

// A wide member's text, its characters below 128 only.
inline std::string ReadWideText(CMwNod& nod, const char* text) {
    const CMwParamValue value = ReadPath(nod, text);
    if (!value.Value)
        return "<none>";
    const auto* s = static_cast<const CClassicWideString*>(value.Value);
    std::string narrow;
    for (u32 i = 0; i < s->GetLength(); ++i)
        narrow += char(s->GetText()[i]);
    return narrow;
}

inline const void* ReadNod(CMwNod& nod, const char* text) {
    const CMwParamValue value = ReadPath(nod, text);
    return value.Value; // a nod member's value is the nod itself
}

inline std::vector<std::string> EnumNames(u32 memberId) {
    const auto* info =
        static_cast<const CMwMemberInfoEnum*>(CMwClassRegistry::GetMemberInfo(memberId));
    std::vector<std::string> names;
    for (u32 i = 0; info && i < info->EnumCount; ++i)
        names.push_back(info->EnumNames[i] ? info->EnumNames[i] : "<null>");
    return names;
}

// Sets the member named by the path text to the u32 value; the answer of SetParam.
inline u32 SetU32(CMwNod& nod, const char* text, u32 value) {
    CMwMemberPath path;
    EXPECT_EQ(path.ParseFromText(u32(-1), &nod, CClassicString(text)), 0u) << text;
    return nod.SetParam(&path, &value);
}
