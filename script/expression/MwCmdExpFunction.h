#pragma once
// The function-call expressions of the Bool, Class, Iso4, String, Vec2 and Vec3 kinds (the Num one
// is CMwCmdExpNumFunction's kind 11): each embeds a function-call operand (CMwCmdFuncCall) and, at
// every run, calls the function and takes the value the function returned, when it is of the
// expression's kind (a String by copy). Otherwise the expression keeps the value it had.
//
// Chunks: 0x01001000, then the plain class's chunk, then the class's own, which holds the
// operand. The plain chunk of the Bool form holds the value as CMwCmdExpBool stores it; that of
// the other forms is listed and written with an empty body (the plain class's components are
// not stored).
#include "script/expression/MwCmdExpClass.h"
#include "script/expression/MwCmdExpNum.h"
#include "script/expression/MwCmdExpString.h"
#include "script/expression/MwCmdExpVec.h"
#include "script/operand/MwCmdFuncCall.h"

#include <type_traits>

template <class Plain, u32 Chunk>
class TMwCmdExpFunction : public Plain {
public:
    static constexpr u32 s_CallChunk = Chunk;

    TMwCmdExpFunction() : m_Call(this) {}

    // The call, and the copy of the value returned.
    void Run() override { m_Call.Run(this); }
    // Stores the parent (and binds the plain class's operands, which a loaded node has none of),
    // then binds the call's arguments.
    void Bind(CMwCmdScript* parent) override {
        Plain::Bind(parent);
        m_Call.Bind(parent);
    }
    void SetThis(CMwNod* nod) override {
        Plain::SetThis(nod);
        m_Call.SetThis(nod);
    }
    void OnDependencyDestroyed(CMwNod* nod) override {
        if (!m_Call.ForgetFunction(nod, false))
            Plain::OnDependencyDestroyed(nod);
    }
    void OnDependencyReleased(CMwNod* nod) override {
        if (!m_Call.ForgetFunction(nod, true))
            Plain::OnDependencyReleased(nod);
    }
    void ArchiveChunk(CClassicArchive& archive, u32 chunkId) override {
        if (chunkId == Chunk)
            m_Call.Archive(archive, chunkId);
        else if (chunkId != Plain::s_Chunk || std::is_same_v<Plain, CMwCmdExpBool>)
            Plain::ArchiveChunk(archive, chunkId);
    }

    CMwCmdFuncCall m_Call;
};

using CMwCmdExpBoolFunctionBase = TMwCmdExpFunction<CMwCmdExpBool, 0x0109a000>;
class CMwCmdExpBoolFunction : public CMwCmdExpBoolFunctionBase {
    MW_DECLARE_CLASS(CMwCmdExpBoolFunction, CMwCmdExpBoolFunctionBase, 0x0109a000)
};

using CMwCmdExpClassFunctionBase = TMwCmdExpFunction<CMwCmdExpClass, 0x0109b000>;
class CMwCmdExpClassFunction : public CMwCmdExpClassFunctionBase {
    MW_DECLARE_CLASS(CMwCmdExpClassFunction, CMwCmdExpClassFunctionBase, 0x0109b000)
};

using CMwCmdExpIso4FunctionBase = TMwCmdExpFunction<CMwCmdExpIso4, 0x0109c000>;
class CMwCmdExpIso4Function : public CMwCmdExpIso4FunctionBase {
    MW_DECLARE_CLASS(CMwCmdExpIso4Function, CMwCmdExpIso4FunctionBase, 0x0109c000)
};

using CMwCmdExpStringFunctionBase = TMwCmdExpFunction<CMwCmdExpString, 0x0109d000>;
class CMwCmdExpStringFunction : public CMwCmdExpStringFunctionBase {
    MW_DECLARE_CLASS(CMwCmdExpStringFunction, CMwCmdExpStringFunctionBase, 0x0109d000)
};

using CMwCmdExpVec2FunctionBase = TMwCmdExpFunction<CMwCmdExpVec2, 0x0109e000>;
class CMwCmdExpVec2Function : public CMwCmdExpVec2FunctionBase {
    MW_DECLARE_CLASS(CMwCmdExpVec2Function, CMwCmdExpVec2FunctionBase, 0x0109e000)
};

using CMwCmdExpVec3FunctionBase = TMwCmdExpFunction<CMwCmdExpVec3, 0x0109f000>;
class CMwCmdExpVec3Function : public CMwCmdExpVec3FunctionBase {
    MW_DECLARE_CLASS(CMwCmdExpVec3Function, CMwCmdExpVec3FunctionBase, 0x0109f000)
};
